#pragma once

#include <juce_core/juce_core.h>

// Checks on text that comes from outside: the settings file and the server's manifest.
namespace InputChecks
{
    // Deeper than any settings file or manifest needs; JUCE's parser recurses once per level.
    constexpr int maxJsonNesting = 64;

    // A JSON object: JUCE's var also calls an array an object, which a JSON reader must not.
    bool isJsonObject (const juce::var& value);

    // A name that stays inside the folder it is joined to: not empty, not "." or "..", no "/".
    bool isPlainFileName (const juce::String& name);

    // True when the JSON text never nests its arrays and objects deeper than maxJsonNesting.
    bool isJsonNestingWithinLimit (const juce::String& text);

    // Reads and parses a JSON file. A missing file, one larger than maxBytes, one that nests
    // too deeply or that does not parse gives a void value.
    juce::var parseJsonFile (const juce::File& file, juce::int64 maxBytes);
}
