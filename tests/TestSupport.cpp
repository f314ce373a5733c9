#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <thread>

namespace TestSupport
{
    int deadlineMs()
    {
        // A function-local static, so the environment is read only on the first call, even when
        // several threads call at once.
        static const int deadline = []
        {
            const auto seconds = juce::SystemStats::getEnvironmentVariable ("DOWNLOADER_TEST_DEADLINE", {}).trim();

            // Only a positive whole number of seconds is accepted, capped at one day: "90" gives
            // 90000, "100000" gives 86400000, and "", "1.5" or "-3" give the default.
            if (seconds.containsOnly ("0123456789") && seconds.getIntValue() > 0)
                return juce::jmin (seconds.getIntValue(), 24 * 3600) * 1000;

            return 300 * 1000;
        }();

        return deadline;
    }

    namespace
    {
        // Checks the condition before the first step, so a condition that already holds returns
        // true at once. After the deadline it checks once more, so a condition made true by the
        // last step still counts.
        template <typename Step>
        bool waitFor (const std::function<bool()>& condition, int milliseconds, Step&& step)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

            while (! condition())
            {
                if (juce::Time::getMillisecondCounter() > end)
                    return condition();

                step();
            }

            return true;
        }
    }

    bool pumpUntil (const std::function<bool()>& condition)
    {
        // Runs queued messages in 5 ms slices on the calling thread, so the condition is checked
        // again at least that often.
        return waitFor (condition, deadlineMs(), [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });
    }

    bool waitUntil (const std::function<bool()>& condition)
    {
        return waitFor (condition, deadlineMs(), [] { juce::Thread::sleep (2); });
    }

    void pumpFor (int milliseconds)
    {
        // The condition never holds, so this always runs for the full time; the false result is
        // dropped.
        waitFor ([] { return false; }, milliseconds, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });
    }

    juce::Array<juce::AlertWindow*> visibleAlerts()
    {
        juce::Array<juce::AlertWindow*> alerts;
        auto& desktop = juce::Desktop::getInstance();

        // Only top-level desktop windows are scanned, so a box added as a child of another
        // component is not found.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                alerts.add (alert);

        return alerts;
    }

    int countAlerts (const juce::String& title)
    {
        int count = 0;

        for (auto* alert : visibleAlerts())
            if (alert->getName() == title)
                ++count;

        return count;
    }

    void drainMessageQueue()
    {
        auto reached = std::make_shared<std::atomic<bool>> (false);
        // The flag is shared, so it outlives this function when the deadline passes first and the
        // posted message runs later.
        juce::MessageManager::callAsync ([reached] { *reached = true; });

        if (! pumpUntil ([reached] { return reached->load(); }))
            ADD_FAILURE() << "the message queue did not drain within the deadline";
    }

    juce::AlertWindow* waitForAlert (const juce::String& title)
    {
        juce::AlertWindow* found = nullptr;

        // When several boxes share the title, the last one in desktop order is returned.
        pumpUntil ([&]
        {
            for (auto* alert : visibleAlerts())
                if (alert->getName() == title)
                    found = alert;

            return found != nullptr;
        });

        return found;
    }

    juce::StringArray buttonTexts (juce::AlertWindow& alert)
    {
        juce::StringArray texts;

        // Only direct TextButton children are read, in child order.
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                texts.add (button->getButtonText());

        return texts;
    }

    // A dismissed box is deleted right after its callback has run (JUCE's modal manager does both
    // in one step), so a box that is gone has had its answer handled.
    void pressButton (juce::AlertWindow& alert, const juce::String& buttonText)
    {
        // A SafePointer turns null when the box is deleted, so the wait below sees the dismissal
        // without touching freed memory.
        juce::Component::SafePointer<juce::AlertWindow> box (&alert);
        alert.triggerButtonClick (buttonText);

        if (! pumpUntil ([&box] { return box == nullptr; }))
            ADD_FAILURE() << "the box stayed after its button \"" << buttonText << "\" was pressed";
    }

    void closeAllAlerts()
    {
        // Answering one box may open the next: a few rounds.
        for (int round = 0; round < 10 && ! visibleAlerts().isEmpty(); ++round)
        {
            // Safe pointers, because pressing a button deletes its box during the wait.
            juce::Array<juce::Component::SafePointer<juce::AlertWindow>> pressed;

            for (auto* alert : visibleAlerts())
            {
                const auto texts = buttonTexts (*alert);

                if (! texts.isEmpty())
                {
                    pressed.add (alert);
                    // Presses each box's last button. A box with no text buttons is left alone and
                    // stays visible, so in that case the loop ends only after ten rounds.
                    alert->triggerButtonClick (texts[texts.size() - 1]);
                }
            }

            // Waits only for the boxes pressed in this round; boxes that open meanwhile are
            // handled in the next round.
            pumpUntil ([&pressed]
            {
                for (const auto& box : pressed)
                    if (box != nullptr)
                        return false;

                return true;
            });
        }

        // What the answers posted (a quit request, a next step) is handled before the next test.
        drainMessageQueue();
    }

    TemporaryFolder::TemporaryFolder()
        : file (juce::File::createTempFile ("downloader-test"))
    {
        // createTempFile only picks an unused name; the directory is made here.
        file.createDirectory();
    }

    TemporaryFolder::~TemporaryFolder()
    {
        // Clears read-only flags first, because tests may make the contents read-only, which would
        // block removing them.
        file.setReadOnly (false, true);

        // JUCE's own recursive delete passes over sockets and other special files, leaving the folder.
        std::error_code ignored;
        // Errors are ignored, so a folder that cannot be removed is left behind and the destructor
        // still ends normally.
        std::filesystem::remove_all (file.getFullPathName().toStdString(), ignored);
    }

    bool makeFifo (const juce::File& path)
    {
        // Removes any file or FIFO already at the path, because mkfifo fails on an existing path.
        unlink (path.getFullPathName().toRawUTF8());
        return mkfifo (path.getFullPathName().toRawUTF8(), 0600) == 0;
    }

    bool endsWithoutWaitingForAWriter (const std::function<void()>& read, const juce::File& fifoPath)
    {
        std::atomic<bool> ended { false };
        // Captures by reference; the join below keeps ended and read alive for the thread's whole
        // life.
        std::thread reader ([&] { read(); ended = true; });

        const auto endedInTime = waitUntil ([&] { return ended.load(); });
        struct stat info {};

        // A reader waiting in open() for a writer goes on once one opens, and then finds the FIFO empty.
        if (! endedInTime && stat (fifoPath.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode))
        {
            // O_NONBLOCK opens at once when a reader is waiting and fails when none is, so this
            // step never blocks. Closing the writer gives the waiting reader end of file.
            const auto writer = open (fifoPath.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

            if (writer >= 0)
                close (writer);
        }

        reader.join();
        // Reports whether the read ended within the deadline, not whether it ended after the
        // writer was opened.
        return endedInTime;
    }

    juce::var makeSettings (const juce::String& manifestUrl, const juce::String& productName, const juce::String& extension)
    {
        // Held by unique_ptr until a var takes it over, so nothing leaks if a step throws.
        auto download = std::make_unique<juce::DynamicObject>();
        download->setProperty ("url", manifestUrl);
        download->setProperty ("macInstallerExtension", extension);

        auto settings = std::make_unique<juce::DynamicObject>();
        settings->setProperty ("companyName", "Acme");
        settings->setProperty ("productName", productName);
        settings->setProperty ("supportEmail", "help@acme.test");
        settings->setProperty ("download", juce::var (download.release()));
        return juce::var (settings.release());
    }

    juce::String sha256Of (const juce::MemoryBlock& data)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest (data.getData(), data.getSize(), digest, &length, EVP_sha256(), nullptr);
        // A group size of 0 gives unbroken lower-case hex: 32 digest bytes become 64 characters.
        return juce::String::toHexString (digest, (int) length, 0);
    }
}

