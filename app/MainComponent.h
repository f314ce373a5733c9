#pragma once

#include "DownloadState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

//==============================================================================
// The window's content and the owner of the whole download run: it asks for the download
// folder, fetches the manifest, downloads, verifies and joins the parts, and reports failures.
//
// Threads: the message thread (dialogs, timers, boxes) and one thread per transfer share the
// run. Every shared value is read and written under runMutex; a text and the state that
// announces it are written under one lock, so whoever sees the state sees the whole text.
// Labels and the progress bar are touched on the message thread only.
class MainComponent final : public juce::Component,
                            public juce::URL::DownloadTaskListener,
                            public juce::MultiTimer
{
public:
    explicit MainComponent (const juce::var& settings);
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void finished (juce::URL::DownloadTask* task, bool success) override;
    void progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;

    void timerCallback (int timerID) override;

    // Starts the run by asking where the installer is to go.
    void setDownloadLocation();

    //==============================================================================
    struct DownloadPart
    {
        juce::String url;
        juce::String filename;
        double filesize = 0.0;
        juce::int64 downloadedBytes = 0;
        juce::String checksum;
        juce::String path;
        juce::String message;
        int httpCode = 0;
        DownloadState state = Idle;
        int retries = 0;
        juce::URL::DownloadTask* task = nullptr;
        bool runAfterDownload = false;
        int index = -1;
    };

    struct PendingNotice
    {
        juce::String message;
        juce::String title;
    };

private:
    friend struct MainComponentInspector;

    //==============================================================================
    void chooseDirectory();
    void confirmDefaultLocation();
    void downloadTempJsonFile();
    void parseDownloadFile();
    void downloadPart (int index);
    bool checkIfDownloadePartSane (int index, bool* wasLastToVerify = nullptr);
    void combineFiles();
    void showError (juce::String title, juce::String message);
    void showPendingNotice();
    void updateUILabels();


    //==============================================================================
    // Helpers of the run; each says which lock rule it keeps.
    juce::String supportSentence() const;                       // companyName + " support for help: " + supportEmail
    bool readManifestHead();                                     // steps up to the working folder; false when the run stops
    void raiseUnreadableManifest (int status);                   // the notice for an answer that is no manifest
    void stopOversizedManifest (juce::URL::DownloadTask* task, std::unique_lock<std::mutex>& lock);
    void dropOversizedManifest (juce::URL::DownloadTask* task); // message thread
    bool buildPartList();                                        // the parts and the installer name; false on a notice
    void checkPartsPresent();
    bool testFreeSpace();
    void startFirstPartOrJoin();
    juce::File getJoinedFile() const;                           // in the working folder, never a part's name
    bool handOverInstaller (const juce::File& joinedFile);
    void retryPart (int index);
    void advanceFrom (int index);
    void superviseAlerts();
    void superviseRun();
    void supervisePart (int index);

    void raiseNotice (const juce::String& title, const juce::String& message);
    void raiseError (const juce::String& title, const juce::String& message);
    DownloadState getState() const;
    void setState (DownloadState newState);
    bool enterDownloading();                                     // refuses once joining has begun
    bool isRunAlive() const                                      { return isTimerRunning (uiTimerId); }
    bool waitUntilTaskIsKnown (juce::URL::DownloadTask* task, std::unique_lock<std::mutex>& lock);
    int findPartOfTask (juce::URL::DownloadTask* task) const;   // under runMutex
    void releaseWhenReported (juce::URL::DownloadTask* task);   // from the transfer's own report
    void releaseTransfer (juce::URL::DownloadTask* task);       // message thread
    void setProgressValue (double newValue);
    void callOnMessageThread (std::function<void (MainComponent&)> work);
    static void requestQuit();                                   // the application's systemRequestedQuit

    //==============================================================================
    // Synchronisation of the run; declared first so that it outlives everything it guards.
    mutable std::mutex runMutex;
    std::condition_variable requestSettled;
    bool requestInFlight = false;                                // a transfer is being started and is not yet recorded
    std::atomic<bool> shuttingDown { false };
    juce::Component::SafePointer<MainComponent> safeThis;         // made on the message thread, copied by transfer threads

    //==============================================================================
    juce::String companyName, productName, supportEmail, macInstallerExtension, downloadUrl;
    juce::var manifest;
    juce::String currentPartUrl;
    juce::String downloadLocation;
    juce::String manifestFilePath;
    juce::String workingFolder;
    juce::String installerFileName;
    juce::String finishedFilePath;

    std::unique_ptr<juce::Label> statusLabel, sizeLabel, amountLabel, productNameLabel;
    std::unique_ptr<juce::ProgressBar> progressBar;
    std::unique_ptr<juce::FileChooser> folderChooser;
    std::unique_ptr<PendingNotice> pendingNotice;

    juce::Colour pbBgColour, pbFColour, mainBgColour, sizeLabelColour, productNameLabelColour;

    double progressValue = 0.0;                                  // message thread only: the bar reads it
    juce::int64 totalBytes = 0;
    juce::int64 downloadedBytes = 0;
    juce::int64 combinedBytes = 0;
    const int webInstallerVersion = 1;
    int partsVerified = 0;
    const int maxRetries = 2;
    int partCount = 0;
    const int partTimerInterval = 1000;
    const int uiTimerId = -1;
    const int alertTimerId = -2;
    juce::String statusText;                                     // message thread only

    std::unique_ptr<juce::URL> partUrl;
    std::unique_ptr<juce::URL::DownloadTask> manifestTask;
    juce::OwnedArray<juce::URL::DownloadTask> partTasks;
    juce::OwnedArray<DownloadPart> parts;
    DownloadState state = Idle;
    int currentPart = 0;
    juce::String errorTitle;
    juce::String errorMessage;
    juce::String webInstallerUrl;

   #if DOWNLOADER_TEST_SEAMS
    // Test builds only: holds a transfer's thread right after its part has been counted as verified.
    std::function<void (int index)> pauseAfterPartCounted;
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
