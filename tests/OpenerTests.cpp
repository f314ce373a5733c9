/*
 * Tests that LinuxPlatform's opening functions pass a hostile file name or web address to the
 * system opener as one unchanged argument, and refuse anything else. A RecordingOpener records
 * each argument list it receives. Any file named PWNED* in the temporary folder shows that a shell
 * ran part of a name. callsOf runs one opening, then opens a page of its own and waits until it is
 * recorded. It removes that page's entry from the record, so each case checks only its own calls.
 */
#include "LinuxPlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace
{
    class Opener : public ::testing::Test
    {
    protected:
        // Each case gets a fresh stand-in, so its record holds only that case's calls.
        juce::Array<juce::StringArray> callsOf (const std::function<bool()>& open, bool& result)
        {
            // It lives only for this call, so the record ends when callsOf returns.
            RecordingOpener opener;
            result = open();

            // A page of our own, opened last, gives the wait a call to see; once every opener started
            // has finished, an earlier opening is recorded too.
            LinuxPlatform::openWebPage ("https://sentinel.test/");
            const juce::StringArray sentinel ("https://sentinel.test/");
            EXPECT_TRUE (pumpUntil ([&] { return opener.calls().contains (sentinel) && opener.isSettled(); }));

            auto calls = opener.calls();
            // Only one entry equal to the extra page is removed, so a case that opens that same
            // address would still see its own call.
            calls.removeFirstMatchingValue (juce::StringArray ("https://sentinel.test/"));
            return calls;
        }

        juce::StringArray evidence() const
        {
            juce::StringArray found;

            // Only files directly in the folder whose names start with PWNED count. The touch
            // commands built into the hostile names create exactly such files if a shell runs
            // them.
            for (const auto& file : folder.file.findChildFiles (juce::File::findFiles, false, "PWNED*"))
                found.add (file.getFileName());

            return found;
        }

        // Gives a shell command whose target is a full path inside the temporary folder, so
        // running it from any working folder leaves a file that evidence() finds.
        juce::String touch (const char* name) const    { return "touch " + folder.file.getChildFile (name).getFullPathName(); }

        TemporaryFolder folder;
    };
}

//==============================================================================
TEST_F (Opener, HostileFileNamesReachTheOpenerAsOneUnchangedArgument)
{
    const auto dir = folder.file.getFullPathName();

    const juce::String names[] = {
        "/tmp/x/Setup$(" + touch ("PWNED1") + ").dmg",
        dir + "/Setup `" + touch ("PWNED2") + "`.dmg",
        dir + "/it's \"quoted\" 'Setup'.dmg",
        dir + "/Setup  with   blanks .dmg",
        dir + "/Setup\nsecond line.dmg",
        dir + "/Setup; " + touch ("PWNED3") + " #.dmg",
        dir + "/Setup | " + touch ("PWNED4") + " & .dmg",
        dir + "/Setup $HOME ${PATH} *.dmg",
        "/-Setup.dmg",
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        bool opened = false;
        const auto calls = callsOf ([&name] { return LinuxPlatform::openWithDefaultHandler (name); }, opened);

        EXPECT_TRUE (opened);
        // ASSERT ends the case here, so calls[0] is never read from an empty record.
        ASSERT_EQ (calls.size(), 1);
        EXPECT_EQ (calls[0], juce::StringArray (name)) << "the name was split, quoted or expanded on its way";
        EXPECT_TRUE (evidence().isEmpty()) << "a shell ran part of the name: " << evidence().joinIntoString (",");
    }
}

TEST_F (Opener, AnExecutableInstallerIsHandedOverNotRun)
{
    // JUCE's own opener runs a file with the execute bit directly.
    const auto installer = folder.file.getChildFile ("Setup.dmg");
    installer.replaceWithText ("#!/bin/sh\n" + touch ("PWNED") + "\n", false, false, "\n");
    installer.setExecutePermission (true);

    bool opened = false;
    const auto calls = callsOf ([&installer] { return LinuxPlatform::openWithDefaultHandler (installer.getFullPathName()); }, opened);

    EXPECT_TRUE (opened);
    ASSERT_EQ (calls.size(), 1);
    EXPECT_EQ (calls[0], juce::StringArray (installer.getFullPathName()));
    EXPECT_TRUE (evidence().isEmpty());

    // The installer does leave evidence when it is run, so the check above could fail.
    juce::ChildProcess run;
    ASSERT_TRUE (run.start (installer.getFullPathName()));
    ASSERT_TRUE (run.waitForProcessToFinish (deadlineMs()));
    // Exactly one file, "PWNED", proves that the script's touch command works when the file is
    // executed.
    EXPECT_EQ (evidence(), juce::StringArray ("PWNED"));
}

TEST_F (Opener, RelativePathsAreRefused)
{
    // A relative name depends on the working folder, and one starting with "-" is an option to the opener.
    for (const juce::String name : { "Setup.dmg", "--help", "-x Setup.dmg", "./Setup.dmg", "" })
    {
        SCOPED_TRACE (name);
        // It starts as true, so the check below passes only if the call really returns false.
        bool opened = true;
        const auto calls = callsOf ([&name] { return LinuxPlatform::openWithDefaultHandler (name); }, opened);

        EXPECT_FALSE (opened);
        // gtest builds the message only when the check fails, so calls[0] is read only when a call
        // was recorded.
        EXPECT_TRUE (calls.isEmpty()) << calls[0].joinIntoString (" ");
    }
}

TEST_F (Opener, OnlyWebAddressesAreOpenedAndThenUnchanged)
{
    struct Case
    {
        // It states the fault being guarded against, and SCOPED_TRACE shows it next to any
        // failure.
        const char* fault;
        juce::String address;
        bool opened;
    };

    const Case cases[] = {
        { "an https address refused",                     "https://nadrel.test/downloader?platform=linux&v=2", true },
        { "an http address refused",                      "http://127.0.0.1:8080/latest", true },
        { "the scheme compared with regard to capitals",  "HtTpS://NADREL.TEST/Latest", true },
        { "a web address passed through a shell",         "https://nadrel.test/$(" + touch ("PWNED1") + ")`" + touch ("PWNED2") + "`", true },
        { "a file address opened",                        "file:///etc/passwd", false },
        { "a script address opened",                      "javascript:alert(document.cookie)", false },
        { "a shell command opened",                       "$(" + touch ("PWNED3") + ")", false },
        { "a mail address opened",                        "mailto:help@acme.test", false },
        { "a scheme that only looks like http opened",    "http:/nadrel.test", false },
        { "an address behind a blank opened",             " https://nadrel.test/", false },
        { "an empty address opened",                      "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fault) + ": " + c.address);
        // The address rule is checked directly and again through openWebPage, so the two must
        // agree on every case.
        EXPECT_EQ (LinuxPlatform::isOpenableWebAddress (c.address), c.opened);

        // It starts as the opposite of the expected result, so the check below passes only if
        // openWebPage returned the right value.
        bool opened = ! c.opened;
        const auto calls = callsOf ([&c] { return LinuxPlatform::openWebPage (c.address); }, opened);

        EXPECT_EQ (opened, c.opened);

        if (c.opened)
        {
            ASSERT_EQ (calls.size(), 1);
            EXPECT_EQ (calls[0], juce::StringArray (c.address));
        }
        else
        {
            // A refused address must reach the opener not at all, not even altered.
            EXPECT_TRUE (calls.isEmpty());
        }

        EXPECT_TRUE (evidence().isEmpty()) << "a shell ran part of the address";
    }
}
