#include "InputChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <set>
#include <string_view>
#include <vector>

namespace InputChecks
{
    namespace
    {
        using TextPointer = juce::String::CharPointerType;

        // Digits summed into a 64-bit number, as JUCE's JSON parser sums a whole number; false where
        // the sum would overflow. Stops at the first character that is not a digit.
        bool readWholeNumber (TextPointer& p, juce::int64& whole)
        {
            whole = 0;

            for (;;)
            {
                const auto digit = (int) *p - '0';

                if (digit < 0 || digit > 9)
                    return true;

                if (__builtin_mul_overflow (whole, 10, &whole) || __builtin_add_overflow (whole, digit, &whole))
                    return false;

                ++p;
            }
        }

        // juce::CharacterFunctions::readDoubleValue after the sign: only its exponent, held in an int,
        // can overflow. False where it would.
        bool readDecimalNumber (TextPointer& p)
        {
            constexpr int maxSignificantDigits = 18;
            int significantDigits = 0;
            juce::int64 extraExponent = 0;
            bool pointFound = false, digitFound = false;

            for (;;)
            {
                if (p.isDigit())
                {
                    const auto digit = (int) p.getAndAdvance() - '0';
                    digitFound = true;

                    if (significantDigits >= maxSignificantDigits)
                    {
                        if (! pointFound)
                            ++extraExponent;

                        continue;
                    }

                    if (! pointFound && significantDigits == 0 && digit == 0)
                        continue;

                    ++significantDigits;
                }
                else if (! pointFound && *p == '.')
                {
                    ++p;
                    pointFound = true;
                }
                else
                {
                    break;
                }
            }

            // Without a digit JUCE reads 0 and never looks at an exponent.
            if (digitFound && (*p == 'e' || *p == 'E'))
            {
                const auto startOfExponent = p;
                bool negative = false;

                switch (*++p)
                {
                    case '-':  negative = true; ++p; break;
                    case '+':  ++p; break;
                    default:   break;
                }

                const auto startOfDigits = p;
                juce::int64 exponent = 0;

                while (p.isDigit())
                {
                    const auto digit = (int) p.getAndAdvance() - '0';

                    if (digit != 0 || exponent != 0)
                        exponent = exponent * 10 + digit;

                    if (exponent > INT_MAX)
                        return false;
                }

                if (p == startOfDigits)
                    p = startOfExponent;

                const auto total = extraExponent + (negative ? -exponent : exponent);

                if (total > INT_MAX || total < INT_MIN)
                    return false;
            }

            return true;
        }

        // Walks the text with the same character pointer operations as juce::JSONParser, so that
        // both see the same characters, the same whitespace and stop at the same place. The
        // parser's recursion becomes a stack of open arrays and objects.
        class JsonWalk
        {
        public:
            explicit JsonWalk (const juce::String& text) : p (text.getCharPointer())
            {
                open.reserve (maxJsonNesting);
            }

            JsonVerdict run()
            {
                // The parser's top level: an object, an array, or nothing at all.
                skipWhitespace();

                if (*p == 0)
                    return JsonVerdict::safe;

                const auto first = p.getAndAdvance();

                if (first != '{' && first != '[')
                    return JsonVerdict::malformed;

                if (auto verdict = enter (first == '{'); verdict != JsonVerdict::safe)
                    return verdict;

                while (! open.empty())
                {
                    const auto verdict = open.back().isObject ? objectStep() : arrayStep();

                    if (verdict != JsonVerdict::safe)
                        return verdict;
                }

                // The parser never looks at what follows the top-level value.
                return JsonVerdict::safe;
            }

        private:
            struct Container
            {
                bool isObject;
                bool afterValue;   // a value has just been read: "," or the closing bracket comes next
                int keys;
            };

            void skipWhitespace()   { p = p.findEndOfWhitespace(); }

            bool matchIf (char c)
            {
                if (*p != (juce::juce_wchar) c)
                    return false;

                ++p;
                return true;
            }

            JsonVerdict countValue()
            {
                return ++values > maxJsonValues ? JsonVerdict::tooManyValues : JsonVerdict::safe;
            }

