#include "MainComponentInspector.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cmath>
#include <atomic>
#include <dirent.h>
#include <thread>

using namespace TestSupport;

namespace
{
    const juce::String supportSentence = "Acme support for help: help@acme.test";

    juce::String httpErrorMessage (int status)
    {
        return "An error occured during download Code: " + juce::String (status) + ". \nPlease contact " + supportSentence;
    }

    // Parts fetched one by one from a real server into a real working folder, with the run
    // set up as the manifest reading leaves it: the UI timer running and the state Downloading.
    class PartTransfer : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (server.isRunning());
            commands.add ("xdg-open");
            working = chosen.file.getChildFile ("Tester");
            ASSERT_TRUE (working.createDirectory());
            startRun();
        }

        void TearDown() override
        {
            endRun();
            closeAllAlerts();
        }

        void startRun()
        {
            endRun();
            component = std::make_unique<MainComponent> (makeSettings (server.baseUrl() + "/manifest.json"));
            inspector = std::make_unique<MainComponentInspector> (*component);
            inspector->setDownloadLocation (working.getFullPathName());
            inspector->setWorkingFolder (working.getFullPathName());
            inspector->startTimer (MainComponentInspector::uiTimerId, 500);
            inspector->setState (Downloading);
        }

        void endRun()
        {
            inspector.reset();
            component.reset();
        }

        void serve (const juce::String& path, const juce::var& response)
        {
            routes.getDynamicObject()->setProperty (path, response);
            server.setRoutes (routes);
        }

        // A file the server streams as a body.
        juce::String bodyFile (const juce::String& name, const juce::MemoryBlock& bytes)
        {
            const auto file = server.getFolder().getChildFile ("body-" + name);
            file.replaceWithData (bytes.getData(), bytes.getSize());
            file.create();      // replaceWithData deletes the file when there are no bytes
            return file.getFullPathName();
        }

        MainComponent::DownloadPart record (const juce::String& filename, const juce::String& url,
                                            double filesize, const juce::String& checksum) const
        {
            MainComponent::DownloadPart part;
            part.url = url;
            part.filename = filename;
            part.filesize = filesize;
            part.checksum = checksum;
            part.path = working.getChildFile (filename).getFullPathName();
            part.state = Unverified;
            return part;
        }

        // A part served whole and correctly at /<filename>.
        MainComponent::DownloadPart servedPart (const juce::String& filename, const juce::MemoryBlock& bytes)
        {
            serve ("/" + filename, makeObject ({ { "body_file", bodyFile (filename, bytes) } }));
            return record (filename, server.baseUrl() + "/" + filename, (double) bytes.getSize(), sha256Of (bytes));
        }

        bool waitForPartState (int index, std::initializer_list<DownloadState> states)
        {
            return pumpUntil ([&]
            {
                const auto current = inspector->part (index).state;
                return std::find (states.begin(), states.end(), current) != states.end();
            });
        }

        // Dismisses one box as a user would and waits until it is gone.
        void dismiss (juce::AlertWindow* alert)
        {
            alert->triggerButtonClick (buttonTexts (*alert)[0]);
            pumpUntil ([alert] { return ! visibleAlerts().contains (alert); });
        }

        TemporaryFolder chosen;
        StandInCommands commands;
        TestServer server;
        juce::var routes { new juce::DynamicObject() };
        juce::File working;
        std::unique_ptr<MainComponent> component;
        std::unique_ptr<MainComponentInspector> inspector;
    };
}

