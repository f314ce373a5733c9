#include "MainComponentInspector.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>

using namespace TestSupport;

namespace
{
    const juce::String supportSentence = "Acme support for help: help@acme.test";
    const juce::String combinationError = "An error occured during file combination. Please start the Downloader again.";

    // Verified parts in <chosen>/Tester, joined into Tester.dmg and handed over to <chosen>.
    class Joining : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            commands.add ("xdg-open");
            startRun();
        }

        void TearDown() override
        {
            endRun();
        }

        void startRun()
        {
            endRun();
            working.createDirectory();
            component = std::make_unique<MainComponent> (makeSettings());
            inspector = std::make_unique<MainComponentInspector> (*component);

            // As the manifest reading leaves them.
            inspector->setDownloadLocation (working.getFullPathName());
            inspector->setWorkingFolder (working.getFullPathName());
            inspector->setState (CheckingFiles);
        }

        void endRun()
        {
            inspector.reset();
            component.reset();
            closeAllAlerts();
        }

        // Writes the parts into the working folder and lists them as verified, in this order.
        void verifiedParts (const juce::StringArray& names, const juce::Array<juce::MemoryBlock>& contents,
                            const juce::Array<bool>& runAfterDownload = {})
        {
            juce::Array<MainComponent::DownloadPart> records;

            for (int i = 0; i < names.size(); ++i)
            {
                const auto file = working.getChildFile (names[i]);
                file.replaceWithData (contents[i].getData(), contents[i].getSize());

                MainComponent::DownloadPart part;
                part.filename = names[i];
                part.path = file.getFullPathName();
                part.filesize = (double) contents[i].getSize();
                part.checksum = sha256Of (contents[i]);
                part.downloadedBytes = (juce::int64) contents[i].getSize();
                part.state = Completed;
                part.runAfterDownload = runAfterDownload[i];
                records.add (part);
            }

            inspector->setParts (records);
            inspector->setPartsVerified (records.size());
        }

        static juce::MemoryBlock concatenation (const juce::Array<juce::MemoryBlock>& blocks)
        {
            juce::MemoryBlock all;

            for (const auto& block : blocks)
                all.append (block.getData(), block.getSize());

            return all;
        }

        static bool holds (const juce::File& file, const juce::MemoryBlock& expected)
        {
            juce::MemoryBlock content;
            return file.existsAsFile() && file.loadFileAsData (content) && content == expected;
        }

        juce::File installer() const        { return chosen.file.getChildFile ("Tester.dmg"); }

        // The files of the working folder that hold these bytes, whatever the join named them.
        juce::Array<juce::File> filesHolding (const juce::MemoryBlock& bytes) const
        {
            juce::Array<juce::File> found;

            for (const auto& file : working.findChildFiles (juce::File::findFiles, false))
                if (holds (file, bytes))
                    found.add (file);

            return found;
        }

        TemporaryFolder chosen;
        juce::File working { chosen.file.getChildFile ("Tester") };
        StandInCommands commands;
        std::unique_ptr<MainComponent> component;
        std::unique_ptr<MainComponentInspector> inspector;
    };
}

