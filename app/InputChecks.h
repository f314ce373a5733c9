#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Checks on text that comes from outside: the settings file and the server's manifest.
namespace InputChecks
{
    // JUCE's parser recurses once per level of nesting, keeps an object's keys in a list that it
    // searches for every new key, and puts every key name in a pool shared by the whole process.
    // Text beyond these limits is never handed to it, so that no accepted text can overflow the
    // stack or keep a core busy for long. A settings file or a manifest needs far less.
    constexpr int maxJsonNesting       = 64;
    constexpr int maxJsonValues        = 200000;    // every value, arrays and objects included
    constexpr int maxJsonKeysPerObject = 256;       // duplicates counted too
    constexpr int maxJsonKeyNames      = 4096;      // different key names, compared as written

    // What reading a text the way JUCE's parser reads it finds first.
    enum class JsonVerdict
    {
        safe,           // the parser reads it within the limits (blank text included: it gives no value)
        malformed,      // the parser stops at an error before anything below happens
        tooDeep,
        tooManyValues,
        tooManyKeys,    // in one object
        tooManyKeyNames,
        unsafeNumber    // a number the parser cannot read without overflowing or reading past the end
    };

    // Follows JUCE 7's JSON parser step by step, without recursion and without building anything.
    // It reads what the parser reads (both quote kinds and their escapes) and stops where the
    // parser stops: at an error, or at the end of the top-level value, whatever follows it.
    JsonVerdict checkJsonText (const juce::String& text);

    inline bool isJsonSafeToParse (const juce::String& text)   { return checkJsonText (text) == JsonVerdict::safe; }

    // The number a text begins with, as juce::String::getDoubleValue reads it (blanks, a sign, then
    // digits with a point and an exponent, or "nan" or "inf"; a text that begins otherwise reads as
    // 0), and as the JSON parser would hold the same number: a whole number exactly, as a 64-bit
    // integer, anything else as JUCE's double. Nothing where that reading would overflow, nor where
    // the digits before any point or exponent reach 2^63, even where JUCE would read the number
    // safely, as it reads "1000000000000000000000000000000e-30": the checks on a JSON number apply.
    std::optional<juce::var> readLeadingNumber (const juce::String& text);

    // A JSON object: JUCE's var also calls an array an object, which a JSON reader must not.
    bool isJsonObject (const juce::var& value);

    // A name that stays inside the folder it is joined to: not empty, not "." or "..", no "/".
    bool isPlainFileName (const juce::String& name);

    // An http or https address. Transfers go through libcurl, which would also read file: and
    // every other scheme it knows, with or without the two slashes.
    bool isWebAddress (const juce::String& address);

    // Parses text that passes the checks above; anything else gives a void value.
    juce::var parseJsonText (const juce::String& text);

    // Reads and parses a JSON file. A missing file, anything but a regular file (a FIFO, a device, a
    // folder; a link to a regular file is followed), one longer than maxBytes, or one whose text
    // fails the checks or does not parse gives a void value. It never waits for a writer, and never
    // reads more than maxBytes + 1 bytes.
    juce::var parseJsonFile (const juce::File& file, juce::int64 maxBytes);
}