//==============================================================================
// A transfer is accepted only when the announced length equals filesize; what it then
// delivers is judged by verification.
TEST_F (PartTransfer, AcceptanceFollowsTheAnnouncedLengthAndVerificationJudgesTheBytes)
{
    struct Case
    {
        const char* fault;
        int bodySize;
        const char* contentLength;    // "auto" (the body's length) or "none"
        int status;
        int cutAfter;                 // -1: the whole body
        double filesize;              // NAN: the body's size
        bool checksumOfBody;
        DownloadState expected;
        int expectedHttpCode;
        bool boxAtOnce;
    };

    const Case cases[] = {
        { "a matching transfer must end verified",                               4096,  "auto", 200, -1,   NAN,    true,  Completed, 0,   false },
        { "no Content-Length must be refused, not taken on trust",              4096,  "none", 200, -1,   NAN,    true,  HttpError, 200, true  },
        { "a length one byte over filesize must be refused",                    4097,  "auto", 200, -1,   4096.0, true,  HttpError, 200, true  },
        { "a length one byte under filesize must be refused",                   4095,  "auto", 200, -1,   4096.0, true,  HttpError, 200, true  },
        { "a fractional filesize must never match (rounded down)",              10,    "auto", 200, -1,   10.5,   true,  HttpError, 200, true  },
        { "a fractional filesize must never match (rounded up)",                11,    "auto", 200, -1,   10.5,   true,  HttpError, 200, true  },
        { "status is not judged at acceptance: a 404 page of the right length is taken, then fails verification",
                                                                                4096,  "auto", 404, -1,   NAN,    false, Corrupted, 0,   false },
        { "right length, wrong bytes must fail verification",                   4096,  "auto", 200, -1,   NAN,    false, Corrupted, 0,   false },
        { "a body cut short must end the transfer without success",             65536, "auto", 200, 1000, NAN,    true,  Corrupted, 200, false },
    };

    int caseNumber = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun();

        const auto name = "case" + juce::String (caseNumber++);
        const auto body = makeBytes ((size_t) c.bodySize, caseNumber);

        auto response = makeObject ({ { "status", c.status },
                                      { "body_file", bodyFile (name, body) },
                                      { "content_length", c.contentLength } });
        if (c.cutAfter >= 0)
            response.getDynamicObject()->setProperty ("cut_after", c.cutAfter);

        serve ("/" + name, response);

        const auto filesize = std::isnan (c.filesize) ? (double) c.bodySize : c.filesize;
        const auto checksum = c.checksumOfBody ? sha256Of (body) : sha256Of (makeBytes ((size_t) c.bodySize, 1000 + caseNumber));
        inspector->setParts ({ record (name, server.baseUrl() + "/" + name, filesize, checksum),
                               record ("never-fetched", server.baseUrl() + "/never", 1.0, {}) });

        inspector->downloadPart (0);

        if (c.expected == HttpError)
        {
            // Refused before downloadPart returns: nothing stored, the box shown by downloadPart itself.
            EXPECT_EQ (inspector->part (0).state, HttpError);
            EXPECT_EQ (inspector->part (0).httpCode, c.expectedHttpCode);
            EXPECT_EQ (inspector->part (0).message, httpErrorMessage (c.expectedHttpCode));
            EXPECT_EQ (inspector->part (0).task, nullptr);
            EXPECT_EQ (inspector->numPartTasks(), 0);

            auto* box = waitForAlert ("Download Error ");
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (alertMessage (*box), httpErrorMessage (c.expectedHttpCode));
        }
        else
        {
            EXPECT_EQ (inspector->numPartTasks(), 1);
            EXPECT_TRUE (inspector->partTaskIsLatest (0));
            ASSERT_TRUE (waitForPartState (0, { Completed, Corrupted }));
            EXPECT_EQ (inspector->part (0).state, c.expected);
            EXPECT_EQ (inspector->part (0).httpCode, c.expectedHttpCode);

            if (c.expected == Completed)
            {
                EXPECT_EQ (inspector->part (0).downloadedBytes, (juce::int64) c.bodySize);
                EXPECT_EQ (inspector->partsVerified(), 1);
            }
            else
            {
                EXPECT_EQ (inspector->part (0).message, "Please try again or contact " + supportSentence);
                EXPECT_EQ (inspector->partsVerified(), 0);
            }

            // The watchdog reports these; downloadPart itself shows nothing.
            pumpFor (100);
            EXPECT_TRUE (visibleAlerts().isEmpty());
        }

        EXPECT_EQ (server.countRequests ("/" + name), 1);
        EXPECT_EQ (server.countRequests ("/never"), 0);
        closeAllAlerts();
    }
}

