#include "DownloaderSettings.h"
#include "InputChecks.h"

namespace DownloaderSettings
{
    namespace
    {
        // A settings file is a few hundred bytes; anything far larger is not one.
        constexpr juce::int64 maxSettingsFileBytes = 1024 * 1024;

        bool holds (const juce::var& value, const char* key)
        {
            auto* object = value.getDynamicObject();
            return object != nullptr && object->hasProperty (key);
        }

        // Any value reads as its text: a number as JUCE writes it, true as "1", null as the empty
        // text. Only an object ("Object 0x" and its address) or an array ("[Array]") reads as
        // something no company, product, address or extension could be named.
        bool holdsText (const juce::var& value, const char* key)
        {
            if (! holds (value, key))
                return false;

            const auto& text = value[key];
            return ! text.isObject() && ! text.isArray();
        }
    }

    juce::File locateSettingsFile()
    {
        const auto contents = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                  .getParentDirectory()
                                  .getParentDirectory();

        return juce::File (contents.getFullPathName() + "/Resources/settings.json");
    }

    juce::var readSettingsFile (const juce::File& file)
    {
        return InputChecks::parseJsonFile (file, maxSettingsFileBytes);
    }

    bool areUsable (const juce::var& settings)
    {
        if (settings.isVoid()
            || ! holdsText (settings, "companyName")
            || ! holdsText (settings, "productName")
            || ! holdsText (settings, "supportEmail")
            || ! holds (settings, "download"))
            return false;

        const auto& download = settings["download"];

        if (! holdsText (download, "url") || ! holdsText (download, "macInstallerExtension"))
            return false;

        // The product name also names the working folder, made in the chosen folder and removed
        // from it at the end if nothing else is left in it, so it must be a plain folder name.
        return InputChecks::isPlainFileName (settings["productName"].toString())
            && download["macInstallerExtension"].toString().isNotEmpty();
    }

    juce::Colour colourFromSettings (const juce::var& settings, const juce::Identifier& key, juce::Colour defaultColour)
    {
        const auto text = settings["colors"][key].toString();

        if (text.length() != 9 || ! text.startsWithChar ('#'))
            return defaultColour;

        const auto colour = juce::Colour::fromString (text);
        return colour.getARGB() >= 0x01000000u ? colour : defaultColour;
    }
}
