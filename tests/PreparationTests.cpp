#include "MainComponentInspector.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

using namespace TestSupport;

namespace
{
    const juce::String supportSentence = "Acme support for help: help@acme.test";

    // From an accepted manifest to the first request or the join: manifests written by hand into
    // the temporary folder and read as the manifest transfer's end reads them, part files on disk
    // in <chosen>/Tester, parts served by a real server.
    class Preparation : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (server.isRunning());
            commands.add ("xdg-open");
            startRun();
        }

        void TearDown() override
        {
            endRun();
        }

        void startRun (const juce::String& extension = ".dmg", const juce::File& location = {})
        {
            endRun();
            chosenFolder = location == juce::File() ? chosen.file : location;
            component = std::make_unique<MainComponent> (makeSettings (server.baseUrl() + "/manifest.json", "Tester", extension));
            inspector = std::make_unique<MainComponentInspector> (*component);
            inspector->setDownloadLocation (chosenFolder.getFullPathName());
        }

        void endRun()
        {
            inspector.reset();
            component.reset();
            closeAllAlerts();
        }

        juce::File working() const          { return chosenFolder.getChildFile ("Tester"); }

        // One "files" entry for these bytes, served at /<filename> unless an address is given.
        juce::var entry (const juce::String& filename, const juce::MemoryBlock& bytes, const juce::var& url = {})
        {
            const auto body = server.getFolder().getChildFile ("body-" + filename);
            body.replaceWithData (bytes.getData(), bytes.getSize());
            body.create();
            routes.getDynamicObject()->setProperty ("/" + filename, makeObject ({ { "body_file", body.getFullPathName() } }));
            server.setRoutes (routes);

            return makeObject ({ { "url", url.isVoid() ? juce::var (server.baseUrl() + "/" + filename) : url },
                                 { "filename", filename },
                                 { "filesize", (int) bytes.getSize() },
                                 { "checksum_sha256", sha256Of (bytes) } });
        }

        // An entry whose request stops the run at once with a "URL Error " box.
        static juce::var stoppingEntry (const juce::String& filename, const juce::var& filesize)
        {
            return makeObject ({ { "url", "" }, { "filename", filename }, { "filesize", filesize } });
        }

        void present (const juce::String& filename, const juce::MemoryBlock& bytes)
        {
            const auto file = working().getChildFile (filename);
            file.getParentDirectory().createDirectory();
            file.replaceWithData (bytes.getData(), bytes.getSize());
        }

        // Reads the manifest on this thread, the alert timer running as the request left it.
        void parse (const juce::var& files)
        {
            parseText (juce::JSON::toString (makeObject ({ { "files", files } })));
        }

        void parseText (const juce::String& text)
        {
            const auto file = temp.file.getChildFile ("TesterDownloader.json");
            file.replaceWithText (text, false, false, "\n");
            inspector->setManifestFilePath (file.getFullPathName());
            inspector->startTimer (MainComponentInspector::alertTimerId, 10);
            inspector->parseDownloadFile();
        }

        static juce::MemoryBlock concatenation (std::initializer_list<juce::MemoryBlock> blocks)
        {
            juce::MemoryBlock all;

            for (const auto& block : blocks)
                all.append (block.getData(), block.getSize());

            return all;
        }

        TemporaryFolder temp, chosen;
        ScopedEnvironmentVariable tmpVariable { "TMPDIR", temp.file.getFullPathName() };
        StandInCommands commands;
        TestServer server;
        juce::var routes { new juce::DynamicObject() };
        juce::File chosenFolder;
        std::unique_ptr<MainComponent> component;
        std::unique_ptr<MainComponentInspector> inspector;
    };
}

