// Reading a stored manifest as the program does (the file read, JUCE's decoding of it, the check and
// JUCE's parser), on the costliest texts the check still lets through (each at most 4 MiB, the
// manifest's limit) and on a realistic manifest of many parts. The target: every accepted text reads
// in well under 2 s. Timing belongs here, not in the tests.

#include "InputChecks.h"
#include "ManifestContent.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace
{
    constexpr int maxTextBytes = (int) ManifestContent::maxFileBytes;

    using Writer = std::function<void (juce::MemoryOutputStream&)>;

    // A list of items in an array, as many as the value limit allows (the array counts as one).
    Writer arrayOf (const juce::String& item, int valuesPerItem)
    {
        return [item, valuesPerItem] (juce::MemoryOutputStream& out)
        {
            const int count = (InputChecks::maxJsonValues - 1) / valuesPerItem;
            out << "[";

            for (int i = 0; i < count; ++i)
                out << (i > 0 ? "," : "") << item;

            out << "]";
        };
    }

    // Objects of the most keys each, their names taken in turn from the most different names.
    void fullObjects (juce::MemoryOutputStream& out)
    {
        const int keys = InputChecks::maxJsonKeysPerObject;
        const int objects = (InputChecks::maxJsonValues - 1) / (keys + 1);
        int name = 0;
        out << "[";

        for (int i = 0; i < objects; ++i)
        {
            out << (i > 0 ? ",{" : "{");

            for (int k = 0; k < keys; ++k, name = (name + 1) % InputChecks::maxJsonKeyNames)
                out << (k > 0 ? "," : "") << "\"k" << name << "\":0";

            out << "}";
        }

        out << "]";
    }

    // The most names, each as long as the file allows, all alike up to their last characters: the
    // pool of names that JUCE keeps compares them whole.
    void longNames (juce::MemoryOutputStream& out)
    {
        const auto prefix = juce::String::repeatedString ("n", maxTextBytes / InputChecks::maxJsonKeyNames - 32);
        out << "[";

        for (int i = 0; i < InputChecks::maxJsonKeyNames; ++i)
            out << (i > 0 ? ",{\"" : "{\"") << prefix << i << "\":0}";

        out << "]";
    }

    // Objects of the most keys each: first every name once, then one name over and over, as often as
    // the value limit and the file size allow.
    void floodOf (juce::MemoryOutputStream& out, const std::vector<std::string>& names, const std::string& repeated)
    {
        const int keys = InputChecks::maxJsonKeysPerObject;
        const int objects = (InputChecks::maxJsonValues - 1) / (keys + 1);
        const auto objectBytes = (size_t) keys * (repeated.size() + 5) + 2;
        size_t next = 0;
        out << "[";

        for (int i = 0; i < objects && out.getDataSize() + objectBytes < (size_t) maxTextBytes; ++i)
        {
            out << (i > 0 ? ",{" : "{");

            for (int k = 0; k < keys; ++k)
                out << (k > 0 ? ",\"" : "\"") << (next < names.size() ? names[next++] : repeated).c_str() << "\":0";

            out << "}";
        }

        out << "]";
    }

    // The most names that libstdc++'s std::hash, whose seed is fixed, puts into one bucket of a hash
    // set holding that many names; then the name whose lookup walks that whole bucket, repeated.
    void collidingNames (juce::MemoryOutputStream& out)
    {
        static const auto flood = []
        {
            const auto count = (size_t) InputChecks::maxJsonKeyNames;
            std::unordered_set<std::string> sized;

            for (size_t i = 0; i < count; ++i)
                sized.insert (std::to_string (i));

            const auto buckets = sized.bucket_count();
            const std::hash<std::string_view> hash;
            std::vector<std::string> names;

            for (unsigned long i = 0; names.size() < count; ++i)
            {
                auto name = "k" + std::to_string (i);

                if (names.empty() || hash (name) % buckets == hash (names.front()) % buckets)
                    names.push_back (std::move (name));
            }

            // A set filled in the order of the text; its bucket lists the names in the order a lookup
            // visits them.
            std::unordered_set<std::string_view> set;

            for (const auto& name : names)
                set.emplace (name);

            const auto bucket = set.bucket (names.front());
            std::string last;

            for (auto it = set.begin (bucket); it != set.end (bucket); ++it)
                last = std::string (*it);

            return std::make_pair (names, last);
        }();

        floodOf (out, flood.first, flood.second);
    }

    // The most names, all alike up to their last characters and as long as still leaves room for the
    // most repeats of one of them: an ordered set or a sorted pool compares them whole at every step.
    void alikeNames (juce::MemoryOutputStream& out)
    {
        const int keys = (InputChecks::maxJsonValues - 1) / (InputChecks::maxJsonKeysPerObject + 1) * InputChecks::maxJsonKeysPerObject;
        const auto prefix = std::string ((size_t) (maxTextBytes / keys - 10), 'n');   // 4 digits, "":0, and room
        std::vector<std::string> names;

        for (int i = 0; i < InputChecks::maxJsonKeyNames; ++i)
            names.push_back (prefix + std::to_string (i));

        floodOf (out, names, names[names.size() / 2]);
    }

    void longText (juce::MemoryOutputStream& out)
    {
        out << "{\"files\": [], \"x\": \"";
        out.writeRepeatedByte ('a', (size_t) maxTextBytes - 32);
        out << "\"}";
    }

    void longNumber (juce::MemoryOutputStream& out)
    {
        out << "{\"files\": [], \"x\": 0.";
        out.writeRepeatedByte ('1', (size_t) maxTextBytes - 32);
        out << "}";
    }

    void deepAndWide (juce::MemoryOutputStream& out)
    {
        const auto deep = juce::String::repeatedString ("[", InputChecks::maxJsonNesting - 1) + juce::String::repeatedString ("]", InputChecks::maxJsonNesting - 1);
        arrayOf (deep, InputChecks::maxJsonNesting - 1) (out);
    }

    void part (juce::MemoryOutputStream& out, int index)
    {
        out << "{\"url\": \"https://downloads.nadrel.example/studio/NadrelStudio.dmg." << index
            << "\", \"filename\": \"NadrelStudio.dmg." << index << "\", \"filesize\": 1048576, \"checksum_sha256\": \""
            << juce::String::repeatedString ("5f1d0e8c", 8) << "\", \"run_after_download\": false}";
    }

    void manyParts (juce::MemoryOutputStream& out)
    {
        out << "{\"sku\": \"studio\", \"buildno\": \"1042\", \"version\": \"1.0.0\", \"files\": [";

        for (int i = 0; i < 15000; ++i)
        {
            out << (i > 0 ? ",\n" : "\n");
            part (out, i);
        }

        out << "]}";
    }

    // A manifest of one part, beside it the most names, each as long as the file allows, alike up to
    // their last digits and written in the byte 0x80. That byte is not UTF-8, so JUCE reads the whole
    // file as Windows-1252, where it is the euro sign: three bytes of UTF-8 each, and the check, the
    // parser and JUCE's pool of names, which compares the names whole, walk three times the file.
    void undecodedNames (juce::MemoryOutputStream& out)
    {
        out << "{\"files\": [";
        part (out, 0);
        out << "], \"names\": [";

        const int count = InputChecks::maxJsonKeyNames - 7;     // the part's five names, "files" and "names"
        const auto perName = ((size_t) maxTextBytes - out.getDataSize() - 2) / (size_t) count;
        const auto length = perName - std::strlen (",{\"4095\":0}");

        for (int i = 0; i < count; ++i)
        {
            out << (i > 0 ? ",{\"" : "{\"");
            out.writeRepeatedByte ((char) 0x80, length);
            out << i << "\":0}";
        }

        out << "]}";
    }

    struct Text
    {
        Writer write;
        bool isManifest = false;    // a manifest whose part list the program takes
    };

    const std::map<std::string, Text>& texts()
    {
        static const std::map<std::string, Text> all {
            { "most values: zeros",                     { arrayOf ("0", 1) } },
            { "most values: empty objects",             { arrayOf ("{}", 1) } },
            { "most values: one-key objects",           { arrayOf ("{\"k\":0}", 2) } },
            { "most values: texts",                     { arrayOf ("\"abcdefghijklmnop\"", 1) } },
            { "most keys in every object, most names",  { fullObjects } },
            { "64 levels, as often as values allow",    { deepAndWide } },
            { "the most names, as long as they go",     { longNames } },
            { "the most names, as long as they go, in bytes 0x80", { undecodedNames, true } },
            { "key flood: names in one hash bucket",    { collidingNames } },
            { "key flood: long names alike",            { alikeNames } },
            { "one text as long as they go",            { longText, true } },
            { "one number as long as they go",          { longNumber, true } },
            { "a manifest of 15000 parts",              { manyParts, true } },
        };

        return all;
    }

    // What the program goes on with: any value at all, and from a manifest a list of parts.
    bool isAccepted (const juce::var& value, bool isManifest)
    {
        if (! isManifest)
            return ! value.isVoid();

        return ManifestContent::readHead (value) == ManifestContent::Head::parts
            && ManifestContent::readPartList (value, "/tmp/Nadrel Studio", "Nadrel Studio", ".dmg").valid;
    }

    void readFile (benchmark::State& state, const std::string& name)
    {
        const auto& text = texts().at (name);
        juce::MemoryOutputStream out;
        text.write (out);

        // Stored and read back as the program stores and reads the manifest.
        const juce::TemporaryFile stored;

        if (! stored.getFile().replaceWithData (out.getData(), out.getDataSize()))
        {
            state.SkipWithError ("could not store the text");
            return;
        }

        if (! isAccepted (InputChecks::parseJsonFile (stored.getFile(), ManifestContent::maxFileBytes), text.isManifest))
        {
            state.SkipWithError ("not a text the program would accept");
            return;
        }

        for (auto _ : state)
        {
            // The program reads one manifest into a pool of names that holds hardly any yet: the
            // names of earlier reads go first.
            state.PauseTiming();
            juce::StringPool::getGlobalPool().garbageCollect();
            state.ResumeTiming();

            benchmark::DoNotOptimize (InputChecks::parseJsonFile (stored.getFile(), ManifestContent::maxFileBytes));
        }

        state.counters["MiB"] = (double) out.getDataSize() / (1024.0 * 1024.0);
        state.counters["MiB decoded"] = (double) out.toString().getNumBytesAsUTF8() / (1024.0 * 1024.0);
    }
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    for (const auto& [name, text] : texts())
        benchmark::RegisterBenchmark (name.c_str(), readFile, name)
            ->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1)->Repetitions (3)->DisplayAggregatesOnly (true);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
