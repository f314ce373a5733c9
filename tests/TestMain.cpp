#include "ProcessStateGuard.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

// JUCE's X11 error handler ends a process that is not a JUCEApplication, so the tests run as one.
static juce::JUCEApplicationBase* createTestApplication()    { return new TestApplication(); }

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new ProcessStateGuard());

    juce::JUCEApplicationBase::createInstance = &createTestApplication;
    std::unique_ptr<juce::JUCEApplicationBase> app (createTestApplication());
    juce::ScopedJuceInitialiser_GUI gui;

    const auto result = RUN_ALL_TESTS();

    TestSupport::closeAllAlerts();
    return result;
}