//==============================================================================
// Answers from 500 to 599 are retried at once inside the call, at most maxRetries (2) times a part.
TEST_F (PartTransfer, ServerErrorsAreRetriedAtOnceUpToTwiceAPart)
{
    struct Case
    {
        const char* fault;
        juce::StringArray answers;    // status per request; "ok" serves the part
        int retriesBefore;
        int expectedRequests;
        DownloadState expected;
        int expectedHttpCode;
        int expectedRetries;
    };

    const Case cases[] = {
        { "a fresh part answered 503 every time must be asked three times, then told",  { "503", "503", "503" }, 0, 3, HttpError, 503, 2 },
        { "two 503s then the part: the third request must be made and succeed",        { "503", "503", "ok" },  0, 3, Completed, 0,   2 },
        { "500 is the lowest status retried",                                          { "500", "ok" },         0, 2, Completed, 0,   1 },
        { "599 is the highest status retried",                                         { "599", "ok" },         0, 2, Completed, 0,   1 },
        { "a 404 must not be retried",                                                 { "404", "ok" },         0, 1, HttpError, 404, 0 },
        { "retries used up by earlier watchdog retries: no retry",                     { "503", "ok" },         2, 1, HttpError, 503, 2 },
        { "one retry left: one more request only",                                     { "502", "502", "ok" },  1, 2, HttpError, 502, 2 },
    };

    int caseNumber = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun();

        const auto name = "retry" + juce::String (caseNumber++);
        const auto body = makeBytes (2048, caseNumber);
        juce::Array<juce::var> sequence;

        for (const auto& answer : c.answers)
            sequence.add (answer == "ok" ? makeObject ({ { "body_file", bodyFile (name, body) } })
                                         : makeObject ({ { "status", answer.getIntValue() }, { "body", "busy" } }));

        serve ("/" + name, makeObject ({ { "sequence", sequence } }));

        inspector->setParts ({ record (name, server.baseUrl() + "/" + name, 2048.0, sha256Of (body)),
                               record ("never-fetched", server.baseUrl() + "/never", 1.0, {}) });
        inspector->updatePart (0, [&c] (MainComponent::DownloadPart& p) { p.retries = c.retriesBefore; });

        inspector->downloadPart (0);

        // Retries happen inside the call, with no delay: every request is made by now, and only
        // the accepted transfer is held (nothing has been let go yet: the loop has not run).
        EXPECT_EQ (server.countRequests ("/" + name), c.expectedRequests);
        EXPECT_EQ (inspector->part (0).retries, c.expectedRetries);
        EXPECT_EQ (inspector->numPartTasks(), c.expected == HttpError ? 0 : 1);

        if (c.expected == HttpError)
        {
            EXPECT_EQ (inspector->part (0).state, HttpError);
            EXPECT_EQ (inspector->part (0).httpCode, c.expectedHttpCode);

            auto* box = waitForAlert ("Download Error ");
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (alertMessage (*box), httpErrorMessage (c.expectedHttpCode));
            pumpFor (100);
            EXPECT_EQ (countAlerts ("Download Error "), 1);
        }
        else
        {
            ASSERT_TRUE (waitForPartState (0, { Completed, Corrupted }));
            EXPECT_EQ (inspector->part (0).state, Completed);
            EXPECT_TRUE (pumpUntil ([this] { return inspector->numPartTasks() == 0; })) << "the finished transfer was kept";
            EXPECT_TRUE (visibleAlerts().isEmpty());
        }

        closeAllAlerts();
    }
}

//==============================================================================
// An address with nothing before its query, or one that is not http or https: one "URL Error "
// box, no connection, no file touched.
TEST_F (PartTransfer, MalformedAddressGivesOneBoxAndNoRequest)
{
    for (const auto* address : { "", "?x", "?web_installer_version=1", "file:///etc/hostname", "ftp://127.0.0.1:9/a" })
    {
        SCOPED_TRACE (address);
        startRun();

        auto part = record ("part0", address, 4.0, sha256Of (makeBytes (4, 1)));
        const auto file = juce::File (part.path);
        ASSERT_TRUE (file.replaceWithText ("left by an earlier run"));
        inspector->setParts ({ part, record ("never-fetched", server.baseUrl() + "/never", 1.0, {}) });

        // As every caller does: the part's watchdog starts right after the call.
        inspector->downloadPart (0);
        inspector->startTimer (0, 1000);

        EXPECT_EQ (inspector->part (0).state, UrlError);
        EXPECT_EQ (inspector->part (0).message, "Part Url is empty or not correct. Please contact " + supportSentence);
        EXPECT_EQ (inspector->currentPartUrl(), juce::String (address));

        auto* box = waitForAlert ("URL Error ");
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), "Part Url is empty or not correct. Please contact " + supportSentence);

        // The watchdog's first tick finds the run stopped and must not report the part again.
        EXPECT_TRUE (pumpUntil ([this] { return ! inspector->isTimerRunning (0); }));
        pumpFor (50);
        EXPECT_EQ (countAlerts ("URL Error "), 1);

        EXPECT_TRUE (server.requests().isEmpty());
        EXPECT_EQ (file.loadFileAsString(), "left by an earlier run");
        EXPECT_EQ (inspector->numPartTasks(), 0);
        closeAllAlerts();
    }
}

