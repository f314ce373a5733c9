/*
 * Tests each of MainComponent's timer callbacks by calling it through MainComponentInspector: the
 * per-part watchdog (whose timer id is the part index), the UI timer and the alert timer. They
 * check what each callback does to the run state, part states, retry counts, alert boxes, standard
 * output and quit requests. Most cases give parts a file that cannot be created, so any request
 * for such a part fails at once with ConnectionError, which shows the part was requested without
 * touching the network. Table-driven tests build a fresh component for each case, so state does
 * not carry between cases. The last test uses a scripted TestServer to check the shared retry
 * limit.
 */
#include "LinuxPlatform.h"
#include "MainComponentInspector.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace
{
    constexpr int uiTimer = MainComponentInspector::uiTimerId;
    constexpr int alertTimer = MainComponentInspector::alertTimerId;
    // A timer started with this interval still counts as running for isTimerRunning, but its
    // callback only runs when a test calls timerCallback itself.
    constexpr int never = 24 * 3600 * 1000;     // an interval that does not come round during a test

    // The counter belongs to the one application object and grows across tests, so tests compare
    // it with a value read before they act, never with an absolute number.
    int quits()     { return TestApplication::get().quitRequests.load(); }

    class Supervisor : public ::testing::Test
    {
    protected:
        // The fixture's component is destroyed first and then every box is closed, so alerts
        // raised by this test or its per-case components do not show up in the next test's
        // visibleAlerts checks.
        void TearDown() override
        {
            component.reset();
            closeAllAlerts();
        }

        // Builds one part per URL, in order. For example, two URLs give part0.bin and part1.bin,
        // each in the temporary folder with the given size. Each part's message is "message of
        // part N", which the box checks compare against to prove a box belongs to the right part.
        juce::Array<MainComponent::DownloadPart> partsAt (const juce::StringArray& urls, double size = 10.0)
        {
            juce::Array<MainComponent::DownloadPart> parts;

            for (int i = 0; i < urls.size(); ++i)
            {
                MainComponent::DownloadPart part;
                part.url = urls[i];
                part.filename = "part" + juce::String (i) + ".bin";
                part.filesize = size;
                part.path = folder.file.getChildFile (part.filename).getFullPathName();
                part.message = "message of part " + juce::String (i);
                parts.add (part);
            }

            return parts;
        }

        // Parts that cannot be fetched: their file cannot be made, so a request fails at once with
        // no status (a connection failure), before any network or transfer thread is involved.
        juce::Array<MainComponent::DownloadPart> unreachableParts (int count)
        {
            juce::StringArray urls;

            for (int i = 0; i < count; ++i)
                urls.add ("http://127.0.0.1:1/part" + juce::String (i));

            auto parts = partsAt (urls);

            for (auto& part : parts)
                part.path = unwritable (part.filename);

            return parts;
        }

        // The "no such folder" child is never created, so any file under it cannot be opened for
        // writing.
        juce::String unwritable (const juce::String& filename) const
        {
            return folder.file.getChildFile ("no such folder").getChildFile (filename).getFullPathName();
        }

        // Members are built in declaration order: the inspector binds to *component, so it must
        // stay below both the component and the folder.
        TemporaryFolder folder;
        std::unique_ptr<MainComponent> component = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector inspector { *component };
    };
}

