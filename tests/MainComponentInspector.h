/*
 * Gives tests a view into a MainComponent and a way to drive it one step at a time. The wrappers
 * under "Operations" call the component's own methods directly, on the calling thread and without
 * taking a lock. The accessors below them read or write labels, texts, timers and run values. Run
 * values shared with the program's threads are read through the read template, and the setters for
 * them take the component's runMutex themselves. The inspector only holds a reference, so the
 * tests reset it before the component it looks into.
 */
#pragma once

#include "MainComponent.h"

// Lets tests look inside a MainComponent and call its operations one by one.
// Reads of run values take the component's own lock, as the program's threads do.
struct MainComponentInspector
{
    // Keeps a reference and takes no ownership. The component must outlive the inspector, which is
    // why every test's endRun resets the inspector first.
    explicit MainComponentInspector (MainComponent& c) : component (c) {}

    MainComponent& component;

    //==============================================================================
    // Operations
    void setDownloadLocation()              { component.setDownloadLocation(); }
    // Each operation forwards directly to the component's method. Nothing is queued or locked
    // here, so a test that calls one runs it exactly as the component's own code would, on the
    // test's thread.
    void chooseDirectory()                  { component.chooseDirectory(); }
    void confirmDefaultLocation()           { component.confirmDefaultLocation(); }
    void downloadTempJsonFile()             { component.downloadTempJsonFile(); }
    void parseDownloadFile()                { component.parseDownloadFile(); }
    void downloadPart (int index)           { component.downloadPart (index); }
    // The name is kept as the component spells it; the result is whatever the component's check
    // returns for that part index.
    bool checkIfDownloadePartSane (int i)   { return component.checkIfDownloadePartSane (i); }
    void combineFiles()                     { component.combineFiles(); }
    void showError (const juce::String& t, const juce::String& m) { component.showError (t, m); }
    void showPendingNotice()                { component.showPendingNotice(); }
    void updateUILabels()                   { component.updateUILabels(); }
    // Lets a test fire a tick of either timer (uiTimerId or alertTimerId below) directly, without
    // waiting for the timer to run out.
    void timerCallback (int id)             { component.timerCallback (id); }

    //==============================================================================
    // Labels, bar and colours (message thread)
    juce::Label& statusLabel()              { return *component.statusLabel; }
    juce::Label& sizeLabel()                { return *component.sizeLabel; }
    juce::Label& amountLabel()              { return *component.amountLabel; }
    juce::Label& productNameLabel()         { return *component.productNameLabel; }
    juce::ProgressBar& progressBar()        { return *component.progressBar; }
    // Read and written without the run lock. The location-dialog tests expect -1.0 once a request
    // has started and 0.0 after a quit. With JUCE's ProgressBar, a value outside 0 to 1 shows a
    // bar with no fixed progress.
    double progressValue() const            { return component.progressValue; }
    void setProgressValue (double v)        { component.progressValue = v; }
    juce::String statusText() const         { return component.statusText; }
    void setStatusText (const juce::String& t) { component.statusText = t; }
    juce::Colour mainBgColour() const       { return component.mainBgColour; }
    // Returns the raw pointer and leaves ownership with the component. It is null until the
    // component has made a chooser, and the dialog tests expect it to stay set after the chooser
    // has closed.
    juce::FileChooser* folderChooser()      { return component.folderChooser.get(); }

    //==============================================================================
    // Texts set once, or only before a transfer starts
    juce::String downloadLocation() const   { return component.downloadLocation; }
    void setDownloadLocation (const juce::String& path) { component.downloadLocation = path; }
    juce::String manifestFilePath() const   { return component.manifestFilePath; }
    void setManifestFilePath (const juce::String& p) { component.manifestFilePath = p; }
    juce::String workingFolder() const      { return component.workingFolder; }
    void setWorkingFolder (const juce::String& p) { component.workingFolder = p; }
    juce::String installerFileName() const  { return component.installerFileName; }
    juce::String currentPartUrl() const     { return component.currentPartUrl; }
    juce::String downloadUrl() const        { return component.downloadUrl; }
    juce::String supportSentence() const    { return component.supportSentence(); }
    // Returns a reference into the component, so it is valid only as long as the component is.
    const juce::var& manifest() const       { return component.manifest; }
    void setManifest (const juce::var& m)   { component.manifest = m; }

    //==============================================================================
    // Run values (under the run lock)
    template <typename Result, typename Read>
    Result read (Read&& r) const
    {
        // Holds runMutex for the whole call of the lambda, and the lambda's result is copied out
        // before the lock is released. std::mutex is not recursive, so the lambda must not call
        // any inspector method that locks again.
        const std::lock_guard<std::mutex> lock (component.runMutex);
        return r (component);
    }