//==============================================================================
TEST_F (Joining, PartsAreAppendedInListOrderAndTheInstallerHandedOver)
{
    // List order differs from name order; the first part spans many output buffers.
    const juce::Array<juce::MemoryBlock> contents { makeBytes (3 * 1024 * 1024 + 17, 1), makeBytes (1, 2), makeBytes (70000, 3) };
    verifiedParts ({ "c-first", "a-second", "b-third" }, contents);

    inspector->combineFiles();

    EXPECT_EQ (inspector->state(), Done);
    EXPECT_EQ (inspector->finishedFilePath(), chosen.file.getFullPathName() + "/Tester.dmg");
    EXPECT_TRUE (holds (installer(), concatenation (contents)));
    EXPECT_EQ (inspector->combinedBytes(), (juce::int64) concatenation (contents).getSize());
    EXPECT_EQ (inspector->progressValue(), 1.0);
    EXPECT_FALSE (working.exists()) << "the working folder goes, with the parts and the joined file";
    EXPECT_EQ (chosen.file.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing but the installer is left";
    pumpFor (50);
    EXPECT_TRUE (visibleAlerts().isEmpty());
}

// Whatever makes the joined file differ from the manifest's total stops the run before the
// hand-over, with every part file kept for the next run.
TEST_F (Joining, JoinedFileOfTheWrongSizeIsNeverHandedOver)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (1000, 1), makeBytes (2000, 2), makeBytes (3000, 3) };
    const juce::StringArray names { "p0", "p1", "p2" };

    struct Case
    {
        const char* fault;
        std::function<void()> spoil;
        juce::int64 expectedCombined;
    };

    const Case cases[] = {
        { "a part file that disappeared after its verification",
          [this] { working.getChildFile ("p1").deleteFile(); },                         4000 },
        { "a part longer than the manifest says",
          [this] { working.getChildFile ("p2").appendText ("x"); },                     6001 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun();
        verifiedParts (names, contents);
        c.spoil();

        juce::StringArray partsBefore;
        for (const auto& name : names)
            if (working.getChildFile (name).existsAsFile())
                partsBefore.add (name);

        inspector->combineFiles();

        auto* box = waitForAlert ("File Combination Error");
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (alertMessage (*box), combinationError);
        EXPECT_EQ (inspector->state(), Combining);
        EXPECT_EQ (inspector->combinedBytes(), c.expectedCombined);
        EXPECT_EQ (inspector->finishedFilePath(), juce::String());
        EXPECT_FALSE (installer().exists());

        for (const auto& name : partsBefore)
            EXPECT_TRUE (working.getChildFile (name).existsAsFile()) << name << " must be kept for the next run";

        endRun();
        working.deleteRecursively();
    }
}

// The join appends to whatever joined file it finds: one left by a failed join is extended,
// so joining again without the preparation (which deletes it) must fail the size test.
TEST_F (Joining, JoinedFileLeftByAnEarlierJoinIsExtendedAndFails)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (1000, 1), makeBytes (2000, 2) };
    verifiedParts ({ "p0", "p1" }, contents);
    working.getChildFile ("p1").appendText ("x");
    inspector->combineFiles();
    ASSERT_NE (waitForAlert ("File Combination Error"), nullptr);

    startRun();
    verifiedParts ({ "p0", "p1" }, contents);
    inspector->combineFiles();

    auto* box = waitForAlert ("File Combination Error");
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (alertMessage (*box), combinationError);
    EXPECT_FALSE (installer().exists());
}

TEST_F (Joining, NoPartsGiveTheCombinationError)
{
    inspector->setParts ({});
    inspector->combineFiles();

    auto* box = waitForAlert ("File Combination Error");
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (alertMessage (*box), combinationError);
    EXPECT_FALSE (installer().exists());
}

// What stands at the installer's place in the chosen folder before the hand-over.
TEST_F (Joining, WhatStandsAtTheInstallersPlace)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (5000, 1), makeBytes (6000, 2) };

    struct Case
    {
        const char* fault;
        const char* standing;         // "file", "empty folder" or "full folder"
        bool handedOver;
    };

    const Case cases[] = {
        { "an older file of that name must be replaced",                   "file",         true  },
        { "an empty folder of that name gives way",                         "empty folder", true  },
        { "a folder with contents is never removed: the hand-over fails",   "full folder",  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun();
        installer().deleteRecursively();
        const juce::String standing (c.standing);

        if (standing == "file")
        {
            ASSERT_TRUE (installer().replaceWithText ("an older installer"));
        }
        if (standing == "empty folder")
        {
            ASSERT_TRUE (installer().createDirectory());
        }
        if (standing == "full folder")
        {
            ASSERT_TRUE (installer().createDirectory() && installer().getChildFile ("keep me").replaceWithText ("mine"));
        }

        verifiedParts ({ "p0", "p1" }, contents);
        inspector->combineFiles();

        if (c.handedOver)
        {
            EXPECT_EQ (inspector->state(), Done);
            EXPECT_TRUE (holds (installer(), concatenation (contents)));
            EXPECT_FALSE (working.exists());
            EXPECT_FALSE (installer().getSiblingFile ("Tester.dmg.partial").exists());
        }
        else
        {
            auto* box = waitForAlert ("Installer Error");
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (alertMessage (*box), "The installer could not be placed in your download folder. Please try again or contact " + supportSentence);
            EXPECT_NE (inspector->state(), Done);
            EXPECT_EQ (installer().getChildFile ("keep me").loadFileAsString(), "mine");
            EXPECT_EQ (filesHolding (concatenation (contents)).size(), 1) << "the joined file stays in the working folder";
        }
    }
}

