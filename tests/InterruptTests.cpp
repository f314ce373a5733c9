#include "LinuxPlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <signal.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

using namespace TestSupport;

namespace
{
    // Each case runs in a fresh copy of this test program (gtest starts it again for just that case),
    // with a watcher made before any other thread exists, as the program makes it. In a process where
    // earlier tests have left threads running, the signal would go to one of those threads, where
    // JUCE's own handler stops the message loop for every test after it.
    class Interrupt : public ::testing::Test
    {
    protected:
        Interrupt()     { GTEST_FLAG_SET (death_test_style, "threadsafe"); }

        void watch()
        {
            watcher = std::make_unique<LinuxPlatform::InterruptWatcher> ([this]
            {
                onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                ++interrupts;
            });
        }

        template <typename Case>
        static void inFreshProcess (Case&& body)
        {
            EXPECT_EXIT (runAndReportFailures (body), ::testing::ExitedWithCode (0), "");
        }

        // In the fresh process: each failure of the case goes to the error output, which gtest shows
        // in the failure of the case here, and the process ends with status 1 when there was one.
        template <typename Case>
        [[noreturn]] static void runAndReportFailures (Case& body)
        {
            ::testing::TestPartResultArray failures;

            {
                ::testing::ScopedFakeTestPartResultReporter reporter (::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
                body();
            }

            for (int i = 0; i < failures.size(); ++i)
                std::cerr << failures.GetTestPartResult (i) << std::endl;

            _exit (failures.size() == 0 ? 0 : 1);
        }

        std::unique_ptr<LinuxPlatform::InterruptWatcher> watcher;
        std::atomic<int> interrupts { 0 };
        std::atomic<bool> onMessageThread { false };
    };

    // The signal mask a process reports of itself: the SigBlk line of /proc/<pid>/status.
    bool blocksInterrupt (const juce::String& statusText)
    {
        for (const auto& line : juce::StringArray::fromLines (statusText))
            if (line.startsWith ("SigBlk:"))
                return (line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() & (1 << (SIGINT - 1))) != 0;

        ADD_FAILURE() << "no SigBlk line in " << statusText;
        return true;
    }

    // The system call a thread of this process waits in, by number, or -1 when it runs.
    long systemCallOf (pid_t thread)
    {
        const auto text = juce::File ("/proc/self/task/" + juce::String (thread) + "/syscall").loadFileAsString();
        return text.startsWith ("running") ? -1 : text.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
    }
}

//==============================================================================
TEST_F (Interrupt, SigintReachesTheCallbackOnTheMessageThread)
{
    inFreshProcess ([&]
    {
        watch();
        kill (getpid(), SIGINT);

        EXPECT_TRUE (pumpUntil ([this] { return interrupts == 1; }));
        EXPECT_TRUE (onMessageThread);
    });
}

TEST_F (Interrupt, AThreadWaitingInSelectIsNeverInterrupted)
{
    inFreshProcess ([&]
    {
        // JUCE's curl layer never recovers from an interrupted select(): the signal must not reach it.
        watch();

        int wakeUp[2];
        ASSERT_EQ (pipe (wakeUp), 0);

        std::atomic<pid_t> waiterId { 0 };
        int result = 0, error = 0;

        std::thread waiter ([&]
        {
            waiterId = (pid_t) syscall (SYS_gettid);
            fd_set readable;
            FD_ZERO (&readable);
            FD_SET (wakeUp[0], &readable);
            result = select (wakeUp[0] + 1, &readable, nullptr, nullptr, nullptr);
            error = errno;
        });

        EXPECT_TRUE (waitUntil ([&]
        {
            const auto call = waiterId != 0 ? systemCallOf (waiterId) : -1;
            return call == SYS_select || call == SYS_pselect6;
        }));

        kill (getpid(), SIGINT);
        EXPECT_TRUE (pumpUntil ([this] { return interrupts == 1; }));

        ASSERT_EQ (write (wakeUp[1], "x", 1), 1);
        waiter.join();
        close (wakeUp[0]);
        close (wakeUp[1]);

        EXPECT_EQ (result, 1) << "select ended with errno " << error;
    });
}

TEST_F (Interrupt, ProgramsStartedFromHereGetSigintBack)
{
    inFreshProcess ([&]
    {
        watch();

        {
            SCOPED_TRACE ("a program started through fork and exec (JUCE's ChildProcess: the folder chooser)");
            juce::ChildProcess child;
            ASSERT_TRUE (child.start (juce::StringArray { "cat", "/proc/self/status" }));
            EXPECT_FALSE (blocksInterrupt (child.readAllProcessOutput()));
        }

        {
            SCOPED_TRACE ("the opener, and the installer it starts");
            TemporaryFolder folder;
            ScopedEnvironmentVariable path ("PATH", folder.file.getFullPathName() + ":/usr/bin:/bin");
            const auto status = folder.file.getChildFile ("status");
            const auto opener = folder.file.getChildFile ("xdg-open");
            // Not a shell script: a shell clears its signal mask when it starts, which would hide the fault.
            opener.replaceWithText ("#!/usr/bin/python3\n"
                                    "import os\n"
                                    "with open('" + status.getFullPathName() + ".part', 'w') as f:\n"
                                    "    f.write(open('/proc/self/status').read())\n"
                                    "os.rename('" + status.getFullPathName() + ".part', '" + status.getFullPathName() + "')\n",
                                    false, false, "\n");
            opener.setExecutePermission (true);

            ASSERT_TRUE (LinuxPlatform::openWithDefaultHandler ("/tmp/Setup.dmg"));
            ASSERT_TRUE (waitUntil ([&] { return status.existsAsFile(); }));
            EXPECT_FALSE (blocksInterrupt (status.loadFileAsString()));
        }
    });
}
