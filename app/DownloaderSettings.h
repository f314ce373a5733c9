#pragma once

#include <juce_graphics/juce_graphics.h>

// settings.json: the one configuration of a build, read once at start-up.
namespace DownloaderSettings
{
    // The folder two levels above the executable (the bundle's Contents), then Resources/settings.json.
    juce::File locateSettingsFile();

    // The parsed file, or void when it is missing, unreadable, too large, too deep or not JSON.
    juce::var readSettingsFile (const juce::File& file);

    // Every required key present, no required text an object or an array (any other value reads as
    // its text), and a product name and installer extension that can name files.
    bool areUsable (const juce::var& settings);

    // The colour rule: nine characters, "#" first, a non-zero alpha; otherwise the default.
    juce::Colour colourFromSettings (const juce::var& settings, const juce::Identifier& key, juce::Colour defaultColour);

    namespace Defaults
    {
        const juce::Colour pbF              { 0xff2196f3 };
        const juce::Colour pbBg             { 0xff292929 };
        const juce::Colour mainBg           { 0xff333333 };
        const juce::Colour sizeLabel        { 0xff7a7a7a };
        const juce::Colour productNameLabel { 0xffffffff };
    }
}