            JsonVerdict enter (bool isObject)
            {
                if ((int) open.size() >= maxJsonNesting)
                    return JsonVerdict::tooDeep;

                if (auto verdict = countValue(); verdict != JsonVerdict::safe)
                    return verdict;

                open.push_back ({ isObject, false, 0 });
                return JsonVerdict::safe;
            }

            // JSONParser::parseArray, one element per call.
            JsonVerdict arrayStep()
            {
                auto& array = open.back();
                skipWhitespace();

                if (array.afterValue)
                {
                    if (matchIf (','))
                    {
                        array.afterValue = false;
                        return JsonVerdict::safe;
                    }

                    if (matchIf (']'))
                    {
                        open.pop_back();
                        return JsonVerdict::safe;
                    }

                    return JsonVerdict::malformed;
                }

                if (matchIf (']'))
                {
                    open.pop_back();
                    return JsonVerdict::safe;
                }

                if (*p == 0)
                    return JsonVerdict::malformed;

                array.afterValue = true;
                return value();
            }

            // JSONParser::parseObject, one property per call.
            JsonVerdict objectStep()
            {
                auto& object = open.back();
                skipWhitespace();

                if (object.afterValue)
                {
                    if (matchIf (','))
                    {
                        object.afterValue = false;
                        return JsonVerdict::safe;
                    }

                    if (matchIf ('}'))
                    {
                        open.pop_back();
                        return JsonVerdict::safe;
                    }

                    return JsonVerdict::malformed;
                }

                const auto c = p.getAndAdvance();

                if (c == '}')
                {
                    open.pop_back();
                    return JsonVerdict::safe;
                }

                if (c != '"')
                    return JsonVerdict::malformed;

                const auto* nameStart = p.getAddress();
                const char* nameEnd = nullptr;

                if (! string ('"', &nameEnd))
                    return JsonVerdict::malformed;

                // An empty name is no identifier: the parser refuses it.
                if (nameEnd == nameStart)
                    return JsonVerdict::malformed;

                if (++object.keys > maxJsonKeysPerObject)
                    return JsonVerdict::tooManyKeys;

                keyNames.emplace (nameStart, (size_t) (nameEnd - nameStart));

                if ((int) keyNames.size() > maxJsonKeyNames)
                    return JsonVerdict::tooManyKeyNames;

                skipWhitespace();

                if (p.getAndAdvance() != ':')
                    return JsonVerdict::malformed;

                object.afterValue = true;
                return value();
            }

            // JSONParser::parseAny. An array or object only opens here; its content follows in the
            // next steps, once the container that holds it has been marked as waiting for ",".
            JsonVerdict value()
            {
                skipWhitespace();
                const auto start = p;
                const auto c = p.getAndAdvance();

                switch (c)
                {
                    case '{':   return enter (true);
                    case '[':   return enter (false);

                    case '"':
                    case '\'':
                        return string (c, nullptr) ? countValue() : JsonVerdict::malformed;

                    case '-':
                        // The parser takes the next character for a digit whatever it is, and at the
                        // end of the text it reads on past it.
                        skipWhitespace();

                        if (*p < '0' || *p > '9')
                            return JsonVerdict::unsafeNumber;

                        return number();

                    case '0': case '1': case '2': case '3': case '4':
                    case '5': case '6': case '7': case '8': case '9':
                        p = start;
                        return number();

                    case 't':   return word ("rue");
                    case 'f':   return word ("alse");
                    case 'n':   return word ("ull");

                    default:    return JsonVerdict::malformed;
                }
            }

            JsonVerdict word (const char* rest)
            {
                while (*rest != 0)
                    if (! matchIf (*rest++))
                        return JsonVerdict::malformed;

                return countValue();
            }

            // JSONParser::parseString: the text after the opening quote, up to the same quote.
            bool string (juce::juce_wchar quote, const char** end)
            {
                for (;;)
                {
                    const auto* here = p.getAddress();
                    auto c = p.getAndAdvance();

                    if (c == quote)
                    {
                        if (end != nullptr)
                            *end = here;

                        return true;
                    }

                    if (c == '\\')
                    {
                        c = p.getAndAdvance();

                        if (c == 'u')
                        {
                            c = 0;

                            for (int i = 0; i < 4; ++i)
                            {
                                const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

                                if (digit < 0)
                                    return false;

                                c = (juce::juce_wchar) ((c << 4) + (juce::juce_wchar) digit);
                            }
                        }
                        // Every other escape stands for a character that is not zero, or for itself.
                    }

                    // The end of the text, or an escaped NUL.
                    if (c == 0)
                        return false;
                }
            }