//==============================================================================
// A verified part is never fetched again, and an index outside the list is ignored.
TEST_F (PartTransfer, GuardsLeaveEverythingAsItWas)
{
    const auto bytes0 = makeBytes (100, 1);
    const auto bytes1 = makeBytes (200, 2);
    auto done = servedPart ("done", bytes0);
    done.state = Completed;
    auto other = servedPart ("other", bytes1);
    inspector->setParts ({ done, other, record ("never-fetched", server.baseUrl() + "/never", 1.0, {}) });

    inspector->downloadPart (1);
    ASSERT_TRUE (waitForPartState (1, { Completed, Corrupted }));
    ASSERT_EQ (inspector->part (1).state, Completed);

    const auto urlBefore = inspector->currentPartUrl();
    const auto tasksBefore = inspector->numPartTasks();
    const auto requestsBefore = server.requests().size();
    ASSERT_EQ (urlBefore, other.url);

    for (const int index : { 0, 1, -1, 3, 4, INT_MAX, INT_MIN })
    {
        SCOPED_TRACE (index);
        inspector->downloadPart (index);

        EXPECT_EQ (inspector->currentPartUrl(), urlBefore);
        EXPECT_EQ (inspector->numPartTasks(), tasksBefore);
        EXPECT_EQ (inspector->part (0).state, Completed);
        EXPECT_EQ (inspector->part (1).state, Completed);
        EXPECT_EQ (inspector->part (2).state, Unverified);
        EXPECT_EQ (inspector->partsVerified(), 1);
    }

    pumpFor (100);
    EXPECT_EQ (server.requests().size(), requestsBefore);
    EXPECT_TRUE (visibleAlerts().isEmpty());
}

//==============================================================================
// An accepted transfer is held, and is the part's, while it runs; once its report has returned
// it is let go on the message thread, with its connection, whatever the outcome.
TEST_F (PartTransfer, EachAcceptedTransferIsHeldWhileItRunsAndLetGoOnceReported)
{
    const auto body = makeBytes (3000, 7);
    auto part = servedPart ("wrong", body);
    part.checksum = sha256Of (makeBytes (3000, 8));      // the server's bytes never verify
    inspector->setParts ({ part, record ("never-fetched", server.baseUrl() + "/never", 1.0, {}) });

    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        SCOPED_TRACE (attempt);
        inspector->updatePart (0, [] (MainComponent::DownloadPart& p) { p.state = Retrying; });
        inspector->downloadPart (0);

        EXPECT_EQ (inspector->numPartTasks(), 1) << "earlier transfers must be gone";
        EXPECT_TRUE (inspector->partTaskIsLatest (0));
        ASSERT_TRUE (waitForPartState (0, { Corrupted }));

        ASSERT_TRUE (pumpUntil ([this] { return inspector->numPartTasks() == 0; })) << "the finished transfer was kept";
        EXPECT_EQ (inspector->part (0).task, nullptr) << "the part still points at a deleted transfer";
    }

    EXPECT_EQ (server.countRequests ("/wrong"), 3);
}

//==============================================================================
namespace
{
    // The descriptors this process has open right now.
    int countOpenDescriptors()
    {
        auto* folder = opendir ("/proc/self/fd");

        if (folder == nullptr)
            return -1;

        int count = 0;

        while (auto* entry = readdir (folder))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (folder);
        return count - 1;       // the listing's own
    }
}

