#include "MainComponent.h"
#include "InputChecks.h"

namespace
{
    juce::String permissionMessage (const juce::String& folderName)
    {
        return "Make sure that you have a " + folderName + " folder and you have permission to read and write to this folder";
    }
}

// Runs on the manifest transfer's thread once the manifest has arrived.
void MainComponent::parseDownloadFile()
{
    if (! readManifestHead() || ! buildPartList())
        return;

    checkPartsPresent();

    if (testFreeSpace())
        startFirstPartOrJoin();
}

bool MainComponent::readManifestHead()
{
    const juce::File manifestFile (manifestFilePath);

    if (! manifestFile.existsAsFile())
    {
        raiseNotice ("JSON Error", "Could not find JSON file. Please try again or contact " + supportSentence());
        return false;
    }

    manifest = InputChecks::parseJsonFile (manifestFile, maxManifestFileBytes);

    if (! InputChecks::isJsonObject (manifest))
    {
        int status = 0;
        {
            const std::lock_guard<std::mutex> lock (runMutex);
            status = manifestTask != nullptr ? manifestTask->statusCode() : 0;
        }

        raiseUnreadableManifest (status);
        return false;
    }

    if (manifest.getDynamicObject()->hasProperty ("code"))
    {
        if (manifest["code"].toString() == "web_installer_outdated")
        {
            {
                const std::lock_guard<std::mutex> lock (runMutex);
                webInstallerUrl = manifest["web_installer_url"].toString();
            }

            raiseNotice ("Downloader Outdated", "The current downloader is outdated. Please download a new downloader from the "
                                                    + companyName + " website");
        }
        else
        {
            // Any other status is one this downloader does not know: tell the user rather than wait forever.
            raiseNotice ("Server Error", "Server responded with an unknown status. Please try again or contact " + supportSentence());
        }

        return false;
    }

    const juce::File chosenFolder (downloadLocation);

    if (! chosenFolder.hasWriteAccess())
    {
        raiseError ("Permission Denied", permissionMessage (chosenFolder.getFileName()));
        return false;
    }

    downloadLocation = downloadLocation + "/" + productName;
    const juce::File folder (downloadLocation);

    if (! folder.exists())
    {
        const auto result = folder.createDirectory();

        if (result.failed())
        {
            raiseError (result.getErrorMessage(), permissionMessage (folder.getParentDirectory().getFileName()));
            return false;
        }
    }

    workingFolder = downloadLocation;

    const auto& files = manifest["files"];
    const auto invalid = "JSON response invalid. Please try again or contact " + supportSentence();

    if (! files.isArray())
    {
        raiseNotice ("JSON Error", invalid);
        return false;
    }

    // Every name is checked before anything in the working folder is touched.
    for (const auto& entry : *files.getArray())
    {
        if (InputChecks::isJsonObject (entry) && ! InputChecks::isPlainFileName (entry["filename"].toString()))
        {
            raiseNotice ("JSON Error", invalid);
            return false;
        }
    }

    return true;
}

void MainComponent::raiseUnreadableManifest (int status)
{
    if (status == 200)
        raiseNotice ("JSON Error", "JSON file invalid Error Code: " + juce::String (status)
                                       + ". Please try again or contact " + supportSentence());
    else
        raiseNotice ("Server Error", "Server responded with error code: " + juce::String (status));
}

bool MainComponent::buildPartList()
{
    const auto& files = *manifest["files"].getArray();
    juce::OwnedArray<DownloadPart> newParts;
    juce::int64 total = 0;
    auto installerName = installerFileName;

    for (int i = 0; i < files.size(); ++i)
    {
        const auto& entry = files.getReference (i);

        if (! InputChecks::isJsonObject (entry))
            continue;

        auto part = std::make_unique<DownloadPart>();
        part->url = entry["url"].toString();
        part->filename = entry["filename"].toString();
        part->filesize = static_cast<double> (entry["filesize"]);

        if (i == 0)
            installerName = part->filename.upToFirstOccurrenceOf (macInstallerExtension, true, true);

        total = static_cast<juce::int64> (static_cast<double> (total) + part->filesize);

        part->checksum = entry["checksum_sha256"].toString();
        part->runAfterDownload = static_cast<bool> (entry["run_after_download"]);
        part->path = workingFolder + "/" + part->filename;
        part->index = newParts.size();
        newParts.add (part.release());
    }

    // The cut can leave "." or "..", which would name a folder, not an installer.
    if (! InputChecks::isPlainFileName (installerName))
    {
        raiseNotice ("JSON Error", "JSON response invalid. Please try again or contact " + supportSentence());
        return false;
    }

    {
        const std::lock_guard<std::mutex> lock (runMutex);
        installerFileName = installerName;
        parts.swapWith (newParts);
        partCount = parts.size();
        totalBytes = total;
    }

    // A joined file left by an earlier run would be extended, not replaced.
    if (! files.isEmpty() && InputChecks::isJsonObject (files.getReference (0)))
    {
        const auto leftover = getJoinedFile();

        if (leftover.existsAsFile())
            leftover.deleteFile();
    }

    // The list is complete before the timers that read it start.
    startTimer (uiTimerId, 500);
    setState (CheckingFiles);
    return true;
}

void MainComponent::checkPartsPresent()
{
    const int numParts = parts.size();

    for (int i = 0; i < numParts && ! shuttingDown; ++i)
    {
        if (checkIfDownloadePartSane (i))
        {
            const std::lock_guard<std::mutex> lock (runMutex);
            parts[i]->downloadedBytes = static_cast<juce::int64> (parts[i]->filesize);
            parts[i]->state = Completed;
        }
    }
}

bool MainComponent::testFreeSpace()
{
    juce::int64 required = 0;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        juce::int64 present = 0;

        for (auto* part : parts)
            present += part->downloadedBytes;

        downloadedBytes = present;
        required = 2 * (totalBytes - downloadedBytes);
    }

    const auto available = juce::File (workingFolder).getBytesFreeOnVolume();

    if (available < required)
    {
        raiseError ("Not Enough Space", "You need to have at least " + juce::File::descriptionOfSizeInBytes (required)
                                            + " free in your drive to be able to download.");
        return false;
    }

    return true;
}

void MainComponent::startFirstPartOrJoin()
{
    stopTimer (alertTimerId);

    bool everyPartPresent = false;
    int first = 0;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        everyPartPresent = partsVerified == partCount;
        first = currentPart;
    }

    if (everyPartPresent)
    {
        combineFiles();
        return;
    }

    if (enterDownloading() && isRunAlive())
    {
        downloadPart (first);
        startTimer (first, partTimerInterval);
    }
}
