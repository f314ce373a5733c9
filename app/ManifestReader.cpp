/*
 * Reads the manifest on the manifest transfer's thread and turns it into the run's part list, then
 * either starts fetching or joins at once. parseDownloadFile chains the steps in a fixed order.
 * readManifestHead parses the file and creates the working folder. buildPartList checks the list,
 * publishes it under runMutex and starts the UI timer. checkPartsPresent marks parts already
 * verified on disk, testFreeSpace compares free space with twice what is left, and
 * startFirstPartOrJoin joins or fetches. A false step has already raised its notice or error and
 * ends the chain.
 */
#include "MainComponent.h"
#include "InputChecks.h"
#include "ManifestContent.h"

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
    // The working folder must exist first: readPartList builds every part's path from
    // workingFolder.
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

    manifest = InputChecks::parseJsonFile (manifestFile, ManifestContent::maxFileBytes);
    const auto head = ManifestContent::readHead (manifest);

    if (head == ManifestContent::Head::notAnObject)
    {
        // The message thread may drop manifestTask for an oversized manifest, so it is read under
        // the lock; a missing task gives status 0.
        int status = 0;
        {
            const std::lock_guard<std::mutex> lock (runMutex);
            status = manifestTask != nullptr ? manifestTask->statusCode() : 0;
        }

        raiseUnreadableManifest (status);
        return false;
    }

    if (head != ManifestContent::Head::parts)
    {
        if (head == ManifestContent::Head::outdated)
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

    // For example, a chosen "/data/dl" with product "Product" becomes "/data/dl/Product", the
    // folder the parts and their checks use.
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

    // Set only once the folder exists, so a failed run leaves workingFolder as it was.
    workingFolder = downloadLocation;
    return true;
}

void MainComponent::raiseUnreadableManifest (int status)
{
    // A 200 means the server answered but sent no manifest object; any other code, 0 included, is
    // reported as the server's error.
    if (status == 200)
        raiseNotice ("JSON Error", "JSON file invalid Error Code: " + juce::String (status)
                                       + ". Please try again or contact " + supportSentence());
    else
        raiseNotice ("Server Error", "Server responded with error code: " + juce::String (status));
}

bool MainComponent::buildPartList()
{
    // The whole list is checked, names, sizes and the installer's name, before anything in the
    // working folder is touched.
    auto list = ManifestContent::readPartList (manifest, workingFolder, productName, macInstallerExtension);

    if (! list.valid)
    {
        raiseNotice ("JSON Error", "JSON response invalid. Please try again or contact " + supportSentence());
        return false;
    }

    juce::OwnedArray<DownloadPart> newParts;

    for (const auto& entry : list.parts)
    {
        auto part = std::make_unique<DownloadPart>();
        part->url = entry.url;
        part->filename = entry.filename;
        part->filesize = entry.filesize;
        part->checksum = entry.checksum;
        part->runAfterDownload = entry.runAfterDownload;
        part->path = entry.path;
        // The index is the part's position in parts after the swap, which findPartOfTask returns
        // for its transfer.
        part->index = newParts.size();
        newParts.add (part.release());
    }

    {
        const std::lock_guard<std::mutex> lock (runMutex);
        installerFileName = list.installerFileName;
        // The whole list appears at once to the other threads; the previous parts, now in
        // newParts, are deleted when this method returns, outside the lock.
        parts.swapWith (newParts);
        partCount = parts.size();
        totalBytes = list.totalBytes;
    }

    // A valid list implies "files" is an array, so this dereference is safe to make.
    const auto& files = *manifest["files"].getArray();

    // A joined file left by an earlier run would be extended, not replaced.
    if (! files.isEmpty() && InputChecks::isJsonObject (files.getReference (0)))
    {
        // Only then did the first entry name the installer, which getJoinedFile uses.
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
            // A verified part counts as fully present, so testFreeSpace asks only for what is
            // still missing.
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
        // For example, totalBytes 1000 with 400 present requires 1200 bytes free.
        required = ManifestContent::spaceRequired (totalBytes, downloadedBytes);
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
        // Every part was already verified on disk, so no transfer is needed.
        everyPartPresent = partsVerified == partCount;
        first = currentPart;
    }

    if (everyPartPresent)
    {
        combineFiles();
        return;
    }

    // The part's index is also its timer's id, ticking every partTimerInterval (1000 ms); nothing
    // starts if joining has begun or the UI timer has stopped.
    if (enterDownloading() && isRunAlive())
    {
        downloadPart (first);
        startTimer (first, partTimerInterval);
    }
}