//==============================================================================
// Only objects become parts, and only they are counted in the indexes.
TEST_F (Preparation, EntriesThatAreNotObjectsAreSkipped)
{
    parse (juce::Array<juce::var> { 7, stoppingEntry ("first.part", 10), "text", juce::var(), true, 2.5,
                                    stoppingEntry ("second.part", 20) });

    ASSERT_EQ (inspector->partCount(), 2);
    EXPECT_EQ (inspector->part (0).filename, "first.part");
    EXPECT_EQ (inspector->part (0).index, 0);
    EXPECT_EQ (inspector->part (0).path, working().getChildFile ("first.part").getFullPathName());
    EXPECT_EQ (inspector->part (1).filename, "second.part");
    EXPECT_EQ (inspector->part (1).index, 1);
    EXPECT_EQ (inspector->totalBytes(), 30);
    EXPECT_EQ (inspector->installerFileName(), "Tester.dmg") << "entry 0 is no object: the product's own name";
    EXPECT_NE (waitForAlert ("URL Error "), nullptr) << "the first part must have been requested";
}

// JUCE's var calls an array an object too; an array entry is still no part.
TEST_F (Preparation, ArrayEntriesAreSkippedLikeOtherNonObjects)
{
    parse (juce::Array<juce::var> { juce::Array<juce::var> { 1, 2 }, stoppingEntry ("only.part", 10) });

    ASSERT_EQ (inspector->partCount(), 1);
    EXPECT_EQ (inspector->part (0).filename, "only.part");
    EXPECT_EQ (inspector->installerFileName(), "Tester.dmg");
    EXPECT_NE (inspector->state(), NoticePending) << inspector->notice().title << ": " << inspector->notice().message;
}

