/*
 * Checks the manifest step of a run against a real local HTTP server. The cases cover the request
 * address, where the answer is stored, the box shown for each kind of failed or malformed answer,
 * the size limits, the checks on part names and sizes, how the working folder is made, and which
 * address schemes a part may use. The Manifest fixture gives each case a fresh component, with
 * TMPDIR pointing at a temporary folder and the download location at a chosen folder, and lets the
 * test request the manifest as the dialogs would. WrittenManifest instead writes the manifest file
 * by hand, starts the alert timer and calls parseDownloadFile directly. RefusingPort,
 * ScopedNoWriteAccess, ScopedLocale and tmpfs mounts create the conditions the cases need.
 */
#include "InputChecks.h"
#include "MainComponentInspector.h"
#include "ManifestContent.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TestSupport;

namespace
{
    // The support text the expected messages end with. Messages are compared whole, so any change
    // to the component's wording must be made here too.
    const juce::String supportSentence = "Acme support for help: help@acme.test";
    const juce::String invalidResponse = "JSON response invalid. Please try again or contact " + supportSentence;

    // The manifest request and its reading, against a real server, with a temporary folder of
    // the test's own as TMPDIR and a chosen download folder ("chosen") of its own.
    class Manifest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Every case needs the local server; without it the rest of the test would only time
            // out.
            ASSERT_TRUE (server.isRunning());
            // Registers xdg-open with the test's commands, so any call a run makes to it is
            // recorded instead of opening something.
            commands.add ("xdg-open");
        }

        void TearDown() override
        {
            endRun();
        }

        void startRun (const juce::String& manifestUrl, const juce::String& productName = "Tester")
        {
            // Ends the previous run first, so its component and its boxes are gone before the next
            // one starts.
            endRun();
            component = std::make_unique<MainComponent> (makeSettings (manifestUrl, productName));
            inspector = std::make_unique<MainComponentInspector> (*component);
            // Sets the download location directly, skipping the location dialogs. The working
            // folder is then chosen/<productName>, for example chosen/Tester.
            inspector->setDownloadLocation (chosen.file.getFullPathName());
        }

        void endRun()
        {
            // The inspector goes first because it holds a reference to the component. Boxes are
            // closed last, so a box left over from this run cannot satisfy the next waitForAlert.
            inspector.reset();
            component.reset();
            closeAllAlerts();
        }

        juce::String manifestUrl() const        { return server.baseUrl() + "/manifest.json"; }
        juce::File workingFolder() const        { return chosen.file.getChildFile ("Tester"); }

        void serveManifest (const juce::var& response)
        {
            server.setRoutes (makeObject ({ { "/manifest.json", response } }));
            // Clears the request log, so each case counts only its own requests.
            server.clearRequests();
        }

        // Requests the manifest as the location dialogs do and waits for the box the run ends in.
        juce::AlertWindow* requestAndWaitForBox (const juce::String& title)
        {
            // Starts the request on the component. waitForAlert then keeps events running until a
            // box with that title shows; the tests treat a null result as the box never having
            // appeared.
            inspector->downloadTempJsonFile();
            return waitForAlert (title);
        }

        juce::String bigFile (const juce::String& name, const juce::String& text)
        {
            const auto file = server.getFolder().getChildFile (name);
            // Writes the text with "\n" line endings into the server's folder. The route serves it
            // through "body_file", so large answers come from disk instead of sitting in the
            // routes object.
            file.replaceWithText (text, false, false, "\n");
            return file.getFullPathName();
        }

        TemporaryFolder temp, chosen;
        ScopedEnvironmentVariable tmpVariable { "TMPDIR", temp.file.getFullPathName() };
        StandInCommands commands;
        TestServer server;
        std::unique_ptr<MainComponent> component;
        std::unique_ptr<MainComponentInspector> inspector;
    };

    // A local port on which nothing listens: bound but never listening, so connections are refused.
    struct RefusingPort
    {
        RefusingPort()
        {
            // Binds to port 0 of the loopback address and does not listen. The system picks a free
            // port, getsockname reads it back, and any connection to it is refused.
            descriptor = socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t length = sizeof (address);

            // If bind or getsockname fails, port stays 0, and the test asserts that it is not 0
            // before using it.
            if (bind (descriptor, (sockaddr*) &address, sizeof (address)) == 0
                 && getsockname (descriptor, (sockaddr*) &address, &length) == 0)
                port = ntohs (address.sin_port);
        }

        // Closing the socket gives the port back. If socket failed, the descriptor is -1 and close
        // only fails.
        ~RefusingPort()     { close (descriptor); }

        int descriptor = -1, port = 0;
    };

    // Runs a stretch of the test as a user who may not write to the given folder: as root, by
    // switching to "nobody" (root may write anywhere); otherwise by making the folder read-only.
    struct ScopedNoWriteAccess
    {
        explicit ScopedNoWriteAccess (const juce::File& folder)
        {
            // Not root: mode 0555 lets everyone read and enter the folder, but no one write to it.
            // active stays false if chmod fails, and the test then skips.
            if (geteuid() != 0)
            {
                active = chmod (folder.getFullPathName().toRawUTF8(), 0555) == 0;
                return;
            }

            // Root ignores mode bits, so the code switches to uid and gid 65534 instead. The gid
            // is changed first, because once the uid is dropped the process may no longer change
            // its gid. The saved ids stay 0, so the destructor can switch back.
            if (setresgid (65534, 65534, 0) != 0)
                return;

            if (setresuid (65534, 65534, 0) != 0)
            {
                // If the uid cannot be dropped, the gid is put back and active stays false, so the
                // test skips with its ids unchanged.
                setresgid (0, 0, 0);
                return;
            }

            switchedUser = active = true;
        }

        ~ScopedNoWriteAccess()
        {
            if (switchedUser)
            {
                // The uid is restored before the gid, because only after regaining uid 0 through
                // the saved id may the process set its gid back. The non-root path leaves the
                // folder's mode as it is, and the test restores it itself.
                setresuid (0, 0, 0);
                setresgid (0, 0, 0);
            }
        }

        bool active = false, switchedUser = false;
    };
}

