#pragma once

// What every fuzz target checks about the JSON it is given, independently of the check itself:
// whatever the check lets through parses, within the limits; whatever it calls malformed, the
// parser refuses too. A broken rule ends the run, like a sanitizer report.

#include "InputChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace FuzzChecks
{
    [[noreturn]] inline void broken (const char* rule, const juce::String& detail = {})
    {
        std::fprintf (stderr, "\n==== broken rule: %s\n%s\n", rule, detail.toRawUTF8());
        std::abort();
    }

    inline void require (bool holds, const char* rule, const juce::String& detail = {})
    {
        if (! holds)
            broken (rule, detail);
    }

    // What the parser built. It never holds more than the text did: a repeated key keeps only its
    // last value, and names that differ only in how they were written become one.
    struct Shape
    {
        int depth = 0, values = 0, mostKeys = 0;
        std::set<juce::String> keyNames;
    };

    // A void inside an array or an object is a null, a value like any other.
    inline void measure (const juce::var& value, int depth, Shape& shape)
    {
        ++shape.values;

        if (auto* array = value.getArray())
        {
            shape.depth = std::max (shape.depth, depth + 1);

            for (const auto& item : *array)
                measure (item, depth + 1, shape);
        }
        else if (auto* object = value.getDynamicObject())
        {
            shape.depth = std::max (shape.depth, depth + 1);
            shape.mostKeys = std::max (shape.mostKeys, object->getProperties().size());

            for (const auto& property : object->getProperties())
            {
                shape.keyNames.insert (property.name.toString());
                measure (property.value, depth + 1, shape);
            }
        }
    }

    // The input written to a file and read back by the program's own reading of that file, which
    // checks the text before it parses it. A file over the limit must be refused. Within it, the
    // result must agree with what the check says of the same bytes read as text (through an input
    // stream, which also decides the text's encoding), and stay within the limits.
    template <typename ReadFile>
    juce::var readAsTheProgramDoes (const uint8_t* data, size_t size, juce::int64 limit, ReadFile&& readFile)
    {
        static const juce::TemporaryFile temporary (".json");
        const auto& file = temporary.getFile();

        auto* stream = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
        require (stream != nullptr && std::fwrite (data, 1, size, stream) == size && std::fclose (stream) == 0,
                 "the input could not be written to a file", file.getFullPathName());

        const auto parsed = readFile (file);

        if ((juce::int64) size > limit)
        {
            require (parsed.isVoid(), "a file over the size limit was read", juce::String ((juce::int64) size));
            return parsed;
        }

        const auto text = juce::MemoryInputStream (data, size, false).readEntireStreamAsString();
        const auto verdict = InputChecks::checkJsonText (text);

        if (verdict == InputChecks::JsonVerdict::safe)
        {
            // Every container the parser entered is in its result, as it did not stop early. Blank
            // as JUCE reads it: an overlong encoding of NUL ends the text as a real NUL does.
            const bool blank = *text.getCharPointer().findEndOfWhitespace() == 0;
            require (parsed.isVoid() == blank, "a text the check let through did not parse", text.substring (0, 200));

            // The limits as documented, not as the check's constants say.
            Shape shape;

            if (! parsed.isVoid())
                measure (parsed, 0, shape);

            require (shape.depth <= 64, "nesting over the limit reached the parser", juce::String (shape.depth));
            require (shape.values <= 200000, "more values than the limit reached the parser", juce::String (shape.values));
            require (shape.mostKeys <= 256, "more keys in one object than the limit reached the parser", juce::String (shape.mostKeys));
            require ((int) shape.keyNames.size() <= 4096, "more key names than the limit reached the parser", juce::String ((int) shape.keyNames.size()));
        }
        else
        {
            require (parsed.isVoid(), "a refused text was parsed");

            // The check stops where the parser would: everything before an error is safe to parse.
            if (verdict == InputChecks::JsonVerdict::malformed)
                require (juce::JSON::parse (text).isVoid(), "the parser took a text the check calls malformed", text.substring (0, 200));
        }

        return parsed;
    }

    // The path is the file of that name directly inside the folder, as JUCE's File sees it.
    inline void requireDirectlyInside (const juce::String& folder, const juce::String& path, const juce::String& name, const char* rule)
    {
        const juce::File file (path);
        require (name != "." && name != ".." && file.getParentDirectory() == juce::File (folder) && file.getFileName() == name,
                 rule, path);
    }
}