// A finished transfer must let its connection go: the descriptors open after many parts are
// no more than after the first, so a long manifest never runs out of them.
TEST_F (PartTransfer, FinishedTransfersLeaveNoDescriptorsOpen)
{
    constexpr int numParts = 40;
    const juce::MemoryBlock oneByte ("z", 1);
    serve ("/one", makeObject ({ { "body", "z" } }));

    juce::Array<MainComponent::DownloadPart> records;

    for (int i = 0; i < numParts; ++i)
        records.add (record ("tiny-" + juce::String (i), server.baseUrl() + "/one", 1.0, sha256Of (oneByte)));

    // One more part that is never fetched, so the last tiny one does not start the join.
    records.add (record ("never-fetched", server.baseUrl() + "/never", 1.0, {}));
    inspector->setParts (records);

    const auto fetch = [this] (int index)
    {
        inspector->downloadPart (index);
        return waitForPartState (index, { Completed, Corrupted }) && inspector->part (index).state == Completed;
    };

    // The first transfer also sets up what every later one shares; count from there.
    ASSERT_TRUE (fetch (0));
    ASSERT_TRUE (pumpUntil ([this] { return inspector->numPartTasks() == 0; })) << "the finished transfer was kept";
    const auto descriptorsAfterOnePart = countOpenDescriptors();
    ASSERT_GT (descriptorsAfterOnePart, 0);

    for (int i = 1; i < numParts; ++i)
        ASSERT_TRUE (fetch (i)) << "part " << i;

    EXPECT_TRUE (pumpUntil ([this] { return inspector->numPartTasks() == 0; })) << "finished transfers were kept";
    EXPECT_LE (countOpenDescriptors(), descriptorsAfterOnePart)
        << "descriptors grew with " << numParts - 1 << " more finished parts";
    EXPECT_EQ (server.countRequests ("/one"), numParts);
}

//==============================================================================
// The transfer hazards, repeated many times so that a lost report, a race or a deadlock shows
// (and ThreadSanitizer sees the interleavings). Several runs go at once, each requesting its
// parts one after another from a thread of its own, as the manifest reader requests the first
// part; the message thread is not pumped meanwhile, so nothing may wait for it.
namespace
{
    constexpr int concurrentRuns = 8;
    constexpr int partsPerRun = 25;

    struct ConcurrentRun
    {
        std::unique_ptr<MainComponent> component;
        std::unique_ptr<MainComponentInspector> inspector;
        juce::String failure;
    };

    // Runs the work of every run at once, each on a thread of its own, while a reader per run
    // takes the run's lock in short bursts, as the display's refreshes do: a transfer's end and
    // the recording of its start then meet in every order. Work that never returns is a deadlock,
    // after which the process cannot end cleanly, so it ends at once with the reason.
    void runConcurrently (std::vector<ConcurrentRun>& runs, const std::function<void (ConcurrentRun&)>& work)
    {
        std::atomic<int> running { (int) runs.size() };
        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;

        for (auto& run : runs)
        {
            threads.emplace_back ([&run, &work, &running] { work (run); --running; });
            threads.emplace_back ([&run, &stop]
            {
                while (! stop)
                {
                    run.inspector->read<int> ([] (const MainComponent&)
                    {
                        std::this_thread::sleep_for (std::chrono::microseconds (200));
                        return 0;
                    });

                    std::this_thread::sleep_for (std::chrono::microseconds (50));
                }
            });
        }

        if (! waitUntil ([&running] { return running == 0; }))
        {
            std::cerr << "\nDEADLOCK: a part request never returned (a transfer's thread and the run's lock wait for each other)\n";
            std::_Exit (1);
        }

        stop = true;

        for (auto& thread : threads)
            thread.join();
    }
}