//==============================================================================
// The address the request goes to, as the server saw it.
TEST_F (Manifest, RequestAddressCarriesItsOwnQueryFirstAndTheVersionLast)
{
    // An "outdated" answer ends the run at a notice with no further requests, so each case makes
    // exactly one request.
    const auto outdated = makeObject ({ { "body", "{\"code\": \"web_installer_outdated\"}" } });

    struct Case
    {
        const char* fault;
        juce::String address;
        juce::String expectedQuery;
    };

    // The component's own parameters keep their order and web_installer_version=1 is always
    // appended last. For example "?sku=pro&lang=en" is sent as
    // "sku=pro&lang=en&web_installer_version=1", and an existing version parameter is sent twice.
    const Case cases[] = {
        { "the version parameter must be added",                              manifestUrl(),                                   "web_installer_version=1" },
        { "the address's own parameters must come first, in their order",     manifestUrl() + "?sku=pro&lang=en",              "sku=pro&lang=en&web_installer_version=1" },
        { "an own web_installer_version must be kept, and ours appended last", manifestUrl() + "?web_installer_version=7",      "web_installer_version=7&web_installer_version=1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        serveManifest (outdated);
        startRun (c.address);

        ASSERT_NE (requestAndWaitForBox ("Downloader Outdated"), nullptr);
        const auto requests = server.requests();
        ASSERT_EQ (requests.size(), 1);
        EXPECT_EQ (requests[0].method, "GET");
        EXPECT_EQ (requests[0].path, "/manifest.json");
        EXPECT_EQ (requests[0].query, c.expectedQuery);
    }
}

// An address that cannot be requested: reported, nothing requested, and an old manifest still deleted.
TEST_F (Manifest, UnusableAddressesAreReportedWithoutARequest)
{
    struct Case
    {
        const char* fault;
        const char* address;
        const char* message;
        bool boxAtOnce;               // shown by the call itself, no alert timer started
    };

    // The two addresses fail in different ways. A query-only address becomes a notice shown by the
    // alert timer (state NoticePending); an empty one shows its error box during the call itself
    // (state Idle).
    const Case cases[] = {
        { "an address that is only a query must give the notice",  "?a=1", "JSON URL is empty or not correct. Please contact ", false },
        { "an empty address must give the error box at once",      "",     "JSON URL is empty. Please contact ",                true  },
    };

    // The stored manifest's name is the product name followed by "Downloader.json", inside TMPDIR.
    const auto oldManifest = temp.file.getChildFile ("TesterDownloader.json");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        serveManifest (makeObject ({ { "body", "{}" } }));
        startRun (c.address);
        // Written after startRun, so the old file is present at the moment downloadTempJsonFile
        // runs and must be deleted even though no request follows.
        ASSERT_TRUE (oldManifest.replaceWithText ("from an earlier run"));

        inspector->downloadTempJsonFile();

        EXPECT_FALSE (oldManifest.exists()) << "the old manifest must be deleted first";
        // The alert timer runs only for the case that leaves a pending notice; the error box needs
        // no timer.
        EXPECT_EQ (inspector->isTimerRunning (MainComponentInspector::alertTimerId), ! c.boxAtOnce);
        EXPECT_EQ (inspector->state(), c.boxAtOnce ? Idle : NoticePending);

        if (c.boxAtOnce)
        {
            EXPECT_FALSE (visibleAlerts().isEmpty()) << "the error box must be asked for by the call itself";
        }

        auto* box = waitForAlert ("URL Error");
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), juce::String (c.message) + supportSentence);
        // No manifest task exists, and the server saw nothing, so the bad address never reached
        // the transfer code.
        EXPECT_FALSE (inspector->hasManifestTask());
        EXPECT_TRUE (server.requests().isEmpty());
    }
}

//==============================================================================
TEST_F (Manifest, StoredInTheTemporaryFolderUnderTheProductName)
{
    const auto body = juce::String ("{\"code\": \"web_installer_outdated\", \"web_installer_url\": \"https://acme.test/new\"}");
    serveManifest (makeObject ({ { "body", body } }));
    // With product "Foo" the expected file is FooDownloader.json, which confirms the name is built
    // from the product name.
    startRun (manifestUrl(), "Foo");

    const auto expected = temp.file.getChildFile ("FooDownloader.json");
    // The old text is longer than the new answer. The equality check below proves the file was
    // replaced as a whole, with no leftover tail from the old text.
    ASSERT_TRUE (expected.replaceWithText ("an old manifest, longer than the new one, that must not survive in any part"));

    ASSERT_NE (requestAndWaitForBox ("Downloader Outdated"), nullptr);
    EXPECT_EQ (inspector->manifestFilePath(), expected.getFullPathName());
    EXPECT_EQ (expected.loadFileAsString(), body);
    EXPECT_EQ (inspector->webInstallerUrl(), "https://acme.test/new");
}

// Requests that cannot start or do not end: the user is told instead of left waiting.
TEST_F (Manifest, RequestsThatFailAreReportedAsConnectionErrors)
{
    const auto cannotConnect = "Could not connect to server. Please try again or contact " + supportSentence;
    const auto connectionLost = "The connection to the server was lost. Please try again or contact " + supportSentence;

    {
        SCOPED_TRACE ("a folder at the manifest's path is left alone; the transfer then cannot start");
        serveManifest (makeObject ({ { "body", "{}" } }));
        startRun (manifestUrl());
        // A directory with a file in it stands where the manifest would be stored. The run reports
        // that it cannot connect, leaves the directory and its file in place, and sends no
        // request.
        const auto folder = temp.file.getChildFile ("TesterDownloader.json");
        ASSERT_TRUE (folder.getChildFile ("inside.txt").create());

        auto* box = requestAndWaitForBox ("Connection Error");
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), cannotConnect);
        EXPECT_TRUE (folder.getChildFile ("inside.txt").existsAsFile());
        EXPECT_TRUE (server.requests().isEmpty());
        // Removed here so the next block can store its manifest at the same path.
        folder.deleteRecursively();
    }

    {
        SCOPED_TRACE ("a manifest cut off after its headers");
        // The body is about 3 KB of "1, " entries, and the server's cut_after option ends the
        // answer after 100 bytes. The shortened transfer is reported as a lost connection, and no
        // working folder is made.
        serveManifest (makeObject ({ { "body", "{\"files\": [" + juce::String::repeatedString ("1, ", 1000) + "1]}" }, { "cut_after", 100 } }));
        startRun (manifestUrl());

        auto* box = requestAndWaitForBox ("Connection Error");
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), connectionLost);
        EXPECT_FALSE (workingFolder().exists());
    }
}

// No server at the address: the request cannot start, which is not a connection that was lost.
TEST_F (Manifest, RefusedConnectionIsReportedAsCannotConnect)
{
    RefusingPort refusing;
    // A port of 0 means the socket could not be bound, so there is nothing to refuse the
    // connection.
    ASSERT_NE (refusing.port, 0);
    startRun ("http://127.0.0.1:" + juce::String (refusing.port) + "/manifest.json");

    auto* box = requestAndWaitForBox ("Connection Error");
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (alertMessage (*box), "Could not connect to server. Please try again or contact " + supportSentence);
    EXPECT_FALSE (workingFolder().exists());
}

// A top-level array is no manifest, whatever it holds (JUCE's var calls an array an object too).
TEST_F (Manifest, TopLevelArrayIsNotAManifest)
{
    struct Case
    {
        const char* fault;
        int status;
        const char* body;
        const char* title;
        juce::String message;
    };

    // With status 200 an array is a JSON error that names the code 200. With status 404 the same
    // kind of body is reported as a server error that carries the status.
    const Case cases[] = {
        { "an empty array, status 200",                 200, "[]",                 "JSON Error",   "JSON file invalid Error Code: 200. Please try again or contact " + supportSentence },
        { "an array holding a manifest, status 200",    200, "[{\"files\": []}]",  "JSON Error",   "JSON file invalid Error Code: 200. Please try again or contact " + supportSentence },
        { "an array with status 404",                   404, "[1, 2]",             "Server Error", "Server responded with error code: 404" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        serveManifest (makeObject ({ { "status", c.status }, { "body", c.body } }));
        startRun (manifestUrl());

        auto* box = requestAndWaitForBox (c.title);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), c.message);
        EXPECT_FALSE (workingFolder().exists());
        // Closes the box before the next case, so that case's waitForAlert cannot find this one.
        pressButton (*box, "OK");
    }
}

