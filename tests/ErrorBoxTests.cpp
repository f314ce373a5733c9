/*
 * Drives a MainComponent through MainComponentInspector to check its error and notice boxes. An
 * error box asked for from either thread stops the UI timer and the part watchdogs at once, keeps
 * the alert timer, and requests a quit only when it is dismissed. A watchdog started after that
 * box does nothing, and the notice writes its message to standard output. On Cancel the notice
 * opens only http or https addresses, passed as they are with no shell. Quits are seen through
 * TestApplication's quitRequests counter and page openings through RecordingOpener.
 */
#include "LinuxPlatform.h"
#include "MainComponentInspector.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace TestSupport;

namespace
{
    // Three parts of 10 bytes each, whose paths lie inside the test's temporary folder.
    juce::Array<MainComponent::DownloadPart> threeParts (const TemporaryFolder& folder)
    {
        juce::Array<MainComponent::DownloadPart> parts;

        for (int i = 0; i < 3; ++i)
        {
            MainComponent::DownloadPart part;
            part.url = "http://127.0.0.1:1/part" + juce::String (i);
            part.filename = "part" + juce::String (i) + ".bin";
            part.filesize = 10.0;
            part.path = folder.file.getChildFile (part.filename).getFullPathName();
            parts.add (part);
        }

        return parts;
    }

    class ErrorBoxes : public ::testing::Test
    {
    protected:
        // Closes any box left behind by a failed assertion, so that it cannot be found by the next
        // test's waitForAlert or countAlerts.
        void TearDown() override
        {
            closeAllAlerts();
        }

        TemporaryFolder folder;
        RecordingOpener opener;
        // Members are built in declaration order, so the component exists before the inspector
        // that holds a reference to it.
        std::unique_ptr<MainComponent> component = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector inspector { *component };
    };
}

//==============================================================================
TEST_F (ErrorBoxes, ErrorBoxFromAnyThreadStopsTheRunAndQuitsWhenDismissed)
{
    struct Case
    {
        const char* fault;
        bool fromWorkerThread;
    };

    const Case cases[] = {
        { "a box asked for on the message thread misbehaves", false },
        { "a box asked for on a transfer thread is built off the message thread or stops nothing", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // Each case gets its own component, so timers and state from the previous case cannot
        // carry over.
        auto box = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector run (*box);
        run.setParts (threeParts (folder));
        run.setState (Downloading);

        // With a day-long interval no tick fires during the case, so only showError can have
        // stopped one of these timers.
        for (const int id : { -2, -1, 0, 1, 2 })
            run.startTimer (id, 24 * 3600 * 1000);        // never comes round in a test

        const juce::String title ("Download Error "), message ("An error occured during download Code: 404. \nPlease contact Acme support for help: help@acme.test");
        // quitRequests counts across the whole test program, so only its growth from this baseline
        // is checked.
        const auto quitsBefore = TestApplication::get().quitRequests.load();

        if (c.fromWorkerThread)
        {
            // The join makes sure the request has been made before anything is checked; posting it
            // is all the worker can do.
            std::thread worker ([&run, title, message] { run.showError (title, message); });
            worker.join();

            // The worker could not have built a component: nothing is on the screen until the loop runs.
            EXPECT_EQ (countAlerts (title), 0);
        }
        else
        {
            run.showError (title, message);
        }

        // Stopped at once, before the box is on the screen; the alert timer is not the box's business.
        EXPECT_FALSE (run.isTimerRunning (MainComponentInspector::uiTimerId));
        // Every part watchdog must be stopped, not only the part that failed.
        for (const int id : { 0, 1, 2 })
            EXPECT_FALSE (run.isTimerRunning (id)) << "watchdog " << id;
        EXPECT_TRUE (run.isTimerRunning (MainComponentInspector::alertTimerId));

        auto* alert = waitForAlert (title);
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), title) << "the trailing blank of the title is kept";
        EXPECT_EQ (alertMessage (*alert), message);
        EXPECT_EQ (buttonTexts (*alert), juce::StringArray ("Cancel"));
        EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::InfoIcon);
        EXPECT_EQ (run.state(), Downloading) << "showing a box changes no state";
        EXPECT_EQ (TestApplication::get().quitRequests.load(), quitsBefore) << "quit before the box was dismissed";

        pressButton (*alert, "Cancel");
        // The loop runs until the quit is counted; draining the queue afterwards shows that no
        // second quit follows.
        EXPECT_TRUE (pumpUntil ([&] { return TestApplication::get().quitRequests.load() == quitsBefore + 1; }));
        drainMessageQueue();
        EXPECT_EQ (TestApplication::get().quitRequests.load(), quitsBefore + 1);
        EXPECT_EQ (countAlerts (title), 0);
    }
}

