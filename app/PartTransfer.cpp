#include "MainComponent.h"
#include "ManifestContent.h"

void MainComponent::downloadPart (int index)
{
    if (shuttingDown)
        return;

    juce::String url, path;
    double expectedSize = 0.0;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        auto* part = parts[index];

        if (part == nullptr || part->state == Completed)
            return;

        url = part->url;
        path = part->path;
        expectedSize = part->filesize;
    }

    currentPartUrl = url;
    partUrl = std::make_unique<juce::URL> (currentPartUrl);

    if (! ManifestContent::isFetchablePartAddress (currentPartUrl))
    {
        const auto message = "Part Url is empty or not correct. Please contact " + supportSentence();
        {
            const std::lock_guard<std::mutex> lock (runMutex);
            parts[index]->message = message;
            parts[index]->state = UrlError;
        }
        showError ("URL Error ", message);
        return;
    }

    // Reports of the new transfer wait until it is accepted or refused below, so a transfer that
    // finishes before downloadToFile returns is not lost. Nothing is held while we wait on the
    // connection, and a refused transfer is deleted outside the lock: its thread may want the lock.
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        requestInFlight = true;
    }

    auto task = partUrl->downloadToFile (juce::File (path), juce::URL::DownloadTaskOptions().withListener (this));
    const bool accepted = task != nullptr && static_cast<double> (task->getTotalLength()) == expectedSize;
    const int status = task != nullptr ? task->statusCode() : 0;

    {
        const std::lock_guard<std::mutex> lock (runMutex);

        if (accepted)
        {
            parts[index]->task = task.get();
            partTasks.add (task.release());
        }

        requestInFlight = false;
    }
    requestSettled.notify_all();

    if (accepted)
        return;

    // Refused: whatever the transfer wrote stays until the next request replaces the file.
    task.reset();

    if (status == 0)
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        parts[index]->message = "Could not connect to server";
        parts[index]->state = ConnectionError;
        return;
    }

    juce::String message = "An error occured during download Code: " + juce::String (status) + ". \nPlease contact " + supportSentence();
    bool retry = false;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        auto* part = parts[index];
        part->httpCode = status;
        part->message = message;
        part->state = HttpError;
        retry = status >= 500 && status <= 599 && part->retries < maxRetries;
    }

    if (retry)
        retryPart (index);
    else
        showError ("Download Error ", message);
}

//==============================================================================
bool MainComponent::waitUntilTaskIsKnown (juce::URL::DownloadTask* task, std::unique_lock<std::mutex>& lock)
{
    const auto isKnown = [this, task] { return task == manifestTask.get() || partTasks.contains (task); };

    requestSettled.wait (lock, [this, &isKnown] { return isKnown() || ! requestInFlight; });
    return isKnown();
}

int MainComponent::findPartOfTask (juce::URL::DownloadTask* task) const
{
    for (auto* part : parts)
        if (part->task == task)
            return part->index;

    return -1;
}

void MainComponent::progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    if (shuttingDown)
        return;

    std::unique_lock<std::mutex> lock (runMutex);

    if (! waitUntilTaskIsKnown (task, lock))
        return;

    // A manifest that announces, or grows to, more than the reader accepts is not written on.
    if (task == manifestTask.get())
    {
        if (totalLength > ManifestContent::maxFileBytes || bytesDownloaded > ManifestContent::maxFileBytes)
            stopOversizedManifest (task, lock);

        return;
    }

    if (! partTasks.contains (task))
        return;

    if (auto* part = parts[findPartOfTask (task)])
        part->downloadedBytes = bytesDownloaded;
}

void MainComponent::finished (juce::URL::DownloadTask* task, bool success)
{
    if (task == nullptr || shuttingDown)
        return;

    int index = -1;
    bool isManifest = false;
    {
        std::unique_lock<std::mutex> lock (runMutex);

        if (! waitUntilTaskIsKnown (task, lock))
            return;

        isManifest = task == manifestTask.get();
        index = isManifest ? -1 : findPartOfTask (task);
    }

    if (isManifest)
    {
        if (success)
            parseDownloadFile();
        else if (task->statusCode() == 0)  // no answer at all: the connection itself failed
            raiseError ("Connection Error", "Could not connect to server. Please try again or contact " + supportSentence());
        else
            raiseError ("Connection Error", "The connection to the server was lost. Please try again or contact " + supportSentence());

        return;
    }

    // Whatever the outcome, the transfer is let go once this report has returned.
    const juce::ScopeGuard release { [this, task] { releaseWhenReported (task); } };

    if (index < 0)
        return;

    if (success)
    {
        {
            const std::lock_guard<std::mutex> lock (runMutex);
            parts[index]->state = Downloaded;
        }

        bool lastPart = false;

        if (checkIfDownloadePartSane (index, &lastPart))
        {
           #if DOWNLOADER_TEST_SEAMS
            if (pauseAfterPartCounted != nullptr)
                pauseAfterPartCounted (index);
           #endif

            {
                const std::lock_guard<std::mutex> lock (runMutex);
                parts[index]->downloadedBytes = static_cast<juce::int64> (parts[index]->filesize);
            }

            if (lastPart)
            {
                updateUILabels();
                combineFiles();
            }

            return;
        }
    }

    const std::lock_guard<std::mutex> lock (runMutex);
    auto* part = parts[index];

    if (! success)
        part->httpCode = task->statusCode();

    part->message = "Please try again or contact " + supportSentence();
    part->state = Corrupted;
}

//==============================================================================
// A finished transfer still holds its connection. It cannot be deleted here, inside its own
// report (deleting waits for its thread), so the message thread deletes it.
void MainComponent::releaseWhenReported (juce::URL::DownloadTask* task)
{
    juce::MessageManager::callAsync ([target = safeThis, task]
    {
        if (auto* component = target.getComponent())
            component->releaseTransfer (task);
    });
}

void MainComponent::releaseTransfer (juce::URL::DownloadTask* task)
{
    std::unique_ptr<juce::URL::DownloadTask> released;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        const int position = partTasks.indexOf (task);

        if (position < 0)
            return;

        released.reset (partTasks.removeAndReturn (position));

        for (auto* part : parts)
            if (part->task == task)
                part->task = nullptr;
    }

    // Deleted outside the lock: its thread may still be on its way out of the report.
}