            // JSONParser::parseNumber from its first digit: whole numbers are summed in 64 bits,
            // anything with a fraction or an exponent is read again by readDoubleValue.
            JsonVerdict number()
            {
                const auto start = p;
                juce::int64 whole = 0;

                if (! readWholeNumber (p, whole))
                    return JsonVerdict::unsafeNumber;

                const auto c = *p;

                if (c == 'e' || c == 'E' || c == '.')
                {
                    p = start;
                    return readDecimalNumber (p) ? countValue() : JsonVerdict::unsafeNumber;
                }

                if (juce::CharacterFunctions::isWhitespace (c) || c == ',' || c == '}' || c == ']' || c == 0)
                    return countValue();

                return JsonVerdict::malformed;
            }

            TextPointer p;
            std::vector<Container> open;
            // Ordered, not hashed: a hash with a fixed seed lets a text put every name in one bucket
            // and walk it for each key. Here a lookup is a dozen comparisons, each no longer than
            // the name that the text spells out for it.
            std::set<std::string_view> keyNames;
            int values = 0;
        };
    }

    JsonVerdict checkJsonText (const juce::String& text)
    {
        return JsonWalk (text).run();
    }

    std::optional<juce::var> readLeadingNumber (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        const auto negative = *p == '-';

        if (*p == '-' || *p == '+')
            ++p;

        const auto start = p;
        juce::int64 whole = 0;

        if (! readWholeNumber (p, whole))
            return {};

        if (p != start && *p != '.' && *p != 'e' && *p != 'E')
            return juce::var (negative ? -whole : whole);

        p = start;

        if (! readDecimalNumber (p))
            return {};

        return juce::var (text.getDoubleValue());
    }

    bool isJsonObject (const juce::var& value)
    {
        return value.getDynamicObject() != nullptr;
    }

    bool isPlainFileName (const juce::String& name)
    {
        return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/');
    }

    bool isWebAddress (const juce::String& address)
    {
        return address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://");
    }

    juce::var parseJsonText (const juce::String& text)
    {
        if (! isJsonSafeToParse (text))
            return {};

        return juce::JSON::parse (text);
    }

    namespace
    {
        // An open descriptor, closed when it goes.
        struct FileDescriptor
        {
            explicit FileDescriptor (int descriptor) : fd (descriptor) {}
            ~FileDescriptor()                                          { if (fd >= 0) close (fd); }

            const int fd;

            JUCE_DECLARE_NON_COPYABLE (FileDescriptor)
        };

        // The content of a regular file of at most maxBytes, read through one descriptor, so that
        // what is checked is what is read. JUCE's streams open a FIFO with a plain open, which waits
        // for a writer, and read a device such as /dev/zero for ever: so the file is opened without
        // waiting, refused unless it is a regular file (a link to one is followed), and read no
        // further than one byte past the limit, whatever size it announces (a file can grow while
        // it is read, and files in /proc announce 0).
        bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryOutputStream& content)
        {
            const FileDescriptor input (open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            struct stat info {};

            if (input.fd < 0 || fstat (input.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxBytes)
                return false;

            content.preallocate ((size_t) info.st_size + 1);
            char buffer[65536];

            for (juce::int64 total = 0; total <= maxBytes;)
            {
                const auto wanted = (size_t) juce::jmin ((juce::int64) sizeof (buffer), maxBytes + 1 - total);
                const auto got = read (input.fd, buffer, wanted);

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0)
                    return false;

                if (got == 0)
                    return true;

                content.write (buffer, (size_t) got);
                total += got;
            }

            return false;
        }
    }

    juce::var parseJsonFile (const juce::File& file, juce::int64 maxBytes)
    {
        juce::MemoryOutputStream content;

        if (! readRegularFile (file, maxBytes, content))
            return {};

        return parseJsonText (content.toString());
    }
}