//==============================================================================
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace TestSupport
{
    juce::String alertMessage (juce::AlertWindow& alert)
    {
        // The description reads "Title. message". When that prefix is missing,
        // fromFirstOccurrenceOf returns an empty string.
        return alert.getDescription().fromFirstOccurrenceOf (alert.getName() + ". ", false, false);
    }

    juce::MemoryBlock makeBytes (size_t size, int seed)
    {
        juce::MemoryBlock block (size);
        // A seeded juce::Random repeats its sequence, so the same size and seed always give the
        // same bytes; nextInt (256) gives 0 to 255.
        juce::Random random (seed);

        for (size_t i = 0; i < size; ++i)
            static_cast<char*> (block.getData())[i] = (char) random.nextInt (256);

        return block;
    }

    juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto object = std::make_unique<juce::DynamicObject>();

        for (const auto& property : properties)
            object->setProperty (property.first, property.second);

        return juce::var (object.release());
    }

    ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
        : ScopedEnvironmentVariable (variableName)
    {
        setenv (variableName, value.toRawUTF8(), 1);
    }

    ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName)
        : name (variableName)
    {
        // getenv returns null only for an unset variable, so a variable set to an empty string is
        // restored as empty, not removed.
        if (const auto* old = getenv (variableName))
        {
            hadValue = true;
            oldValue = old;
        }
    }

    ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
    {
        if (hadValue)
            setenv (name.c_str(), oldValue.c_str(), 1);
        else
            unsetenv (name.c_str());
    }

    ScopedTmpfs::ScopedTmpfs (const juce::File& folderToMountOn, const juce::String& options, bool readOnly)
        : folder (folderToMountOn)
    {
        folder.createDirectory();

        // The options go to mount as its data string. When mounting fails, failure keeps the errno
        // text for the skip message.
        if (mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs",
                   readOnly ? MS_RDONLY : 0, options.toRawUTF8()) == 0)
            mounted = true;
        else
            failure = "cannot mount a tmpfs here (" + juce::String (strerror (errno)) + "); this case needs root and mount rights";
    }

    ScopedTmpfs::~ScopedTmpfs()
    {
        if (mounted)
            umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    StandInCommands::StandInCommands()
        : path ("PATH", folder.file.getFullPathName() + ":" + juce::String (getenv ("PATH") != nullptr ? getenv ("PATH") : "/usr/bin:/bin"))
    {
    }

    void StandInCommands::add (const juce::String& name, const juce::String& output, int exitCode)
    {
        // Wraps the text in single quotes and turns each ' into '\'', e.g. it's becomes 'it'\''s',
        // so the shell takes the text literally.
        const auto quote = [] (const juce::String& text) { return "'" + text.replace ("'", "'\\''") + "'"; };
        const auto script = folder.file.getChildFile (name);

        // "$*" joins the arguments with blanks into one line per call, so "a b" and the two
        // arguments a and b record the same line. The output is printed with no newline added.
        script.replaceWithText ("#!/bin/sh\n"
                                "printf '%s\\n' \"$*\" >> " + quote (script.getFullPathName() + ".calls") + "\n"
                                "printf '%s' " + quote (output) + "\n"
                                "exit " + juce::String (exitCode) + "\n",
                                false, false, "\n");
        script.setExecutePermission (true);
    }

    juce::StringArray StandInCommands::calls (const juce::String& name) const
    {
        juce::StringArray lines;
        lines.addLines (folder.file.getChildFile (name + ".calls").loadFileAsString());
        // Drops the empty line that follows the last newline, and with it any call made with no
        // arguments.
        lines.removeEmptyStrings();
        return lines;
    }
}