// The installer's name comes from the first entry, cut after the extension's first appearance.
TEST_F (Preparation, InstallerNameIsCutAfterTheFirstExtension)
{
    struct Case
    {
        const char* fault;
        const char* extension;
        const char* firstName;
        const char* expected;         // nullptr: refused with the "JSON response invalid" notice
    };

    const Case cases[] = {
        { "cut right after the extension",                           ".dmg", "Product.dmg.part0",      "Product.dmg" },
        { "found whatever its capitals, and keeps the name's own",   ".dmg", "Product.DMG.part0",      "Product.DMG" },
        { "the settings' capitals do not matter either",             ".DMG", "product.Dmg.001",        "product.Dmg" },
        { "the first appearance, not the last",                      ".dmg", "a.dmg.b.dmg.part",       "a.dmg" },
        { "a name without the extension is taken whole",             ".dmg", "Product.part0",          "Product.part0" },
        { "a cut leaving \".\" is no installer name",                 ".",    "..part",                 nullptr },
        { "a cut leaving \"..\" is no installer name",                "..",   "..part",                 nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun (c.extension);
        parse (juce::Array<juce::var> { stoppingEntry (c.firstName, 4) });

        if (c.expected != nullptr)
        {
            EXPECT_EQ (inspector->installerFileName(), c.expected);
            EXPECT_NE (waitForAlert ("URL Error "), nullptr);
        }
        else
        {
            EXPECT_EQ (inspector->state(), NoticePending);
            auto* box = waitForAlert ("JSON Error");
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (alertMessage (*box), "JSON response invalid. Please try again or contact " + supportSentence);
            EXPECT_FALSE (inspector->isTimerRunning (MainComponentInspector::uiTimerId));
        }
    }
}

// A joined file left by a failed join would be extended by the next join: a new run deletes it
// before anything is joined, and then succeeds.
TEST_F (Preparation, JoinedFileLeftByAFailedJoinIsDeletedBeforeTheNextJoin)
{
    const auto bytes0 = makeBytes (3000, 1), bytes1 = makeBytes (4000, 2);

    {
        SCOPED_TRACE ("a join that fails: part 1 is a byte longer than its record, which only the size test sees");
        present ("Tester.dmg.p0", bytes0);
        present ("Tester.dmg.p1", concatenation ({ bytes1, makeBytes (1, 3) }));

        MainComponent::DownloadPart part0, part1;
        part0.path = working().getChildFile ("Tester.dmg.p0").getFullPathName();
        part0.filesize = 3000.0;
        part0.state = Completed;
        part1.path = working().getChildFile ("Tester.dmg.p1").getFullPathName();
        part1.filesize = 4000.0;
        part1.state = Completed;

        inspector->setDownloadLocation (working().getFullPathName());
        inspector->setWorkingFolder (working().getFullPathName());
        inspector->setParts ({ part0, part1 });
        inspector->combineFiles();
        ASSERT_NE (waitForAlert ("File Combination Error"), nullptr);
        ASSERT_EQ (working().getNumberOfChildFiles (juce::File::findFiles), 3) << "the joined file must be left behind";
    }

    startRun();
    present ("Tester.dmg.p1", bytes1);
    parse (juce::Array<juce::var> { entry ("Tester.dmg.p0", bytes0), entry ("Tester.dmg.p1", bytes1) });

    EXPECT_EQ (inspector->state(), Done);
    juce::MemoryBlock installer;
    ASSERT_TRUE (chosen.file.getChildFile ("Tester.dmg").loadFileAsData (installer));
    EXPECT_TRUE (installer == concatenation ({ bytes0, bytes1 }));
}

// The total is the sum of whole sizes; a size with a fraction makes the list invalid.
TEST_F (Preparation, TotalIsTheSumOfWholeSizes)
{
    struct Case
    {
        const char* fault;
        juce::Array<juce::var> sizes;
        juce::int64 expected;         // -1: refused with the "JSON response invalid" notice
    };

    const Case cases[] = {
        { "fractions summed (0.6 three times)",                        { 0.6, 0.6, 0.6 },             -1 },
        { "fractions summed (1.5 twice)",                              { 1.5, 1.5 },                   -1 },
        { "a negative fraction summed (-0.5)",                         { -0.5, 2 },                    -1 },
        { "sizes given as text are numbers",                           { juce::var ("1024"), 1024 },               2048 },
        { "beyond 32 bits",                                            { 4294967296.0, 1 },            4294967297LL },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun();

        juce::Array<juce::var> files;
        for (int i = 0; i < c.sizes.size(); ++i)
            files.add (stoppingEntry ("part" + juce::String (i), c.sizes[i]));

        parse (files);

        if (c.expected < 0)
        {
            EXPECT_EQ (inspector->state(), NoticePending);
            EXPECT_EQ (inspector->notice().message, "JSON response invalid. Please try again or contact " + supportSentence);
            EXPECT_EQ (inspector->partCount(), 0);
        }

        EXPECT_EQ (inspector->totalBytes(), std::max (c.expected, juce::int64 (0)));
    }
}

//==============================================================================
// Values are read through JUCE's var: numbers as text, text as numbers, many spellings of true.
TEST_F (Preparation, ValuesAreConvertedLikeJuceVars)
{
    struct Case
    {
        const char* fault;
        juce::var runAfterDownload;   // void: the key is absent
        bool expected;
    };

    const Case cases[] = {
        { "absent is false",          juce::var(),   false },
        { "true is true",             true,          true  },
        { "\"yes\" is true",          "yes",         true  },
        { "\"true\" is true",         "true",        true  },
        { "\" TRUE \" is true",       " TRUE ",      true  },
        { "\"1\" is true",            "1",           true  },
        { "\"2\" is true",            "2",           true  },
        { "\"no\" is false",          "no",          false },
        { "\"0\" is false",           "0",           false },
        { "0 is false",               0,             false },
    };

    // Every part present and valid: the run joins at once and requests nothing.
    juce::Array<juce::var> files;
    juce::Array<juce::MemoryBlock> contents;

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto name = "Product.dmg.part" + juce::String (i);
        const auto bytes = makeBytes (10 + (size_t) i, i);
        auto item = entry (name, bytes, i == 1 ? juce::var (12345) : juce::var (server.baseUrl() + "/" + name));

        if (i == 2)
            item.getDynamicObject()->setProperty ("filesize", juce::String ((int) bytes.getSize()));

        if (! cases[i].runAfterDownload.isVoid())
            item.getDynamicObject()->setProperty ("run_after_download", cases[i].runAfterDownload);

        files.add (item);
        contents.add (bytes);
        present (name, bytes);
    }

    parse (files);

    ASSERT_EQ (inspector->partCount(), (int) std::size (cases));

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].fault);
        EXPECT_EQ (inspector->part (i).runAfterDownload, cases[i].expected);
    }

    EXPECT_EQ (inspector->part (1).url, "12345") << "a number as the address reads as its digits";
    EXPECT_EQ (inspector->part (2).filesize, 12.0) << "a size given as text reads as the number";
    EXPECT_EQ (inspector->part (2).state, Completed);
    EXPECT_EQ (inspector->state(), Done);
    EXPECT_TRUE (server.requests().isEmpty());
}

