#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The rules a parsed manifest must follow, without a window or a transfer: what the reading of
// the manifest decides from its content alone.
namespace ManifestContent
{
    // A manifest lists a few parts, a few thousand at most. A larger file is not read: JUCE's
    // parser compares every key name with the names it holds already, so its time grows with
    // the text even within the limits of the JSON check.
    constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;

    // A size or a sum of sizes above this is no size: doubles hold whole numbers exactly up to
    // here, and twice it still fits a signed 64-bit number.
    constexpr juce::int64 maxBytes = juce::int64 (1) << 53;

    enum class Head
    {
        notAnObject,    // no manifest at all: the answer's status decides what the user is told
        outdated,       // "code" is "web_installer_outdated"
        unknownCode,    // any other "code", null included
        parts           // no "code": the part list follows
    };

    Head readHead (const juce::var& manifest);

    struct Part
    {
        juce::String url, filename, checksum;
        juce::String path;                  // the working folder, "/", the file name
        double filesize = 0.0;              // a whole number of bytes, at most maxBytes
        bool runAfterDownload = false;
    };

    struct PartList
    {
        bool valid = false;                 // false: "JSON response invalid"
        std::vector<Part> parts;            // one per object entry of "files", in order
        juce::String installerFileName;
        juce::int64 totalBytes = 0;
    };

    // "files" must be an array whose object entries each name a plain file name of their own
    // (capitals aside, as a folder on a case-insensitive volume would see them) and a whole size
    // from 0 to maxBytes, all sizes adding up to at most maxBytes. The installer's name, from the
    // first entry or else the product's own, must be a plain file name other than the product
    // name, which names the working folder beside it.
    PartList readPartList (const juce::var& manifest, const juce::String& workingFolder,
                           const juce::String& productName, const juce::String& installerExtension);

    // The form in which file names of the working folder are compared: capitals aside, as a
    // case-insensitive volume would see them. Only the ASCII capitals fold, whatever the locale:
    // JUCE's folding follows the locale, which its X11 key handling switches on the message thread
    // while names are compared on others. What else a volume folds, the join finds by the files'
    // identities.
    juce::String fileNameKey (const juce::String& filename);

    // Twice what is still to fetch. Both counts come from a valid part list, so this never
    // overflows.
    juce::int64 spaceRequired (juce::int64 totalBytes, juce::int64 presentBytes);

    // Whether a part may be fetched from this address at all: a well-formed http or https
    // address. libcurl would also copy a file: address, or fetch over any other scheme it knows.
    bool isFetchablePartAddress (const juce::String& url);
}