TEST_F (ErrorBoxes, WatchdogStartedAfterTheBoxStopsAtItsFirstTickWithoutActing)
{
    struct Case
    {
        const char* fault;
        DownloadState partState;
    };

    const Case cases[] = {
        { "a late watchdog advanced to the next part", Completed },
        { "a late watchdog retried its part", Corrupted },
        { "a late watchdog showed a second box", ConnectionError },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        auto box = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector run (*box);
        run.setParts (threeParts (folder));
        // The message is set so that a ConnectionError watchdog that did act would raise a box
        // with real text.
        run.updatePart (0, [&c] (MainComponent::DownloadPart& p) { p.state = c.partState; p.message = "Could not connect to server"; });
        run.startTimer (MainComponentInspector::uiTimerId, 24 * 3600 * 1000);

        run.showError ("First", "the box that ends the run");

        // As a caller does right after downloadPart: the watchdog starts after the box was asked for.
        run.startTimer (0, 10);
        // Waits until the watchdog has stopped itself at its first tick.
        EXPECT_TRUE (pumpUntil ([&] { return ! run.isTimerRunning (0); }));
        drainMessageQueue();

        // Nothing may have changed: no retry counted, no advance of currentPart, no next watchdog,
        // and no second box.
        const auto part = run.part (0);
        EXPECT_EQ (part.state, c.partState);
        EXPECT_EQ (part.retries, 0);
        EXPECT_EQ (run.currentPart(), 0);
        EXPECT_FALSE (run.isTimerRunning (1));
        EXPECT_EQ (run.part (1).state, Idle);
        EXPECT_EQ (countAlerts ("Connection Error "), 0);
        EXPECT_EQ (countAlerts ("First"), 1);

        // Each case raises its own "First" box, so this one is closed before the next case counts
        // them.
        closeAllAlerts();
    }
}

