#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

// Fails a test that leaves process-wide state changed behind it: the signal mask of the thread that
// runs the tests, what SIGINT does, the locale, the working folder and the environment. Every later
// test in the same process would run in a world the suite did not set up, and fail or pass by the
// order the tests happen to run in.
class ProcessStateGuard final : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart (const ::testing::TestInfo&) override    { before = take(); }
    void OnTestEnd (const ::testing::TestInfo&) override;

private:
    struct State
    {
        std::string signalMask, interruptAction, locale, workingFolder;
        std::vector<std::string> environment;
    };

    static State take();

    State before;
};
