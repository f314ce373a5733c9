#include "MainComponent.h"
#include "LinuxPlatform.h"
#include "ManifestContent.h"

#include <filesystem>
#include <optional>
#include <set>

namespace
{
    struct PartToJoin
    {
        juce::File file;
        DownloadState state;
        bool runAfterDownload;
        double filesize;
    };
}

// Runs on the thread of the last verified part, or on the manifest transfer's thread when
// every part was already present. Parts are streamed, never held whole in memory.
void MainComponent::combineFiles()
{
    const auto joinedFile = getJoinedFile();

    std::vector<PartToJoin> toJoin;
    juce::int64 expectedSize = 0;
    {
        // Joining runs at most once a run: it never starts again over itself or over Done.
        const std::lock_guard<std::mutex> lock (runMutex);

        if (state == Combining || state == Done)
            return;

        state = Combining;
        expectedSize = totalBytes;

        for (auto* part : parts)
        {
            toJoin.push_back ({ juce::File (part->path), part->state, part->runAfterDownload, part->filesize });

            // Parts to run after the download are verified but are not pieces of the installer.
            if (part->runAfterDownload)
                expectedSize = static_cast<juce::int64> (static_cast<double> (expectedSize) - part->filesize);
        }
    }

    setProgressValue (0.0);

    const auto reportFailure = [this]
    {
        showError ("File Combination Error", "An error occured during file combination. Please start the Downloader again.");
    };

    // Names that the manifest keeps apart can be one file where the volume folds them (an exFAT
    // stick takes "Ä.dmg" and "ä.dmg" for one name): the second part then overwrote the first
    // after it was verified, and the join would hand over a corrupted installer of the right size.
    std::set<LinuxPlatform::FileIdentity> partFiles;

    for (const auto& part : toJoin)
    {
        if (const auto identity = LinuxPlatform::getFileIdentity (part.file.getFullPathName()))
        {
            if (! partFiles.insert (*identity).second)
            {
                reportFailure();
                return;
            }
        }
    }

    // Taken once the joined file is there: it stays the same file for the whole join.
    std::optional<LinuxPlatform::FileIdentity> joinedIdentity;

    for (const auto& part : toJoin)
    {
        if (shuttingDown)
            return;

        if (part.state != Completed || part.runAfterDownload || ! part.file.existsAsFile())
            continue;

        if (! juce::File (workingFolder).exists())
            juce::File (workingFolder).createDirectory();

        if (! joinedFile.existsAsFile())
            joinedFile.create();

        // Nor may the joined file be one of the parts: the join would append into a part's own file.
        if (! joinedIdentity.has_value())
        {
            joinedIdentity = LinuxPlatform::getFileIdentity (joinedFile.getFullPathName());

            if (joinedIdentity.has_value() && partFiles.count (*joinedIdentity) > 0)
            {
                reportFailure();
                return;
            }
        }

        {
            juce::FileInputStream input (part.file);
            juce::FileOutputStream output (joinedFile, 16384);

            if (output.openedOk() && input.openedOk())
                output.writeFromInputStream (input, input.getTotalLength());
        }

        const std::lock_guard<std::mutex> lock (runMutex);
        combinedBytes += part.file.getSize();
    }

    if (! joinedFile.existsAsFile() || joinedFile.getSize() != expectedSize)
    {
        reportFailure();
        return;
    }

    const auto installerPath = juce::File (downloadLocation).getParentDirectory().getFullPathName() + "/" + installerFileName;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        finishedFilePath = installerPath;
    }

    setProgressValue (1.0);

    for (const auto& part : toJoin)
        part.file.deleteFile();

    if (! handOverInstaller (joinedFile))
    {
        showError ("Installer Error", "The installer could not be placed in your download folder. Please try again or contact "
                                          + supportSentence());
        return;
    }

    // Only what the run made goes: the parts (above), the joined file when it was copied rather
    // than moved, then the working folder if nothing else is in it. The working folder may be a
    // folder of the user's that bears the product's name; whatever else is in it stays. A leftover
    // that cannot be removed does not stop the installer from opening.
    joinedFile.deleteFile();
    LinuxPlatform::removeFolderIfEmpty (workingFolder);

    setState (Done);
}

juce::File MainComponent::getJoinedFile() const
{
    std::set<juce::String> partNames;
    juce::String folder, name;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        folder = workingFolder;
        name = installerFileName + ".joined";

        for (auto* part : parts)
            partNames.insert (ManifestContent::fileNameKey (part->filename));
    }

    // The installer is joined under a name no part has, capitals aside as the duplicate rule
    // sees them: a single part is often named like the installer itself, and joining into it, or
    // deleting it as a leftover, would destroy it. Nor is it joined through a link or into
    // anything but a plain file: the join appends.
    const auto isUsable = [&folder] (const juce::String& candidate)
    {
        std::error_code error;
        const auto type = std::filesystem::symlink_status ((folder + "/" + candidate).toStdString(), error).type();
        return type == std::filesystem::file_type::not_found
            || type == std::filesystem::file_type::regular
            || type == std::filesystem::file_type::none;      // cannot tell: the join itself will fail
    };

    while (partNames.count (ManifestContent::fileNameKey (name)) > 0 || ! isUsable (name))
        name += ".joined";

    return juce::File (folder + "/" + name);
}

// Puts the joined file at its final name only whole: one rename on the same volume, otherwise
// a copy beside the destination, checked for size, then renamed over it.
bool MainComponent::handOverInstaller (const juce::File& joinedFile)
{
    namespace fs = std::filesystem;

    const fs::path source (joinedFile.getFullPathName().toStdString());
    const fs::path destination (finishedFilePath.toStdString());
    std::error_code error;

    // An empty folder of the installer's name gives way; anything else in it stays and the hand-over fails.
    if (fs::is_directory (fs::symlink_status (destination, error)) && ! fs::remove (destination, error))
        return false;

    fs::rename (source, destination, error);

    if (! error)
        return true;

    if (error != std::errc::cross_device_link)
        return false;

    auto temporary = destination;
    temporary += ".partial";

    // A plain file of that name is a copy that a killed run left behind. Anything else there (a
    // link, a folder) is not the program's: it stays, and the hand-over fails.
    const auto standing = fs::symlink_status (temporary, error).type();

    if (standing == fs::file_type::regular)
    {
        if (! fs::remove (temporary, error))
            return false;
    }
    else if (standing != fs::file_type::not_found)
    {
        return false;
    }

    // Made new by the copy, never opened through a link; a failed copy removes itself.
    if (! LinuxPlatform::copyToNewFile (joinedFile.getFullPathName(), juce::String (temporary.string())))
        return false;

    fs::rename (temporary, destination, error);

    if (! error)
        return true;

    fs::remove (temporary, error);
    return false;
}
