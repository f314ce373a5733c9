/*
 * These tests build a MainComponent from settings and read its children back through
 * MainComponentInspector: texts, fonts, bounds, child order, colours, painting and the layout
 * after resizing. Colours come from a "colors" value in the settings, and the tests check
 * defaults, overrides and refused values against exact ARGB numbers. The last test checks that
 * CustomLookAndFeel answers every font request with the typeface built from the bytes of
 * DOWNLOADER_FONT_FILE, and that each request gets a typeface of its own. Each test constructs its
 * own component and inspector, so no state passes between tests.
 */
#include "CustomLookAndFeel.h"
#include "MainComponentInspector.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace
{
    // Settings with a local address on port 1 and a fixed product name, with the given value set
    // as their "colors" property. The construction test expects that product name in
    // productNameLabel.
    juce::var settingsWithColours (const juce::var& colors)
    {
        auto settings = makeSettings ("http://127.0.0.1:1/manifest.json", "Nadrel Studio Pro");
        settings.getDynamicObject()->setProperty ("colors", colors);
        return settings;
    }

    // findColour looks at the label's own colour first, then its parents', then the
    // look-and-feel's. So this is the colour actually used for the text, wherever it was set.
    juce::Colour textColour (juce::Label& label)        { return label.findColour (juce::Label::textColourId); }

    // Images of different sizes count as different without any pixel being read. Otherwise every
    // pixel must match exactly, alpha included.
    bool sameImages (const juce::Image& a, const juce::Image& b)
    {
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }
}