//==============================================================================
// What the server answers and what the user is told, through the real request. None of these
// may crash, and none gets as far as making the working folder unless said.
TEST_F (Manifest, EveryAnswerGetsItsNotice)
{
    const auto invalidJson = "JSON file invalid Error Code: 200. Please try again or contact " + supportSentence;
    const auto unknownStatus = "Server responded with an unknown status. Please try again or contact " + supportSentence;
    const auto outdated = juce::String ("The current downloader is outdated. Please download a new downloader from the Acme website");

    auto nested = [] (int levels)
    {
        // Builds an object that holds an array nested levels - 1 deep, so the whole text is nested
        // levels deep. For example nested (65) is the outer object plus 64 arrays.
        return "{\"files\": [], \"deep\": " + juce::String::repeatedString ("[", levels - 1)
                   + juce::String::repeatedString ("]", levels - 1) + "}";
    };

    // An object without "files", padded with blanks to exactly this many bytes.
    auto paddedTo = [] (int size)
    {
        const juce::String start ("{\"sku\": \"x\""), end ("}");
        // The start is 11 characters and the end is 1, so paddedTo (4194304) puts 4194292 blanks
        // between them. All of it is ASCII, so characters and bytes count the same.
        return start + juce::String::repeatedString (" ", size - start.length() - end.length()) + end;
    };

    // ", k0: 0, k1: 0 ..."
    auto manyKeys = [] (int count)
    {
        juce::String keys;

        // Together with "files", the object has one key more than
        // InputChecks::maxJsonKeysPerObject.
        for (int i = 0; i < count; ++i)
            keys << ", \"k" << i << "\": 0";

        return keys;
    };

    // Raw bytes: a NUL inside the text, and noise that is no text at all.
    const char withNul[] = "{\"files\": [\0]}";
    // 4096 bytes from makeBytes, sent base64-encoded through "body_base64" so the server returns
    // them unchanged.
    const auto noise = makeBytes (4096, 99);

    struct Case
    {
        const char* fault;
        juce::var response;
        const char* title;
        juce::String message;
        bool workingFolderMade;
    };

    // The rows with workingFolderMade true are objects without a "code" that pass the size and
    // nesting checks but have no usable "files" array. The working folder is made before the part
    // list is read. Rows whose JSON fails to parse, or that carry any "code", stop before that
    // point.
    const Case cases[] = {
        { "text that is not JSON, status 200",      makeObject ({ { "body", "hello" } }),                               "JSON Error",   invalidJson, false },
        { "an empty body, status 200",               makeObject ({ { "body", "" } }),                                    "JSON Error",   invalidJson, false },
        { "a JSON number, status 200",               makeObject ({ { "body", "42" } }),                                  "JSON Error",   invalidJson, false },
        { "binary noise",                            makeObject ({ { "body_base64", juce::Base64::toBase64 (noise.getData(), noise.getSize()) } }),
                                                                                                                          "JSON Error",   invalidJson, false },
        { "text with a NUL byte",                    makeObject ({ { "body_base64", juce::Base64::toBase64 (withNul, sizeof (withNul) - 1) } }),
                                                                                                                          "JSON Error",   invalidJson, false },
        { "100000 opening brackets must not crash",  makeObject ({ { "body", juce::String::repeatedString ("[", 100000) } }),
                                                                                                                          "JSON Error",   invalidJson, false },
        { "100000 levels of valid nesting must not crash the parser",
                                                     makeObject ({ { "body", juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000) } }),
                                                                                                                          "JSON Error",   invalidJson, false },
        { "an object nesting 65 levels is refused",  makeObject ({ { "body", nested (65) } }),                           "JSON Error",   invalidJson, false },
        { "nesting hidden behind a single-quoted \" must not crash",
                                                     makeObject ({ { "body", "{\"files\": [], \"x\": ['\"', " + juce::String::repeatedString ("[", 200000)
                                                                                 + juce::String::repeatedString ("]", 200000) + "]}" } }),
                                                                                                                          "JSON Error",   invalidJson, false },
        { "closing brackets in a single-quoted text must not cancel the nesting",
                                                     makeObject ({ { "body", "{\"q\":'" + juce::String::repeatedString ("]", 200000) + "',\"x\":"
                                                                                 + juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000) + "}" } }),
                                                                                                                          "JSON Error",   invalidJson, false },
        { "a minus at the very end is read past",    makeObject ({ { "body", "{\"files\": [], \"a\":-" } }),        "JSON Error",   invalidJson, false },
        { "an object with more keys than the parser can take quickly",
                                                     makeObject ({ { "body", "{\"files\": []" + manyKeys (InputChecks::maxJsonKeysPerObject) + "}" } }),
                                                                                                                          "JSON Error",   invalidJson, false },
        { "a valid object of 17 MiB is refused",     makeObject ({ { "body_file", bigFile ("huge.json", "{\"files\": []" + juce::String::repeatedString (" ", 17 * 1024 * 1024) + "}") } }),
                                                                                                                          "JSON Error",   invalidJson, false },
        { "a valid object a byte over 4 MiB is refused", makeObject ({ { "body_file", bigFile ("over.json", paddedTo (4 * 1024 * 1024 + 1)) } }),
                                                                                                                          "JSON Error",   invalidJson, false },
        { "a valid object of exactly 4 MiB is read", makeObject ({ { "body_file", bigFile ("limit.json", paddedTo (4 * 1024 * 1024)) } }),
                                                                                                                          "JSON Error",   invalidResponse, true },
        { "an error page with status 404",           makeObject ({ { "status", 404 }, { "body", "<html><body>Not here</body></html>" } }),
                                                                                                                          "Server Error", "Server responded with error code: 404", false },
        { "plain text with status 500",              makeObject ({ { "status", 500 }, { "body", "oops" } }),            "Server Error", "Server responded with error code: 500", false },
        { "a JSON object is read whatever the status", makeObject ({ { "status", 404 }, { "body", "{\"code\": \"web_installer_outdated\"}" } }),
                                                                                                                          "Downloader Outdated", outdated, false },
        { "outdated without an address",             makeObject ({ { "body", "{\"code\": \"web_installer_outdated\", \"files\": []}" } }),
                                                                                                                          "Downloader Outdated", outdated, false },
        { "the code compared case-sensitively",      makeObject ({ { "body", "{\"code\": \"WEB_INSTALLER_OUTDATED\", \"files\": []}" } }),
                                                                                                                          "Server Error", unknownStatus, false },
        { "an empty code is still a code",           makeObject ({ { "body", "{\"code\": \"\", \"files\": []}" } }),   "Server Error", unknownStatus, false },
        { "a null code is still a code",             makeObject ({ { "body", "{\"code\": null, \"files\": []}" } }),   "Server Error", unknownStatus, false },
        { "an unknown code",                         makeObject ({ { "body", "{\"code\": \"ok\", \"files\": []}" } }), "Server Error", unknownStatus, false },
        { "a code with a blank in front",            makeObject ({ { "body", "{\"code\": \" web_installer_outdated\"}" } }),
                                                                                                                          "Server Error", unknownStatus, false },
        { "no \"files\"",                            makeObject ({ { "body", "{\"sku\": \"x\"}" } }),                    "JSON Error",   invalidResponse, true },
        { "\"files\" null",                          makeObject ({ { "body", "{\"files\": null}" } }),                   "JSON Error",   invalidResponse, true },
        { "\"files\" an object",                     makeObject ({ { "body", "{\"files\": {\"0\": {\"filename\": \"a\"}}}" } }),
                                                                                                                          "JSON Error",   invalidResponse, true },
        { "\"files\" a text",                        makeObject ({ { "body", "{\"files\": \"a.dmg\"}" } }),              "JSON Error",   invalidResponse, true },
        { "\"files\" a number",                      makeObject ({ { "body", "{\"files\": 3}" } }),                      "JSON Error",   invalidResponse, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // Deleted before each case, so the isDirectory check reflects only what this case did.
        workingFolder().deleteRecursively();
        serveManifest (c.response);
        startRun (manifestUrl());

        auto* box = requestAndWaitForBox (c.title);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), c.message);
        EXPECT_EQ (inspector->state(), NoticePending);
        EXPECT_EQ (workingFolder().isDirectory(), c.workingFolderMade);
        // No row leaves a web installer address behind, not even the outdated answer that names
        // none.
        EXPECT_EQ (inspector->webInstallerUrl(), juce::String());
        EXPECT_EQ (server.requests().size(), 1);
        pressButton (*box, "OK");
    }
}

