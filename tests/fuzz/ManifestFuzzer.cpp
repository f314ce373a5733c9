// A manifest as the program reads it, up to the free-space test. A part list it accepts can only
// lead to the right installer: every part file directly inside the working folder and of its own
// name, every size the whole number of bytes its entry gives, summing without overflow, an
// installer that does not land on the working folder, and no part fetched over anything but http
// or https.

#include "FuzzChecks.h"
#include "ManifestContent.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

    // The documented bound, not the program's constant.
    constexpr double maxBytes = 9007199254740992.0;     // 2^53

    bool isDigit (juce::juce_wchar c)   { return c >= '0' && c <= '9'; }

    // The number a text begins with after its blanks and its sign, read here anew as
    // juce::String::getDoubleValue reads it: "nan" or "inf", or else digits with a point and an
    // exponent, of which JUCE keeps 18 significant digits (digits past those before the point raise
    // the exponent; zeros after the point count), reading an exponent below -308 as 0 and one above
    // 309 as infinite, and hands the rest to strtod. No digit at all reads as 0.
    double readDecimalText (juce::String::CharPointerType p, bool negative)
    {
        const auto letters = [&p] (const char* word)
        {
            for (int i = 0; word[i] != 0; ++i)
                if (juce::CharacterFunctions::toLowerCase (p[i]) != (juce::juce_wchar) word[i])
                    return false;

            return true;
        };

        if (letters ("nan"))
            return std::numeric_limits<double>::quiet_NaN();

        if (letters ("inf"))
            return negative ? -HUGE_VAL : HUGE_VAL;

        std::string kept = negative ? "-" : "";
        int significant = 0;
        long long beyond = 0;
        bool point = false, zeros = false;

        for (;; ++p)
        {
            const auto c = *p;

            if (isDigit (c))
            {
                if (significant >= 18)
                {
                    if (! point)
                        ++beyond;

                    continue;
                }

                if (! point && significant == 0 && c == '0')
                {
                    zeros = true;
                    continue;
                }

                kept += (char) c;
                ++significant;
            }
            else if (! point && c == '.')
            {
                kept += '.';
                point = true;
            }
            else
            {
                break;
            }
        }

        if (! zeros && significant == 0)
            return 0.0;

        auto exponent = beyond;

        if (*p == 'e' || *p == 'E')
        {
            ++p;
            const bool below = *p == '-';

            if (*p == '-' || *p == '+')
                ++p;

            long long written = 0;

            for (; isDigit (*p); ++p)
                written = std::min (written * 10 + (*p - '0'), 1000000000000LL);     // held here without overflow

            exponent += below ? -written : written;

            if (exponent < -308)
                return negative ? -0.0 : 0.0;

            if (exponent > 309)
                return negative ? -HUGE_VAL : HUGE_VAL;
        }

        if (exponent != 0)
            kept += "e" + std::to_string (exponent);

        return std::strtod (kept.c_str(), nullptr);
    }

    // The whole number of bytes an entry's "filesize" gives, read without the program's reading:
    // the integer JUCE's parser holds for a whole number, the double it holds for any other number
    // (a bool as 0 or 1; null, an object or an array as 0), and for a text its leading number, read
    // here: digits alone (not followed by a point or an exponent) as a whole number, anything else
    // as above. Nothing where that is not a whole number from 0 to 2^53; a double must stay below
    // 2^53, as one that the reading rounded to 2^53 may have been larger.
    std::optional<double> bytesOfEntry (const juce::var& size)
    {
        const auto whole = [] (__int128 count) -> std::optional<double>
        {
            return count >= 0 && count <= (__int128) maxBytes ? std::optional<double> ((double) count) : std::nullopt;
        };

        double value = 0.0;

        if (size.isInt() || size.isInt64())
            return whole (static_cast<juce::int64> (size));

        if (size.isString())
        {
            const auto text = size.toString();
            auto p = text.getCharPointer().findEndOfWhitespace();
            const bool negative = *p == '-';

            if (*p == '-' || *p == '+')
                ++p;

            auto q = p;
            __int128 count = 0;

            for (; isDigit (*q); ++q)
                count = std::min (count * 10 + (*q - '0'), (__int128) 1 << 100);     // held here without overflow

            if (q != p && *q != '.' && *q != 'e' && *q != 'E')
                return whole (negative ? -count : count);

            value = readDecimalText (p, negative);
        }
        else
        {
            value = static_cast<double> (size);
        }

        return value >= 0.0 && value < maxBytes && std::floor (value) == value ? std::optional<double> (value) : std::nullopt;
    }

    juce::String exactly (double value)
    {
        return juce::String::formatted ("%.17g", value);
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

    // Each object entry of "files" is one part, in order.
    std::vector<juce::var> entries;

    for (const auto& entry : *manifest["files"].getArray())
        if (entry.getDynamicObject() != nullptr)
            entries.push_back (entry);

    require (entries.size() == list.parts.size(), "a part list with another count of parts than object entries");

    __int128 sum = 0;

    for (size_t i = 0; i < list.parts.size(); ++i)
    {
        const auto& part = list.parts[i];
        const auto bytes = part.filesize;
        const auto& given = entries[i]["filesize"];
        const auto expected = bytesOfEntry (given);

        require (expected.has_value() && bytes == *expected,
                 "a part size other than the whole number from 0 to 2^53 that its entry gives",
                 juce::JSON::toString (given, true) + " read as " + exactly (bytes)
                     + (expected.has_value() ? " instead of " + exactly (*expected) : juce::String (", which gives no size")));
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
