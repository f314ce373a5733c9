#include "MainComponentInspector.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TestSupport;

namespace
{
    const juce::String emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

    // One part record at a time, its file in a real folder; the overall state starts as
    // Downloading so that a check that does (or does not) touch it shows.
    class Verification : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            component = std::make_unique<MainComponent> (makeSettings());
            inspector = std::make_unique<MainComponentInspector> (*component);
        }

        void TearDown() override
        {
            inspector.reset();
            component.reset();
        }

        // A fresh list with this part at position 0 and a second one after it.
        void setPart (const juce::String& path, double filesize, const juce::String& checksum)
        {
            MainComponent::DownloadPart part, other;
            part.path = path;
            part.filename = juce::File (path).getFileName();
            part.filesize = filesize;
            part.checksum = checksum;
            part.state = Downloaded;
            other.path = folder.file.getChildFile ("other").getFullPathName();
            inspector->setParts ({ part, other });
            inspector->setPartsVerified (0);
            inspector->setState (Downloading);
        }

        juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
        {
            const auto file = folder.file.getChildFile (name);
            file.replaceWithData (bytes.getData(), bytes.getSize());
            file.create();
            return file;
        }

        TemporaryFolder folder;
        std::unique_ptr<MainComponent> component;
        std::unique_ptr<MainComponentInspector> inspector;
    };
}

