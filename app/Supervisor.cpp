/*
 * Routes each timer tick to one of three supervisors: the alert timer waits for a notice or an
 * error to become pending, the UI timer refreshes the labels and finishes the run, and every other
 * timer is a watchdog whose ID is its part's index. Each supervisor copies shared fields under
 * runMutex and releases the lock before it shows a box or refreshes the labels, because
 * updateUILabels takes runMutex itself and std::mutex is not recursive.
 */
#include "MainComponent.h"
#include "LinuxPlatform.h"

// Every tick of every timer arrives here, on the message thread.
void MainComponent::timerCallback (int timerID)
{
    // Any other ID is a part index, because advanceFrom and retryPart start each watchdog with its
    // part's index as the ID.
    if (timerID == alertTimerId)
        superviseAlerts();
    else if (timerID == uiTimerId)
        superviseRun();
    else
        supervisePart (timerID);
}

void MainComponent::superviseAlerts()
{
    const auto currentState = getState();

    // Once the run is downloading no alert is due, so the timer stops without showing anything.
    if (currentState == Downloading)
    {
        stopTimer (alertTimerId);
    }
    else if (currentState == NoticePending)
    {
        stopTimer (alertTimerId);
        showPendingNotice();
    }
    else if (currentState == ErrorPending)
    {
        stopTimer (alertTimerId);

        juce::String title, message;
        {
            const std::lock_guard<std::mutex> lock (runMutex);
            title = errorTitle;
            message = errorMessage;
        }

        showError (title, message);
    }
}

void MainComponent::superviseRun()
{
    statusText = "Downloading ...";

    juce::String installerPath;
    // State and installer path are read under one lock, so both come from the same moment.
    const auto currentState = [this, &installerPath]
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        installerPath = finishedFilePath;
        return state;
    }();

    if (currentState == Combining)
        statusText = "Combining files ...";

    if (currentState == Done)
    {
        stopTimer (uiTimerId);
        updateUILabels();

        // The installer is opened only if its file exists, and quitting is requested either way.
        if (juce::File (installerPath).exists())
            LinuxPlatform::openWithDefaultHandler (installerPath);

        requestQuit();
    }

    updateUILabels();
}

void MainComponent::supervisePart (int index)
{
    // After the run has ended, for example through an error box, a watchdog stops at its first
    // tick and acts on nothing.
    if (! isRunAlive())
    {
        stopTimer (index);
        return;
    }

    DownloadState partState = Idle;
    int retries = 0, httpCode = 0;
    juce::String filename, message;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        auto* part = parts[index];

        if (part == nullptr)
            return;

        partState = part->state;
        retries = part->retries;
        httpCode = part->httpCode;
        filename = part->filename;
        message = part->message;
    }

    switch (partState)
    {
        case Completed:
            advanceFrom (index);
            break;

        case Corrupted:
            // With a maxRetries of 3, a part at retries 0, 1 or 2 is fetched again, and at 3 the
            // box is shown instead.
            if (retries < maxRetries)
            {
                retryPart (index);
            }
            else
            {
                stopTimer (index);
                showError ("File Corrupted (" + filename + ")", message);
            }
            break;

        case HttpError:
            // Only 5xx server errors are retried; a 404, for example, shows the error box at once.
            if (httpCode >= 500 && httpCode <= 599 && retries < maxRetries)
            {
                retryPart (index);
            }
            else
            {
                stopTimer (index);
                showError ("Download Error ", message);
            }
            break;

        case UrlError:
            stopTimer (index);
            showError ("URL Error ", message);
            break;

        case ConnectionError:
            stopTimer (index);
            showError ("Connection Error ", message);
            break;

        case Idle:
        case Downloaded:
        case Retrying:
        case Downloading:
        case CheckingFiles:
        case Unverified:
        case NoticePending:
        case ErrorPending:
        case Combining:
        case Done:
        default:
            break;
    }
}

void MainComponent::advanceFrom (int index)
{
    stopTimer (index);

    int next = 0, numParts = 0;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        // next is one past currentPart, which need not be one past index.
        next = ++currentPart;
        numParts = partCount;
    }

    // Past the last part, or joining has already begun on the last part's thread: nothing to start.
    if (next >= numParts || ! enterDownloading())
        return;

    if (isRunAlive())
    {
        downloadPart (next);
        // The watchdog's ID is the part index, which lets timerCallback route its ticks back to
        // supervisePart.
        startTimer (next, partTimerInterval);
    }
}

// Immediate, without back-off; retries are counted per part for the whole run.
void MainComponent::retryPart (int index)
{
    stopTimer (index);

    {
        const std::lock_guard<std::mutex> lock (runMutex);
        parts[index]->state = Retrying;
        ++parts[index]->retries;
        currentPart = index;
    }

    // If enterDownloading refuses, the part stays marked Retrying and no watchdog is started.
    if (! enterDownloading())
        return;

    if (isRunAlive())
    {
        downloadPart (index);
        startTimer (index, partTimerInterval);
    }
}
