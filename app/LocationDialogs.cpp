/*
 * Asks the user where downloads go and starts the run from there. setDownloadLocation offers the
 * default folder or a custom one; the custom choice runs through chooseDirectory, and a cancelled
 * or non-existent pick leads to confirmDefaultLocation, which either keeps the default or quits.
 * Every path that goes on calls downloadTempJsonFile and then sets progressValue to -1. Both alert
 * callbacks hold safeThis and check it first, because they may run after the component is gone.
 */
#include "MainComponent.h"
#include "LinuxPlatform.h"

void MainComponent::setDownloadLocation()
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle ("Select download location")
                             .withMessage ("Would you like to download the file to the default location (" + downloadLocation
                                           + ") or choose a custom directory?")
                             .withButton ("Default")
                             .withButton ("Custom");

    // The box can outlive the component when the window closes while it is open.
    LinuxPlatform::showMessageBox (options, [target = safeThis] (int result)
    {
        auto* component = target.getComponent();

        if (component == nullptr)
            return;

        // showMessageBox reports button indexes from 0, so 1 is "Custom"; any other result, which
        // with two buttons means "Default", keeps downloadLocation as the constructor set it.
        if (result == 1)
        {
            component->chooseDirectory();
            return;
        }

        component->downloadTempJsonFile();
        // -1 lies outside the bar's 0 to 1 range, which JUCE's progress bar draws as its busy
        // animation while no amount is known yet.
        component->progressValue = -1.0;
    });
}

void MainComponent::chooseDirectory()
{
    auto chooser = std::make_unique<juce::FileChooser> ("Please select a custom download path",
                                                        juce::File (downloadLocation),
                                                        "*",
                                                        true,
                                                        false,
                                                        nullptr);
    // launchAsync returns at once, so the chooser must live on in folderChooser; after the swap
    // any earlier chooser sits in the local and is destroyed when this method returns.
    std::swap (folderChooser, chooser);

    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [this] (const juce::FileChooser& fc)
                                {
                                    const auto result = fc.getResult();

                                    // A cancelled dialog gives an empty File, which does not
                                    // exist, so cancelling also lands in confirmDefaultLocation.
                                    if (! result.exists())
                                    {
                                        confirmDefaultLocation();
                                        return;
                                    }

                                    // A path, never a command: it is only ever joined to file names.
                                    downloadLocation = result.getFullPathName();
                                    downloadTempJsonFile();
                                    progressValue = -1.0;
                                },
                                nullptr);
}

void MainComponent::confirmDefaultLocation()
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle ("Select Download Location")
                             .withMessage ("Would you like to download to default location instead?")
                             .withButton ("Default")
                             .withButton ("Quit");

    LinuxPlatform::showMessageBox (options, [target = safeThis] (int result)
    {
        auto* component = target.getComponent();

        // Index 0 is "Default". "Quit", and a component that is already destroyed, both fall
        // through to requestQuit, which is called without the component.
        if (component != nullptr && result == 0)
        {
            component->downloadTempJsonFile();
            component->progressValue = -1.0;
            return;
        }

        requestQuit();
    });
}
