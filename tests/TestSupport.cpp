#include "TestSupport.h"

#include <openssl/evp.h>

namespace TestSupport
{
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return condition();

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    void pumpFor (int milliseconds)
    {
        pumpUntil ([] { return false; }, milliseconds);
    }

    juce::Array<juce::AlertWindow*> visibleAlerts()
    {
        juce::Array<juce::AlertWindow*> alerts;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                alerts.add (alert);

        return alerts;
    }

    juce::AlertWindow* waitForAlert (const juce::String& title, int timeoutMs)
    {
        juce::AlertWindow* found = nullptr;

        pumpUntil ([&]
        {
            for (auto* alert : visibleAlerts())
                if (alert->getName() == title)
                    found = alert;

            return found != nullptr;
        }, timeoutMs);

        return found;
    }

    juce::StringArray buttonTexts (juce::AlertWindow& alert)
    {
        juce::StringArray texts;

        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                texts.add (button->getButtonText());

        return texts;
    }

    void pressButton (juce::AlertWindow& alert, const juce::String& buttonText)
    {
        alert.triggerButtonClick (buttonText);
        pumpFor (50);
    }

    void closeAllAlerts()
    {
        for (int round = 0; round < 10 && ! visibleAlerts().isEmpty(); ++round)
        {
            for (auto* alert : visibleAlerts())
            {
                const auto texts = buttonTexts (*alert);

                if (! texts.isEmpty())
                    alert->triggerButtonClick (texts[texts.size() - 1]);
            }

            pumpFor (50);
        }
    }

    TemporaryFolder::TemporaryFolder()
        : file (juce::File::createTempFile ("downloader-test"))
    {
        file.createDirectory();
    }

    TemporaryFolder::~TemporaryFolder()
    {
        file.setReadOnly (false, true);
        file.deleteRecursively();
    }

    juce::var makeSettings (const juce::String& manifestUrl, const juce::String& productName, const juce::String& extension)
    {
        auto download = std::make_unique<juce::DynamicObject>();
        download->setProperty ("url", manifestUrl);
        download->setProperty ("macInstallerExtension", extension);

        auto settings = std::make_unique<juce::DynamicObject>();
        settings->setProperty ("companyName", "Acme");
        settings->setProperty ("productName", productName);
        settings->setProperty ("supportEmail", "help@acme.test");
        settings->setProperty ("download", juce::var (download.release()));
        return juce::var (settings.release());
    }

    juce::String sha256Of (const juce::MemoryBlock& data)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest (data.getData(), data.getSize(), digest, &length, EVP_sha256(), nullptr);
        return juce::String::toHexString (digest, (int) length, 0);
    }
}