// The working folder may be a folder of the user's that bears the product's name: only the
// run's own files go, the folder stays while anything else is in it, and the run still ends in
// Done and opens the installer.
TEST_F (Joining, OnlyTheRunsOwnFilesLeaveTheWorkingFolder)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (4000, 1), makeBytes (3000, 2) };
    const auto elsewhere = chosen.file.getSiblingFile (chosen.file.getFileName() + "-elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory() && elsewhere.getChildFile ("kept.txt").replaceWithText ("elsewhere"));

    struct Case
    {
        const char* fault;
        const char* entry;                 // what the user has in the working folder
        juce::String userFile;             // a file of the user's that must keep its text
    };

    const Case cases[] = {
        { "a file beside the parts was removed",              "presets.xml", "presets.xml" },
        { "a folder with the user's work in it was removed",  "My Song",     "My Song/song.project" },
        { "a link to a folder elsewhere was removed",         "Shortcut",    "Shortcut/kept.txt" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun();
        working.deleteRecursively();
        installer().deleteFile();
        working.createDirectory();

        if (juce::String (c.entry) == "Shortcut")
            ASSERT_TRUE (elsewhere.createSymbolicLink (working.getChildFile ("Shortcut"), true));
        else
            ASSERT_TRUE (working.getChildFile (c.userFile).getParentDirectory().createDirectory()
                         && working.getChildFile (c.userFile).replaceWithText ("mine"));

        verifiedParts ({ "p0", "p1" }, contents);
        inspector->combineFiles();

        EXPECT_EQ (inspector->state(), Done);
        EXPECT_TRUE (holds (installer(), concatenation (contents)));

        juce::StringArray left;
        for (const auto& file : working.findChildFiles (juce::File::findFilesAndDirectories, false))
            left.add (file.getFileName());

        EXPECT_EQ (left, juce::StringArray (c.entry)) << "the parts and the joined file must go, and nothing else";
        EXPECT_EQ (working.getChildFile (c.userFile).loadFileAsString(),
                   juce::String (c.entry) == "Shortcut" ? "elsewhere" : "mine");

        // At the next tick the installer is opened and the program asked to quit.
        inspector->timerCallback (MainComponentInspector::uiTimerId);
        EXPECT_TRUE (pumpUntil ([this] { return ! commands.calls ("xdg-open").isEmpty(); }));
        EXPECT_EQ (commands.calls ("xdg-open"), juce::StringArray (installer().getFullPathName()));
        commands.folder.file.getChildFile ("xdg-open.calls").deleteFile();
        pumpFor (50);
        EXPECT_TRUE (visibleAlerts().isEmpty());
    }

    elsewhere.deleteRecursively();
}

// Parts to run after the download are verified like the others but are no piece of the installer.
TEST_F (Joining, RunAfterDownloadPartsAreLeftOutOfTheInstaller)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (4000, 1), makeBytes (2500, 2), makeBytes (3000, 3) };
    verifiedParts ({ "p0", "helper.run", "p2" }, contents, { false, true, false });

    inspector->combineFiles();

    EXPECT_EQ (inspector->state(), Done);
    EXPECT_TRUE (holds (installer(), concatenation ({ contents[0], contents[2] })));
    EXPECT_FALSE (working.getChildFile ("helper.run").exists());
    EXPECT_FALSE (working.exists());
}

// A manifest whose every part is to be run after the download holds no piece of an installer:
// it ends like an empty part list, in the combination error, with the verified parts kept.
TEST_F (Joining, EveryPartRunAfterDownloadGivesTheCombinationError)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (4000, 1), makeBytes (2500, 2) };
    verifiedParts ({ "setup.run", "helper.run" }, contents, { true, true });

    inspector->combineFiles();

    auto* box = waitForAlert ("File Combination Error");
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (alertMessage (*box), combinationError);
    EXPECT_EQ (inspector->state(), Combining);
    EXPECT_FALSE (installer().exists());
    EXPECT_TRUE (holds (working.getChildFile ("setup.run"), contents[0]));
    EXPECT_TRUE (holds (working.getChildFile ("helper.run"), contents[1]));
    pumpFor (50);
    EXPECT_EQ (visibleAlerts().size(), 1);
}

