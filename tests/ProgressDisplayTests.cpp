/*
 * Checks how the main component turns its download parts, counters and state into the percentage
 * label, the size text, the status label and the progress-bar value. Each test writes those fields
 * through MainComponentInspector, calls updateUILabels, and reads the results back through the
 * same inspector. Together the tests pin down which counts feed each output in the Downloading,
 * Combining, CheckingFiles and Done states. They also check that a refresh started off the message
 * thread reaches the labels only once the message loop runs.
 */
#include "MainComponentInspector.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace
{
    // These are powers of 1024, so 3 * MB / 2 received of 10.0 * MB shows as 1.5 MB of 10.0 MB,
    // which is 15%.
    constexpr juce::int64 KB = 1024, MB = 1024 * KB, GB = 1024 * MB;

    // Parts whose received counts are given; their sizes add up to the total.
    juce::Array<MainComponent::DownloadPart> partsWith (std::vector<std::pair<juce::int64, double>> receivedAndSize)
    {
        // Only filesize and downloadedBytes are set; every other DownloadPart field keeps its
        // default.
        juce::Array<MainComponent::DownloadPart> parts;

        for (const auto& [received, size] : receivedAndSize)
        {
            MainComponent::DownloadPart part;
            part.filesize = size;
            part.downloadedBytes = received;
            parts.add (part);
        }

        return parts;
    }

    class ProgressDisplay : public ::testing::Test
    {
    protected:
        MainComponent component { makeSettings() };
        // Members are built in declaration order, so the component exists before the inspector is
        // handed it.
        MainComponentInspector inspector { component };
    };
}