// An answer larger than the reader accepts is stopped while it arrives, not stored whole: here
// the temporary folder holds 24 MiB, less than the answer, so storing it whole would fail. The
// stored part is removed, and the notice is the one for a manifest too large to read.
TEST_F (Manifest, OversizedAnswerIsStoppedRemovedAndReported)
{
    const auto smallTemp = temp.file.getChildFile ("small");
    // Mounts a 24 MiB tmpfs as the temporary folder. The test skips when this process may not
    // mount.
    ScopedTmpfs mount (smallTemp, "size=24m", false);

    if (! mount.mounted)
        GTEST_SKIP() << mount.failure;

    ScopedEnvironmentVariable smallTmpVariable ("TMPDIR", smallTemp.getFullPathName());

    // 64 MiB that take no room in the server's folder: a sparse file reads as zeros.
    const auto huge = server.getFolder().getChildFile ("huge.bin");
    ASSERT_TRUE (huge.create());
    // resize_file makes the 64 MiB file sparse, so it takes almost no disk space yet reads as 64
    // MiB of zeros.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 64 * 1024 * 1024);

    const auto invalidJson = "JSON file invalid Error Code: 200. Please try again or contact " + supportSentence;

    struct Case
    {
        const char* fault;
        int status;
        const char* contentLength;
        const char* title;
        juce::String message;
    };

    // "auto" has the server announce the length and "none" sends no length. In both cases the stop
    // must happen while data arrives. A 503 answer is still stopped, but it is reported with its
    // status.
    const Case cases[] = {
        { "an announced length over the limit",             200, "auto", "JSON Error",   invalidJson },
        { "no length announced, the body grows past it",    200, "none", "JSON Error",   invalidJson },
        { "an error page announced over the limit",         503, "auto", "Server Error", "Server responded with error code: 503" },
    };

    const auto stored = smallTemp.getChildFile ("TesterDownloader.json");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        serveManifest (makeObject ({ { "status", c.status }, { "body_file", huge.getFullPathName() }, { "content_length", c.contentLength } }));
        startRun (manifestUrl());
        inspector->downloadTempJsonFile();

        auto* box = waitForAlert (c.title);
        ASSERT_NE (box, nullptr) << "state " << (int) inspector->state() << ", " << visibleAlerts().size() << " other boxes";
        EXPECT_EQ (alertMessage (*box), c.message);
        EXPECT_EQ (inspector->state(), NoticePending);
        // The part of the answer already written must be deleted, not just left unread.
        EXPECT_FALSE (stored.exists()) << "the stored part of the answer was left behind";
        EXPECT_FALSE (inspector->hasManifestTask());
        EXPECT_FALSE (workingFolder().exists());
        pressButton (*box, "OK");
    }
}

// Names that would leave the working folder, or name no file, stop the run before anything
// in the working folder is touched.
TEST_F (Manifest, PartNamesMustBePlainFileNames)
{
    const auto entry = [this] (const juce::var& filename)
    {
        // Each entry points at the server's /part with a 4-byte size and the SHA-256 of makeBytes
        // (4, 1). Only the name varies.
        auto object = makeObject ({ { "url", server.baseUrl() + "/part" }, { "filesize", 4 }, { "checksum_sha256", sha256Of (makeBytes (4, 1)) } });

        // A void filename leaves the key out entirely, which tests the case of a missing name.
        if (! filename.isVoid())
            object.getDynamicObject()->setProperty ("filename", filename);

        return object;
    };

    // Parent references, dot names, the empty name, separators inside or at the end, an absolute
    // path, and no name at all.
    const juce::var badNames[] = { "../x", "..", ".", "", "a/b", "/tmp/x", "x/", juce::var() };

    for (const auto& bad : badNames)
    {
        // With a good entry first, the list must still be refused as a whole rather than accepted
        // up to the bad entry.
        for (const bool afterAGoodOne : { false, true })
        {
            SCOPED_TRACE (juce::JSON::toString (bad).toStdString() + (afterAGoodOne ? " after a good entry" : " first"));

            // A sentinel, and the joined file a good first entry would have the preparation delete.
            workingFolder().deleteRecursively();
            ASSERT_TRUE (workingFolder().createDirectory());
            ASSERT_TRUE (workingFolder().getChildFile ("sentinel").replaceWithText ("keep"));
            // Tester.dmg is the joined file that preparing a good list would delete. If it is
            // still here with its old text, preparation never started.
            ASSERT_TRUE (workingFolder().getChildFile ("Tester.dmg").replaceWithText ("joined earlier"));

            juce::Array<juce::var> files;
            if (afterAGoodOne)
                files.add (entry ("Tester.dmg.part0"));
            files.add (entry (bad));

            serveManifest (makeObject ({ { "body", juce::JSON::toString (makeObject ({ { "files", files } })) } }));
            startRun (manifestUrl());

            auto* box = requestAndWaitForBox ("JSON Error");
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (alertMessage (*box), invalidResponse);
            EXPECT_EQ (inspector->partCount(), 0);

            juce::StringArray names;
            // Lists the working folder recursively and sorts the names, so the comparison does not
            // depend on the order the folder returns them in.
            for (const auto& f : workingFolder().findChildFiles (juce::File::findFilesAndDirectories, true))
                names.add (f.getRelativePathFrom (workingFolder()));
            names.sort (false);

            EXPECT_EQ (names, juce::StringArray ({ "Tester.dmg", "sentinel" }));
            EXPECT_EQ (workingFolder().getChildFile ("Tester.dmg").loadFileAsString(), "joined earlier");
            // "../x" would have landed here, beside the working folder.
            EXPECT_FALSE (chosen.file.getChildFile ("x").exists());
            // Only the manifest was requested; no part transfer started.
            EXPECT_EQ (server.paths(), juce::StringArray ({ "/manifest.json" }));
            pressButton (*box, "OK");
        }
    }
}

