#include "ManifestContent.h"
#include "InputChecks.h"

#include <cmath>
#include <optional>
#include <set>

namespace ManifestContent
{
    namespace
    {
        // A size read as JUCE reads a number, and then as a whole number of bytes from 0 to maxBytes.
        // Whole numbers are compared as they were written; a double only below maxBytes, as one that
        // the parser rounded to maxBytes may have been larger.
        std::optional<juce::int64> readByteCount (const juce::var& size)
        {
            const auto number = size.isString() ? InputChecks::readLeadingNumber (size.toString())
                                                : std::optional<juce::var> (size);

            if (! number.has_value())
                return {};

            if (number->isInt() || number->isInt64())
            {
                const auto count = static_cast<juce::int64> (*number);
                return count >= 0 && count <= maxBytes ? std::optional<juce::int64> (count) : std::nullopt;
            }

            // A double, a bool, null; anything else reads as 0.
            const auto value = static_cast<double> (*number);

            if (! (value >= 0.0 && value < (double) maxBytes) || value != std::floor (value))
                return {};

            return static_cast<juce::int64> (value);
        }

        // The name up to and with the first occurrence of the extension, capitals aside as file
        // names compare; the whole name without one. Folding keeps every character where it is.
        juce::String upToFirstExtension (const juce::String& filename, const juce::String& extension)
        {
            const auto at = fileNameKey (filename).indexOf (fileNameKey (extension));
            return at < 0 ? filename : filename.substring (0, at + extension.length());
        }
    }

    Head readHead (const juce::var& manifest)
    {
        if (! InputChecks::isJsonObject (manifest))
            return Head::notAnObject;

        if (! manifest.getDynamicObject()->hasProperty ("code"))
            return Head::parts;

        return manifest["code"].toString() == "web_installer_outdated" ? Head::outdated : Head::unknownCode;
    }

    PartList readPartList (const juce::var& manifest, const juce::String& workingFolder,
                           const juce::String& productName, const juce::String& installerExtension)
    {
        PartList list;
        const auto& files = manifest["files"];

        if (! files.isArray())
            return list;

        // Every name is checked before any part is made.
        for (const auto& entry : *files.getArray())
            if (InputChecks::isJsonObject (entry) && ! InputChecks::isPlainFileName (entry["filename"].toString()))
                return list;

        list.installerFileName = productName + installerExtension;
        std::set<juce::String> namesSeen;

        for (int i = 0; i < files.size(); ++i)
        {
            const auto& entry = files.getArray()->getReference (i);

            if (! InputChecks::isJsonObject (entry))
                continue;

            Part part;
            part.url = entry["url"].toString();
            part.filename = entry["filename"].toString();
            part.checksum = entry["checksum_sha256"].toString();
            part.runAfterDownload = static_cast<bool> (entry["run_after_download"]);
            part.path = workingFolder + "/" + part.filename;

            const auto size = readByteCount (entry["filesize"]);

            if (! size.has_value())
                return {};

            part.filesize = static_cast<double> (*size);

            // A second part of the same name would overwrite the first once it was verified.
            if (! namesSeen.insert (fileNameKey (part.filename)).second)
                return {};

            // Whole numbers up to maxBytes: the sum is exact, and checked before it could grow further.
            list.totalBytes += *size;

            if (list.totalBytes > maxBytes)
                return {};

            if (i == 0)
                list.installerFileName = upToFirstExtension (part.filename, installerExtension);

            list.parts.push_back (std::move (part));
        }

        // The cut can leave "." or ".."; and an installer named like the product would land on
        // the working folder, which is in the same folder.
        if (! InputChecks::isPlainFileName (list.installerFileName) || fileNameKey (list.installerFileName) == fileNameKey (productName))
            return {};

        list.valid = true;
        return list;
    }

    juce::int64 spaceRequired (juce::int64 totalBytes, juce::int64 presentBytes)
    {
        return 2 * (totalBytes - presentBytes);
    }

    bool isFetchablePartAddress (const juce::String& url)
    {
        return juce::URL (url).isWellFormed() && InputChecks::isWebAddress (url);
    }

    juce::String fileNameKey (const juce::String& filename)
    {
        // Byte by byte: in UTF-8 every byte of a non-ASCII character is above 0x7f.
        auto key = filename.toStdString();

        for (auto& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');

        return juce::String::fromUTF8 (key.data(), static_cast<int> (key.size()));
    }
}