    DownloadState state() const             { return read<DownloadState> ([] (const MainComponent& c) { return c.state; }); }
    // Goes through the component's own setState rather than writing the field, so whatever that
    // method does on a change still happens.
    void setState (DownloadState s)         { component.setState (s); }
    int partCount() const                   { return read<int> ([] (const MainComponent& c) { return c.partCount; }); }
    int partsVerified() const               { return read<int> ([] (const MainComponent& c) { return c.partsVerified; }); }
    int currentPart() const                 { return read<int> ([] (const MainComponent& c) { return c.currentPart; }); }
    juce::int64 totalBytes() const          { return read<juce::int64> ([] (const MainComponent& c) { return c.totalBytes; }); }
    juce::int64 downloadedBytes() const     { return read<juce::int64> ([] (const MainComponent& c) { return c.downloadedBytes; }); }
    juce::int64 combinedBytes() const       { return read<juce::int64> ([] (const MainComponent& c) { return c.combinedBytes; }); }
    int numPartTasks() const                { return read<int> ([] (const MainComponent& c) { return c.partTasks.size(); }); }
    bool hasManifestTask() const            { return read<bool> ([] (const MainComponent& c) { return c.manifestTask != nullptr; }); }
    juce::String errorTitle() const         { return read<juce::String> ([] (const MainComponent& c) { return c.errorTitle; }); }
    juce::String errorMessage() const       { return read<juce::String> ([] (const MainComponent& c) { return c.errorMessage; }); }
    juce::String webInstallerUrl() const    { return read<juce::String> ([] (const MainComponent& c) { return c.webInstallerUrl; }); }
    juce::String finishedFilePath() const   { return read<juce::String> ([] (const MainComponent& c) { return c.finishedFilePath; }); }
    MainComponent::PendingNotice notice() const
    {
        // Dereferences pendingNotice without checking it. Call this only when the component holds
        // a pending notice.
        return read<MainComponent::PendingNotice> ([] (const MainComponent& c) { return *c.pendingNotice; });
    }

    // A copy of one part record (its task pointer included, for identity checks only).
    MainComponent::DownloadPart part (int index) const
    {
        // The index is not range-checked. The record is copied out of the parts list while the
        // lock is held.
        return read<MainComponent::DownloadPart> ([index] (const MainComponent& c) { return *c.parts[index]; });
    }

    bool partTaskIsLatest (int index) const
    {
        return read<bool> ([index] (const MainComponent& c)
        {
            // True only when the part has a task and that same task pointer is the last entry in
            // partTasks. A part with no task gives false even if partTasks is empty.
            return c.parts[index]->task != nullptr && c.partTasks.getLast() == c.parts[index]->task;
        });
    }

    // Builds a part list directly, for tests that start past the manifest.
    void setParts (const juce::Array<MainComponent::DownloadPart>& records)
    {
        // The whole list is replaced under one lock, so a part transfer thread never sees a list
        // that is only partly built.
        const std::lock_guard<std::mutex> lock (component.runMutex);
        component.parts.clear();
        juce::int64 total = 0;

        for (const auto& record : records)
        {
            auto* part = component.parts.add (new MainComponent::DownloadPart (record));
            // Each record's own index is overwritten with its position in the list. For example,
            // two records of 4 and 6 bytes become indices 0 and 1, partCount 2 and totalBytes 10.
            part->index = component.parts.size() - 1;
            // Each size is added as a double and the running total is truncated back to int64 at
            // every step. Whole-number sizes up to 2^53 add up exactly.
            total = static_cast<juce::int64> (static_cast<double> (total) + part->filesize);
        }

        // Only partCount and totalBytes are derived here. partsVerified, currentPart and the byte
        // counters keep whatever values they had before.
        component.partCount = component.parts.size();
        component.totalBytes = total;
    }

    void updatePart (int index, const std::function<void (MainComponent::DownloadPart&)>& change)
    {
        // The change runs while the lock is held, so it must not call back into an inspector
        // method that locks.
        const std::lock_guard<std::mutex> lock (component.runMutex);
        change (*component.parts[index]);
    }

    void setCounters (juce::int64 total, juce::int64 combined)
    {
        // Sets exactly these two counters. downloadedBytes and the part records are left as they
        // were.
        const std::lock_guard<std::mutex> lock (component.runMutex);
        component.totalBytes = total;
        component.combinedBytes = combined;
    }

    void setPartsVerified (int n)
    {
        const std::lock_guard<std::mutex> lock (component.runMutex);
        component.partsVerified = n;
    }

    void setCurrentPart (int n)
    {
        const std::lock_guard<std::mutex> lock (component.runMutex);
        component.currentPart = n;
    }

    void setInstallerFileName (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (component.runMutex);
        component.installerFileName = name;
    }

    void setFinishedFilePath (const juce::String& path)
    {
        const std::lock_guard<std::mutex> lock (component.runMutex);
        component.finishedFilePath = path;
    }

    // Goes through the component's own raise methods, so the notice or error is recorded as the
    // program itself would record it.
    void raiseNotice (const juce::String& t, const juce::String& m) { component.raiseNotice (t, m); }
    void raiseError (const juce::String& t, const juce::String& m)  { component.raiseError (t, m); }

    // Holds a part transfer's thread right after its part has been counted as verified.
    void pauseAfterPartCounted (std::function<void (int)> hook) { component.pauseAfterPartCounted = std::move (hook); }

    //==============================================================================
    // Timers
    bool isTimerRunning (int id) const      { return component.isTimerRunning (id); }
    void startTimer (int id, int ms)        { component.startTimer (id, ms); }
    void stopTimer (int id)                 { component.stopTimer (id); }
    // These are the timer ids the tests pass to isTimerRunning, startTimer, stopTimer and
    // timerCallback for the UI timer and the alert timer.
    static constexpr int uiTimerId = -1;
    static constexpr int alertTimerId = -2;

    // Written by the manifest reader in a run; set directly by the tests of the notice box.
    void setWebInstallerUrl (const juce::String& address)
    {
        // Takes the run lock because the manifest reader writes this field from its own thread
        // during a run.
        const std::lock_guard<std::mutex> lock (component.runMutex);
        component.webInstallerUrl = address;
    }
};
