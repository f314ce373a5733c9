// A manifest as the program reads it, up to the free-space test. A part list it accepts can only
// lead to the right installer: every part file directly inside the working folder and of its own
// name, every size a whole number of bytes that sums without overflow, an installer that does not
// land on the working folder, and no part fetched over anything but http or https.

#include "FuzzChecks.h"
#include "ManifestContent.h"

#include <cmath>
#include <string>

namespace
{
    const juce::String chosenFolder = "/chosen";
    const juce::String productName = "Tester";
    const juce::String workingFolder = chosenFolder + "/" + productName;

    // The scheme as libcurl reads it: the letters before "://", ASCII capitals aside. An address
    // without "://" it would take for a host name or a file path, so it is no web address either.
    bool namesWebScheme (const juce::String& url)
    {
        const auto text = url.toStdString();
        const auto end = text.find ("://");

        if (end == std::string::npos)
            return false;

        auto scheme = text.substr (0, end);

        for (auto& c : scheme)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');

        return scheme == "http" || scheme == "https";
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace FuzzChecks;

    const auto manifest = readAsTheProgramDoes (data, size, 4 * 1024 * 1024, [] (const juce::File& file)
                                                { return InputChecks::parseJsonFile (file, ManifestContent::maxFileBytes); });
    const auto head = ManifestContent::readHead (manifest);

    if (head == ManifestContent::Head::outdated)
        manifest["web_installer_url"].toString();

    if (head != ManifestContent::Head::parts)
        return 0;

    const auto list = ManifestContent::readPartList (manifest, workingFolder, productName, ".dmg");

    if (! list.valid)
    {
        require (list.parts.empty() && list.totalBytes == 0, "an invalid list that still holds parts");
        return 0;
    }

    __int128 sum = 0;

    for (size_t i = 0; i < list.parts.size(); ++i)
    {
        const auto& part = list.parts[i];
        const auto bytes = part.filesize;

        require (std::isfinite (bytes) && bytes >= 0 && bytes <= 9007199254740992.0 && std::trunc (bytes) == bytes,
                 "a part size that is not a whole number from 0 to 2^53", juce::String (bytes));
        sum += (__int128) bytes;

        requireDirectlyInside (workingFolder, part.path, part.filename, "a part file outside the working folder, or not of its name");

        for (size_t j = 0; j < i; ++j)
            require (part.filename.toLowerCase() != list.parts[j].filename.toLowerCase(), "two parts of one file name", part.filename);

        require (ManifestContent::isFetchablePartAddress (part.url) == namesWebScheme (part.url),
                 "a part address fetched over another scheme than http or https, or an http or https one refused", part.url);
    }

    require (sum == (__int128) list.totalBytes && sum <= ((__int128) 1 << 53), "a total that is not the sum of the sizes, or too large");

    // The installer is moved to the working folder's parent under its name.
    requireDirectlyInside (chosenFolder, juce::File (workingFolder).getParentDirectory().getFullPathName() + "/" + list.installerFileName,
                           list.installerFileName, "an installer outside the chosen folder");
    require (list.installerFileName.toLowerCase() != productName.toLowerCase(), "an installer named like the working folder", list.installerFileName);

    // The space test, with nothing present, everything present and each part alone present.
    const auto checkSpace = [&list] (juce::int64 present)
    {
        const auto required = ManifestContent::spaceRequired (list.totalBytes, present);
        require ((__int128) required == 2 * ((__int128) list.totalBytes - present) && required >= 0, "a space requirement that overflows or is negative");
    };

    checkSpace (0);
    checkSpace (list.totalBytes);

    for (const auto& part : list.parts)
        checkSpace ((juce::int64) part.filesize);

    return 0;
}
