#include "TestSupport.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

// The opener tests rely on this wait: a stand-in that is still running must never be taken for one
// that has finished, or a call it has yet to record goes missing on a busy machine.
TEST (RecordingOpener, IsNotSettledWhileAStandInRuns)
{
    RecordingOpener opener;
    const auto script = opener.folder.file.getChildFile ("xdg-open").getFullPathName().toStdString();

    int release[2];
    ASSERT_EQ (pipe (release), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, release[0], 0);
    posix_spawn_file_actions_addclose (&actions, release[1]);

    // A child of this process that names the stand-in and waits for a line before it becomes the
    // stand-in and records one call.
    std::string shell ("/bin/sh"), option ("-c"), body ("read line; exec \"$0\" recorded"), name (script);
    char* argv[] = { shell.data(), option.data(), body.data(), name.data(), nullptr };
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    close (release[0]);
    ASSERT_EQ (spawned, 0);

    EXPECT_FALSE (opener.isSettled()) << "a stand-in still running was taken for finished";
    EXPECT_TRUE (opener.calls().isEmpty());

    ASSERT_EQ (write (release[1], "go\n", 3), 3);
    close (release[1]);

    EXPECT_TRUE (opener.waitForCalls (1));
    EXPECT_EQ (opener.calls(), juce::Array<juce::StringArray> { juce::StringArray ("recorded") });

    int status = 0;
    EXPECT_EQ (waitpid (pid, &status, 0), pid);
}