TEST_F (PartTransfer, TransfersThatFinishAtOnceAreNeverLost)
{
    endRun();
    serve ("/zero", makeObject ({ { "body", "" } }));
    serve ("/one", makeObject ({ { "body", "z" } }));
    juce::MemoryBlock oneByte ("z", 1);

    std::vector<ConcurrentRun> runs (concurrentRuns);

    for (int r = 0; r < concurrentRuns; ++r)
    {
        auto& run = runs[(size_t) r];
        run.component = std::make_unique<MainComponent> (makeSettings());
        run.inspector = std::make_unique<MainComponentInspector> (*run.component);
        run.inspector->setWorkingFolder (working.getFullPathName());
        run.inspector->startTimer (MainComponentInspector::uiTimerId, 500);
        run.inspector->setState (Downloading);

        juce::Array<MainComponent::DownloadPart> records;

        for (int i = 0; i < partsPerRun; ++i)
        {
            const bool empty = (i + r) % 2 == 0;
            records.add (record ("tiny-" + juce::String (r) + "-" + juce::String (i), server.baseUrl() + (empty ? "/zero" : "/one"),
                                 empty ? 0.0 : 1.0, empty ? sha256Of ({}) : sha256Of (oneByte)));
        }

        // One more part that is never fetched, so the last tiny one does not start the join.
        records.add (record ("never-fetched-" + juce::String (r), server.baseUrl() + "/never", 1.0, {}));
        run.inspector->setParts (records);
    }

    runConcurrently (runs, [] (ConcurrentRun& run)
    {
        for (int i = 0; i < partsPerRun && run.failure.isEmpty(); ++i)
        {
            run.inspector->downloadPart (i);

            if (! waitUntil ([&] { const auto s = run.inspector->part (i).state; return s == Completed || s == Corrupted; }))
                run.failure = "part " + juce::String (i) + ": the transfer's end was never acted upon";
            else if (run.inspector->part (i).state != Completed)
                run.failure = "part " + juce::String (i) + " failed its verification";
        }
    });

    for (auto& run : runs)
    {
        EXPECT_EQ (run.failure, juce::String());
        EXPECT_EQ (run.inspector->partsVerified(), partsPerRun);
        EXPECT_EQ (run.inspector->numPartTasks(), partsPerRun) << "every accepted transfer is recorded, and none let go before the loop runs";
    }

    // Let go on the message thread, each once its report has returned.
    EXPECT_TRUE (pumpUntil ([&runs]
    {
        return std::all_of (runs.begin(), runs.end(), [] (const ConcurrentRun& run) { return run.inspector->numPartTasks() == 0; });
    }));

    EXPECT_EQ (server.requests().size(), concurrentRuns * partsPerRun);
    pumpFor (50);
    EXPECT_TRUE (visibleAlerts().isEmpty());
}

// A refused transfer is deleted while its thread may be reporting progress or its end:
// the deletion must neither deadlock nor let a report of the refused transfer through.
TEST_F (PartTransfer, RefusedTransfersAreDeletedWithoutHangOrStrayReports)
{
    endRun();

    // Small bodies end at once; large ones are still being written when they are refused.
    serve ("/small", makeObject ({ { "body", "xy" } }));
    serve ("/large", makeObject ({ { "body_file", bodyFile ("large", makeBytes (512 * 1024, 5)) } }));

    std::vector<ConcurrentRun> runs (concurrentRuns);

    for (int r = 0; r < concurrentRuns; ++r)
    {
        auto& run = runs[(size_t) r];
        run.component = std::make_unique<MainComponent> (makeSettings());
        run.inspector = std::make_unique<MainComponentInspector> (*run.component);
        run.inspector->setWorkingFolder (working.getFullPathName());
        run.inspector->startTimer (MainComponentInspector::uiTimerId, 500);
        run.inspector->setState (Downloading);

        juce::Array<MainComponent::DownloadPart> records;

        for (int i = 0; i < partsPerRun; ++i)
            records.add (record ("refused-" + juce::String (r) + "-" + juce::String (i),
                                 server.baseUrl() + ((i + r) % 2 == 0 ? "/small" : "/large"), 1.0, {}));

        run.inspector->setParts (records);
    }

    runConcurrently (runs, [] (ConcurrentRun& run)
    {
        for (int i = 0; i < partsPerRun && run.failure.isEmpty(); ++i)
        {
            run.inspector->downloadPart (i);
            const auto part = run.inspector->part (i);

            if (part.state != HttpError || part.httpCode != 200)
                run.failure = "part " + juce::String (i) + " was not refused";
            else if (part.downloadedBytes != 0)
                run.failure = "part " + juce::String (i) + ": a refused transfer reported progress";
            else if (run.inspector->numPartTasks() != 0)
                run.failure = "part " + juce::String (i) + ": a refused transfer was kept";
        }
    });

    for (auto& run : runs)
    {
        EXPECT_EQ (run.failure, juce::String());
        EXPECT_EQ (run.inspector->partsVerified(), 0);
    }

    // Every refusal is told, once: the boxes asked for from the workers arrive on the message
    // thread. Counted for one run; the others go first, and their boxes with them.
    runs.resize (1);
    EXPECT_TRUE (pumpUntil ([] { return visibleAlerts().size() >= partsPerRun; })) << visibleAlerts().size();
    pumpFor (100);
    EXPECT_EQ (countAlerts ("Download Error "), partsPerRun);
    EXPECT_EQ (server.requests().size(), concurrentRuns * partsPerRun);

    // The newest box is the one in front.
    for (auto alerts = visibleAlerts(); ! alerts.isEmpty(); alerts = visibleAlerts())
        dismiss (alerts.getLast());
}