//==============================================================================
// Parts left by an earlier run are verified and kept; only the others are fetched.
TEST_F (Preparation, ResumeFetchesOnlyWhatIsMissingOrWrong)
{
    const auto bytes0 = makeBytes (5000, 10), bytes1 = makeBytes (6000, 11), bytes2 = makeBytes (7000, 12);
    const juce::Array<juce::var> files { entry ("Product.dmg.p0", bytes0), entry ("Product.dmg.p1", bytes1), entry ("Product.dmg.p2", bytes2) };
    routes.getDynamicObject()->setProperty ("/manifest.json", makeObject ({ { "body", juce::JSON::toString (makeObject ({ { "files", files } })) } }));
    server.setRoutes (routes);

    present ("Product.dmg.p0", bytes0);
    present ("Product.dmg.p1", makeBytes (6000, 99));       // the right size, the wrong bytes

    // The answer for the wrong part is held until the parts' states have been looked at, so its
    // transfer cannot complete it first; released whatever happens, or the teardown would wait on it.
    struct Release
    {
        juce::File file;
        ~Release()          { file.create(); }
    } release { server.getFolder().getChildFile ("release-p1") };

    auto heldRoute = routes["/Product.dmg.p1"].clone();
    heldRoute.getDynamicObject()->setProperty ("wait_for_file", release.file.getFullPathName());
    routes.getDynamicObject()->setProperty ("/Product.dmg.p1", heldRoute);
    server.setRoutes (routes);

    // The whole road from the request: the manifest is read on the transfer's thread. The parts
    // present have been checked once the first missing one is asked for.
    inspector->downloadTempJsonFile();
    ASSERT_TRUE (pumpUntil ([this] { return server.countRequests ("/Product.dmg.p1") == 1; }));

    EXPECT_EQ (inspector->part (0).state, Completed);
    EXPECT_EQ (inspector->part (0).downloadedBytes, 5000);
    EXPECT_NE (inspector->part (1).state, Completed) << "a wrong checksum counts as missing";
    EXPECT_EQ (inspector->totalBytes(), 18000);

    // Counted before the release: the tick that opens the installer and quits can come as soon as Done.
    const auto quitsBefore = TestApplication::get().quitRequests.load();
    release.file.create();
    ASSERT_TRUE (pumpUntil ([this] { return inspector->state() == Done; })) << "state " << (int) inspector->state();
    EXPECT_EQ (server.paths(), juce::StringArray ({ "/manifest.json", "/Product.dmg.p1", "/Product.dmg.p2" }));

    juce::MemoryBlock installer;
    ASSERT_TRUE (chosen.file.getChildFile ("Product.dmg").loadFileAsData (installer));
    EXPECT_TRUE (installer == concatenation ({ bytes0, bytes1, bytes2 }));
    EXPECT_FALSE (working().exists());

    // At the next tick the installer is opened, by its absolute path, and the program asked to quit.
    ASSERT_TRUE (pumpUntil ([&] { return TestApplication::get().quitRequests.load() > quitsBefore; }));
    ASSERT_TRUE (pumpUntil ([this] { return ! commands.calls ("xdg-open").isEmpty(); }));
    EXPECT_EQ (commands.calls ("xdg-open"), juce::StringArray ({ chosen.file.getChildFile ("Product.dmg").getFullPathName() }));
}

// Nothing left to fetch: the join runs at once, on the thread that read the manifest.
TEST_F (Preparation, EveryPartPresentJoinsAtOnceWithoutARequest)
{
    const auto bytes0 = makeBytes (3000, 1), bytes1 = makeBytes (1, 2);
    const juce::Array<juce::var> files { entry ("Product.dmg.a", bytes0), entry ("Product.dmg.b", bytes1) };
    present ("Product.dmg.a", bytes0);
    present ("Product.dmg.b", bytes1);

    parse (files);

    EXPECT_EQ (inspector->state(), Done);
    EXPECT_EQ (inspector->partsVerified(), 2);
    EXPECT_FALSE (inspector->isTimerRunning (0)) << "no watchdog when nothing is fetched";
    EXPECT_FALSE (inspector->isTimerRunning (MainComponentInspector::alertTimerId));
    EXPECT_EQ (inspector->numPartTasks(), 0);
    EXPECT_TRUE (server.requests().isEmpty());

    juce::MemoryBlock installer;
    ASSERT_TRUE (chosen.file.getChildFile ("Product.dmg").loadFileAsData (installer));
    EXPECT_TRUE (installer == concatenation ({ bytes0, bytes1 }));
}