//==============================================================================
// Manifests written by hand and read as the transfer's end would read them.
class WrittenManifest : public Manifest
{
protected:
    void write (const juce::String& text)
    {
        const auto file = temp.file.getChildFile ("TesterDownloader.json");
        // Written with "\n" line endings. Mode 0644 keeps it readable after ScopedNoWriteAccess
        // switches to another user.
        file.replaceWithText (text, false, false, "\n");
        chmod (file.getFullPathName().toRawUTF8(), 0644);
        inspector->setManifestFilePath (file.getFullPathName());
        // Sets the manifest path and starts the alert timer, which the tests rely on to bring
        // pending notices up as boxes. Nothing is requested.
        inspector->startTimer (MainComponentInspector::alertTimerId, 10);
    }

    void parse (const juce::String& text)
    {
        write (text);
        // parseDownloadFile runs on the test's thread, so the state can be checked as soon as it
        // returns.
        inspector->parseDownloadFile();
    }

    // A manifest that gets past the write test and the working folder, then stops at a bad name.
    const juce::String stopsAtTheNames { "{\"files\": [{\"filename\": \"../escape\", \"filesize\": 1}]}" };
};

TEST_F (WrittenManifest, NoFileToReadIsReported)
{
    for (const bool folderInItsPlace : { false, true })
    {
        SCOPED_TRACE (folderInItsPlace ? "a folder at the manifest's path" : "no manifest file");
        startRun (manifestUrl());

        const auto path = temp.file.getChildFile ("TesterDownloader.json");
        // Cleared first, so each pass starts from either no file or a fresh directory.
        path.deleteRecursively();
        if (folderInItsPlace)
        {
            ASSERT_TRUE (path.createDirectory());
        }

        inspector->setManifestFilePath (path.getFullPathName());
        inspector->startTimer (MainComponentInspector::alertTimerId, 10);
        inspector->parseDownloadFile();

        EXPECT_EQ (inspector->state(), NoticePending);
        auto* box = waitForAlert ("JSON Error");
        ASSERT_NE (box, nullptr);
        // A missing file and a directory at the same path get the same message, and no working
        // folder is made for either.
        EXPECT_EQ (alertMessage (*box), "Could not find JSON file. Please try again or contact " + supportSentence);
        EXPECT_FALSE (workingFolder().exists());
        path.deleteRecursively();
    }
}

// The reader's own size limit, for a stored file that did not come through the request (which
// stops an answer as it grows past 4 MiB): a file of exactly 4 MiB is read, a byte more is not.
TEST_F (WrittenManifest, StoredFileIsReadOnlyUpToItsLimit)
{
    struct Case
    {
        const char* fault;
        int size;
        bool read;
    };

    const Case cases[] = {
        { "a stored manifest of exactly 4 MiB not read", 4 * 1024 * 1024,     true },
        { "a stored manifest a byte over 4 MiB read",    4 * 1024 * 1024 + 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun (manifestUrl());

        // Read, it stops at its part's name; unread, it is no manifest, and no answer has a status.
        const juce::String start ("{\"files\": [{\"filename\": \"../escape\", \"filesize\": 1}]"), end ("}");
        // Padded with blanks to exactly c.size bytes. If the file is read, it stops at
        // "../escape"; if it is not read, no status exists and the message names code 0.
        parse (start + juce::String::repeatedString (" ", c.size - start.length() - end.length()) + end);

        auto* box = waitForAlert (c.read ? "JSON Error" : "Server Error");
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), c.read ? "JSON response invalid. Please try again or contact " + supportSentence
                                               : juce::String ("Server responded with error code: 0"));
        // Ends the run here, so its box cannot satisfy the next case's waitForAlert.
        endRun();
    }
}

// Something at the manifest's path that is no regular file gets the notice of an unreadable
// manifest, at once. Without a transfer there is no status, so the notice names code 0.
TEST_F (WrittenManifest, NoRegularFileIsReadAsTheManifest)
{
    const auto fifo = temp.file.getChildFile ("TesterDownloader.json");

    // /dev/zero never ends and a FIFO blocks until a writer opens it. Reading either as a file
    // would hang, so the read must refuse anything that is not a regular file.
    for (const auto& path : { juce::File ("/dev/zero"), fifo })
    {
        SCOPED_TRACE (path.getFullPathName());
        startRun (manifestUrl());

        if (path == fifo)
        {
            ASSERT_TRUE (makeFifo (fifo));
        }

        inspector->setManifestFilePath (path.getFullPathName());
        inspector->startTimer (MainComponentInspector::alertTimerId, 10);
        // The parse is wrapped in a check that it returns without a writer opening the path.
        EXPECT_TRUE (endsWithoutWaitingForAWriter ([this] { inspector->parseDownloadFile(); }, path)) << "the read waited";

        EXPECT_EQ (inspector->state(), NoticePending);
        auto* box = waitForAlert ("Server Error");
        ASSERT_NE (box, nullptr);
        // Code 0 because no transfer took place, so there is no HTTP status to report.
        EXPECT_EQ (alertMessage (*box), "Server responded with error code: 0");
        EXPECT_FALSE (workingFolder().exists());
    }
}

// A chosen folder that cannot be written to: told, with the folder's own name, and nothing made.
TEST_F (WrittenManifest, ChosenFolderWithoutWriteAccessIsRefused)
{
    const auto folder = chosen.file.getChildFile ("My Downloads");
    ASSERT_TRUE (folder.createDirectory());

    // Everything but the folder itself stays readable for the other user.
    for (const auto& f : { temp.file, chosen.file, folder })
        ASSERT_EQ (chmod (f.getFullPathName().toRawUTF8(), 0755), 0);

    // The second location does not exist yet, so its parents would have to be made inside the
    // folder that cannot be written.
    for (const auto& location : { folder, folder.getChildFile ("not yet/Deeper") })
    {
        SCOPED_TRACE (location.getFullPathName());
        startRun (manifestUrl());
        inspector->setDownloadLocation (location.getFullPathName());

        write (stopsAtTheNames);

        {
            // Only the parse runs without write access. As root, the destructor switches the ids
            // back before any check.
            ScopedNoWriteAccess noWriteAccess (folder);

            // GTEST_SKIP returns from the whole test, not just this pass of the loop.
            if (! noWriteAccess.active)
                GTEST_SKIP() << "cannot take write access away from this process";

            inspector->parseDownloadFile();
        }

        // Puts the mode back on the non-root path, so later passes and the temporary folder's
        // removal can write again.
        chmod (folder.getFullPathName().toRawUTF8(), 0755);
        // A refused folder leaves ErrorPending, not NoticePending.
        EXPECT_EQ (inspector->state(), ErrorPending);
        auto* box = waitForAlert ("Permission Denied");
        ASSERT_NE (box, nullptr);
        // The message names only the last part of the location, for example "Deeper" for the
        // second pass.
        EXPECT_EQ (alertMessage (*box), "Make sure that you have a " + location.getFileName()
                                            + " folder and you have permission to read and write to this folder");
        // The location keeps its value, and no working folder is recorded.
        EXPECT_EQ (inspector->downloadLocation(), location.getFullPathName()) << "must not be extended";
        EXPECT_EQ (inspector->workingFolder(), juce::String());
        EXPECT_FALSE (location.getChildFile ("Tester").exists());
        EXPECT_FALSE (folder.getChildFile ("not yet").exists());
    }
}