//==============================================================================
TEST_F (Supervisor, WatchdogActsOnEachPartState)
{
    // The four outcomes a watchdog tick may have on the part it watches: lead to the next part,
    // request the same part again, show an error box, or leave everything alone.
    enum Action { Advance, Retry, Box, Nothing };

    struct Case
    {
        // Shown by SCOPED_TRACE when a case fails, naming the wrong behaviour that the case guards
        // against.
        const char* fault;
        DownloadState partState;
        int httpCode, retries;
        Action action;
        const char* title;          // of the box
    };

    // The retry limit is two. For example, a corrupted part with retries 1 is requested again and
    // ends with retries 2; with retries 2 it gets a box and keeps 2. Statuses 500 to 599 are
    // retried, while 404, 499, 600 and URL or connection errors go straight to a box.
    const Case cases[] = {
        { "a verified part does not lead to the next",       Completed,       200, 0, Advance, "" },
        { "a corrupted part with retries left reported",     Corrupted,       0,   0, Retry,   "" },
        { "the last retry of a corrupted part not made",     Corrupted,       0,   1, Retry,   "" },
        { "a fourth transfer of a corrupted part",           Corrupted,       0,   2, Box,     "File Corrupted (part1.bin)" },
        { "status 500 not retried",                          HttpError,       500, 0, Retry,   "" },
        { "status 599 not retried",                          HttpError,       599, 1, Retry,   "" },
        { "status 500 retried past the limit",               HttpError,       500, 2, Box,     "Download Error " },
        { "status 499 retried",                              HttpError,       499, 0, Box,     "Download Error " },
        { "status 600 retried",                              HttpError,       600, 0, Box,     "Download Error " },
        { "status 404 retried",                              HttpError,       404, 0, Box,     "Download Error " },
        { "an unusable address retried or not reported",     UrlError,        0,   0, Box,     "URL Error " },
        { "a connection failure retried or not reported",    ConnectionError, 0,   0, Box,     "Connection Error " },
        { "a connection failure with retries used",          ConnectionError, 0,   2, Box,     "Connection Error " },
        { "a part not yet started acted on",                 Idle,            0,   0, Nothing, "" },
        { "a part being verified acted on",                  Downloaded,      0,   0, Nothing, "" },
        { "a part being retried acted on",                   Retrying,        0,   1, Nothing, "" },
        { "a part whose check failed to start acted on",     Unverified,      0,   0, Nothing, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        closeAllAlerts();

        // A fresh component per case, so timers, state and parts left by one case cannot affect
        // the next.
        auto run = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector probe (*run);
        // Part 1 is the current part of a run that is checking files, with the UI timer running as
        // it does during a run, and part 1's watchdog is armed.
        probe.setParts (unreachableParts (3));
        probe.updatePart (1, [&c] (MainComponent::DownloadPart& p) { p.state = c.partState; p.httpCode = c.httpCode; p.retries = c.retries; });
        probe.setCurrentPart (1);
        probe.setState (CheckingFiles);
        probe.startTimer (uiTimer, never);
        probe.startTimer (1, never);

        // One watchdog tick for part 1, called directly rather than waited for.
        probe.timerCallback (1);
        // Lets anything the callback posted to the message thread run before the checks.
        drainMessageQueue();

        const auto part = probe.part (1);

        switch (c.action)
        {
            case Advance:
                EXPECT_FALSE (probe.isTimerRunning (1));
                EXPECT_EQ (probe.currentPart(), 2);
                EXPECT_EQ (probe.state(), Downloading);
                // Part 2's file cannot be made, so ConnectionError here means part 2 was requested
                // during the tick.
                EXPECT_EQ (probe.part (2).state, ConnectionError) << "the next part was not requested";
                EXPECT_TRUE (probe.isTimerRunning (2)) << "the next part has no watchdog";
                EXPECT_EQ (part.state, Completed);
                EXPECT_EQ (part.retries, c.retries);
                EXPECT_TRUE (visibleAlerts().isEmpty());
                break;

            case Retry:
                // The retry is counted before the part is requested again.
                EXPECT_EQ (part.retries, c.retries + 1);
                // Part 1 is unreachable too, so a repeated request leaves it as ConnectionError
                // whatever state it had before.
                EXPECT_EQ (part.state, ConnectionError) << "the part was not requested again";
                EXPECT_TRUE (probe.isTimerRunning (1)) << "the retried part has no watchdog";
                EXPECT_EQ (probe.currentPart(), 1);
                EXPECT_EQ (probe.state(), Downloading);
                EXPECT_EQ (probe.part (2).state, Idle);
                EXPECT_FALSE (probe.isTimerRunning (2));
                EXPECT_TRUE (visibleAlerts().isEmpty());
                break;

            case Box:
            {
                EXPECT_FALSE (probe.isTimerRunning (1));
                // With the UI timer stopped, the run counts as ended, which is what later watchdog
                // ticks check for.
                EXPECT_FALSE (probe.isTimerRunning (uiTimer)) << "the run goes on behind the box";
                EXPECT_EQ (part.retries, c.retries) << "retries never go past the limit";
                EXPECT_EQ (part.state, c.partState);
                EXPECT_EQ (probe.part (2).state, Idle);
                EXPECT_EQ (visibleAlerts().size(), 1);
                auto* alert = waitForAlert (c.title);
                ASSERT_NE (alert, nullptr);
                EXPECT_EQ (alertMessage (*alert), "message of part 1");
                break;
            }

            case Nothing:
                // These states are handled elsewhere, so the watchdog keeps its timer and waits
                // for a later tick.
                EXPECT_TRUE (probe.isTimerRunning (1)) << "the watchdog stopped looking";
                EXPECT_EQ (part.state, c.partState);
                EXPECT_EQ (part.retries, c.retries);
                EXPECT_EQ (probe.currentPart(), 1);
                EXPECT_EQ (probe.state(), CheckingFiles);
                EXPECT_TRUE (visibleAlerts().isEmpty());
                break;
        }
    }
}

TEST_F (Supervisor, WatchdogAfterTheRunHasEndedOnlyStopsItself)
{
    inspector.setParts (unreachableParts (2));
    // Part 0 is verified, but the UI timer never started, so the run looks already ended.
    inspector.updatePart (0, [] (MainComponent::DownloadPart& p) { p.state = Completed; });
    inspector.startTimer (0, never);

    inspector.timerCallback (0);       // the UI timer is not running: an error box or Done ended the run

    // The tick stops only its own timer: there is no advance to part 1, no request and no new
    // watchdog.
    EXPECT_FALSE (inspector.isTimerRunning (0));
    EXPECT_EQ (inspector.currentPart(), 0);
    EXPECT_FALSE (inspector.isTimerRunning (1));
    EXPECT_EQ (inspector.part (1).state, Idle);
}

TEST_F (Supervisor, TheLastVerifiedPartStartsNothingMore)
{
    inspector.setParts (unreachableParts (2));
    // Part 1 is the last of two parts. Verifying it moves currentPart to 2, one past the end, and
    // nothing more is started.
    inspector.updatePart (1, [] (MainComponent::DownloadPart& p) { p.state = Completed; });
    inspector.setCurrentPart (1);
    inspector.setState (CheckingFiles);
    inspector.startTimer (uiTimer, never);
    inspector.startTimer (1, never);

    inspector.timerCallback (1);

    EXPECT_FALSE (inspector.isTimerRunning (1));
    EXPECT_FALSE (inspector.isTimerRunning (2));
    EXPECT_EQ (inspector.currentPart(), 2);
    EXPECT_EQ (inspector.state(), CheckingFiles) << "joining is started by the last transfer, not here";
}

TEST_F (Supervisor, AdvanceNeverReplacesJoiningOrAPendingBox)
{
    // States that lie beyond fetching parts; a verified part's watchdog must not switch them back
    // to Downloading.
    for (const auto state : { Combining, Done, NoticePending, ErrorPending })
    {
        SCOPED_TRACE (state);
        auto run = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector probe (*run);
        probe.setParts (unreachableParts (2));
        probe.updatePart (0, [] (MainComponent::DownloadPart& p) { p.state = Completed; });
        probe.setState (state);
        probe.startTimer (uiTimer, never);
        probe.startTimer (0, never);

        probe.timerCallback (0);

        // The state is unchanged, but the watchdog still stops itself.
        EXPECT_EQ (probe.state(), state) << "a run that is joining would never end";
        EXPECT_FALSE (probe.isTimerRunning (0));
        EXPECT_FALSE (probe.isTimerRunning (1)) << "a watchdog started for a part that is not fetched";
        EXPECT_EQ (probe.part (1).state, Idle) << "the next part was requested";
    }
}

TEST_F (Supervisor, TimerIdsReachTheirOwnBranches)
{
    inspector.setParts (unreachableParts (3));
    // Sets the run to ErrorPending, as the last check confirms. The box is held back until the
    // alert timer's tick.
    inspector.raiseError ("Not Enough Space", "free some space");
    inspector.startTimer (uiTimer, never);
    inspector.startTimer (alertTimer, never);

    // The UI timer's id sets the status; it is no part's watchdog and shows no box.
    inspector.timerCallback (uiTimer);
    // In ErrorPending the status still reads "Downloading ...", the same as in the UI timer table
    // below.
    EXPECT_EQ (inspector.statusText(), "Downloading ...");
    EXPECT_EQ (countAlerts ("Not Enough Space"), 0);
    EXPECT_TRUE (inspector.isTimerRunning (uiTimer));

    // The alert timer's id shows the pending error and stops itself; the status stays as it was.
    inspector.setStatusText ("unchanged");
    inspector.timerCallback (alertTimer);
    EXPECT_NE (waitForAlert ("Not Enough Space"), nullptr);
    EXPECT_FALSE (inspector.isTimerRunning (alertTimer));
    EXPECT_EQ (inspector.statusText(), "unchanged");

    // An id past the last part names no part.
    closeAllAlerts();
    // With three parts, id 7 is neither a part nor either of the two named timers: the tick must
    // change nothing.
    inspector.timerCallback (7);
    EXPECT_EQ (inspector.state(), ErrorPending);
    EXPECT_TRUE (visibleAlerts().isEmpty());
}

//==============================================================================
TEST_F (Supervisor, AlertTimerShowsAPendingBoxOnceAndStops)
{
    struct Case
    {
        const char* fault;
        DownloadState state;
        const char* title;      // of the box, or empty for none
    };

    // A Downloading state has no box to show, so the alert timer must simply stop itself.
    const Case cases[] = {
        { "the alert timer kept running once parts were fetched", Downloading,   "" },
        { "a pending notice not shown, or shown twice",            NoticePending, "JSON Error" },
        { "a pending error not shown, or shown twice",             ErrorPending,  "Permission Denied" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        auto run = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector probe (*run);
        const juce::String message ("message of the box");

        // Raising a notice or an error puts the run in the matching pending state; otherwise the
        // state is set directly.
        if (c.state == NoticePending)       probe.raiseNotice (c.title, message);
        else if (c.state == ErrorPending)   probe.raiseError (c.title, message);
        else                                probe.setState (c.state);

        juce::String written;
        {
            ScopedStdoutCapture capture;
            // A real 10 ms interval, so further ticks would come on their own if the timer failed
            // to stop.
            probe.startTimer (alertTimer, 10);
            pumpUntil ([&] { return ! probe.isTimerRunning (alertTimer); });
            // Keeps pumping after the timer stops, so a second box or a second write would be
            // caught by the checks that follow.
            pumpFor (100);      // room for further ticks that must not come
            written = capture.text();
        }

        EXPECT_FALSE (probe.isTimerRunning (alertTimer));
        EXPECT_EQ (probe.state(), c.state) << "the alert timer changed the state";

        if (juce::String (c.title).isEmpty())
        {
            EXPECT_TRUE (visibleAlerts().isEmpty());
        }
        else
        {
            EXPECT_EQ (countAlerts (c.title), 1);
            auto* alert = waitForAlert (c.title);
            ASSERT_NE (alert, nullptr);
            EXPECT_EQ (alertMessage (*alert), message);
        }

        // Only the notice's message reaches standard output, exactly once. An error writes nothing
        // there.
        EXPECT_EQ (written, c.state == NoticePending ? message : juce::String()) << "only a notice writes to standard output, once";
        closeAllAlerts();
    }
}

TEST_F (Supervisor, AlertTimerWaitsWhileNothingIsPending)
{
    for (const auto state : { Idle, CheckingFiles })
    {
        SCOPED_TRACE (state);
        // The fixture's component is reused for both states; neither state has reached the point
        // where a box is due.
        inspector.setState (state);
        inspector.startTimer (alertTimer, never);

        inspector.timerCallback (alertTimer);

        EXPECT_TRUE (inspector.isTimerRunning (alertTimer)) << "the alert timer gave up before the manifest was read";
        EXPECT_EQ (inspector.state(), state);
        EXPECT_TRUE (visibleAlerts().isEmpty());
    }
}

//==============================================================================
TEST_F (Supervisor, UiTimerSetsTheStatusByState)
{
    struct Case
    {
        DownloadState state;
        const char* status;
    };

    // Idle and ErrorPending both show "Downloading ..."; only CheckingFiles and Combining have
    // their own text.
    const Case cases[] = {
        { Idle,          "Downloading ..." },
        { Downloading,   "Downloading ..." },
        { CheckingFiles, "Checking files ..." },
        { Combining,     "Combining files ..." },
        { ErrorPending,  "Downloading ..." },
    };

    inspector.setParts (unreachableParts (1));
    inspector.startTimer (uiTimer, never);
    const auto quitsBefore = quits();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        inspector.setState (c.state);
        inspector.timerCallback (uiTimer);

        EXPECT_EQ (inspector.statusLabel().getText(), c.status);
        EXPECT_TRUE (inspector.isTimerRunning (uiTimer)) << "only Done ends the UI timer";
    }

    // None of these states asks the application to quit; only Done does, as the next test shows.
    EXPECT_EQ (quits(), quitsBefore);
}

TEST_F (Supervisor, DoneOpensTheFinishedInstallerWhenItExistsAndQuits)
{
    struct Case
    {
        const char* fault;
        bool fileExists;
    };

    const Case cases[] = {
        { "the finished installer not opened, or opened under another name", true },
        { "a missing installer handed to the opener",                        false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        RecordingOpener opener;
        auto run = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector probe (*run);

        // A name with spaces and quotes, so the check below shows the path reaches the opener
        // whole, as one argument.
        const auto installer = folder.file.getChildFile ("Nadrel Studio 'Setup'.dmg");
        // The folder is shared by both cases, so a file written in the first case is removed
        // before the second.
        installer.deleteFile();

        if (c.fileExists)
            installer.replaceWithText ("installer");

        probe.setParts (partsAt ({ "http://127.0.0.1:1/part0" }, 100.0));
        // The byte counts match the size, so the labels checked below would read the same even if
        // they were refreshed.
        probe.updatePart (0, [] (MainComponent::DownloadPart& p) { p.state = Completed; p.downloadedBytes = 100; });
        probe.setFinishedFilePath (installer.getFullPathName());
        probe.setState (Done);

        // The real UI timer, at its own pace.
        const auto quitsBefore = quits();
        // The real interval. On Done the tick opens the installer if it exists, asks to quit and
        // stops the timer.
        probe.startTimer (uiTimer, 500);
        // ASSERT so a case that never quits ends here instead of waiting on the opener below.
        ASSERT_TRUE (pumpUntil ([&] { return quits() > quitsBefore; }));

        EXPECT_FALSE (probe.isTimerRunning (uiTimer));
        EXPECT_EQ (probe.sizeLabel().getText(), "100 bytes of 100 bytes") << "no refresh on Done";
        EXPECT_EQ (probe.amountLabel().getText(), "100%");

        // With no installer, a known URL is opened instead, so there is a call to wait for. A
        // single recorded call that equals this URL shows the missing file was never handed over.
        if (! c.fileExists)
            LinuxPlatform::openWebPage ("https://sentinel.test/");

        ASSERT_TRUE (opener.waitForCalls (1));
        drainMessageQueue();

        const auto calls = opener.calls();
        ASSERT_EQ (calls.size(), 1);
        EXPECT_EQ (calls[0], juce::StringArray (c.fileExists ? installer.getFullPathName() : juce::String ("https://sentinel.test/")));
        EXPECT_EQ (quits(), quitsBefore + 1) << "quit asked for more than once";
        EXPECT_TRUE (visibleAlerts().isEmpty());
    }
}

//==============================================================================
// The retry limit with real transfers: immediate retries (a status from 500 to 599 at the start)
// and watchdog retries (a file that fails verification) share one count that is never reset.
namespace
{
    // One scripted answer for TestServer: an HTTP status and a body, carried as base64 in JSON.
    juce::var response (int status, const juce::MemoryBlock& body)
    {
        return makeObject ({ { "status", status }, { "body_base64", juce::Base64::toBase64 (body.getData(), body.getSize()) } });
    }
}

TEST_F (Supervisor, RetriesAreCountedAcrossBothKindsAndStopAtTheLimit)
{
    const auto good = makeBytes (4096, 1);
    const auto bad = makeBytes (4096, 2);      // same length, other bytes: fails the checksum
    const juce::MemoryBlock busy ("busy", 4);

    struct Case
    {
        const char* fault;
        juce::Array<juce::var> sequence;        // answers to the part's requests, in order; the last repeats
        int requests;
        DownloadState finalState;
        const char* title;                      // the box that ends it, or empty
    };

    // For example, in the second case the first request gets 503 and is retried at once, making
    // retries 1. The second gets a bad body, so the part is Corrupted and the watchdog retries,
    // making retries 2. The third is corrupted again and, at the limit, ends in a box. Every case
    // makes 3 requests.
    const Case cases[] = {
        { "immediate retries not limited, or not counted",                { response (503, busy) },                                        3, HttpError, "Download Error " },
        { "a retry made by the transfer start not counted by the watchdog", { response (503, busy), response (200, bad) },               3, Corrupted, "File Corrupted (part0.bin)" },
        { "retries reset once the part is verified",                      { response (503, busy), response (200, bad), response (200, good) }, 3, Completed, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        closeAllAlerts();

        TestServer server (makeObject ({ { "/part0", makeObject ({ { "sequence", c.sequence } }) } }));
        ASSERT_TRUE (server.isRunning());

        auto run = std::make_unique<MainComponent> (makeSettings());
        MainComponentInspector probe (*run);
        // Both parts are declared at the good body's size, so the bad body differs from it only by
        // its checksum.
        auto parts = partsAt ({ server.baseUrl() + "/part0", "http://127.0.0.1:1/part1" }, (double) good.getSize());
        parts.getReference (0).checksum = sha256Of (good);
        // Part 1 is only reached once part 0 is verified; its request fails at once, so a run that
        // leads on makes no second network transfer.
        parts.getReference (1).path = unwritable ("part1.bin");
        probe.setParts (parts);
        probe.startTimer (uiTimer, never);

        // As the run starts a part: request it, then start its watchdog.
        probe.downloadPart (0);
        // A real one-second watchdog, so corrupted transfers are noticed and retried without the
        // test calling the tick.
        probe.startTimer (0, 1000);

        if (juce::String (c.title).isNotEmpty())
        {
            auto* alert = waitForAlert (c.title);
            ASSERT_NE (alert, nullptr);
        }
        else
        {
            // Reaching part 1 shows that part 0 was verified and the run led on to the next part.
            ASSERT_TRUE (pumpUntil ([&] { return probe.currentPart() == 1; })) << "the verified part did not lead on";
        }

        // In every case the count reaches 2, including when the part is finally verified:
        // verification does not reset it.
        EXPECT_EQ (probe.part (0).retries, 2);
        EXPECT_EQ (probe.part (0).state, c.finalState);
        EXPECT_EQ (server.countRequests ("/part0"), c.requests);
        // A transfer that was refused at its start, or that has finished, must not leave a task
        // behind.
        EXPECT_TRUE (pumpUntil ([&] { return probe.numPartTasks() == 0; })) << "a refused start, or a finished transfer, must leave no transfer behind";

        if (juce::String (c.title).isNotEmpty())
        {
            // Nothing more is fetched once the box is up: the watchdog, if any, stops itself.
            pumpUntil ([&] { return ! probe.isTimerRunning (0); });
            EXPECT_FALSE (probe.isTimerRunning (0));
            // The request count is unchanged since the box appeared, so nothing was fetched after
            // it.
            EXPECT_EQ (server.countRequests ("/part0"), c.requests);
            EXPECT_EQ (countAlerts (c.title), 1);
        }

        // Destroys the component explicitly at the end of each case, before the next case builds
        // its own server and component.
        run.reset();
    }
}
