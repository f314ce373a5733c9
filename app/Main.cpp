#include "CustomLookAndFeel.h"
#include "DownloaderSettings.h"
#include "LinuxPlatform.h"
#include "MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // Ctrl+C before the application object and its watcher exist must end the program like any other
    // Ctrl+C: SIGINT is blocked before any other code of the program runs, and stays pending until the
    // watcher reads it.
    struct InterruptBlockedFromTheStart
    {
        InterruptBlockedFromTheStart()     { LinuxPlatform::blockInterrupt(); }
    };

    const InterruptBlockedFromTheStart interruptBlockedFromTheStart __attribute__ ((init_priority (101)));
}

//==============================================================================
class nadrelDownloaderApplication final : public juce::JUCEApplication
{
public:
    nadrelDownloaderApplication()
    {
        LinuxPlatform::keepTransferBuffersInHeap();

        settings = DownloaderSettings::readSettingsFile (DownloaderSettings::locateSettingsFile());

        if (DownloaderSettings::areUsable (settings))
        {
            productName = settings["productName"].toString();
            return;
        }

        settingsInvalid = true;

        // Shown once the message loop runs; a second start never runs its loop, so it shows nothing.
        juce::MessageManager::callAsync ([]
        {
            const auto options = juce::MessageBoxOptions()
                                     .withIconType (juce::MessageBoxIconType::WarningIcon)
                                     .withTitle ("Oops! Something went wrong!")
                                     .withMessage ("Please re-download the downloader")
                                     .withButton ("Ok");

            LinuxPlatform::showMessageBox (options, [] (int) { juce::JUCEApplicationBase::quit(); });
        });
    }

    const juce::String getApplicationName() override       { return productName + " Downloader"; }
    const juce::String getApplicationVersion() override    { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override             { return false; }

    void initialise (const juce::String&) override
    {
        if (! settingsInvalid)
            mainWindow = std::make_unique<MainWindow> (getApplicationName(), settings);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
    }

    void anotherInstanceStarted (const juce::String&) override {}

    void systemRequestedQuit() override
    {
        quit();
    }

    //==============================================================================
    class MainWindow final : public juce::DocumentWindow
    {
    public:
        MainWindow (juce::String name, const juce::var& downloaderSettings)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::minimiseButton | DocumentWindow::closeButton,
                              true)
        {
            setUsingNativeTitleBar (true);
            mainComponent = new MainComponent (downloaderSettings);
            setContentOwned (mainComponent, true);
            setResizable (false, false);
            centreWithSize (getWidth(), getHeight());

            lookAndFeel = std::make_unique<CustomLookAndFeel>();
            juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

            setVisible (true);

            if (mainComponent != nullptr && isShowing())
                mainComponent->setDownloadLocation();
        }

        ~MainWindow() override
        {
            // The look-and-feel goes first, while it is still the default; then the content.
            lookAndFeel = nullptr;
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        MainComponent* mainComponent = nullptr;
        std::unique_ptr<CustomLookAndFeel> lookAndFeel;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    // First made and last gone: it reads the SIGINT blocked since the start, and hears it until the end.
    LinuxPlatform::InterruptWatcher interruptWatcher { [] { juce::JUCEApplication::getInstance()->systemRequestedQuit(); } };

    std::unique_ptr<MainWindow> mainWindow;
    juce::String productName;
    juce::var settings;
    bool settingsInvalid = false;
};

//==============================================================================
START_JUCE_APPLICATION (nadrelDownloaderApplication)
