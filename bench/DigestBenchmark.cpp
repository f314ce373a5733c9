// The SHA-256 of a 256 MiB part file: juce::SHA256 (const File&), the same through a buffered
// stream, and FileDigest::sha256Hex (OpenSSL, 1 MiB reads). The file is written once and read
// from the page cache, so the figures compare the digests, not the disk.

#include "FileDigest.h"

#include <benchmark/benchmark.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cstdio>

namespace
{
    constexpr juce::int64 fileBytes = 256 * 1024 * 1024;

    juce::File sampleFile;

    bool writeSampleFile (const juce::File& file)
    {
        juce::FileOutputStream output (file);

        if (! output.openedOk() || ! output.setPosition (0) || ! output.truncate().wasOk())
            return false;

        // Fixed seed: every run hashes the same bytes.
        juce::Random random (20240901);
        juce::HeapBlock<juce::uint32> block (1 << 18);

        for (juce::int64 written = 0; written < fileBytes; written += (1 << 20))
        {
            for (int i = 0; i < (1 << 18); ++i)
                block[i] = static_cast<juce::uint32> (random.nextInt());

            if (! output.write (block.get(), 1 << 20))
                return false;
        }

        output.flush();
        return output.getStatus().wasOk() && file.getSize() == fileBytes;
    }

    void reportThroughput (benchmark::State& state)
    {
        state.SetBytesProcessed (state.iterations() * fileBytes);
    }

    void juceSha256OfFile (benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize (juce::SHA256 (sampleFile).toHexString());

        reportThroughput (state);
    }

    void juceSha256OfBufferedStream (benchmark::State& state)
    {
        for (auto _ : state)
        {
            juce::BufferedInputStream input (new juce::FileInputStream (sampleFile), 1 << 20, true);
            benchmark::DoNotOptimize (juce::SHA256 (input).toHexString());
        }

        reportThroughput (state);
    }

    void fileDigestSha256Hex (benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize (FileDigest::sha256Hex (sampleFile));

        reportThroughput (state);
    }

    // Each run of the JUCE digest takes seconds: a few repetitions, their median reported.
    void configure (benchmark::internal::Benchmark* b)
    {
        b->Unit (benchmark::kMillisecond)->UseRealTime()->Repetitions (3)->ReportAggregatesOnly (true);
    }
}

BENCHMARK (juceSha256OfFile)->Apply (configure);
BENCHMARK (juceSha256OfBufferedStream)->Apply (configure);
BENCHMARK (fileDigestSha256Hex)->Apply (configure);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    const juce::TemporaryFile temporary (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("digest-sample.bin"));
    sampleFile = temporary.getFile();

    if (! writeSampleFile (sampleFile))
    {
        std::fprintf (stderr, "could not write the 256 MiB sample to %s\n", sampleFile.getFullPathName().toRawUTF8());
        return 1;
    }

    // A faster digest is worth nothing if it differs from the old one.
    const auto expected = juce::SHA256 (sampleFile).toHexString();
    const auto actual = FileDigest::sha256Hex (sampleFile);

    if (actual != expected || actual.length() != 64)
    {
        std::fprintf (stderr, "digests differ: juce %s, FileDigest %s\n", expected.toRawUTF8(), actual.toRawUTF8());
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
