#include "LinuxPlatform.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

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

            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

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
        return address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://");
    }

    bool openWebPage (const juce::String& address)
    {
        return isOpenableWebAddress (address) && spawnOpener (address);
    }

    void keepTransferBuffersInHeap()
    {
        // Setting both turns off glibc's sliding thresholds. 8 MiB is far above any receive buffer;
        // freed memory goes back to the system only once a large amount of it is free.
        mallopt (M_MMAP_THRESHOLD, 8 * 1024 * 1024);
        mallopt (M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    }
}
