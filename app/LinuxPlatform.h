#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <tuple>

// The few calls that go past JUCE to the system, where JUCE's own Linux versions fall short: alert
// boxes (JUCE misreports the pressed button), opening files and pages (JUCE passes them through
// /bin/sh), folders and copies that never touch what the program did not make, file identities
// (JUCE gives the number alone), the transfers' buffers, and Ctrl+C (JUCE's handler breaks its curl
// layer).
namespace LinuxPlatform
{
    // Shows an alert box; the callback receives the index of the pressed button, 0 for the first.
    void showMessageBox (const juce::MessageBoxOptions& options, std::function<void (int)> onButton);

    // What JUCE's Linux alert reports for a button, turned back into the button's index.
    int buttonIndexFromResult (int result, int numButtons);

    // Opens a file with the desktop's default handler: xdg-open run directly, never through a shell.
    bool openWithDefaultHandler (const juce::String& absolutePath);

    // Opens a web page in the default browser, only when it is an http or https address.
    bool openWebPage (const juce::String& address);

    // Only web addresses are handed to the browser: no file:, no scheme the desktop might run.
    bool isOpenableWebAddress (const juce::String& address);

    // Removes a folder only when it is empty, and never through a link; true when it went.
    bool removeFolderIfEmpty (const juce::String& path);

    // Copies a file into a new file at targetPath, made by this call: it fails when anything
    // (a file, a folder, a link, even a dangling one) already has that name. True only when every
    // byte is written and on disk; on failure the new file, and only it, is removed again.
    bool copyToNewFile (const juce::String& sourcePath, const juce::String& targetPath);

    // Which file a path names: its volume and its number there. Two paths name one file exactly when
    // their identities are equal, whatever the volume makes of the names (a FAT or exFAT stick takes
    // "ä" and "Ä" for one name). JUCE's File::getFileIdentifier gives the number alone.
    struct FileIdentity
    {
        juce::uint64 device = 0, inode = 0;

        bool operator< (const FileIdentity& other) const    { return std::tie (device, inode) < std::tie (other.device, other.inode); }
        bool operator== (const FileIdentity& other) const   { return device == other.device && inode == other.inode; }
    };

    // The identity of the file at a path, links followed; nothing when there is no file to ask.
    std::optional<FileIdentity> getFileIdentity (const juce::String& path);

    // Keeps the transfers' receive buffers inside the heap. JUCE's curl stream grows and shrinks its
    // buffer with every read; above glibc's mmap threshold each resize maps and unmaps memory, which
    // cost several times the transfer itself.
    void keepTransferBuffersInHeap();

    // Blocks SIGINT in the calling thread and in every thread it starts from then on. A SIGINT that
    // comes meanwhile stays pending until an InterruptWatcher reads it.
    void blockInterrupt();

    // Ctrl+C (SIGINT) ends the program the way its close button does: onInterrupt runs on the message
    // thread. JUCE's own handler lets the signal interrupt whatever call a thread is in, and JUCE's
    // curl layer never recovers from an interrupted wait (it spins for ever). So the signal is blocked
    // in every thread and read from a descriptor that the message loop watches instead. Make this
    // before any thread starts (or call blockInterrupt before then): threads inherit the block. Programs
    // this one starts get SIGINT back.
    class InterruptWatcher final
    {
    public:
        explicit InterruptWatcher (std::function<void()> onInterrupt);
        ~InterruptWatcher();

    private:
        int descriptor = -1;

        JUCE_DECLARE_NON_COPYABLE (InterruptWatcher)
    };
}
