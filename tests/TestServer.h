#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

//==============================================================================
// The real test server (tests/server/test_server.py) on 127.0.0.1, in a folder of its own:
// started by the constructor, stopped by the destructor.
//
// Routes are what the server's scenario file holds under "routes", e.g.
//     { "/manifest.json": { "body": "{\"files\": []}" }, "/part0": { "body_file": "/tmp/p" } }
// The server reads the scenario again whenever its modification time changes.
// It is killed when the thread that started it ends, so a crashed test run leaves no server
// behind: start it on the test's own (main) thread.
class TestServer final
{
public:
    struct Request
    {
        juce::String method, path, query;
    };

    // Starts the server with these routes (an object, or JSON text) and waits until it listens.
    explicit TestServer (const juce::var& routes = juce::var (new juce::DynamicObject()));
    explicit TestServer (const juce::String& routesJson);
    explicit TestServer (const char* routesJson)    : TestServer (juce::String (routesJson)) {}
    ~TestServer();

    bool isRunning() const                      { return port > 0; }
    int getPort() const                         { return port; }

    // http://127.0.0.1:PORT, without a trailing slash.
    juce::String baseUrl() const;

    // Replaces the routes; takes effect at the server's next request. Request counts restart.
    // A value holding "routes" is taken as a whole scenario.
    void setRoutes (const juce::var& routes);
    void setRoutes (const juce::String& routesJson);
    void setRoutes (const char* routesJson)         { setRoutes (juce::String (routesJson)); }

    // Every request logged so far, in order.
    juce::Array<Request> requests() const;
    juce::StringArray paths() const;
    int countRequests (const juce::String& path) const;

    // Forgets the requests logged so far (the server appends to a new log).
    void clearRequests()                        { logFile.deleteFile(); }

    // Pumps nothing: waits (sleeping) until the log holds at least this many requests, or the
    // suite's deadline passes.
    bool waitForRequests (int atLeast) const;

    // The folder holding the scenario and the log; free for a test's own files too.
    juce::File getFolder() const                { return folder; }

private:
    void start();
    void stop();

    juce::File folder, scenarioFile, logFile, portFile;
    pid_t pid = -1;
    int port = 0;
    juce::int64 lastScenarioMtimeNs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestServer)
};
