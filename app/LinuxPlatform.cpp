#include "LinuxPlatform.h"
#include "InputChecks.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace LinuxPlatform
{
    int buttonIndexFromResult (int result, int numButtons)
    {
        // JUCE's Linux alert gives the first button 1, the next ones 2, 3 ... and the last 0.
        if (numButtons <= 1)
            return 0;

        return ((result - 1) % numButtons + numButtons) % numButtons;
    }

    void showMessageBox (const juce::MessageBoxOptions& options, std::function<void (int)> onButton)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        const auto numButtons = options.getNumButtons();

        juce::NativeMessageBox::showAsync (options,
                                           juce::ModalCallbackFunction::create ([numButtons, onButton = std::move (onButton)] (int result)
                                           {
                                               if (onButton != nullptr)
                                                   onButton (buttonIndexFromResult (result, numButtons));
                                           }));
    }

    namespace
    {
        sigset_t interruptSignal()
        {
            sigset_t set;
            sigemptyset (&set);
            sigaddset (&set, SIGINT);
            return set;
        }

        // A forked child keeps its parent's signal mask through exec; the program it runs expects
        // Ctrl+C to reach it.
        void unblockInterruptInChild()
        {
            const auto set = interruptSignal();
            pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
        }

        // Starts xdg-open with one argument, in a session of its own, its output to /dev/null.
        // No shell sees the argument, so quotes, $(...) and backticks in it stay plain text.
        bool spawnOpener (const juce::String& target)
        {
            posix_spawn_file_actions_t actions;
            posix_spawnattr_t attributes;
            posix_spawn_file_actions_init (&actions);
            posix_spawnattr_init (&attributes);

            for (int fd = 0; fd <= 2; ++fd)
                posix_spawn_file_actions_addopen (&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

            // The opener, and the installer it starts, begin with no signal blocked.
            sigset_t noSignals;
            sigemptyset (&noSignals);
            posix_spawnattr_setsigmask (&attributes, &noSignals);
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

            std::string program ("xdg-open"), argument (target.toStdString());
            char* argv[] = { program.data(), argument.data(), nullptr };

            pid_t pid = 0;
            const auto error = posix_spawnp (&pid, "xdg-open", &actions, &attributes, argv, environ);

            posix_spawn_file_actions_destroy (&actions);
            posix_spawnattr_destroy (&attributes);

            if (error != 0)
                return false;

            // Reap the opener so that it leaves no zombie behind while this program runs.
            std::thread ([pid] { int status = 0; waitpid (pid, &status, 0); }).detach();
            return true;
        }
    }

    bool openWithDefaultHandler (const juce::String& absolutePath)
    {
        // An absolute path can never be taken for one of the opener's options.
        if (! juce::File::isAbsolutePath (absolutePath))
            return false;

        return spawnOpener (absolutePath);
    }

    bool isOpenableWebAddress (const juce::String& address)
    {
        return InputChecks::isWebAddress (address);
    }

    bool openWebPage (const juce::String& address)
    {
        return isOpenableWebAddress (address) && spawnOpener (address);
    }

    bool removeFolderIfEmpty (const juce::String& path)
    {
        // rmdir refuses a folder with anything in it, and a link (which JUCE's deleteFile would remove).
        return path.isNotEmpty() && rmdir (path.toRawUTF8()) == 0;
    }

    namespace
    {
        bool writeAll (int fd, const char* data, size_t size)
        {
            while (size > 0)
            {
                const auto written = write (fd, data, size);

                if (written < 0 && errno == EINTR)
                    continue;

                if (written <= 0)
                    return false;

                data += written;
                size -= (size_t) written;
            }

            return true;
        }

        bool copyContent (int from, int to, off_t expectedSize)
        {
            std::vector<char> buffer (1 << 20);
            off_t copied = 0;

            for (;;)
            {
                const auto got = read (from, buffer.data(), buffer.size());

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0)
                    return false;

                if (got == 0)
                    return copied == expectedSize;

                if (! writeAll (to, buffer.data(), (size_t) got))
                    return false;

                copied += got;
            }
        }
    }

    bool copyToNewFile (const juce::String& sourcePath, const juce::String& targetPath)
    {
        const int from = open (sourcePath.toRawUTF8(), O_RDONLY | O_CLOEXEC);

        if (from < 0)
            return false;

        struct stat info {};

        if (fstat (from, &info) != 0)
        {
            close (from);
            return false;
        }

        // O_EXCL with O_CREAT never follows a link, dangling or not, and never opens what exists.
        const int to = open (targetPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777);

        if (to < 0)
        {
            close (from);
            return false;
        }

        bool ok = copyContent (from, to, info.st_size) && fsync (to) == 0;
        ok = close (to) == 0 && ok;
        close (from);

        if (! ok)
            unlink (targetPath.toRawUTF8());

        return ok;
    }

    std::optional<FileIdentity> getFileIdentity (const juce::String& path)
    {
        struct stat info {};

        if (path.isEmpty() || stat (path.toRawUTF8(), &info) != 0)
            return std::nullopt;

        return FileIdentity { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino };
    }

    void keepTransferBuffersInHeap()
    {
        // Setting both turns off glibc's sliding thresholds. 8 MiB is far above any receive buffer;
        // freed memory goes back to the system only once a large amount of it is free.
        mallopt (M_MMAP_THRESHOLD, 8 * 1024 * 1024);
        mallopt (M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    }

    //==============================================================================
    void blockInterrupt()
    {
        const auto set = interruptSignal();
        pthread_sigmask (SIG_BLOCK, &set, nullptr);
    }

    InterruptWatcher::InterruptWatcher (std::function<void()> onInterrupt)
    {
        blockInterrupt();
        const auto set = interruptSignal();

        static std::once_flag childHandlerAdded;
        std::call_once (childHandlerAdded, [] { pthread_atfork (nullptr, nullptr, unblockInterruptInChild); });

        descriptor = signalfd (-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);

        if (descriptor < 0)
        {
            // Without a descriptor a blocked SIGINT would never end the program: leave JUCE's way.
            pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
            return;
        }

        juce::LinuxEventLoop::registerFdCallback (descriptor, [onInterrupt = std::move (onInterrupt)] (int fd)
        {
            // Every queued signal is read, so the descriptor is quiet again until the next one.
            signalfd_siginfo info {};
            bool interrupted = false;

            while (read (fd, &info, sizeof (info)) == (ssize_t) sizeof (info))
                interrupted = true;

            if (interrupted && onInterrupt != nullptr)
                onInterrupt();
        });
    }

    InterruptWatcher::~InterruptWatcher()
    {
        if (descriptor < 0)
            return;

        juce::LinuxEventLoop::unregisterFdCallback (descriptor);
        close (descriptor);
    }
}
