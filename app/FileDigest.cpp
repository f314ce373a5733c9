#include "FileDigest.h"

#include <juce_cryptography/juce_cryptography.h>

namespace FileDigest
{
    juce::String sha256Hex (const juce::File& file)
    {
        return juce::SHA256 (file).toHexString();
    }
}