// Root may write anywhere but on a read-only volume: making the working folder fails there,
// and the box carries the system's reason as its title.
TEST_F (WrittenManifest, WorkingFolderThatCannotBeMadeIsReported)
{
    const auto readOnly = chosen.file.getChildFile ("Read Only");
    // A read-only tmpfs of 64 KiB; mode bits do not help here, because root writes anywhere except
    // on a read-only volume.
    ScopedTmpfs mount (readOnly, "size=64k", true);

    if (! mount.mounted)
        GTEST_SKIP() << mount.failure;

    startRun (manifestUrl());
    inspector->setDownloadLocation (readOnly.getFullPathName());
    parse (stopsAtTheNames);

    EXPECT_EQ (inspector->state(), ErrorPending);
    EXPECT_FALSE (readOnly.getChildFile ("Tester").exists());
    // Waits for any box, because its title may be either "Permission Denied" or the system's text
    // for EROFS.
    ASSERT_TRUE (pumpUntil ([] { return ! visibleAlerts().isEmpty(); }));

    auto* box = visibleAlerts().getFirst();
    EXPECT_TRUE (box->getName() == "Permission Denied" || box->getName() == juce::String (strerror (EROFS))) << box->getName();
    EXPECT_EQ (alertMessage (*box), "Make sure that you have a Read Only folder and you have permission to read and write to this folder");
}

