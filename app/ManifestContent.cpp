#include "ManifestContent.h"
#include "InputChecks.h"

#include <cmath>
#include <set>

namespace ManifestContent
{
    namespace
    {
        bool isByteCount (double size)
        {
            return std::isfinite (size) && size >= 0.0 && size <= (double) maxBytes && size == std::floor (size);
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
            part.filesize = static_cast<double> (entry["filesize"]);
            part.checksum = entry["checksum_sha256"].toString();
            part.runAfterDownload = static_cast<bool> (entry["run_after_download"]);
            part.path = workingFolder + "/" + part.filename;

            if (! isByteCount (part.filesize))
                return {};

            // A second part of the same name would overwrite the first once it was verified.
            if (! namesSeen.insert (fileNameKey (part.filename)).second)
                return {};

            // Whole numbers up to maxBytes: the sum is exact, and checked before it could grow further.
            list.totalBytes += static_cast<juce::int64> (part.filesize);

            if (list.totalBytes > maxBytes)
                return {};

            if (i == 0)
                list.installerFileName = part.filename.upToFirstOccurrenceOf (installerExtension, true, true);

            list.parts.push_back (std::move (part));
        }

        // The cut can leave "." or ".."; and an installer named like the product would land on
        // the working folder, which is in the same folder.
        if (! InputChecks::isPlainFileName (list.installerFileName) || list.installerFileName.equalsIgnoreCase (productName))
            return {};

        list.valid = true;
        return list;
    }

    juce::int64 spaceRequired (juce::int64 totalBytes, juce::int64 presentBytes)
    {
        return 2 * (totalBytes - presentBytes);
    }

    juce::String fileNameKey (const juce::String& filename)
    {
        return filename.toLowerCase();
    }
}