// The leftover deleted at the start is only a plain file of the joined file's name. A link of that
// name is the user's: it is neither deleted nor followed by the join, whatever it points at.
TEST_F (Preparation, LinkAtTheJoinedFilesNameIsNeitherDeletedNorFollowed)
{
    const auto bytes0 = makeBytes (3000, 1), bytes1 = makeBytes (2000, 2);
    const auto link = working().getChildFile ("Product.dmg.joined");

    struct Case
    {
        const char* fault;
        bool targetExists;
    };

    const Case cases[] = {
        { "a link to a file of the user's was deleted at the start",    true  },
        { "the join wrote through a link that pointed nowhere yet",     false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun();
        working().deleteRecursively();
        chosen.file.getChildFile ("Product.dmg").deleteFile();

        const auto target = chosen.file.getChildFile ("mine").getChildFile ("target.txt");
        target.getParentDirectory().createDirectory();
        target.deleteFile();

        if (c.targetExists)
            ASSERT_TRUE (target.replaceWithText ("mine"));

        present ("Product.dmg.a", bytes0);
        present ("Product.dmg.b", bytes1);
        ASSERT_TRUE (target.createSymbolicLink (link, true));

        parse (juce::Array<juce::var> { entry ("Product.dmg.a", bytes0), entry ("Product.dmg.b", bytes1) });

        EXPECT_EQ (inspector->state(), Done);
        juce::MemoryBlock installer;
        ASSERT_TRUE (chosen.file.getChildFile ("Product.dmg").loadFileAsData (installer));
        EXPECT_TRUE (installer == concatenation ({ bytes0, bytes1 }));
        EXPECT_FALSE (chosen.file.getChildFile ("Product.dmg").isSymbolicLink());

        EXPECT_TRUE (link.isSymbolicLink()) << "the user's link is gone";
        EXPECT_EQ (link.getLinkedTarget(), target);
        EXPECT_EQ (target.existsAsFile(), c.targetExists);

        if (c.targetExists)
            EXPECT_EQ (target.loadFileAsString(), "mine");
    }
}

TEST_F (Preparation, NoPartsEndInACombinationError)
{
    for (const auto& files : { juce::Array<juce::var>(), juce::Array<juce::var> { 1, "x", juce::var() } })
    {
        SCOPED_TRACE (juce::JSON::toString (files).toStdString());
        startRun();
        parse (files);

        EXPECT_EQ (inspector->partCount(), 0);
        EXPECT_EQ (inspector->totalBytes(), 0);
        auto* box = waitForAlert ("File Combination Error");
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), "An error occured during file combination. Please start the Downloader again.");
        EXPECT_TRUE (server.requests().isEmpty());
        EXPECT_FALSE (chosen.file.getChildFile ("Tester.dmg").exists());
    }
}