TEST_F (WrittenManifest, WorkingFolderIsMadeWithItsParentsOrReused)
{
    struct Case
    {
        const char* fault;
        juce::String location;
        // An empty string means nothing stands at that path before the run.
        const char* existing;         // what stands at <location>/Tester before: "", "folder" or "file"
    };

    const Case cases[] = {
        { "missing parent folders must be made too",                 chosen.file.getFullPathName() + "/new/deeper", "" },
        { "an existing working folder is reused with its contents",  chosen.file.getFullPathName(),                 "folder" },
        { "a file of that name is taken as it is, nothing made",     chosen.file.getFullPathName(),                 "file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // The working folder is always <location>/Tester, and it is deleted first so each case
        // starts from its own setup.
        const auto working = juce::File (c.location).getChildFile ("Tester");
        working.deleteRecursively();

        if (juce::String (c.existing) == "folder")
        {
            ASSERT_TRUE (working.createDirectory() && working.getChildFile ("from before.txt").replaceWithText ("keep"));
        }
        if (juce::String (c.existing) == "file")
        {
            ASSERT_TRUE (working.replaceWithText ("a file"));
        }

        startRun (manifestUrl());
        inspector->setDownloadLocation (c.location);
        parse (stopsAtTheNames);

        // After a successful preparation both texts become <location>/Tester. This differs from
        // the refused case above, where the location keeps its value.
        EXPECT_EQ (inspector->workingFolder(), working.getFullPathName());
        EXPECT_EQ (inspector->downloadLocation(), working.getFullPathName());
        ASSERT_NE (waitForAlert ("JSON Error"), nullptr);

        if (juce::String (c.existing) == "file")
        {
            // An existing file of that name is kept with its content, not replaced by a folder.
            EXPECT_TRUE (working.existsAsFile());
            EXPECT_EQ (working.loadFileAsString(), "a file");
        }
        else
        {
            EXPECT_TRUE (working.isDirectory());
        }

        if (juce::String (c.existing) == "folder")
        {
            EXPECT_EQ (working.getChildFile ("from before.txt").loadFileAsString(), "keep");
        }

        // The bad name "../escape" in stopsAtTheNames would have made this file beside the working
        // folder.
        EXPECT_FALSE (working.getSiblingFile ("escape").exists());
    }
}

//==============================================================================
// Part lists that would fetch a wrong installer, or overflow a size, are refused as a whole
// before anything in the working folder is touched; their neighbours on the edge still run.
TEST_F (WrittenManifest, PartListsThatCannotBeFetchedSafelyAreInvalid)
{
    // An entry whose request stops at once with a "URL Error " box, nothing fetched.
    const auto entry = [] (const juce::String& filename, const juce::String& filesize)
    {
        // The empty url makes an accepted list stop at its first transfer with a "URL Error " box,
        // so no case fetches anything. The checksum is 64 zeros.
        return "{\"url\": \"\", \"filename\": \"" + filename + "\", \"filesize\": " + filesize
                   + ", \"checksum_sha256\": \"" + juce::String::repeatedString ("0", 64) + "\"}";
    };

    struct Case
    {
        const char* fault;
        juce::StringArray entries;
        const char* title;                  // "JSON Error": the list is invalid
        // The total the component should hold for a list it accepts.
        juce::int64 total = 0;              // for a list that is taken
    };

    const auto largest = juce::String ("9007199254740992");       // 2^53
    const auto half = juce::String ("4503599627370496");          // 2^52

    // The rows above the blank line must be refused as a whole. Below it, the lists are accepted,
    // and each size is read as follows: "12abc" as 12, "  7  " as 7, "1.5e3" as 1500, "none" as 0
    // beside 5, true as 1. A part named "Tester" beside Tester.dmg.000 gives 1 + 2 = 3.
    const Case cases[] = {
        { "a size past any double taken",              { entry ("Tester.dmg.000", "1e400") },                       "JSON Error" },
        { "a size of minus infinity taken",            { entry ("Tester.dmg.000", "-1e400") },                      "JSON Error" },
        { "a size that is no number taken",            { entry ("Tester.dmg.000", "\"nan\"") },                     "JSON Error" },
        { "a size of infinity in a text taken",        { entry ("Tester.dmg.000", "\"inf\"") },                     "JSON Error" },
        { "a size of 2^62 taken",                      { entry ("Tester.dmg.000", "4611686018427387904") },         "JSON Error" },
        { "a size past 2^53 taken",                    { entry ("Tester.dmg.000", "9007199254740994") },            "JSON Error" },
        { "2^53 + 1 taken as the double 2^53",         { entry ("Tester.dmg.000", "9007199254740993") },            "JSON Error" },
        { "2^53 + 1 in a text taken as the double 2^53", { entry ("Tester.dmg.000", "\"9007199254740993\"") },     "JSON Error" },
        { "2^53 + 1 with a point, rounded to 2^53, taken", { entry ("Tester.dmg.000", "9007199254740993.0") },      "JSON Error" },
        { "a text size with an exponent past an int taken (overflow)", { entry ("Tester.dmg.000", "\"1e2147483648\"") }, "JSON Error" },
        { "a text size whose exponent wraps to 1 taken as 10", { entry ("Tester.dmg.000", "\"1e4294967297\"") },  "JSON Error" },
        { "a text size of 2^64 + 1 taken as it wraps to 1", { entry ("Tester.dmg.000", "\"18446744073709551617\"") }, "JSON Error" },
        { "a negative text size taken",                { entry ("Tester.dmg.000", "\"-1\"") },                      "JSON Error" },
        { "a size of -1 taken (a server's \"no length\")", { entry ("Tester.dmg.000", "-1") },                      "JSON Error" },
        { "a fractional size taken",                   { entry ("Tester.dmg.000", "0.5") },                         "JSON Error" },
        { "a negative size hiding a huge one taken",   { entry ("Tester.dmg.000", "1125899906842624"), entry ("Tester.dmg.001", "-1125899906842624") }, "JSON Error" },
        { "sizes adding up past 2^53 taken",           { entry ("Tester.dmg.000", half), entry ("Tester.dmg.001", half), entry ("Tester.dmg.002", "1") }, "JSON Error" },
        { "two parts of one name taken",               { entry ("Tester.dmg.000", "10"), entry ("Tester.dmg.000", "20") }, "JSON Error" },
        { "two names apart only in capitals taken",    { entry ("Tester.dmg.000", "10"), entry ("TESTER.DMG.000", "20") }, "JSON Error" },
        { "an installer named like the product taken", { entry ("Tester", "10") },                                 "JSON Error" },
        { "an installer named like the product in other capitals taken", { entry ("tESTER", "10") },                "JSON Error" },

        { "the largest size refused",                  { entry ("Tester.dmg.000", largest) },                       "Not Enough Space", juce::int64 (1) << 53 },
        { "sizes adding up to 2^53 refused",           { entry ("Tester.dmg.000", half), entry ("Tester.dmg.001", half) }, "Not Enough Space", juce::int64 (1) << 53 },
        { "a size of 0 refused",                       { entry ("Tester.dmg.000", "0"), entry ("Tester.dmg.001", "\"1024\"") }, "URL Error ", 1024 },
        { "2^53 in a text refused",                    { entry ("Tester.dmg.000", "\"" + largest + "\"") },        "Not Enough Space", juce::int64 (1) << 53 },
        { "a text size that goes on after its number refused", { entry ("Tester.dmg.000", "\"12abc\"") },         "URL Error ", 12 },
        { "a text size in blanks refused",             { entry ("Tester.dmg.000", "\"  7  \"") },                 "URL Error ", 7 },
        { "a text size with an exponent refused",      { entry ("Tester.dmg.000", "\"1.5e3\"") },                 "URL Error ", 1500 },
        { "a text that is no number refused (it reads as 0)", { entry ("Tester.dmg.000", "\"none\""), entry ("Tester.dmg.001", "5") }, "URL Error ", 5 },
        { "true refused (it reads as 1)",              { entry ("Tester.dmg.000", "true") },                        "URL Error ", 1 },
        { "a part named like the product refused",     { entry ("Tester.dmg.000", "1"), entry ("Tester", "2") },    "URL Error ", 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        workingFolder().deleteRecursively();
        ASSERT_TRUE (workingFolder().createDirectory());
        ASSERT_TRUE (workingFolder().getChildFile ("sentinel").replaceWithText ("keep"));
        startRun (manifestUrl());

        parse ("{\"files\": [" + c.entries.joinIntoString (", ") + "]}");

        auto* box = waitForAlert (c.title);
        ASSERT_NE (box, nullptr);

        // For a refused list, nothing counted survives: partCount and totalBytes are 0, the state
        // is NoticePending and the UI timer is not running.
        if (juce::String (c.title) == "JSON Error")
        {
            EXPECT_EQ (alertMessage (*box), invalidResponse);
            EXPECT_EQ (inspector->state(), NoticePending);
            EXPECT_EQ (inspector->partCount(), 0);
            EXPECT_EQ (inspector->totalBytes(), 0);
            EXPECT_FALSE (inspector->isTimerRunning (MainComponentInspector::uiTimerId));
        }
        else
        {
            // An accepted list keeps every entry, including one of size 0, and its summed total.
            EXPECT_EQ (inspector->partCount(), c.entries.size());
            EXPECT_EQ (inspector->totalBytes(), c.total);
        }

        if (juce::String (c.title) == "Not Enough Space")
        {
            // 2^53 bytes is 2^23 GiB, and the message names 16777216, which is 2^24.
            EXPECT_EQ (alertMessage (*box), "You need to have at least 16777216.0 GB free in your drive to be able to download.");
        }

        // Only the sentinel remains, so neither a refused list nor an accepted one touched the
        // working folder before it stopped.
        EXPECT_EQ (workingFolder().findChildFiles (juce::File::findFilesAndDirectories, true).size(), 1);
        EXPECT_EQ (workingFolder().getChildFile ("sentinel").loadFileAsString(), "keep");
        // No case sends a request: an empty url and the space check both stop before any transfer.
        EXPECT_TRUE (server.requests().isEmpty());
        endRun();
    }
}

namespace
{
    // The process's locale for one scope; the one before it comes back when the scope ends, even
    // when a check fails.
    class ScopedLocale final
    {
    public:
        // previous is declared before applied, so the current locale is copied into a std::string
        // before the second setlocale call. That call may overwrite the buffer the first one
        // returned.
        explicit ScopedLocale (const char* name)
            : previous (std::setlocale (LC_ALL, nullptr)),
              applied (std::setlocale (LC_ALL, name) != nullptr)
        {
        }

        ~ScopedLocale()
        {
            // Restores the locale whether or not the new one could be applied, and even when an
            // assertion ends the scope early.
            std::setlocale (LC_ALL, previous.c_str());
        }

        const std::string previous;
        const bool applied;

        JUCE_DECLARE_NON_COPYABLE (ScopedLocale)
    };
}

// Names of the working folder compare alike in every locale, with only the ASCII capitals folded.
// JUCE's folding follows the locale, which its key handling switches on the message thread while
// the manifest is read elsewhere: in a UTF-8 locale it also folds "Ä" and turns the Kelvin sign
// into "k" and the long s into "S". What a volume folds beyond ASCII, the join finds by identity.
TEST (ManifestContent, NamesFoldOnlyTheirAsciiCapitalsWhateverTheLocale)
{
    // Decodes the source's UTF-8 literals, so names like "Ä" reach the code as the intended
    // characters.
    const auto utf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };

    const auto readNames = [] (const juce::StringArray& names, const juce::String& productName, const juce::String& extension)
    {
        juce::Array<juce::var> files;

        for (const auto& name : names)
            files.add (makeObject ({ { "url", "http://127.0.0.1:1/part" }, { "filename", name }, { "filesize", 1 },
                                     { "checksum_sha256", juce::String::repeatedString ("0", 64) } }));

        // Calls the part-list reader directly with no component or server, using
        // "/chosen/<product>" as the working folder. The result's valid and installerFileName are
        // checked below.
        return ManifestContent::readPartList (makeObject ({ { "files", files } }), "/chosen/" + productName, productName, extension);
    };

    // Two part names: one key refuses the list, as the second part would overwrite the first.
    struct PairCase
    {
        const char* fault;
        const char* first;
        const char* second;
        bool oneKey;
    };

    // oneKey true means the two names share a key, so the list must be refused. Only ASCII
    // capitals may make two names equal.
    const PairCase pairs[] = {
        { "a non-ASCII capital folded",                  "Ä.dmg",          "ä.dmg",          false },
        { "the Kelvin sign folded into k",               "\u212a.dmg",     "k.dmg",          false },
        { "ASCII capitals not folded",                   "SETUP.DMG",      "setup.dmg",      true  },
        { "ASCII capitals beside others not folded",     "ÄBC.dmg.001",    "Äbc.DMG.001",    true  },
        { "the same name given two keys",               "Ä.dmg",          "Ä.dmg",          true  },
    };

    // One part: the installer's name is the part's up to the first occurrence of the extension,
    // capitals aside; it must differ from the product's name, capitals aside.
    struct InstallerCase
    {
        const char* fault;
        const char* productName;
        const char* extension;
        const char* part;
        const char* installer;      // nullptr: the list is refused
    };

    // For example, ".dmg" found as ".DMG" in "Setup.DMG.001" gives "Setup.DMG". ".ä" is not found
    // in "Setup.Ä.001", so the whole name is kept. "tESTER" equals "Tester" once ASCII capitals
    // are folded, so it is refused. "ä" and "ſetup" differ from their product names and are
    // accepted.
    const InstallerCase installers[] = {
        { "the extension found in other ASCII capitals missed",      "Tester", ".dmg", "Setup.DMG.001", "Setup.DMG" },
        { "the extension found in a non-ASCII capital",              "Tester", ".ä",   "Setup.Ä.001",   "Setup.Ä.001" },
        { "the product's name in other ASCII capitals taken",        "Tester", ".dmg", "tESTER",        nullptr },
        { "the product's name in a non-ASCII capital refused",       "Ä",      ".dmg", "ä",             "ä" },
        { "the long s taken for the product's S",                    "Setup",  ".dmg", "ſetup",         "ſetup" },
    };

    // The same rows must give the same results in the plain C locale and in a UTF-8 one.
    for (const auto* locale : { "C", "C.UTF-8" })
    {
        SCOPED_TRACE (locale);
        const ScopedLocale scoped (locale);
        ASSERT_TRUE (scoped.applied) << "no locale " << locale;

        // The UTF-8 locale must be one in which JUCE's own folding goes beyond ASCII, or the rows
        // below would prove nothing.
        if (juce::String (locale) != "C")
        {
            ASSERT_EQ (utf8 ("Ä").toLowerCase(), utf8 ("ä"));
        }

        for (const auto& c : pairs)
        {
            SCOPED_TRACE (c.fault);
            const auto first = utf8 (c.first), second = utf8 (c.second);

            EXPECT_EQ (ManifestContent::fileNameKey (first) == ManifestContent::fileNameKey (second), c.oneKey);
            EXPECT_EQ (readNames ({ first, second }, "Tester", ".dmg").valid, ! c.oneKey);
        }

        for (const auto& c : installers)
        {
            SCOPED_TRACE (c.fault);
            const auto list = readNames ({ utf8 (c.part) }, utf8 (c.productName), utf8 (c.extension));

            EXPECT_EQ (list.valid, c.installer != nullptr);

            if (c.installer != nullptr)
            {
                EXPECT_EQ (list.installerFileName, utf8 (c.installer));
            }
        }
    }

    // Outside the scope, "Ä" must stay unchanged by toLowerCase again, which shows the locale from
    // before the loop is back.
    EXPECT_EQ (utf8 ("Ä").toLowerCase(), utf8 ("Ä")) << "the locale was not put back";
}

// Transfers go through libcurl, which also knows file: and many other schemes; a part address
// of any of them is a malformed address, and nothing is read from it.
TEST_F (WrittenManifest, PartsComeOnlyOverHttpOrHttps)
{
    // A local file that only a file: address could reach. Its bytes become the expected content
    // for the schemes that must be refused.
    const auto secret = temp.file.getChildFile ("secret.txt");
    ASSERT_TRUE (secret.replaceWithText ("not for the installer"));
    const auto bytes = makeBytes (300, 5);
    const auto partBody = server.getFolder().getChildFile ("part-body");
    ASSERT_TRUE (partBody.replaceWithData (bytes.getData(), bytes.getSize()));
    // The part served over HTTP is 300 bytes from makeBytes (4, 5) is not used here; it is 300
    // bytes from makeBytes (300, 5), written to the server's folder.
    server.setRoutes (makeObject ({ { "/part", makeObject ({ { "body_file", partBody.getFullPathName() } }) } }));

    juce::MemoryBlock secretBytes;
    ASSERT_TRUE (secret.loadFileAsData (secretBytes));
    // The port is the text after the last ":" of the server's address, used to build the ftp, dict
    // and HTTP addresses.
    const auto port = server.baseUrl().fromLastOccurrenceOf (":", false, false);

    struct Case
    {
        const char* fault;
        juce::String url;
        bool fetched;
    };

    // Only HTTP, in any capitals, may be fetched. file:, with or without slashes or in capitals,
    // and ftp and dict on the same server all count as malformed.
    const Case cases[] = {
        { "a local file copied into the installer",      "file://" + secret.getFullPathName(),              false },
        { "a scheme in capitals let through",            "FILE://" + secret.getFullPathName(),              false },
        { "file: without the slashes let through",       "file:" + secret.getFullPathName(),                false },
        { "ftp let through",                             "ftp://127.0.0.1:" + port + "/part",               false },
        { "dict let through",                            "dict://127.0.0.1:" + port + "/part",              false },
        { "an http address in capitals refused",         "HTTP://127.0.0.1:" + port + "/part",              true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        workingFolder().deleteRecursively();
        chosen.file.getChildFile ("Tester.dmg").deleteFile();
        server.clearRequests();
        startRun (manifestUrl());

        // For the refused schemes, the size and checksum are set to match the local file. If it
        // were ever read, it would pass verification and be joined, so only the missing result
        // shows that nothing was read.
        const auto& expected = c.fetched ? bytes : secretBytes;
        parse (juce::JSON::toString (makeObject ({ { "files", juce::Array<juce::var> { makeObject ({
                   { "url", c.url }, { "filename", "Tester.dmg.000" }, { "filesize", (int) expected.getSize() },
                   { "checksum_sha256", sha256Of (expected) } }) } } })));

        if (c.fetched)
        {
            // The HTTP case runs to Done, fetches /part once, and the joined Tester.dmg appears in
            // the chosen folder, outside the working folder.
            ASSERT_TRUE (pumpUntil ([this] { return inspector->state() == Done; }));
            EXPECT_EQ (server.paths(), juce::StringArray ({ "/part" }));
            EXPECT_EQ (chosen.file.getChildFile ("Tester.dmg").getSize(), (juce::int64) bytes.getSize());
            continue;
        }

        auto* box = waitForAlert ("URL Error ");
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), "Part Url is empty or not correct. Please contact " + supportSentence);
        // Part 0 is marked UrlError, its file was never made in the working folder, and the server
        // saw no request.
        EXPECT_EQ (inspector->part (0).state, UrlError);
        EXPECT_FALSE (workingFolder().getChildFile ("Tester.dmg.000").exists());
        EXPECT_FALSE (chosen.file.getChildFile ("Tester.dmg").exists());
        EXPECT_TRUE (server.requests().isEmpty());
        // Ends the run so its box and component do not carry into the next scheme.
        endRun();
    }
}
