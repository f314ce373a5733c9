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

// Runs on the manifest transfer's thread, from its progress report, under the lock. The thread
// writes nothing more: it waits here until the message thread has taken the transfer away.
void MainComponent::stopOversizedManifest (juce::URL::DownloadTask* task, std::unique_lock<std::mutex>& lock)
{
    juce::MessageManager::callAsync ([target = safeThis, task]
    {
        if (auto* component = target.getComponent())
            component->dropOversizedManifest (task);
    });

    requestSettled.wait (lock, [this, task] { return manifestTask.get() != task; });
}

void MainComponent::dropOversizedManifest (juce::URL::DownloadTask* task)
{
    std::unique_ptr<juce::URL::DownloadTask> dropped;
    {
        const std::lock_guard<std::mutex> lock (runMutex);

        if (manifestTask.get() != task)
            return;

        dropped = std::move (manifestTask);
    }
    requestSettled.notify_all();

    // Deleting stops its thread and waits for it; a stopped transfer reports no end.
    const auto status = dropped->statusCode();
    dropped.reset();
    juce::File (manifestFilePath).deleteFile();

    // What the reader says of a file too large to read.
    raiseUnreadableManifest (status);
}
