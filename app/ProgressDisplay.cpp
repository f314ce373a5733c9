#include "MainComponent.h"

#include <cmath>

void MainComponent::updateUILabels()
{
    // Labels and the bar are changed on the message thread only; a refresh asked for
    // by a transfer thread is posted there.
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        callOnMessageThread ([] (MainComponent& c) { c.updateUILabels(); });
        return;
    }

    DownloadState currentState = Idle;
    juce::int64 count = 0, received = 0, total = 0;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        currentState = state;

        if (state == Combining)
        {
            count = combinedBytes;
        }
        else
        {
            juce::int64 sum = 0;

            for (auto* part : parts)
                sum += part->downloadedBytes;

            downloadedBytes = sum;
            count = sum;
        }

        received = downloadedBytes;
        total = totalBytes;
    }

    progressValue = static_cast<double> (count) / static_cast<double> (total);

    // With nothing to count (a total of 0) the quotient is no number: show 0%. Negatives show 0%;
    // there is no upper bound short of what an int holds.
    const auto scaled = progressValue * 100.0;
    const auto percent = std::isfinite (scaled) ? juce::roundToInt (juce::jlimit (0.0, 2147483647.0, scaled)) : 0;
    const auto amountText = juce::String (percent) + "%";
    const auto sizeText = juce::File::descriptionOfSizeInBytes (received) + " of " + juce::File::descriptionOfSizeInBytes (total);

    if (currentState == CheckingFiles)
    {
        progressValue = -1.0;
        statusText = "Checking files ...";
    }

    statusLabel->setText (statusText, juce::sendNotificationAsync);
    amountLabel->setText (amountText, juce::sendNotificationAsync);
    sizeLabel->setText (sizeText, juce::sendNotification);
}
