#include "MainComponentInspector.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace
{
    // The real question boxes and the real chooser code, with a zenity stand-in on the PATH that
    // prints the chosen folder (or nothing, as when cancelled). The manifest says "outdated",
    // so a run that requests it stops at a notice without writing anything.
    class LocationDialogs : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (server.isRunning());
            ASSERT_TRUE (home.file.getChildFile ("Downloads").createDirectory());
            commands.add ("xdg-open");
        }

        void TearDown() override
        {
            endRun();

            // The zenity chooser moves the working directory into the folder it starts in.
            workingDirectory.setAsCurrentWorkingDirectory();
        }

        // A fresh component, server log and chooser, as at a program start.
        void startRun (int chooserExitCode, const juce::String& chooserOutput)
        {
            endRun();
            server.setRoutes (makeObject ({ { "/manifest.json", makeObject ({ { "body", "{\"code\": \"web_installer_outdated\"}" } }) } }));
            server.clearRequests();
            commands.folder.file.getChildFile ("zenity.calls").deleteFile();
            commands.add ("zenity", chooserOutput, chooserExitCode);

            component = std::make_unique<MainComponent> (makeSettings (server.baseUrl() + "/manifest.json"));
            inspector = std::make_unique<MainComponentInspector> (*component);
        }

        void endRun()
        {
            inspector.reset();
            component.reset();
            closeAllAlerts();
        }

        juce::String defaultFolder() const      { return home.file.getFullPathName() + "/Downloads"; }
        int quits() const                       { return TestApplication::get().quitRequests.load(); }

        juce::File workingDirectory { juce::File::getCurrentWorkingDirectory() };
        // JUCE's zenity chooser sets WINDOWID for the whole process, so the dialog finds its window.
        ScopedEnvironmentVariable windowId { "WINDOWID" };
        TemporaryFolder home, temp, chosenParent;
        ScopedEnvironmentVariable homeVariable { "HOME", home.file.getFullPathName() };
        ScopedEnvironmentVariable tmpVariable { "TMPDIR", temp.file.getFullPathName() };
        StandInCommands commands;
        TestServer server;
        std::unique_ptr<MainComponent> component;
        std::unique_ptr<MainComponentInspector> inspector;
    };
}

//==============================================================================
// Every way through the two questions and the chooser, pressing the real buttons.
TEST_F (LocationDialogs, EveryPathEndsInOneRequestOrInQuitting)
{
    enum class Chooser { notOpened, returnsFolder, returnsMissingFolder, cancelled };

    struct Case
    {
        const char* fault;
        const char* firstAnswer;
        Chooser chooser;
        const char* secondAnswer;     // nullptr: the second question must not appear
        bool expectRequest;
        bool expectChosenFolder;      // else the default folder
    };

    const Case cases[] = {
        { "\"Default\" must request with the default folder and make no chooser",      "Default", Chooser::notOpened,            nullptr,   true,  false },
        { "a chosen folder must be used, and the second question never asked",        "Custom",  Chooser::returnsFolder,        nullptr,   true,  true  },
        { "a cancelled chooser leads to the second question; its Default requests",   "Custom",  Chooser::cancelled,            "Default", true,  false },
        { "a cancelled chooser leads to the second question; its Quit ends the run",  "Custom",  Chooser::cancelled,            "Quit",    false, false },
        { "a chosen folder that does not exist counts as cancelled",                  "Custom",  Chooser::returnsMissingFolder, "Default", true,  false },
    };

    // Shell characters in the chosen name: it is a path, never a command.
    const auto chosen = chosenParent.file.getChildFile ("my 'folder' $(touch pwned)");
    ASSERT_TRUE (chosen.createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);

        if (c.chooser == Chooser::returnsFolder)             startRun (0, chosen.getFullPathName() + "\n");
        else if (c.chooser == Chooser::returnsMissingFolder) startRun (0, chosenParent.file.getFullPathName() + "/gone\n");
        else                                                 startRun (1, {});

        const auto quitsBefore = quits();
        component->setDownloadLocation();

        auto* first = waitForAlert ("Select download location");
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (buttonTexts (*first), juce::StringArray ({ "Default", "Custom" }));
        EXPECT_EQ (alertMessage (*first), "Would you like to download the file to the default location (" + defaultFolder()
                                              + ") or choose a custom directory?");
        pressButton (*first, c.firstAnswer);

        if (c.chooser != Chooser::notOpened)
        {
            // The chooser asks once, for one folder, with its own title.
            ASSERT_TRUE (pumpUntil ([this] { return commands.calls ("zenity").size() == 1; }));
            const auto arguments = commands.calls ("zenity")[0];
            EXPECT_TRUE (arguments.contains ("--file-selection")) << arguments;
            EXPECT_TRUE (arguments.contains ("--directory")) << arguments;
            EXPECT_TRUE (arguments.contains ("--title=Please select a custom download path")) << arguments;
        }

        if (c.secondAnswer != nullptr)
        {
            auto* second = waitForAlert ("Select Download Location");
            ASSERT_NE (second, nullptr);
            EXPECT_EQ (buttonTexts (*second), juce::StringArray ({ "Default", "Quit" }));
            EXPECT_EQ (alertMessage (*second), "Would you like to download to default location instead?");
            EXPECT_EQ (inspector->downloadLocation(), defaultFolder());
            EXPECT_TRUE (server.requests().isEmpty()) << "requested before the second answer";
            pressButton (*second, c.secondAnswer);
        }

        if (c.expectRequest)
        {
            // The request is made inside the answer's callback; the run then stops at the notice.
            ASSERT_TRUE (pumpUntil ([this] { return server.requests().size() >= 1; }));
            EXPECT_EQ (server.requests()[0].path, "/manifest.json");
            EXPECT_EQ (server.requests()[0].query, "web_installer_version=1");
            EXPECT_EQ (inspector->downloadLocation(), c.expectChosenFolder ? chosen.getFullPathName() : defaultFolder());
            EXPECT_EQ (inspector->progressValue(), -1.0);
            EXPECT_EQ (quits(), quitsBefore);

            auto* notice = waitForAlert ("Downloader Outdated");
            ASSERT_NE (notice, nullptr);

            for (auto* alert : visibleAlerts())
                EXPECT_NE (alert->getName(), "Select Download Location");

            pressButton (*notice, "OK");
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&] { return quits() == quitsBefore + 1; }));
            EXPECT_EQ (inspector->manifestFilePath(), juce::String()) << "the request was started";
            EXPECT_FALSE (inspector->isTimerRunning (MainComponentInspector::alertTimerId));
            EXPECT_EQ (inspector->progressValue(), 0.0);
        }

        if (c.chooser == Chooser::notOpened)
        {
            EXPECT_EQ (inspector->folderChooser(), nullptr);
        }
        else
        {
            EXPECT_NE (inspector->folderChooser(), nullptr) << "the chooser must be kept after it closed";
        }

        // Whatever comes later, no answer requests a second time.
        pumpFor (200);
        EXPECT_EQ (server.requests().size(), c.expectRequest ? 1 : 0);
        EXPECT_TRUE (commands.calls ("xdg-open").isEmpty());
    }
}
