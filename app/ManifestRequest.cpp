#include "MainComponent.h"

void MainComponent::downloadTempJsonFile()
{
    manifestFilePath = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName()
                       + "/" + productName + "Downloader.json";

    const juce::File manifestFile (manifestFilePath);

    if (manifestFile.existsAsFile())
        manifestFile.deleteFile();

    if (downloadUrl.isEmpty())
    {
        showError ("URL Error", "JSON URL is empty. Please contact " + supportSentence());
        return;
    }

    startTimer (alertTimerId, 10);

    auto address = juce::URL (downloadUrl).withParameter ("web_installer_version", juce::String (webInstallerVersion));

    if (! address.isWellFormed())
    {
        raiseNotice ("URL Error", "JSON URL is empty or not correct. Please contact " + supportSentence());
        return;
    }

    // The transfer may finish before downloadToFile returns; its report waits until it is recorded.
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        requestInFlight = true;
    }

    auto task = address.downloadToFile (manifestFile, juce::URL::DownloadTaskOptions().withListener (this));
    const bool started = task != nullptr;

    {
        const std::lock_guard<std::mutex> lock (runMutex);
        manifestTask = std::move (task);
        requestInFlight = false;
    }
    requestSettled.notify_all();

    if (! started)
        raiseError ("Connection Error", "Could not connect to server. Please try again or contact " + supportSentence());
}
