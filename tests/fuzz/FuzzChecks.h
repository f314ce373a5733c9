#pragma once

// What every fuzz target checks about the JSON it is given, independently of the check itself:
// whatever the check lets through parses, within the limits; whatever it calls malformed, the
// parser refuses too. A broken rule ends the run, like a sanitizer report.

#include "InputChecks.h"

#include <cstdio>
#include <cstdlib>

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

    struct Shape
    {
        int depth = 0, values = 0, mostKeys = 0;
    };

    inline void measure (const juce::var& value, int depth, Shape& shape)
    {
        if (value.isVoid())
            return;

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
                measure (property.value, depth + 1, shape);
        }
    }

    // The bytes as the program reads a file: through an input stream, which also decides the
    // text's encoding. Then the program's own parse, after checking the check.
    inline juce::var parseAsTheProgramDoes (const uint8_t* data, size_t size)
    {
        const auto text = juce::MemoryInputStream (data, size, false).readEntireStreamAsString();
        const auto verdict = InputChecks::checkJsonText (text);
        const auto parsed = InputChecks::parseJsonText (text);

        if (verdict == InputChecks::JsonVerdict::safe)
        {
            // Every container the parser entered is in its result, as it did not stop early. Blank
            // as JUCE reads it: an overlong encoding of NUL ends the text as a real NUL does.
            const bool blank = *text.getCharPointer().findEndOfWhitespace() == 0;
            require (parsed.isVoid() == blank, "a text the check let through did not parse", text.substring (0, 200));

            Shape shape;
            measure (parsed, 0, shape);
            require (shape.depth <= InputChecks::maxJsonNesting, "nesting over the limit reached the parser", juce::String (shape.depth));
            require (shape.values <= InputChecks::maxJsonValues, "more values than the limit reached the parser");
            require (shape.mostKeys <= InputChecks::maxJsonKeysPerObject, "more keys than the limit reached the parser");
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
