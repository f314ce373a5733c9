#include "CustomLookAndFeel.h"

#include <BinaryData.h>

juce::Typeface::Ptr CustomLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    // Whatever font is asked for, the one embedded face answers; JUCE caches the result per font.
    return juce::Typeface::createSystemTypefaceFor (BinaryData::DejaVuSans_ttf,
                                                    static_cast<size_t> (BinaryData::DejaVuSans_ttfSize));
}