//==============================================================================
// A file on disk against its record: only the exact size and the exact lower-case digest pass.
TEST_F (Verification, OnlyTheExactSizeAndTheExactDigestPass)
{
    using Checksum = std::function<juce::String (const juce::String& right)>;
    const Checksum same = [] (const juce::String& right) { return right; };

    struct Case
    {
        const char* fault;
        int fileSize;
        double filesize;              // NAN: the file's own size
        Checksum checksum;
        bool expected;
    };

    const Case cases[] = {
        { "the right file must pass",                            1000, NAN,    same,                                                          true  },
        { "a 0-byte part with the digest of nothing must pass",  0,    NAN,    [] (const juce::String&) { return emptyDigest; },              true  },
        { "upper-case digits are not the digest",                1000, NAN,    [] (const juce::String& r) { return r.toUpperCase(); },         false },
        { "a blank before the digest",                           1000, NAN,    [] (const juce::String& r) { return " " + r; },                 false },
        { "a blank after the digest",                            1000, NAN,    [] (const juce::String& r) { return r + " "; },                 false },
        { "a prefix before the digest",                          1000, NAN,    [] (const juce::String& r) { return "sha256:" + r; },           false },
        { "63 digits",                                           1000, NAN,    [] (const juce::String& r) { return r.dropLastCharacters (1); }, false },
        { "65 digits",                                           1000, NAN,    [] (const juce::String& r) { return r + "0"; },                 false },
        { "an empty checksum",                                   1000, NAN,    [] (const juce::String&) { return juce::String(); },           false },
        { "an empty checksum for a 0-byte part",                 0,    NAN,    [] (const juce::String&) { return juce::String(); },           false },
        { "the digest of another file",                          1000, NAN,    [] (const juce::String&) { return sha256Of (makeBytes (1000, 2)); }, false },
        { "one byte longer than filesize, digest of the file",   1001, 1000.0, same,                                                          false },
        { "one byte shorter than filesize, digest of the file",  999,  1000.0, same,                                                          false },
        { "a fractional filesize above the size",                1000, 1000.5, same,                                                          false },
        { "a fractional filesize below the size",                1000, 999.5,  same,                                                          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        const auto bytes = makeBytes ((size_t) c.fileSize, 1);
        const auto file = write ("part", bytes);
        setPart (file.getFullPathName(), std::isnan (c.filesize) ? (double) c.fileSize : c.filesize, c.checksum (sha256Of (bytes)));

        EXPECT_EQ (inspector->checkIfDownloadePartSane (0), c.expected);
        EXPECT_EQ (inspector->part (0).state, c.expected ? Completed : Unverified);
        EXPECT_EQ (inspector->partsVerified(), c.expected ? 1 : 0);
        EXPECT_EQ (inspector->state(), CheckingFiles) << "an existing file puts the run into CheckingFiles";
        EXPECT_EQ (inspector->part (1).state, Idle) << "the other part must not be touched";
        EXPECT_TRUE (file.existsAsFile()) << "a checked file is never deleted";
    }
}

// Nothing at the path that is a file: the check fails without touching the overall state.
TEST_F (Verification, NoFileFailsAndLeavesTheRunAlone)
{
    const auto folderInItsPlace = folder.file.getChildFile ("a folder");
    ASSERT_TRUE (folderInItsPlace.createDirectory());

    for (const auto& path : { folder.file.getChildFile ("missing").getFullPathName(), folderInItsPlace.getFullPathName(), juce::String() })
    {
        SCOPED_TRACE (path);
        setPart (path, 0.0, emptyDigest);

        EXPECT_FALSE (inspector->checkIfDownloadePartSane (0));
        EXPECT_EQ (inspector->part (0).state, Unverified);
        EXPECT_EQ (inspector->state(), Downloading);
        EXPECT_EQ (inspector->partsVerified(), 0);
    }

    EXPECT_TRUE (folderInItsPlace.isDirectory());
}

// A file of the wrong size is never read. A FIFO has size 0 and blocks whoever opens it for
// reading, so a check that read it would hang here: it runs on its own thread, and a writer
// releases it if it does.
TEST_F (Verification, WrongSizeIsDecidedWithoutReading)
{
    const auto fifo = folder.file.getChildFile ("fifo-part");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    setPart (fifo.getFullPathName(), 1.0, sha256Of (makeBytes (1, 1)));

    auto check = std::async (std::launch::async, [this] { return inspector->checkIfDownloadePartSane (0); });

    if (check.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
    {
        const auto writer = open (fifo.getFullPathName().toRawUTF8(), O_WRONLY);
        close (writer);
        check.wait();
        FAIL() << "the check opened a file whose size already failed";
    }

    EXPECT_FALSE (check.get());
    EXPECT_EQ (inspector->state(), CheckingFiles);
    EXPECT_EQ (inspector->part (0).state, Unverified);
}

// A file that exists but cannot be opened must not pass as empty. Root reads through any mode
// bits, so the file is a UNIX socket: stat gives a size of 0, open fails.
TEST_F (Verification, UnreadableFileDoesNotPassAsEmpty)
{
    const auto socketFile = folder.file.getChildFile ("socket-part");
    const auto descriptor = socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (descriptor, 0);

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strncpy (address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
    ASSERT_EQ (bind (descriptor, (sockaddr*) &address, sizeof (address)), 0);

    setPart (socketFile.getFullPathName(), 0.0, emptyDigest);
    EXPECT_FALSE (inspector->checkIfDownloadePartSane (0));
    EXPECT_EQ (inspector->part (0).state, Unverified);
    EXPECT_EQ (inspector->partsVerified(), 0);
    close (descriptor);
}

// Every call reads the file again: a part fetched anew after a failed check can pass.
TEST_F (Verification, EachCheckReadsTheFileAgain)
{
    const auto right = makeBytes (4096, 1);
    const auto file = write ("part", makeBytes (4096, 2));
    setPart (file.getFullPathName(), 4096.0, sha256Of (right));

    EXPECT_FALSE (inspector->checkIfDownloadePartSane (0));
    write ("part", right);
    EXPECT_TRUE (inspector->checkIfDownloadePartSane (0));
    EXPECT_EQ (inspector->partsVerified(), 1);
}

TEST_F (Verification, IndexOutsideTheListChangesNothing)
{
    const auto bytes = makeBytes (10, 1);
    setPart (write ("part", bytes).getFullPathName(), 10.0, sha256Of (bytes));

    for (const int index : { -1, 2, 3, INT_MAX, INT_MIN })
    {
        SCOPED_TRACE (index);
        EXPECT_FALSE (inspector->checkIfDownloadePartSane (index));
        EXPECT_EQ (inspector->state(), Downloading);
        EXPECT_EQ (inspector->partsVerified(), 0);
        EXPECT_EQ (inspector->part (0).state, Downloaded);
        EXPECT_EQ (inspector->part (1).state, Idle);
    }
}
