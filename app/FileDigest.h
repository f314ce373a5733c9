#pragma once

#include <juce_core/juce_core.h>

namespace FileDigest
{
    // The SHA-256 of a file's whole content as 64 lower-case hex digits;
    // an empty string when the file cannot be read to its end.
    juce::String sha256Hex (const juce::File& file);
}