// A working folder on another volume than the chosen folder: the installer is copied beside
// its place and renamed, never left half-written. The working folder is a mount point here,
// so it cannot be removed; that alone must not stop the run.
TEST_F (Joining, HandOverAcrossVolumesCopiesWholeAndStillEndsDone)
{
    ScopedTmpfs mount (working, "size=8m", false);

    if (! mount.mounted)
        GTEST_SKIP() << mount.failure;

    const juce::Array<juce::MemoryBlock> contents { makeBytes (1024 * 1024, 1), makeBytes (12345, 2) };
    verifiedParts ({ "p0", "p1" }, contents);
    ASSERT_TRUE (working.getChildFile ("presets.xml").replaceWithText ("mine"));

    inspector->combineFiles();

    EXPECT_EQ (inspector->state(), Done);
    EXPECT_TRUE (holds (installer(), concatenation (contents)));
    EXPECT_FALSE (installer().getSiblingFile ("Tester.dmg.partial").exists());
    EXPECT_EQ (working.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "the parts and the joined copy must go";
    EXPECT_EQ (working.getChildFile ("presets.xml").loadFileAsString(), "mine") << "a file the run did not make was removed";
    pumpFor (50);
    EXPECT_TRUE (visibleAlerts().isEmpty());
}

// Across volumes the installer is copied to <installer>.partial beside its place, then renamed.
// What stands at that name beforehand decides: only a plain file, a copy left by a killed run,
// gives way. The copy is made new and never follows a link; a failed copy removes only itself.
TEST_F (Joining, CrossVolumeCopyNeverFollowsALinkAndCleansUpOnlyItsOwn)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (300 * 1024, 1), makeBytes (12345, 2) };
    const auto elsewhere = chosen.file.getSiblingFile (chosen.file.getFileName() + "-elsewhere");
    const auto victim = elsewhere.getChildFile ("victim.txt");
    const auto partial = installer().getSiblingFile ("Tester.dmg.partial");
    const juce::String installerError = "The installer could not be placed in your download folder. Please try again or contact " + supportSentence;

    struct Case
    {
        const char* fault;
        const char* standing;         // what is at <installer>.partial before the hand-over
        bool handedOver;
    };

    const Case cases[] = {
        { "a link to a file elsewhere received the installer's bytes",     "link",           false },
        { "a link pointing nowhere yet was followed",                       "dangling link",  false },
        { "an empty folder that the run did not make was removed",          "empty folder",   false },
        { "a copy left by a killed run was not replaced",                   "stale copy",     true  },
        { "nothing there: the plain hand-over",                             "nothing",        true  },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        startRun();
        ScopedTmpfs mount (working, "size=8m", false);

        if (! mount.mounted)
            GTEST_SKIP() << mount.failure;

        elsewhere.deleteRecursively();
        ASSERT_TRUE (elsewhere.createDirectory());
        installer().deleteFile();
        partial.deleteRecursively();
        partial.deleteFile();

        const juce::String standing (c.standing);

        if (standing == "link")
            ASSERT_TRUE (victim.replaceWithText ("mine") && victim.createSymbolicLink (partial, true));
        if (standing == "dangling link")
            ASSERT_TRUE (victim.createSymbolicLink (partial, true));
        if (standing == "empty folder")
            ASSERT_TRUE (partial.createDirectory());
        if (standing == "stale copy")
            ASSERT_TRUE (partial.replaceWithText ("half an installer from a killed run"));

        verifiedParts ({ "p0", "p1" }, contents);
        inspector->combineFiles();

        if (c.handedOver)
        {
            EXPECT_EQ (inspector->state(), Done);
            EXPECT_TRUE (holds (installer(), concatenation (contents)));
            EXPECT_FALSE (installer().isSymbolicLink());
            EXPECT_FALSE (partial.exists() || partial.isSymbolicLink());
        }
        else
        {
            auto* box = waitForAlert ("Installer Error");
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (alertMessage (*box), installerError);
            EXPECT_NE (inspector->state(), Done);
            EXPECT_FALSE (installer().exists() || installer().isSymbolicLink()) << "the installer's place was touched";
            EXPECT_EQ (filesHolding (concatenation (contents)).size(), 1) << "the joined file stays in the working folder";

            if (standing == "empty folder")
            {
                EXPECT_TRUE (partial.isDirectory());
            }
            else
            {
                EXPECT_TRUE (partial.isSymbolicLink()) << "the user's link is gone";
                EXPECT_EQ (partial.getLinkedTarget(), victim);
                EXPECT_EQ (victim.existsAsFile(), standing == "link") << "the copy went through the link";

                if (standing == "link")
                    EXPECT_EQ (victim.loadFileAsString(), "mine");
            }
        }

        endRun();
    }

    elsewhere.deleteRecursively();
}