//==============================================================================
TEST_F (ProgressDisplay, CountsAsSizesPercentageAndBar)
{
    struct Case
    {
        const char* fault;
        std::vector<std::pair<juce::int64, double>> parts;     // received, size
        const char* amount;
        const char* size;
        double progress;                                                  // NAN: no number
    };

    // Each row states what a wrong output would mean, then the expected texts and bar value. For {
    // 2, 3.0 } the quotient 0.666... shows as 67%. Three parts receiving 100 + 200 + 0 of 300 +
    // 300 + 400 give 300 of 1000, shown as 30% with a bar value of 0.3. The row { 150, 100.0 }
    // keeps 1.5 as the bar value, and { -50, 100.0 } keeps -0.5 while showing 0%.
    const Case cases[] = {
        { "no parts at all",                          {},                                       "0%",    "0 bytes of 0 bytes",            NAN },
        { "a total of 0 gave something but 0%",       { { 0, 0.0 } },                           "0%",    "0 bytes of 0 bytes",            NAN },
        { "nothing received",                         { { 0, 2048.0 } },                        "0%",    "0 bytes of 2.0 KB",             0.0 },
        { "one byte not singular",                    { { 1, 4.0 } },                           "25%",   "1 byte of 4 bytes",             0.25 },
        { "1023 bytes shown in KB",                   { { 1023, 1023.0 } },                     "100%",  "1023 bytes of 1023 bytes",      1.0 },
        { "1024 bytes not shown as 1.0 KB",           { { 1024, 3072.0 } },                     "33%",   "1.0 KB of 3.0 KB",              1024.0 / 3072.0 },
        { "percentage truncated instead of rounded",  { { 2, 3.0 } },                           "67%",   "2 bytes of 3 bytes",            2.0 / 3.0 },
        { "the parts' counts not summed",             { { 100, 300.0 }, { 200, 300.0 }, { 0, 400.0 } }, "30%", "300 bytes of 1000 bytes", 0.3 },
        { "MB without one decimal",                   { { 3 * MB / 2, 10.0 * MB } },            "15%",   "1.5 MB of 10.0 MB",             0.15 },
        { "sizes over 4 GB cut to 32 bits",           { { 5 * GB / 2, (double) (5 * GB) } },    "50%",   "2.5 GB of 5.0 GB",              0.5 },
        { "a quotient above 1 capped",                { { 150, 100.0 } },                       "150%",  "150 bytes of 100 bytes",        1.5 },
        { "a negative count shown below 0%",          { { -50, 100.0 } },                       "0%",    "-50 bytes of 100 bytes",        -0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // Parts, state and status are set again for every row, so nothing carries over from the
        // previous one.
        inspector.setParts (partsWith (c.parts));
        inspector.setState (Downloading);
        inspector.setStatusText ("Downloading ...");

        inspector.updateUILabels();

        EXPECT_EQ (inspector.amountLabel().getText(), c.amount);
        EXPECT_EQ (inspector.sizeLabel().getText(), c.size);
        EXPECT_EQ (inspector.statusLabel().getText(), "Downloading ...");

        // NaN compares unequal even to itself, so the rows with no total are checked with isnan
        // instead.
        if (std::isnan (c.progress))
            EXPECT_TRUE (std::isnan (inspector.progressValue())) << inspector.progressValue();
        else
            EXPECT_DOUBLE_EQ (inspector.progressValue(), c.progress);
    }
}

TEST_F (ProgressDisplay, CombiningFollowsTheJoinedBytesWhileTheSizeTextKeepsTheReceivedSum)
{
    inspector.setParts (partsWith ({ { 600, 600.0 }, { 400, 400.0 } }));
    inspector.setState (Downloading);
    inspector.updateUILabels();
    // This is the precondition for the rest of the test: the refresh summed the two parts'
    // received counts into the stored 1000.
    ASSERT_EQ (inspector.downloadedBytes(), 1000);

    // Joining: the bar and the percentage count the joined bytes; the received sum is not taken again.
    inspector.updatePart (0, [] (MainComponent::DownloadPart& p) { p.downloadedBytes = 6; });
    // Judging by the checks below, this leaves the downloaded count at 1000 and the joined count
    // at 250, so Combining shows 250 / 1000 = 25%.
    inspector.setCounters (1000, 250);
    inspector.setState (Combining);
    inspector.setStatusText ("Combining files ...");
    inspector.updateUILabels();

    EXPECT_EQ (inspector.amountLabel().getText(), "25%");
    EXPECT_DOUBLE_EQ (inspector.progressValue(), 0.25);
    EXPECT_EQ (inspector.sizeLabel().getText(), "1000 bytes of 1000 bytes");
    EXPECT_EQ (inspector.downloadedBytes(), 1000);
    EXPECT_EQ (inspector.statusLabel().getText(), "Combining files ...");
    EXPECT_EQ (inspector.combinedBytes(), 250) << "the refresh wrote the joined count";

    // Done counts the received sum again, not the joined bytes.
    inspector.setState (Done);
    inspector.setStatusText ("Downloading ...");
    inspector.updateUILabels();

    // 406 / 1000 is 0.406, shown rounded as 41%.
    EXPECT_EQ (inspector.amountLabel().getText(), "41%");
    EXPECT_EQ (inspector.sizeLabel().getText(), "406 bytes of 1000 bytes");
    EXPECT_DOUBLE_EQ (inspector.progressValue(), 0.406);
}

TEST_F (ProgressDisplay, CheckingFilesShowsTheIndeterminateBarAndItsStatus)
{
    inspector.setParts (partsWith ({ { 300, 1000.0 } }));
    inspector.setState (CheckingFiles);
    inspector.setStatusText ("Downloading ...");

    inspector.updateUILabels();

    // The test reads a bar value of -1.0 as the indeterminate bar; the percentage and size still
    // come from the parts, 300 of 1000.
    EXPECT_EQ (inspector.progressValue(), -1.0);
    EXPECT_EQ (inspector.statusLabel().getText(), "Checking files ...");
    // The status is replaced both on the label and in the stored text, overwriting what the caller
    // set.
    EXPECT_EQ (inspector.statusText(), "Checking files ...");
    EXPECT_EQ (inspector.amountLabel().getText(), "30%");
    EXPECT_EQ (inspector.sizeLabel().getText(), "300 bytes of 1000 bytes");

    // In any other state the status text is the caller's, untouched.
    inspector.setState (Downloading);
    inspector.setStatusText ("Downloading ...");
    inspector.updateUILabels();
    EXPECT_EQ (inspector.statusLabel().getText(), "Downloading ...");
    EXPECT_DOUBLE_EQ (inspector.progressValue(), 0.3);
}

TEST_F (ProgressDisplay, RefreshFromATransferThreadReachesTheLabelsOnTheMessageThread)
{
    inspector.setParts (partsWith ({ { 512, 1024.0 } }));
    inspector.setState (Downloading);
    inspector.setStatusText ("Downloading ...");

    // join() makes sure the worker's call has returned before anything is checked.
    std::thread worker ([this] { inspector.updateUILabels(); });
    worker.join();

    // Untouched until the message loop runs: components belong to the message thread.
    EXPECT_EQ (inspector.amountLabel().getText(), "");
    EXPECT_EQ (inspector.sizeLabel().getText(), "");
    // "initializing ..." is what the label holds before any refresh reaches it.
    EXPECT_EQ (inspector.statusLabel().getText(), "initializing ...");
    EXPECT_EQ (inspector.progressValue(), 0.0);

    // pumpUntil runs the message loop until the amount label shows 50%; if it returns false, the
    // check fails.
    EXPECT_TRUE (pumpUntil ([this] { return inspector.amountLabel().getText() == "50%"; }));
    EXPECT_EQ (inspector.sizeLabel().getText(), "512 bytes of 1.0 KB");
    EXPECT_EQ (inspector.statusLabel().getText(), "Downloading ...");
    EXPECT_DOUBLE_EQ (inspector.progressValue(), 0.5);
}
