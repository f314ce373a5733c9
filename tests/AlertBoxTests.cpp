/*
 * Checks that showMessageBox reports the position of the pressed button, counted from 0 in the
 * order the buttons were added, by pressing every button of real boxes that have one to three
 * buttons. Also checks that buttonIndexFromResult turns JUCE's result codes into those positions.
 */
#include "LinuxPlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace TestSupport;

// Pressing each real button of a real box must give the callback that button's position.
TEST (AlertBoxes, EveryButtonReportsItsOwnIndex)
{
    const juce::StringArray cases[] = { { "Ok" }, { "Default", "Custom" }, { "One", "Two", "Three" } };

    for (const auto& buttons : cases)
    {
        for (int pressed = 0; pressed < buttons.size(); ++pressed)
        {
            auto options = juce::MessageBoxOptions().withTitle ("Index test").withMessage ("Press a button");

            for (const auto& text : buttons)
                options = options.withButton (text);

            // -100 means no call yet, and the pump waits until the callback replaces it.
            int received = -100;
            LinuxPlatform::showMessageBox (options, [&received] (int index) { received = index; });

            auto* alert = waitForAlert ("Index test");
            ASSERT_NE (alert, nullptr);
            EXPECT_EQ (buttonTexts (*alert), buttons);

            pressButton (*alert, buttons[pressed]);
            ASSERT_TRUE (pumpUntil ([&] { return received != -100; }));
            EXPECT_EQ (received, pressed) << buttons.joinIntoString (",").toStdString() << " pressed " << pressed;
            // Every box has the same title, so each one must be gone before the next is looked
            // for.
            EXPECT_TRUE (pumpUntil ([] { return visibleAlerts().isEmpty(); }));
        }
    }
}

TEST (AlertBoxes, ResultMappingCoversEveryButtonCount)
{
    struct Case { int result, numButtons, expectedIndex; };

    // With three buttons, result 1 maps to position 0, result 2 to position 1, and result 0 to the
    // last position, 2.
    const Case cases[] = {
        { 0, 1, 0 },                                   // the only button
        { 1, 2, 0 }, { 0, 2, 1 },                      // JUCE reports 1 for the first, 0 for the last
        { 1, 3, 0 }, { 2, 3, 1 }, { 0, 3, 2 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LinuxPlatform::buttonIndexFromResult (c.result, c.numButtons), c.expectedIndex)
            << "result " << c.result << " of " << c.numButtons;
}