// The chosen folder's volume has no room for the copy: the copy fails, removes itself and
// nothing else, and the run stops with the box instead of opening a truncated installer.
TEST_F (Joining, FailedCrossVolumeCopyRemovesOnlyItself)
{
    endRun();
    ScopedTmpfs small (chosen.file, "size=256k", false);

    if (! small.mounted)
        GTEST_SKIP() << small.failure;

    ASSERT_TRUE (chosen.file.getChildFile ("notes.txt").replaceWithText ("mine"));
    startRun();
    ScopedTmpfs large (working, "size=8m", false);
    ASSERT_TRUE (large.mounted) << large.failure;

    const juce::Array<juce::MemoryBlock> contents { makeBytes (1024 * 1024, 1), makeBytes (4321, 2) };
    verifiedParts ({ "p0", "p1" }, contents);
    inspector->combineFiles();

    auto* box = waitForAlert ("Installer Error");
    ASSERT_NE (box, nullptr);
    EXPECT_NE (inspector->state(), Done);

    juce::StringArray left;
    for (const auto& file : chosen.file.findChildFiles (juce::File::findFilesAndDirectories, false))
        left.add (file.getFileName());

    left.sort (false);
    EXPECT_EQ (left, juce::StringArray ({ "Tester", "notes.txt" })) << "the partial copy must go, and only it";
    EXPECT_EQ (chosen.file.getChildFile ("notes.txt").loadFileAsString(), "mine");
    EXPECT_EQ (filesHolding (concatenation (contents)).size(), 1) << "the joined file stays in the working folder";
    endRun();
}

// Where the volume folds names that differ (a FAT or exFAT stick takes "Ä.dmg" and "ä.dmg", or
// capitals, for one name), two names are one file. A hard link made once the parts are verified
// stands in for such a volume here. Two parts of one file, or a part that is the joined file, are
// never joined: the run ends in the combination error with every part as it was, and the
// installer is neither made nor opened.
TEST_F (Joining, NamesOfOneFileAreNeverJoinedAsTwo)
{
    // Of one size, so that joining one part twice would pass the size test.
    const juce::Array<juce::MemoryBlock> contents { makeBytes (4000, 1), makeBytes (4000, 2) };

    // Names in UTF-8, as a manifest gives them.
    struct Case
    {
        const char* fault;
        const char* installerName;
        const char* firstPart;
        const char* secondPart;
        const char* link;             // made a second name of the file below, as the volume would
        const char* linkedTo;
        bool handedOver;
    };

    const Case cases[] = {
        { "two parts of one file were joined: the installer repeats a part",
          "Ä.dmg",      "Ä.dmg.001",      "ä.dmg.002",         "ä.dmg.002",         "Ä.dmg.001",         false },
        { "the join appended into a part that is the joined file",
          "Ä.dmg",      "Ä.dmg.001",      "ä.dmg.joined",      "Ä.dmg.joined",      "ä.dmg.joined",      false },
        { "the joined file took the name of a part that differs only in capitals",
          "Tester.dmg", "Tester.dmg.001", "TESTER.DMG.JOINED", "Tester.dmg.joined", "TESTER.DMG.JOINED", true  },
    };

    const auto utf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        endRun();

        for (const auto& left : chosen.file.findChildFiles (juce::File::findFilesAndDirectories, false))
            left.deleteRecursively();

        startRun();
        inspector->setInstallerFileName (utf8 (c.installerName));
        const juce::StringArray names { utf8 (c.firstPart), utf8 (c.secondPart) };
        verifiedParts (names, contents);

        const auto link = working.getChildFile (utf8 (c.link));
        const auto linkedTo = working.getChildFile (utf8 (c.linkedTo));
        std::error_code error;
        link.deleteFile();
        std::filesystem::create_hard_link (linkedTo.getFullPathName().toStdString(), link.getFullPathName().toStdString(), error);
        ASSERT_FALSE (error) << error.message();

        juce::Array<juce::MemoryBlock> before;
        for (const auto& name : names)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (working.getChildFile (name).loadFileAsData (bytes));
            before.add (bytes);
        }

        const auto quitsBefore = TestApplication::get().quitRequests.load();
        inspector->combineFiles();

        if (c.handedOver)
        {
            EXPECT_EQ (inspector->state(), Done);
            EXPECT_TRUE (holds (installer(), concatenation (contents)));
            continue;
        }

        EXPECT_EQ (inspector->state(), Combining);
        drainMessageQueue();
        EXPECT_EQ (countAlerts ("File Combination Error"), 1);

        for (auto* box : visibleAlerts())
            EXPECT_EQ (alertMessage (*box), combinationError);

        EXPECT_EQ (inspector->finishedFilePath(), juce::String());
        EXPECT_EQ (chosen.file.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "an installer was made";

        for (int i = 0; i < names.size(); ++i)
            EXPECT_TRUE (holds (working.getChildFile (names[i]), before[i])) << names[i] << " was changed";

        // A tick of the UI timer that was already on its way opens nothing and does not quit.
        inspector->timerCallback (MainComponentInspector::uiTimerId);
        EXPECT_EQ (TestApplication::get().quitRequests.load(), quitsBefore);
        EXPECT_EQ (inspector->state(), Combining);
        endRun();
    }
}

