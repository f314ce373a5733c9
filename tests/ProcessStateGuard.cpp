/*
 * Records process-wide state as plain strings when each test starts, and compares a fresh record
 * against it when the test ends. Each part that differs becomes its own test failure. take()
 * builds each record. OnTestEnd compares against the record OnTestStart left in before, so the two
 * must run as a pair for the same test.
 */
#include "ProcessStateGuard.h"

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <climits>
#include <iterator>

extern char** environ;

ProcessStateGuard::State ProcessStateGuard::take()
{
    State state;

    sigset_t mask;
    // Passing a null new set makes this a pure query of the calling thread's mask.
    pthread_sigmask (SIG_SETMASK, nullptr, &mask);

    // Writes one '0' or '1' per signal from 1 to NSIG - 1, so equal strings mean equal masks.
    for (int signal = 1; signal < NSIG; ++signal)
        state.signalMask += sigismember (&mask, signal) == 1 ? '1' : '0';

    struct sigaction action {};
    sigaction (SIGINT, nullptr, &action);
    // A handler's address is kept as a number, so replacing one handler with another also counts
    // as a change.
    state.interruptAction = action.sa_handler == SIG_DFL ? "default"
                          : action.sa_handler == SIG_IGN ? "ignored"
                                                         : "handler " + std::to_string ((unsigned long) action.sa_handler);

    state.locale = std::setlocale (LC_ALL, nullptr);

    char folder[PATH_MAX] = {};
    // If getcwd fails at both ends, both records read "(unknown)" and still compare equal.
    state.workingFolder = getcwd (folder, sizeof (folder)) != nullptr ? folder : "(unknown)";

    for (auto** variable = environ; *variable != nullptr; ++variable)
        state.environment.emplace_back (*variable);

    // set_difference below needs sorted ranges; sorting also means a mere reordering of environ is
    // not reported.
    std::sort (state.environment.begin(), state.environment.end());
    return state;
}

void ProcessStateGuard::OnTestEnd (const ::testing::TestInfo&)
{
    const auto after = take();

    EXPECT_EQ (after.signalMask, before.signalMask) << "the test left the signal mask changed";
    EXPECT_EQ (after.interruptAction, before.interruptAction) << "the test left what SIGINT does changed";
    EXPECT_EQ (after.locale, before.locale) << "the test left the locale changed";
    EXPECT_EQ (after.workingFolder, before.workingFolder) << "the test left the working folder changed";

    std::vector<std::string> gone, added;
    // Whole "NAME=value" strings are compared, so a changed value shows up as one gone entry and
    // one added entry.
    std::set_difference (before.environment.begin(), before.environment.end(), after.environment.begin(), after.environment.end(), std::back_inserter (gone));
    std::set_difference (after.environment.begin(), after.environment.end(), before.environment.begin(), before.environment.end(), std::back_inserter (added));
    EXPECT_TRUE (gone.empty() && added.empty()) << "the test left the environment changed: " << ::testing::PrintToString (gone)
                                                << " gone, " << ::testing::PrintToString (added) << " added";
}
