#include "LinuxPlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace TestSupport;

namespace
{
    // Each case runs with a watcher, as the program does from its start, and leaves the mask it found.
    class Interrupt : public ::testing::Test
    {
    protected:
        Interrupt()     { pthread_sigmask (SIG_SETMASK, nullptr, &savedMask); }
        ~Interrupt() override
        {
            watcher = nullptr;
            pthread_sigmask (SIG_SETMASK, &savedMask, nullptr);
        }

        void watch()
        {
            watcher = std::make_unique<LinuxPlatform::InterruptWatcher> ([this]
            {
                onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                ++interrupts;
            });
        }

        sigset_t savedMask;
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
    watch();
    kill (getpid(), SIGINT);

    EXPECT_TRUE (pumpUntil ([this] { return interrupts == 1; }));
    EXPECT_TRUE (onMessageThread);
}

TEST_F (Interrupt, AThreadWaitingInSelectIsNeverInterrupted)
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
}

TEST_F (Interrupt, ProgramsStartedFromHereGetSigintBack)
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
}
