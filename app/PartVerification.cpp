#include "MainComponent.h"
#include "FileDigest.h"

// Runs on a transfer thread: the digest reads the whole part file.
// The part that completes the count learns it under the same lock: exactly one caller joins.
bool MainComponent::checkIfDownloadePartSane (int index, bool* wasLastToVerify)
{
    juce::String path, checksum;
    double expectedSize = 0.0;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        auto* part = parts[index];

        if (part == nullptr)
            return false;

        part->state = Unverified;
        path = part->path;
        checksum = part->checksum;
        expectedSize = part->filesize;
    }

    const juce::File file (path);

    if (! file.existsAsFile())
        return false;

    setState (CheckingFiles);

    // Size first: a file of the wrong size is never read.
    if (static_cast<double> (file.getSize()) != expectedSize)
        return false;

    // An unreadable file has no digest, and must not pass a manifest that gives none either.
    const auto digest = FileDigest::sha256Hex (file);

    if (digest.isEmpty() || digest != checksum)
        return false;

    const std::lock_guard<std::mutex> lock (runMutex);
    parts[index]->state = Completed;
    ++partsVerified;

    if (wasLastToVerify != nullptr)
        *wasLastToVerify = partsVerified == partCount;

    return true;
}