//==============================================================================
TEST (View, TextsFontsAndPlacesRightAfterConstruction)
{
    // A void "colors" value, so no colour is overridden here. The 560 by 104 size checked below is
    // the one the component gives itself on construction.
    MainComponent component (settingsWithColours (juce::var()));
    MainComponentInspector inspector (component);

    EXPECT_EQ (component.getWidth(), 560);
    EXPECT_EQ (component.getHeight(), 104);

    struct Case
    {
        juce::Label& label;
        const char* name;
        juce::String text;
        float fontHeight;
        juce::Justification justification;
        juce::BorderSize<int> border;
        juce::Rectangle<int> bounds;
    };

    // The 1, 5, 1, 5 border is JUCE's own default for a Label, so amountLabel is the one label
    // whose border is left as built.
    const juce::BorderSize<int> none (0), labelDefault (1, 5, 1, 5);

    // The product name spans to the component's right edge: x 24 plus width 536 equals 560. The
    // size label ends at 286 + 250 = 536, the same edge as the bar's right end plus the amount
    // label's gap.
    const Case cases[] = {
        { inspector.statusLabel(),      "statusLabel",      "initializing ...",  14.0f, juce::Justification::centredLeft,  none,         { 24, 45, 300, 14 } },
        { inspector.sizeLabel(),        "sizeLabel",        "",                  14.0f, juce::Justification::centredRight, none,         { 286, 45, 250, 14 } },
        { inspector.amountLabel(),      "amountLabel",      "",                  14.0f, juce::Justification::centredRight, labelDefault, { 486, 67, 56, 16 } },
        { inspector.productNameLabel(), "productNameLabel", "Nadrel Studio Pro", 16.0f, juce::Justification::centredLeft,  none,         { 24, 19, 536, 16 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.label.getName(), c.name);
        EXPECT_EQ (c.label.getText(), c.text);
        EXPECT_EQ (c.label.getFont().getHeight(), c.fontHeight);
        EXPECT_EQ (c.label.getFont().getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_EQ (c.label.getFont().getStyleFlags(), (int) juce::Font::plain);
        EXPECT_EQ (c.label.getJustificationType().getFlags(), c.justification.getFlags());
        EXPECT_EQ (c.label.getBorderSize(), c.border);
        EXPECT_EQ (c.label.getBounds(), c.bounds);
        EXPECT_EQ (c.label.findColour (juce::Label::backgroundColourId), juce::Colours::transparentWhite)
            << "an opaque label background would hide the component's own fill";
        EXPECT_TRUE (c.label.isVisible());
        EXPECT_EQ (c.label.getParentComponent(), &component);
    }

    EXPECT_EQ (inspector.progressBar().getBounds(), juce::Rectangle<int> (24, 72, 460, 8));
    EXPECT_TRUE (inspector.progressBar().isVisible());
    EXPECT_EQ (inspector.progressValue(), 0.0) << "the bar starts empty";

    // Later children lie above earlier ones: the bar first, the product name last.
    juce::Array<juce::Component*> expectedOrder { &inspector.progressBar(), &inspector.statusLabel(), &inspector.sizeLabel(),
                                                  &inspector.amountLabel(), &inspector.productNameLabel() };
    // getChildren lists the children in z-order, so this pins both which children exist and the
    // order they were added in.
    EXPECT_EQ (component.getChildren(), expectedOrder);
}

TEST (View, ProgressBarShowsNoPercentage)
{
    MainComponent component (makeSettings());
    MainComponentInspector inspector (component);
    auto& bar = inspector.progressBar();

    // Big enough for a percentage text to leave pixels behind; the bar draws from its own value.
    bar.setBounds (0, 0, 200, 40);
    // This is the reference image, taken before any setting is changed on the bar.
    const auto asBuilt = bar.createComponentSnapshot (bar.getLocalBounds());

    bar.setPercentageDisplay (true);
    const auto withPercentage = bar.createComponentSnapshot (bar.getLocalBounds());
    // If turning the percentage on changed nothing visible, the final comparison could not detect
    // a bar built with it on. This assertion keeps the test meaningful.
    ASSERT_FALSE (sameImages (asBuilt, withPercentage)) << "the comparison cannot tell the two displays apart";

    bar.setPercentageDisplay (false);
    EXPECT_TRUE (sameImages (asBuilt, bar.createComponentSnapshot (bar.getLocalBounds())))
        << "the bar was built with its percentage display on";
}

TEST (View, ColoursComeFromSettingsOrDefaults)
{
    // Each member is an ARGB value: two colours of the bar, four label text colours and the colour
    // the component fills itself with.
    struct Expected { juce::uint32 barFill, barBackground, status, size, amount, productName, mainBg; };

    struct Case
    {
        const char* fault;
        juce::var colors;
        Expected expected;
    };

    // In these cases "pbF" alone drives the bar fill and both the status and amount texts. The
    // refused case expects defaults everywhere, so a six-digit "#112233" and a fully transparent
    // "mainBg" of "#00ffffff" must each leave their colour unchanged.
    const Case cases[] = {
        { "defaults wrong without \"colors\"", juce::var(),
          { 0xff2196f3, 0xff292929, 0xff2196f3, 0xff7a7a7a, 0xff2196f3, 0xffffffff, 0xff333333 } },
        { "\"pbF\" reaches more or less than the bar fill and the status and amount texts",
          makeObject ({ { "pbF", "#80112233" } }),
          { 0x80112233, 0xff292929, 0x80112233, 0xff7a7a7a, 0x80112233, 0xffffffff, 0xff333333 } },
        { "a colour key coloured the wrong child",
          makeObject ({ { "pbBg", "#ff000002" }, { "mainBg", "#ff000003" }, { "sizeLabel", "#ff000004" }, { "productNameLabel", "#ff000005" } }),
          { 0xff2196f3, 0xff000002, 0xff2196f3, 0xff000004, 0xff2196f3, 0xff000005, 0xff000003 } },
        { "a refused value changed a colour",
          makeObject ({ { "pbF", "#112233" }, { "mainBg", "#00ffffff" } }),
          { 0xff2196f3, 0xff292929, 0xff2196f3, 0xff7a7a7a, 0xff2196f3, 0xffffffff, 0xff333333 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        MainComponent component (settingsWithColours (c.colors));
        MainComponentInspector inspector (component);

        EXPECT_EQ (inspector.progressBar().findColour (juce::ProgressBar::foregroundColourId).getARGB(), c.expected.barFill);
        EXPECT_EQ (inspector.progressBar().findColour (juce::ProgressBar::backgroundColourId).getARGB(), c.expected.barBackground);
        EXPECT_EQ (textColour (inspector.statusLabel()).getARGB(), c.expected.status);
        EXPECT_EQ (textColour (inspector.sizeLabel()).getARGB(), c.expected.size);
        EXPECT_EQ (textColour (inspector.amountLabel()).getARGB(), c.expected.amount);
        EXPECT_EQ (textColour (inspector.productNameLabel()).getARGB(), c.expected.productName);
        EXPECT_EQ (inspector.mainBgColour().getARGB(), c.expected.mainBg);
    }
}

TEST (View, OnlyTheProductNameFollowsTheComponentsWidth)
{
    MainComponent component (makeSettings());
    MainComponentInspector inspector (component);

    // The widths are wider than, equal to and narrower than the built width. Only the product name
    // changes, with width minus 24: for 300 that is 276. Every other child keeps its fixed bounds,
    // even past the component's edge.
    for (const int width : { 800, 560, 300 })
    {
        SCOPED_TRACE (width);
        component.setSize (width, 104);

        EXPECT_EQ (inspector.productNameLabel().getBounds(), juce::Rectangle<int> (24, 19, width - 24, 16));
        EXPECT_EQ (inspector.progressBar().getBounds(), juce::Rectangle<int> (24, 72, 460, 8));
        EXPECT_EQ (inspector.statusLabel().getBounds(), juce::Rectangle<int> (24, 45, 300, 14));
        EXPECT_EQ (inspector.sizeLabel().getBounds(), juce::Rectangle<int> (286, 45, 250, 14));
        EXPECT_EQ (inspector.amountLabel().getBounds(), juce::Rectangle<int> (486, 67, 56, 16));
    }
}

TEST (View, PaintFillsTheBackgroundWithMainBg)
{
    MainComponent component (settingsWithColours (makeObject ({ { "mainBg", "#ff123456" } })));
    // The snapshot paints the children too, so the chosen points must be ones no child covers.
    const auto image = component.createComponentSnapshot (component.getLocalBounds());

    // Points that no child covers: the corners, and the gap between the status line and the bar.
    for (const auto& point : { juce::Point<int> (2, 2), juce::Point<int> (557, 101), juce::Point<int> (300, 65), juce::Point<int> (10, 50) })
        EXPECT_EQ (image.getPixelAt (point.x, point.y).getARGB(), 0xff123456u) << point.toString();
}

//==============================================================================
namespace
{
    // The typeface built straight from the font file's bytes is the reference that every answer of
    // the look-and-feel is compared with. An unreadable file gives an empty block, which the null
    // and empty-name assertions below catch.
    juce::Typeface::Ptr typefaceOfTheFontFile()
    {
        juce::MemoryBlock bytes;
        juce::File (DOWNLOADER_FONT_FILE).loadFileAsData (bytes);
        return juce::Typeface::createSystemTypefaceFor (bytes.getData(), bytes.getSize());
    }
}

TEST (LookAndFeel, EveryFontGetsTheEmbeddedFace)
{
    const auto expected = typefaceOfTheFontFile();
    ASSERT_NE (expected, nullptr);
    ASSERT_TRUE (expected->getName().isNotEmpty());

    // Fonts of other families, sizes and styles, including a family that does not exist. Each one
    // must still come back as the embedded face.
    CustomLookAndFeel lookAndFeel;

    // Fonts that the framework's own look-and-feel would answer with another face or style.
    const juce::Font fonts[] = {
        juce::Font (14.0f),
        juce::Font ("DejaVu Serif", 30.0f, juce::Font::plain),
        juce::Font ("DejaVu Sans Mono", 9.0f, juce::Font::bold),
        juce::Font (12.0f, juce::Font::italic),
        juce::Font ("No Such Family", 72.0f, juce::Font::bold | juce::Font::italic | juce::Font::underlined),
    };

    for (const auto& font : fonts)
    {
        SCOPED_TRACE (font.toString());
        const auto typeface = lookAndFeel.getTypefaceForFont (font);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), expected->getName());
        EXPECT_EQ (typeface->getStyle(), expected->getStyle());

        // A face built from cut-short data would measure differently, or not at all.
        EXPECT_GT (typeface->getStringWidth ("Nadrel Downloader"), 0.0f);
        // An equal width for the same string shows the glyph metrics match the reference, not just
        // the name and style.
        EXPECT_EQ (typeface->getStringWidth ("Nadrel Downloader"), expected->getStringWidth ("Nadrel Downloader"));
    }

    const auto first = lookAndFeel.getTypefaceForFont (juce::Font (14.0f));
    const auto second = lookAndFeel.getTypefaceForFont (juce::Font (14.0f));
    // Equal pointers would mean the look-and-feel hands out one shared typeface. The test expects
    // a fresh one for each call.
    EXPECT_NE (first.get(), second.get()) << "each request builds its own typeface";
}
