#include "MainComponent.h"
#include "LinuxPlatform.h"

#include <iostream>

void MainComponent::requestQuit()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

void MainComponent::showError (juce::String title, juce::String message)
{
    // The run ends here: no watchdog acts and no part starts again once the box is asked for.
    stopTimer (uiTimerId);

    int numParts = 0;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        numParts = partCount;
    }

    for (int i = 0; i < numParts; ++i)
        stopTimer (i);

    // Boxes are components, so they are built on the message thread.
    callOnMessageThread ([title, message] (MainComponent&)
    {
        const auto options = juce::MessageBoxOptions()
                                 .withTitle (title)
                                 .withMessage (message)
                                 .withButton ("Cancel");

        LinuxPlatform::showMessageBox (options, [] (int) { requestQuit(); });
    });
}

void MainComponent::showPendingNotice()
{
    PendingNotice notice;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        notice = *pendingNotice;
    }

    std::cout << notice.message.toStdString() << std::flush;

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (notice.title)
                             .withMessage (notice.message)
                             .withButton ("OK")
                             .withButton ("Cancel");

    LinuxPlatform::showMessageBox (options, [target = safeThis] (int result)
    {
        if (result == 1)
        {
            if (auto* component = target.getComponent())
            {
                juce::String address;
                {
                    const std::lock_guard<std::mutex> lock (component->runMutex);
                    address = component->webInstallerUrl;
                }

                // The address comes from the server: it goes to the browser as one argument,
                // and only when it is a web address.
                const juce::URL page (address);

                if (! page.isEmpty())
                    LinuxPlatform::openWebPage (page.toString (true));
            }
        }

        requestQuit();
    });
}