// Joining never starts over a join that has begun on another thread, or over the finished run:
// parts, joined file and installer stay as that join leaves them.
TEST_F (Joining, JoiningNeverStartsOverAJoinThatHasBegunOrEnded)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (5000, 1), makeBytes (3000, 2) };

    {
        SCOPED_TRACE ("joining again over Done found the parts gone and raised the combination error over the finished run");
        verifiedParts ({ "p0", "p1" }, contents);
        inspector->combineFiles();
        ASSERT_EQ (inspector->state(), Done);
        const auto quitsBefore = TestApplication::get().quitRequests.load();

        inspector->combineFiles();

        EXPECT_EQ (inspector->state(), Done);
        EXPECT_EQ (inspector->combinedBytes(), (juce::int64) concatenation (contents).getSize());
        EXPECT_TRUE (holds (installer(), concatenation (contents)));
        drainMessageQueue();
        EXPECT_TRUE (visibleAlerts().isEmpty());

        // The next tick still opens the installer and ends the run.
        inspector->timerCallback (MainComponentInspector::uiTimerId);
        EXPECT_GT (TestApplication::get().quitRequests.load(), quitsBefore) << "the finished run was not ended";
    }

    {
        SCOPED_TRACE ("a second join ran beside the one that has begun");
        installer().deleteFile();
        startRun();
        verifiedParts ({ "p0", "p1" }, contents);
        inspector->setState (Combining);        // as the join on another thread leaves it

        inspector->combineFiles();

        EXPECT_EQ (inspector->state(), Combining);
        EXPECT_EQ (inspector->combinedBytes(), 0);
        EXPECT_EQ (inspector->finishedFilePath(), juce::String());
        EXPECT_FALSE (installer().exists());
        EXPECT_TRUE (holds (working.getChildFile ("p0"), contents[0]));
        EXPECT_TRUE (holds (working.getChildFile ("p1"), contents[1]));
        EXPECT_EQ (working.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "a joined file was begun";
        drainMessageQueue();
        EXPECT_TRUE (visibleAlerts().isEmpty());
    }
}

//==============================================================================
namespace
{
    // Holds the threads that reach it until the test opens it.
    class Gate
    {
    public:
        void waitHere()
        {
            std::unique_lock<std::mutex> lock (mutex);
            reached = true;
            changed.notify_all();
            changed.wait (lock, [this] { return isOpen; });
        }

        void open()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                isOpen = true;
            }
            changed.notify_all();
        }

        bool hasBeenReached() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return reached;
        }

    private:
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool reached = false, isOpen = false;
    };
}