//==============================================================================
// Twice the bytes still to fetch must be free on the working folder's volume, here a 1 MiB tmpfs.
TEST_F (Preparation, FreeSpaceMustHoldTwiceWhatIsStillToFetch)
{
    struct Case
    {
        const char* fault;
        int missingBytes;
        int presentBytes;
        double claimedMissing;        // > 0: a size claimed for the missing part, never fetched
        const char* needed;           // nullptr: the test passes and the first part is requested
    };

    const Case cases[] = {
        { "1 GiB to fetch needs 2 GiB",                                   0,          0,          1073741824.0, "2.0 GB" },
        { "twice the missing bytes, not once",                           600 * 1024, 0,          0,            "1.2 MB" },
        { "what fits twice passes",                                      300 * 1024, 0,          0,            nullptr },
        { "parts already present are not counted as still to fetch",     256 * 1024, 384 * 1024, 0,            nullptr },
    };

    int caseNumber = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        const auto volume = chosen.file.getChildFile ("volume" + juce::String (caseNumber++));
        ScopedTmpfs mount (volume, "size=1m", false);

        if (! mount.mounted)
            GTEST_SKIP() << mount.failure;

        startRun (".dmg", volume);

        juce::Array<juce::var> files;

        if (c.presentBytes > 0)
        {
            const auto bytes = makeBytes ((size_t) c.presentBytes, 1);
            files.add (entry ("Product.dmg.p0", bytes));
            present ("Product.dmg.p0", bytes);
        }

        auto missing = entry ("Product.dmg.p1", makeBytes ((size_t) c.missingBytes, 2));
        if (c.claimedMissing > 0)
            missing.getDynamicObject()->setProperty ("filesize", c.claimedMissing);
        files.add (missing);

        server.clearRequests();
        parse (files);

        if (c.needed != nullptr)
        {
            EXPECT_EQ (inspector->state(), ErrorPending);
            auto* box = waitForAlert ("Not Enough Space");
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (alertMessage (*box), "You need to have at least " + juce::String (c.needed) + " free in your drive to be able to download.");
            EXPECT_TRUE (server.requests().isEmpty());
        }
        else
        {
            // Passed: the first part is requested at once, unless it is present already.
            EXPECT_NE (inspector->state(), ErrorPending);
            EXPECT_EQ (server.paths(), c.presentBytes > 0 ? juce::StringArray() : juce::StringArray ({ "/Product.dmg.p1" }));
            pumpFor (50);
            EXPECT_EQ (countAlerts ("Not Enough Space"), 0);
        }

        if (c.presentBytes > 0)
        {
            ASSERT_EQ (inspector->partCount(), 2);
            EXPECT_EQ (inspector->part (0).state, Completed);
            EXPECT_EQ (inspector->part (0).downloadedBytes, c.presentBytes);
            EXPECT_EQ (inspector->partsVerified(), 1);
        }

        endRun();
    }
}

// The boundary itself, on a volume whose free space is measured just before the test: free space
// equal to twice the missing bytes passes. Twice the missing bytes is even and a volume's free
// space is whole blocks, so the nearest failing case is one missing byte more.
TEST_F (Preparation, FreeSpaceEqualToTwiceTheMissingBytesIsEnough)
{
    struct Case
    {
        const char* fault;
        juce::int64 moreMissing;      // bytes missing beyond half the free space
        bool passes;
    };

    const Case cases[] = {
        { "free space exactly twice the missing bytes must pass",   0, true  },
        { "one missing byte more must fail",                        1, false },
    };

    int caseNumber = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        const auto volume = chosen.file.getChildFile ("boundary" + juce::String (caseNumber++));
        ScopedTmpfs mount (volume, "size=1m", false);

        if (! mount.mounted)
            GTEST_SKIP() << mount.failure;

        startRun (".dmg", volume);
        ASSERT_TRUE (working().createDirectory());

        struct statvfs info {};
        ASSERT_EQ (statvfs (working().getFullPathName().toRawUTF8(), &info), 0);
        const auto freeBytes = (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
        ASSERT_GT (freeBytes, 0);
        ASSERT_EQ (freeBytes % 2, 0);

        const auto missing = freeBytes / 2 + c.moreMissing;
        parse (juce::Array<juce::var> { stoppingEntry ("Product.dmg.p0", (double) missing) });

        if (c.passes)
        {
            // Passed: the first part is requested, and its empty address stops the run.
            EXPECT_NE (waitForAlert ("URL Error "), nullptr);
            EXPECT_EQ (countAlerts ("Not Enough Space"), 0);
        }
        else
        {
            EXPECT_EQ (inspector->state(), ErrorPending);
            auto* box = waitForAlert ("Not Enough Space");
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (alertMessage (*box), "You need to have at least " + juce::File::descriptionOfSizeInBytes (2 * missing)
                                                + " free in your drive to be able to download.");
            EXPECT_EQ (countAlerts ("URL Error "), 0);
        }

        endRun();
    }
}
