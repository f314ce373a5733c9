#include "InputChecks.h"

namespace InputChecks
{
    bool isJsonObject (const juce::var& value)
    {
        return value.getDynamicObject() != nullptr;
    }

    bool isPlainFileName (const juce::String& name)
    {
        return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/');
    }

    bool isJsonNestingWithinLimit (const juce::String& text)
    {
        int depth = 0;
        bool inString = false, escaped = false;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (inString)
            {
                if (escaped)          escaped = false;
                else if (c == '\\')   escaped = true;
                else if (c == '"')    inString = false;
            }
            else if (c == '"')
            {
                inString = true;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > maxJsonNesting)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }

        return true;
    }

    juce::var parseJsonFile (const juce::File& file, juce::int64 maxBytes)
    {
        if (! file.existsAsFile() || file.getSize() > maxBytes)
            return {};

        juce::FileInputStream stream (file);

        if (! stream.openedOk())
            return {};

        const auto text = stream.readEntireStreamAsString();

        if (! isJsonNestingWithinLimit (text))
            return {};

        return juce::JSON::parse (text);
    }
}
