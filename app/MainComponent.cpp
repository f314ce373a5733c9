/*
 * Builds the downloader's single view from the settings and holds the state that the message
 * thread and the transfer threads share. The state, the notice and error texts and the transfer
 * records are guarded by runMutex, and each setter changes text and state under one lock. Work
 * that touches components goes through callOnMessageThread, which runs it at once on the message
 * thread and otherwise posts it behind safeThis. The destructor stops the manifest transfer before
 * the part transfers.
 */
#include "MainComponent.h"
#include "DownloaderSettings.h"

// Each colour starts from its default, and colourFromSettings gets the current value as its
// fallback, so the default is what remains when the settings give no colour.
MainComponent::MainComponent (const juce::var& settings)
    : pbBgColour (DownloaderSettings::Defaults::pbBg),
      pbFColour (DownloaderSettings::Defaults::pbF),
      mainBgColour (DownloaderSettings::Defaults::mainBg),
      sizeLabelColour (DownloaderSettings::Defaults::sizeLabel),
      productNameLabelColour (DownloaderSettings::Defaults::productNameLabel)
{
    // Set before anything else, because every callback posted to the message thread holds this
    // pointer and checks it before use.
    safeThis = this;
    pendingNotice = std::make_unique<PendingNotice>();

    // The bar is handed progressValue itself, not a copy, and reads it when it repaints, so
    // assigning the member on the message thread is how progress reaches the screen.
    progressBar = std::make_unique<juce::ProgressBar> (progressValue);
    addAndMakeVisible (*progressBar);

    companyName           = settings["companyName"].toString();
    productName           = settings["productName"].toString();
    supportEmail          = settings["supportEmail"].toString();
    // A missing key reads as an empty var, so these strings come out empty instead of failing.
    macInstallerExtension = settings["download"]["macInstallerExtension"].toString();
    downloadUrl           = settings["download"]["url"].toString();

    juce::Font font (14.0f);

    using DownloaderSettings::colourFromSettings;
    pbFColour              = colourFromSettings (settings, "pbF", pbFColour);
    pbBgColour             = colourFromSettings (settings, "pbBg", pbBgColour);
    mainBgColour           = colourFromSettings (settings, "mainBg", mainBgColour);
    sizeLabelColour        = colourFromSettings (settings, "sizeLabel", sizeLabelColour);
    productNameLabelColour = colourFromSettings (settings, "productNameLabel", productNameLabelColour);

    progressBar->setColour (juce::ProgressBar::backgroundColourId, pbBgColour);
    progressBar->setColour (juce::ProgressBar::foregroundColourId, pbFColour);
    progressBar->setPercentageDisplay (false);

    statusLabel = std::make_unique<juce::Label> ("statusLabel", "initializing ...");
    addAndMakeVisible (*statusLabel);
    statusLabel->setColour (juce::Label::backgroundColourId, juce::Colours::transparentWhite);
    statusLabel->setColour (juce::Label::textColourId, pbFColour);
    statusLabel->setBorderSize (juce::BorderSize<int> (0));
    statusLabel->setFont (font);

    sizeLabel = std::make_unique<juce::Label> ("sizeLabel", juce::String());
    addAndMakeVisible (*sizeLabel);
    sizeLabel->setColour (juce::Label::backgroundColourId, juce::Colours::transparentWhite);
    sizeLabel->setColour (juce::Label::textColourId, sizeLabelColour);
    sizeLabel->setBorderSize (juce::BorderSize<int> (0));
    sizeLabel->setFont (font);
    sizeLabel->setJustificationType (juce::Justification::centredRight);

    amountLabel = std::make_unique<juce::Label> ("amountLabel", juce::String());
    addAndMakeVisible (*amountLabel);
    amountLabel->setColour (juce::Label::backgroundColourId, juce::Colours::transparentWhite);
    amountLabel->setColour (juce::Label::textColourId, pbFColour);
    amountLabel->setJustificationType (juce::Justification::centredRight);
    amountLabel->setFont (font);

    productNameLabel = std::make_unique<juce::Label> ("productNameLabel", productName);
    addAndMakeVisible (*productNameLabel);
    // Each label keeps its own copy of the font, so raising the height to 16 here changes only the
    // product name label; the others stay at 14.
    font.setHeight (16.0f);
    productNameLabel->setColour (juce::Label::backgroundColourId, juce::Colours::transparentWhite);
    productNameLabel->setColour (juce::Label::textColourId, productNameLabelColour);
    productNameLabel->setBorderSize (juce::BorderSize<int> (0));
    productNameLabel->setFont (font);

    // With a home folder of /home/u this gives /home/u/Downloads; setDownloadLocation offers it as
    // the default, and chooseDirectory opens there.
    downloadLocation = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + "/" + "Downloads";
    // The two strings are joined as they stand, with nothing added between them.
    installerFileName = productName + macInstallerExtension;

    // A fixed size that fits the bounds laid out in resized.
    setSize (560, 104);
}