//==============================================================================
// The whole road from the manifest request to the opened installer, against a real server.
class JoiningRoad : public Joining
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning());
        commands.add ("xdg-open");
    }

    juce::var entry (const juce::String& filename, const juce::MemoryBlock& bytes)
    {
        const auto body = server.getFolder().getChildFile ("body-" + filename);
        body.replaceWithData (bytes.getData(), bytes.getSize());
        routes.getDynamicObject()->setProperty ("/" + filename, makeObject ({ { "body_file", body.getFullPathName() } }));

        return makeObject ({ { "url", server.baseUrl() + "/" + filename }, { "filename", filename },
                             { "filesize", (int) bytes.getSize() }, { "checksum_sha256", sha256Of (bytes) } });
    }

    void runTheRoad (const juce::Array<juce::var>& files, const std::function<void (MainComponentInspector&)>& beforeRequest = {})
    {
        routes.getDynamicObject()->setProperty ("/manifest.json", makeObject ({ { "body", juce::JSON::toString (makeObject ({ { "files", files } })) } }));
        server.setRoutes (routes);

        component = std::make_unique<MainComponent> (makeSettings (server.baseUrl() + "/manifest.json"));
        inspector = std::make_unique<MainComponentInspector> (*component);
        inspector->setDownloadLocation (chosen.file.getFullPathName());

        if (beforeRequest != nullptr)
            beforeRequest (*inspector);

        inspector->downloadTempJsonFile();
    }

    TemporaryFolder temp;
    ScopedEnvironmentVariable tmpVariable { "TMPDIR", temp.file.getFullPathName() };
    TestServer server;
    juce::var routes { new juce::DynamicObject() };
};

TEST_F (JoiningRoad, RunAfterDownloadPartIsFetchedAndVerifiedButNotJoined)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (3000, 1), makeBytes (1500, 2), makeBytes (2000, 3) };
    auto helper = entry ("helper.run", contents[1]);
    helper.getDynamicObject()->setProperty ("run_after_download", true);
    runTheRoad ({ entry ("Tester.dmg.001", contents[0]), helper, entry ("Tester.dmg.002", contents[2]) });

    ASSERT_TRUE (pumpUntil ([this] { return inspector->state() == Done; })) << "state " << (int) inspector->state();
    EXPECT_EQ (server.paths(), juce::StringArray ({ "/manifest.json", "/Tester.dmg.001", "/helper.run", "/Tester.dmg.002" }));
    EXPECT_EQ (inspector->partsVerified(), 3);
    EXPECT_TRUE (holds (installer(), concatenation ({ contents[0], contents[2] })));
    EXPECT_FALSE (working.exists());
}

// A manifest of one part that is the whole installer: its name is the installer's name.
TEST_F (JoiningRoad, SinglePartNamedLikeTheInstaller)
{
    const auto bytes = makeBytes (50000, 4);
    runTheRoad ({ entry ("Tester.dmg", bytes) });

    ASSERT_TRUE (pumpUntil ([this] { return inspector->state() == Done || ! visibleAlerts().isEmpty(); }));
    EXPECT_TRUE (visibleAlerts().isEmpty()) << visibleAlerts().getFirst()->getName();
    EXPECT_EQ (inspector->state(), Done);
    EXPECT_TRUE (holds (installer(), bytes));
}

// The report of the part before the last is held right after that part was counted as verified.
// Meanwhile its watchdog moves on: the last part is fetched, verified and joined, and the run is
// Done. When the held report goes on it must not join a second time over the finished run.
TEST_F (JoiningRoad, JoinRunsOnceWhenTheLastPartOvertakesAHeldReport)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (3000, 1), makeBytes (2000, 2) };
    const auto quitsBefore = TestApplication::get().quitRequests.load();
    auto gate = std::make_shared<Gate>();
    const juce::ScopeGuard letGo { [gate] { gate->open(); } };

    runTheRoad ({ entry ("Tester.dmg.001", contents[0]), entry ("Tester.dmg.002", contents[1]) },
                [gate] (MainComponentInspector& probe)
                {
                    probe.pauseAfterPartCounted ([gate] (int index)
                    {
                        if (index == 0)
                            gate->waitHere();
                    });
                });

    ASSERT_TRUE (pumpUntil ([this] { return inspector->state() == Done; })) << "state " << (int) inspector->state();
    ASSERT_TRUE (gate->hasBeenReached());

    // Both reports over: each transfer is let go once its report has returned.
    gate->open();
    ASSERT_TRUE (pumpUntil ([this] { return inspector->numPartTasks() == 0; }));

    EXPECT_EQ (inspector->state(), Done);
    EXPECT_EQ (inspector->partsVerified(), 2);
    EXPECT_EQ (countAlerts ("File Combination Error"), 0);
    EXPECT_TRUE (holds (installer(), concatenation (contents)));

    ASSERT_TRUE (pumpUntil ([&] { return TestApplication::get().quitRequests.load() > quitsBefore
                                         && ! commands.calls ("xdg-open").isEmpty(); }));
    EXPECT_EQ (commands.calls ("xdg-open"), juce::StringArray ({ installer().getFullPathName() }));
    EXPECT_TRUE (visibleAlerts().isEmpty());
}

