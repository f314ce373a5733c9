#include "TestServer.h"
#include "TestSupport.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
    juce::int64 modificationTimeNs (const juce::File& file)
    {
        struct stat info {};

        if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return 0;

        return (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    }

    // Resolved before fork: the child may only make async-signal-safe calls.
    juce::String findOnPath (const juce::String& name)
    {
        juce::StringArray folders;
        folders.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {});

        for (const auto& folder : folders)
        {
            const auto candidate = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile (name);

            if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate.getFullPathName();
        }

        return {};
    }

    juce::var routesFromJson (const juce::String& json)
    {
        juce::var parsed;
        const auto result = juce::JSON::parse (json, parsed);
        jassert (result.wasOk());
        juce::ignoreUnused (result);
        return parsed;
    }
}

//==============================================================================
TestServer::TestServer (const juce::var& routes)
    : folder (juce::File::createTempFile ("test-server"))
{
    folder.createDirectory();
    scenarioFile = folder.getChildFile ("scenario.json");
    logFile = folder.getChildFile ("requests.log");
    portFile = folder.getChildFile ("port");
    setRoutes (routes);
    start();
}

TestServer::TestServer (const juce::String& routesJson)
    : TestServer (routesFromJson (routesJson))
{
}

TestServer::~TestServer()
{
    stop();
    folder.deleteRecursively();
}

juce::String TestServer::baseUrl() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

//==============================================================================
void TestServer::start()
{
    const juce::String script (DOWNLOADER_TEST_SERVER);
    const auto python = findOnPath ("python3");

    if (python.isEmpty())
        return;

    const juce::StringArray arguments { python, script,
                                        "--scenario", scenarioFile.getFullPathName(),
                                        "--log", logFile.getFullPathName(),
                                        "--port-file", portFile.getFullPathName() };

    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    const auto parent = getpid();
    pid = fork();

    if (pid == 0)
    {
        // Only async-signal-safe calls until exec. The server goes when the test process goes,
        // even when that one crashes, so no server outlives its test run holding its pipes.
        prctl (PR_SET_PDEATHSIG, SIGKILL);

        if (getppid() != parent)
            _exit (1);

        // The server prints its address; nobody reads it.
        const auto devNull = open ("/dev/null", O_WRONLY);

        if (devNull >= 0)
            dup2 (devNull, STDOUT_FILENO);

        execv (argv[0], argv.data());
        _exit (127);
    }

    if (pid < 0)
    {
        pid = -1;
        return;
    }

    // The server writes the port file by a rename, so a file that exists is complete.
    bool ended = false;
    TestSupport::waitUntil ([this, &ended]
    {
        int status = 0;
        ended = waitpid (pid, &status, WNOHANG) == pid;
        return ended || portFile.existsAsFile();
    });

    if (ended)
        pid = -1;
    else if (portFile.existsAsFile())
        port = portFile.loadFileAsString().trim().getIntValue();
}

void TestServer::stop()
{
    if (pid <= 0)
        return;

    // The server keeps nothing unwritten (each log line is written whole), and a polite stop
    // waits for its half-second poll: a kill is as safe and faster.
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
    pid = -1;
}

//==============================================================================
void TestServer::setRoutes (const juce::var& routes)
{
    juce::var scenario = routes;

    if (! routes.hasProperty ("routes"))
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("routes", routes.isObject() ? routes : juce::var (new juce::DynamicObject()));
        scenario = juce::var (object.release());
    }

    // Written beside and renamed over, so the server never reads half a scenario.
    const auto temporary = folder.getChildFile ("scenario.json.tmp");
    temporary.replaceWithText (juce::JSON::toString (scenario));
    temporary.moveFileTo (scenarioFile);

    // The server notices a new scenario by its modification time, whose clock is coarse:
    // two writes within one tick would look alike, so each one is given a later time.
    auto mtime = modificationTimeNs (scenarioFile);

    if (mtime <= lastScenarioMtimeNs)
    {
        mtime = lastScenarioMtimeNs + 1000000;
        const struct timespec times[2] = { { 0, UTIME_NOW },
                                           { (time_t) (mtime / 1000000000), (long) (mtime % 1000000000) } };
        utimensat (AT_FDCWD, scenarioFile.getFullPathName().toRawUTF8(), times, 0);
        mtime = modificationTimeNs (scenarioFile);
    }

    lastScenarioMtimeNs = mtime;
}

void TestServer::setRoutes (const juce::String& routesJson)
{
    setRoutes (routesFromJson (routesJson));
}

//==============================================================================
juce::Array<TestServer::Request> TestServer::requests() const
{
    juce::Array<Request> result;
    juce::StringArray lines;
    lines.addLines (logFile.loadFileAsString());

    for (const auto& line : lines)
    {
        // A line still being written has no end yet and does not parse: it is left for later.
        const auto entry = juce::JSON::parse (line);

        if (entry.isObject())
            result.add ({ entry["method"].toString(), entry["path"].toString(), entry["query"].toString() });
    }

    return result;
}

juce::StringArray TestServer::paths() const
{
    juce::StringArray result;

    for (const auto& request : requests())
        result.add (request.path);

    return result;
}

int TestServer::countRequests (const juce::String& path) const
{
    int count = 0;

    for (const auto& request : requests())
        if (request.path == path)
            ++count;

    return count;
}

bool TestServer::waitForRequests (int atLeast) const
{
    return TestSupport::waitUntil ([this, atLeast] { return requests().size() >= atLeast; });
}
