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
    // How long any wait of the suite may take before it gives up, in milliseconds: the environment
    // variable DOWNLOADER_TEST_DEADLINE in seconds (300 when unset), read once. Generous on purpose:
    // a wait returns as soon as its condition holds, so only a failing test ever reaches it, and on
    // two cores shared with busy loops a newly started process has been seen to wait over a minute
    // for a CPU.
    int deadlineMs();

    // Runs the message loop until the condition holds or the deadline passes; returns the condition.
    bool pumpUntil (const std::function<bool()>& condition);

    // Sleeps (without running the message loop) until the condition holds or the deadline passes;
    // returns the condition. For waits off the message thread, or while it must not run.
    bool waitUntil (const std::function<bool()>& condition);

    // Runs the message loop for a while: only as room for something that must not happen.
    void pumpFor (int milliseconds);

    // The alert boxes on the screen right now.
    juce::Array<juce::AlertWindow*> visibleAlerts();

    // How many alert boxes with this title are on the screen.
    int countAlerts (const juce::String& title);

    // Messages are handled in order: once this one has run, everything posted before it has too.
    // A queue that does not drain within the deadline fails the test.
    void drainMessageQueue();

    // Waits for an alert box with this title; nullptr when none came within the deadline.
    juce::AlertWindow* waitForAlert (const juce::String& title);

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

    // A FIFO at this path, made fresh; no one ever writes to it.
    bool makeFifo (const juce::File& path);

    // Runs a read on a thread of its own and waits for its end within the deadline; false when it
    // did not end. A read left waiting for a writer of the FIFO at fifoPath is then let go (the FIFO
    // is opened for writing once), so that the test fails instead of hanging.
    bool endsWithoutWaitingForAWriter (const std::function<void()>& read, const juce::File& fifoPath);

    // Settings with a product name, a company, a support address, a manifest address and an extension.
    juce::var makeSettings (const juce::String& manifestUrl = "http://127.0.0.1:1/manifest.json",
                            const juce::String& productName = "Tester",
                            const juce::String& extension = ".dmg");

    // The lower-case hex SHA-256 of some bytes, computed independently of the program's own code.
    juce::String sha256Of (const juce::MemoryBlock& data);
}

//==============================================================================
// Helpers for the tests of the download road.
namespace TestSupport
{
    // The message of an alert box: JUCE keeps it only in the box's description, after the title.
    juce::String alertMessage (juce::AlertWindow& alert);

    // Bytes that differ from one seed to another, for part files.
    juce::MemoryBlock makeBytes (size_t size, int seed);

    // A JSON object from name/value pairs: routes, manifests and their entries.
    juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties);

    // Sets an environment variable while it lives, then restores the old value (or its absence).
    struct ScopedEnvironmentVariable
    {
        ScopedEnvironmentVariable (const char* name, const juce::String& value);

        // Only puts the variable back as it is now when it goes, whatever sets it meanwhile.
        explicit ScopedEnvironmentVariable (const char* name);
        ~ScopedEnvironmentVariable();

        std::string name, oldValue;
        bool hadValue = false;
    };

    // A tmpfs mounted on a folder while it lives; needs root. When mounting is not allowed,
    // mounted is false and failure says why, for a GTEST_SKIP.
    struct ScopedTmpfs
    {
        ScopedTmpfs (const juce::File& folder, const juce::String& options, bool readOnly);
        ~ScopedTmpfs();

        juce::File folder;
        bool mounted = false;
        juce::String failure;
    };

    // A folder of stand-in commands put first on PATH while it lives. Each stand-in appends its
    // arguments as one line to <folder>/<name>.calls, prints its output and ends with its exit code.
    struct StandInCommands
    {
        StandInCommands();
        void add (const juce::String& name, const juce::String& output = {}, int exitCode = 0);
        juce::StringArray calls (const juce::String& name) const;

        TemporaryFolder folder;
        ScopedEnvironmentVariable path;
    };
}

//==============================================================================
// Helpers for the tests of the shell, the boxes, the supervisor and the display.
namespace TestSupport
{
    // An xdg-open stand-in first on PATH while it lives. Each call leaves one file with its
    // arguments, each ended by a NUL, so blanks, quotes and line ends come back exactly.
    struct RecordingOpener
    {
        RecordingOpener();

        // The argument lists of the calls that have finished recording, in no set order.
        juce::Array<juce::StringArray> calls() const;

        // True when every stand-in started so far has finished recording its call.
        bool isSettled() const;

        // Pumps the message loop until at least this many calls are recorded and every stand-in
        // started so far has finished, so that calls() then holds every opening made before.
        bool waitForCalls (int count) const;

        TemporaryFolder folder;
        ScopedEnvironmentVariable path;
    };

    // Sends standard output to a file while it lives; text() reads what was written so far.
    struct ScopedStdoutCapture
    {
        ScopedStdoutCapture();
        ~ScopedStdoutCapture();
        juce::String text() const;

        TemporaryFolder folder;
        int savedStdout = -1;
    };
}

//==============================================================================
// Readable failure messages for lists of texts.
namespace juce
{
    inline void PrintTo (const StringArray& texts, std::ostream* stream)
    {
        *stream << "{ \"" << texts.joinIntoString ("\", \"") << "\" }";
    }
}