MainComponent::~MainComponent()
{
    // Transfers go first: deleting one stops its thread and waits for whatever that thread is
    // doing for us (reading the manifest, verifying, joining), so no thread outlives the records.
    // They are taken out under the lock but deleted outside it: their threads may be waiting for it.
    shuttingDown = true;

    std::unique_ptr<juce::URL::DownloadTask> manifestTransfer;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        manifestTransfer = std::move (manifestTask);
    }
    requestSettled.notify_all();     // a manifest transfer held for being too large goes on, to its end
    manifestTransfer.reset();

    juce::OwnedArray<juce::URL::DownloadTask> partTransfers;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        partTransfers.swapWith (partTasks);

        // The part records point into partTasks; clearing those pointers under the same lock means
        // none is left pointing at a task that partTransfers is about to delete.
        for (auto* part : parts)
            part->task = nullptr;
    }
    partTransfers.clear();
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (mainBgColour);
}

void MainComponent::resized()
{
    productNameLabel->setBounds (24, 19, getWidth() - 24, 16);
    // The bar runs from x 24 to 484; the amount label starts at 486, just past its right end.
    progressBar->setBounds (24, 72, 460, 8);
    statusLabel->setBounds (24, 45, 300, 14);
    sizeLabel->setBounds (286, 45, 250, 14);
    amountLabel->setBounds (486, 67, 56, 16);
}

//==============================================================================
juce::String MainComponent::supportSentence() const
{
    return companyName + " support for help: " + supportEmail;
}

DownloadState MainComponent::getState() const
{
    const std::lock_guard<std::mutex> lock (runMutex);
    // Read under runMutex because transfer threads change the state too.
    return state;
}

void MainComponent::setState (DownloadState newState)
{
    const std::lock_guard<std::mutex> lock (runMutex);
    state = newState;
}

bool MainComponent::enterDownloading()
{
    // Once joining has begun, or a box is pending, the run never goes back to fetching.
    const std::lock_guard<std::mutex> lock (runMutex);

    // A refused call returns false and leaves the state as it was; the test and the assignment
    // share one lock, so no other thread can change the state between them.
    if (state == Combining || state == Done || state == NoticePending || state == ErrorPending)
        return false;

    state = Downloading;
    return true;
}

void MainComponent::raiseNotice (const juce::String& title, const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (runMutex);
    pendingNotice->title = title;
    pendingNotice->message = message;
    // Text and state change under one lock, so a thread that sees NoticePending also finds the
    // title and message in place.
    state = NoticePending;
}

void MainComponent::raiseError (const juce::String& title, const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (runMutex);
    // Error text is kept apart from pendingNotice, so raising an error leaves the text of an
    // earlier notice untouched.
    errorTitle = title;
    errorMessage = message;
    state = ErrorPending;
}

void MainComponent::setProgressValue (double newValue)
{
    // progressValue is written only on the message thread, where the progress bar reads it.
    callOnMessageThread ([newValue] (MainComponent& c) { c.progressValue = newValue; });
}

void MainComponent::callOnMessageThread (std::function<void (MainComponent&)> work)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        // On the message thread the work runs at once, before this call returns.
        work (*this);
        return;
    }

    // Posted, never waited for: a transfer thread that the destructor waits on must not need
    // the message thread. The safe pointer keeps the work away from a destroyed component.
    juce::MessageManager::callAsync ([target = safeThis, work = std::move (work)]
    {
        // Once the component is destroyed the pointer reads null and the work is dropped.
        if (auto* component = target.getComponent())
            work (*component);
    });
}