//==============================================================================
TEST_F (ErrorBoxes, NoticeWritesExactlyItsMessageAndOpensOnlyWebAddressesOnCancel)
{
    // The tail holds both a $(...) and a backtick command, and each creates its own marker file
    // only if a shell runs it.
    const auto pwned = folder.file.getChildFile ("PWNED");
    const auto pwnedToo = folder.file.getChildFile ("PWNED2");
    const auto hostileTail = "$(touch " + pwned.getFullPathName() + ")`touch " + pwnedToo.getFullPathName() + "`";

    struct Case
    {
        const char* fault;
        const char* button;
        juce::String address;
        bool opened;
    };

    // Only http and https addresses, in any case, are opened, and the one opened must match the
    // given text exactly, shell characters included; OK opens nothing.
    const Case cases[] = {
        { "\"OK\" opened the page",                                   "OK",     "https://nadrel.test/downloader/latest?platform=linux&v=2", false },
        { "\"Cancel\" did not open the page, or changed its address",  "Cancel", "https://nadrel.test/downloader/latest?platform=linux&v=2", true },
        { "an http address in capitals refused",                      "Cancel", "HTTP://NADREL.TEST/Latest", true },
        { "a web address passed through a shell",                     "Cancel", "http://127.0.0.1:8080/new" + hostileTail, true },
        { "an empty address opened",                                  "Cancel", "", false },
        { "a file address opened",                                    "Cancel", "file:///etc/passwd", false },
        { "a script address opened",                                  "Cancel", "javascript:alert(1)", false },
        { "a shell command opened",                                   "Cancel", hostileTail, false },
        { "an ftp address opened",                                    "Cancel", "ftp://nadrel.test/latest", false },
    };

    // Non-ASCII and an inner line end: standard output must receive these bytes and no others.
    const juce::String title ("Downloader Outdated");
    // A non-ASCII letter in UTF-8 and an inner line end, which standard output must carry
    // unchanged.
    const auto message = juce::String (juce::CharPointer_UTF8 ("A newer downloader for \xc3\x9c" "bersicht is available.\nPlease download it from Acme"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fault) + ": " + c.address);
        // A fresh opener for each case, so only this case's calls are counted.
        RecordingOpener caseOpener;
        auto box = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector run (*box);
        run.raiseNotice (title, message);
        run.setWebInstallerUrl (c.address);

        juce::String written;
        {
            // Standard output is captured only while the notice is shown.
            ScopedStdoutCapture capture;
            run.showPendingNotice();
            written = capture.text();
        }

        EXPECT_EQ (written, message) << "standard output must hold the message alone, with no line end";

        auto* alert = waitForAlert (title);
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alertMessage (*alert), message);
        EXPECT_EQ (buttonTexts (*alert), juce::StringArray ("OK", "Cancel"));
        EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::WarningIcon);

        const auto quitsBefore = TestApplication::get().quitRequests.load();
        pressButton (*alert, c.button);
        EXPECT_TRUE (pumpUntil ([&] { return TestApplication::get().quitRequests.load() == quitsBefore + 1; }));

        // A page of our own, opened last, gives the wait a call to see; once every opener started has
        // finished, an earlier opening is recorded too.
        if (! c.opened)
            LinuxPlatform::openWebPage ("https://sentinel.test/");

        // Exactly one call is expected: the case's address when it should open, otherwise the
        // sentinel page.
        ASSERT_TRUE (caseOpener.waitForCalls (1));

        const auto calls = caseOpener.calls();
        ASSERT_EQ (calls.size(), 1);
        EXPECT_EQ (calls[0], juce::StringArray (c.opened ? c.address : juce::String ("https://sentinel.test/")));
        // Neither marker file may exist, whatever button was pressed.
        EXPECT_FALSE (pwned.exists());
        EXPECT_FALSE (pwnedToo.exists());
        EXPECT_EQ (run.state(), NoticePending) << "showing the notice changes no state";
    }
}

//==============================================================================
TEST_F (ErrorBoxes, RequestsThatArriveAfterTheComponentIsGoneDoNothing)
{
    inspector.setParts (threeParts (folder));
    // The UI timer is started so that the late request would have a timer to stop.
    inspector.startTimer (MainComponentInspector::uiTimerId, 24 * 3600 * 1000);

    // A transfer thread asks for a box and a refresh; the component goes before the loop runs.
    std::thread worker ([this]
    {
        inspector.showError ("Too Late", "the component is gone");
        inspector.updateUILabels();
    });
    worker.join();

    const auto quitsBefore = TestApplication::get().quitRequests.load();
    // The component is destroyed before the loop runs the posted box and refresh, so both must
    // find nothing to act on.
    component.reset();
    drainMessageQueue();

    EXPECT_EQ (countAlerts ("Too Late"), 0);
    EXPECT_EQ (TestApplication::get().quitRequests.load(), quitsBefore);
}

TEST_F (ErrorBoxes, NoticeDismissedAfterTheComponentIsGoneOnlyQuits)
{
    inspector.raiseNotice ("Downloader Outdated", "A newer downloader is available.");
    inspector.setWebInstallerUrl ("https://nadrel.test/latest");

    {
        ScopedStdoutCapture capture;
        inspector.showPendingNotice();
    }

    auto* alert = waitForAlert ("Downloader Outdated");
    ASSERT_NE (alert, nullptr);

    // The box outlives the component, and pressing Cancel must still request exactly one quit.
    component.reset();

    const auto quitsBefore = TestApplication::get().quitRequests.load();
    pressButton (*alert, "Cancel");
    EXPECT_TRUE (pumpUntil ([&] { return TestApplication::get().quitRequests.load() == quitsBefore + 1; }));

    // The sentinel must be the only opening, so the notice's own https address was not opened
    // after the component was destroyed.
    LinuxPlatform::openWebPage ("https://sentinel.test/");
    ASSERT_TRUE (opener.waitForCalls (1));
    ASSERT_EQ (opener.calls().size(), 1);
    EXPECT_EQ (opener.calls()[0], juce::StringArray ("https://sentinel.test/"));
}