// Both reports are held right after their parts were counted: the first part's, then the last
// part's, fetched meanwhile by the watchdog. Only the report that completed the count joins: the
// first one, let go, returns without joining, and the join waits for the last one.
TEST_F (JoiningRoad, OnlyTheReportThatCompletesTheCountJoins)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (3000, 1), makeBytes (2000, 2) };
    const auto gates = std::make_shared<std::array<Gate, 2>>();
    const juce::ScopeGuard letGo { [gates] { for (auto& gate : *gates) gate.open(); } };

    runTheRoad ({ entry ("Tester.dmg.001", contents[0]), entry ("Tester.dmg.002", contents[1]) },
                [gates] (MainComponentInspector& probe)
                {
                    probe.pauseAfterPartCounted ([gates] (int index) { (*gates)[(size_t) index].waitHere(); });
                });

    ASSERT_TRUE (pumpUntil ([&] { return (*gates)[0].hasBeenReached() && (*gates)[1].hasBeenReached(); }));
    EXPECT_EQ (inspector->partsVerified(), 2);

    // The first report goes on and returns; its transfer is let go only after that.
    (*gates)[0].open();
    ASSERT_TRUE (pumpUntil ([this] { return inspector->part (0).task == nullptr; }));

    EXPECT_NE (inspector->state(), Combining) << "a report that did not complete the count joined";
    EXPECT_NE (inspector->state(), Done) << "a report that did not complete the count joined";
    EXPECT_EQ (inspector->combinedBytes(), 0);
    EXPECT_FALSE (installer().exists());

    (*gates)[1].open();
    ASSERT_TRUE (pumpUntil ([this] { return inspector->state() == Done; })) << "state " << (int) inspector->state();
    ASSERT_TRUE (pumpUntil ([this] { return inspector->numPartTasks() == 0; }));
    EXPECT_EQ (inspector->combinedBytes(), (juce::int64) concatenation (contents).getSize());
    EXPECT_TRUE (holds (installer(), concatenation (contents)));
    EXPECT_TRUE (visibleAlerts().isEmpty());
}

// Two part names that a volume folding names takes for one file: the second part's download
// overwrites the first part after it was verified. A hard link, made where the join sees it (the
// download would replace a link made before it), stands in for such a volume. The join must not
// hand over the first part twice as an installer of the right size.
TEST_F (JoiningRoad, TwoPartNamesOfOneFileEndInTheCombinationError)
{
    const juce::Array<juce::MemoryBlock> contents { makeBytes (3000, 1), makeBytes (3000, 2) };
    const auto first = working.getChildFile ("Tester.dmg.001");
    const auto second = working.getChildFile ("Tester.dmg.002");
    auto linked = std::make_shared<std::atomic<bool>> (false);

    runTheRoad ({ entry ("Tester.dmg.001", contents[0]), entry ("Tester.dmg.002", contents[1]) },
                [first, second, linked] (MainComponentInspector& probe)
                {
                    probe.pauseAfterPartCounted ([first, second, linked] (int index)
                    {
                        std::error_code error;

                        if (index == 1 && second.deleteFile())
                            std::filesystem::create_hard_link (first.getFullPathName().toStdString(),
                                                               second.getFullPathName().toStdString(), error);

                        if (index == 1 && ! error)
                            *linked = true;
                    });
                });

    ASSERT_TRUE (pumpUntil ([this] { return inspector->state() == Done || countAlerts ("File Combination Error") > 0; }));
    ASSERT_TRUE (linked->load());
    ASSERT_NE (inspector->state(), Done) << "the first part was handed over twice as the installer";
    auto* box = waitForAlert ("File Combination Error");
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (alertMessage (*box), combinationError);
    ASSERT_TRUE (pumpUntil ([this] { return inspector->numPartTasks() == 0; }));

    EXPECT_EQ (inspector->state(), Combining);
    EXPECT_EQ (inspector->partsVerified(), 2);
    EXPECT_EQ (inspector->finishedFilePath(), juce::String());
    EXPECT_FALSE (inspector->isTimerRunning (MainComponentInspector::uiTimerId)) << "a later tick could still open an installer";
    EXPECT_FALSE (installer().exists());
    EXPECT_TRUE (holds (first, contents[0])) << "the parts stay as they were for the next run";
    EXPECT_TRUE (commands.calls ("xdg-open").isEmpty());
}
