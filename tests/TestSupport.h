#pragma once

#include "MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

//==============================================================================
// The application object of the test run: it records quit requests instead of quitting.
class TestApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override       { return "DownloaderTests"; }
    const juce::String getApplicationVersion() override    { return "1.0.0"; }
    void initialise (const juce::String&) override         {}
    void shutdown() override                               {}
    void systemRequestedQuit() override                    { ++quitRequests; }

    static TestApplication& get()                          { return *static_cast<TestApplication*> (getInstance()); }

    std::atomic<int> quitRequests { 0 };
};

//==============================================================================
namespace TestSupport
{
    // Runs the message loop until the condition holds or the time is up; returns the condition.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    // Runs the message loop for a while.
    void pumpFor (int milliseconds);

    // The alert boxes on the screen right now.
    juce::Array<juce::AlertWindow*> visibleAlerts();

    // Waits for an alert box with this title.
    juce::AlertWindow* waitForAlert (const juce::String& title, int timeoutMs = 5000);

    // Presses the button with this text in an alert box, as a user would.
    void pressButton (juce::AlertWindow& alert, const juce::String& buttonText);

    // The texts of an alert box's buttons, in order.
    juce::StringArray buttonTexts (juce::AlertWindow& alert);

    // Dismisses every alert box left on the screen, so one test's boxes never reach the next.
    void closeAllAlerts();

    // A folder of its own for one test, removed when it goes.
    struct TemporaryFolder
    {
        TemporaryFolder();
        ~TemporaryFolder();
        juce::File file;
    };

    // Settings with a product name, a company, a support address, a manifest address and an extension.
    juce::var makeSettings (const juce::String& manifestUrl = "http://127.0.0.1:1/manifest.json",
                            const juce::String& productName = "Tester",
                            const juce::String& extension = ".dmg");

    // The lower-case hex SHA-256 of some bytes, computed independently of the program's own code.
    juce::String sha256Of (const juce::MemoryBlock& data);
}
