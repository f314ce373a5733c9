// settings.json as the program reads it at start-up. A file it calls usable names a working
// folder directly inside the chosen one, and no required text of it is an object or an array,
// whose text would be an address or "[Array]".

#include "DownloaderSettings.h"
#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace FuzzChecks;

    const auto settings = readAsTheProgramDoes (data, size, 1024 * 1024, [] (const juce::File& file)
                                                { return DownloaderSettings::readSettingsFile (file); });
    const bool usable = DownloaderSettings::areUsable (settings);

    // Read whatever they hold; the colours never fail.
    for (auto* key : { "pbF", "pbBg", "mainBg", "sizeLabel", "productNameLabel" })
        DownloaderSettings::colourFromSettings (settings, key, juce::Colours::black);

    if (! usable)
        return 0;

    require (InputChecks::isJsonObject (settings) && InputChecks::isJsonObject (settings["download"]), "usable settings that are no object");

    for (const auto* text : { &settings["companyName"], &settings["productName"], &settings["supportEmail"],
                              &settings["download"]["url"], &settings["download"]["macInstallerExtension"] })
        require (! text->isObject() && ! text->isArray(), "usable settings with a required text that is an object or an array",
                 juce::JSON::toString (*text));

    const auto productName = settings["productName"].toString();
    requireDirectlyInside ("/chosen", "/chosen/" + productName, productName, "a working folder outside the chosen folder");
    require (settings["download"]["macInstallerExtension"].toString().isNotEmpty(), "an empty installer extension");
    return 0;
}
