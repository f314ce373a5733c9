#include "MainComponentInspector.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace TestSupport;

namespace
{
    // The test server with a limit on body bytes per second, so a transfer stays under way
    // while the test acts. (TestServer runs it at full speed.)
    class ThrottledServer
    {
    public:
        ThrottledServer (const juce::var& routes, int bytesPerSecond)
        {
            const auto scenario = folder.file.getChildFile ("scenario.json");
            const auto portFile = folder.file.getChildFile ("port");
            scenario.replaceWithText (juce::JSON::toString (makeObject ({ { "routes", routes } })));

            process.start (juce::StringArray { "python3", DOWNLOADER_TEST_SERVER,
                                               "--scenario", scenario.getFullPathName(),
                                               "--log", folder.file.getChildFile ("requests.log").getFullPathName(),
                                               "--port-file", portFile.getFullPathName(),
                                               "--rate", juce::String (bytesPerSecond) },
                           0);

            // The server writes its port file by a rename, so a file that exists is complete.
            waitUntil ([&] { return portFile.existsAsFile() || ! process.isRunning(); });
            port = portFile.loadFileAsString().trim().getIntValue();
        }

        ~ThrottledServer()
        {
            process.kill();
            process.waitForProcessToFinish (deadlineMs());
        }

        juce::String baseUrl() const        { return "http://127.0.0.1:" + juce::String (port); }

        TemporaryFolder folder;
        juce::ChildProcess process;
        int port = 0;
    };
}

//==============================================================================
TEST (Teardown, ComponentWithNothingStartedGoesQuietly)
{
    // A product name of its own, so anything the component wrote would be found by that name.
    const auto productName = "Teardown" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    const auto manifestFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (productName + "Downloader.json");
    const auto workingFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads").getChildFile (productName);
    const auto quitsBefore = TestApplication::get().quitRequests.load();

    {
        MainComponent component (makeSettings ("http://127.0.0.1:1/manifest.json", productName));
        MainComponentInspector inspector (component);

        EXPECT_EQ (inspector.state(), Idle);
        EXPECT_EQ (inspector.partCount(), 0);
        EXPECT_FALSE (inspector.hasManifestTask());
        EXPECT_FALSE (inspector.isTimerRunning (MainComponentInspector::uiTimerId));
        EXPECT_FALSE (inspector.isTimerRunning (MainComponentInspector::alertTimerId));
        EXPECT_FALSE (inspector.isTimerRunning (0));
    }

    pumpFor (50);
    EXPECT_TRUE (visibleAlerts().isEmpty());
    EXPECT_EQ (TestApplication::get().quitRequests.load(), quitsBefore);
    EXPECT_FALSE (manifestFile.exists());
    EXPECT_FALSE (workingFolder.exists());
}

TEST (Teardown, RunningPartTransferIsStoppedAndItsPartialFileKept)
{
    TemporaryFolder folder;
    const auto body = makeBytes (4 * 1024 * 1024, 7);
    const auto source = folder.file.getChildFile ("source.bin");
    source.replaceWithData (body.getData(), body.getSize());

    // 64 KB a second: the whole part would take about a minute.
    ThrottledServer server (makeObject ({ { "/part0", makeObject ({ { "body_file", source.getFullPathName() } }) } }), 64 * 1024);
    ASSERT_GT (server.port, 0) << "the test server did not start";

    auto component = std::make_unique<MainComponent> (makeSettings());
    MainComponentInspector inspector (*component);

    MainComponent::DownloadPart part;
    part.url = server.baseUrl() + "/part0";
    part.filename = "part0.bin";
    part.filesize = (double) body.getSize();
    part.checksum = sha256Of (body);
    part.path = folder.file.getChildFile (part.filename).getFullPathName();
    inspector.setParts ({ part });
    inspector.startTimer (MainComponentInspector::uiTimerId, 24 * 3600 * 1000);

    inspector.downloadPart (0);
    inspector.startTimer (0, 1000);
    ASSERT_EQ (inspector.numPartTasks(), 1) << "the transfer was not accepted";

    // Well under way: more than one buffer received, so some of it is in the file.
    ASSERT_TRUE (pumpUntil ([&] { return inspector.part (0).downloadedBytes > 64 * 1024; }));

    const auto quitsBefore = TestApplication::get().quitRequests.load();
    component.reset();

    // The transfer's thread has ended with the component: the file no longer grows.
    const juce::File partial (part.path);
    ASSERT_TRUE (partial.existsAsFile()) << "the partly written part was deleted";
    const auto sizeAtTeardown = partial.getSize();
    EXPECT_GT (sizeAtTeardown, 0);
    EXPECT_LT (sizeAtTeardown, (juce::int64) body.getSize());

    pumpFor (500);
    EXPECT_EQ (partial.getSize(), sizeAtTeardown) << "the transfer went on after the component was gone";
    EXPECT_TRUE (visibleAlerts().isEmpty()) << "a stopped transfer was reported";
    EXPECT_EQ (TestApplication::get().quitRequests.load(), quitsBefore);
}