//==============================================================================
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace TestSupport
{
    RecordingOpener::RecordingOpener()
        : path ("PATH", folder.file.getFullPathName() + ":" + juce::String (getenv ("PATH") != nullptr ? getenv ("PATH") : "/usr/bin:/bin"))
    {
        const auto calls = folder.file.getChildFile ("calls");
        calls.createDirectory();

        // A call counts once its done.<pid> marker exists, made after the call's file is closed,
        // so a reader never sees half a call. Only shell built-ins: the stand-in starts no process
        // of its own, which on a busy machine can wait a long time for a CPU (the first process of
        // a new session, which the opener is started in, has been seen to wait over a minute).
        const auto script = folder.file.getChildFile ("xdg-open");
        // $$ is the shell's own process id, so every call writes its own call.<pid> and
        // done.<pid>, and parallel calls never share a file.
        script.replaceWithText ("#!/bin/sh\n"
                                "printf '%s\\0' \"$@\" > '" + calls.getFullPathName() + "/call.'$$\n"
                                ": > '" + calls.getFullPathName() + "/done.'$$\n",
                                false, false, "\n");   // JUCE writes \r\n by default: no shell would start
        script.setExecutePermission (true);
    }

    juce::Array<juce::StringArray> RecordingOpener::calls() const
    {
        juce::Array<juce::StringArray> result;

        for (const auto& done : folder.file.getChildFile ("calls").findChildFiles (juce::File::findFiles, false, "done.*"))
        {
            juce::MemoryBlock bytes;
            // getFileExtension gives ".4242" for done.4242; dropping the dot leads to call.4242.
            done.getSiblingFile ("call." + done.getFileExtension().substring (1)).loadFileAsData (bytes);

            juce::StringArray arguments;
            const auto* data = static_cast<const char*> (bytes.getData());
            size_t start = 0;

            // Every argument ends with a NUL, so each NUL closes one argument and no bytes are
            // left after the last one; a call with no arguments gives an empty list.
            for (size_t i = 0; i < bytes.getSize(); ++i)
            {
                if (data[i] == 0)
                {
                    arguments.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
                    start = i + 1;
                }
            }

            result.add (arguments);
        }

        return result;
    }

    namespace
    {
        // The text of a file under /proc, whose size reads as 0; NULs between arguments become blanks.
        juce::String readProcFile (const juce::File& file)
        {
            juce::MemoryBlock bytes;
            // Reads the stream to its end instead of trusting the reported size, which is 0 for
            // these files.
            juce::FileInputStream in (file);

            if (in.openedOk())
                in.readIntoMemoryBlock (bytes);

            for (size_t i = 0; i < bytes.getSize(); ++i)
                if (bytes[i] == 0)
                    bytes[i] = ' ';

            return bytes.toString();
        }

        // True while a child of this process may still be running the script: one whose command
        // line names it, or one between its start and its exec, whose command line is still empty.
        // A finished child (a zombie) has written all it will.
        bool childRunning (const juce::String& script)
        {
            const auto self = (int) getpid();

            for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
            {
                // Only the numeric entries under /proc are processes.
                if (! entry.getFileName().containsOnly ("0123456789"))
                    continue;

                // "pid (name) state parent ...": the name may hold blanks, the rest is split on them.
                const auto stat = readProcFile (entry.getChildFile ("stat"));
                juce::StringArray fields;
                // After the last ")" the fields start with the state: "12 (a b) S 77 ..." gives
                // fields[0] = "S" and fields[1] = "77", the parent id.
                fields.addTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});

                if (fields.size() < 2 || fields[1].getIntValue() != self || fields[0] == "Z")
                    continue;

                const auto commandLine = readProcFile (entry.getChildFile ("cmdline"));

                // An empty command line is a child that has not yet exec'd, and it is counted as
                // running.
                if (commandLine.isEmpty() || commandLine.contains (script))
                    return true;
            }

            return false;
        }
    }

    bool RecordingOpener::isSettled() const
    {
        return ! childRunning (folder.file.getChildFile ("xdg-open").getFullPathName());
    }

    bool RecordingOpener::waitForCalls (int count) const
    {
        return pumpUntil ([this, count] { return calls().size() >= count && isSettled(); });
    }

    ScopedStdoutCapture::ScopedStdoutCapture()
    {
        // Flushes both the C++ and the C buffers so earlier output goes to the real stdout before
        // descriptor 1 is switched.
        std::cout.flush();
        fflush (stdout);
        savedStdout = dup (STDOUT_FILENO);

        const auto file = folder.file.getChildFile ("stdout");
        const int fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (fd, STDOUT_FILENO);
        // Descriptor 1 now refers to the file, so the extra descriptor can be closed.
        close (fd);
    }

    ScopedStdoutCapture::~ScopedStdoutCapture()
    {
        // Flushes first so buffered text lands in the capture file and not on the restored stdout.
        std::cout.flush();
        fflush (stdout);
        dup2 (savedStdout, STDOUT_FILENO);
        close (savedStdout);
    }

    juce::String ScopedStdoutCapture::text() const
    {
        // Flushes before reading, so text still buffered is included.
        std::cout.flush();
        fflush (stdout);
        juce::MemoryBlock bytes;
        folder.file.getChildFile ("stdout").loadFileAsData (bytes);
        return bytes.toString();
    }
}
