/*
 * Tests for InputChecks, each a table of cases run in a loop: JSON text is judged by
 * checkJsonText, isJsonSafeToParse and parseJsonText and compared with what juce::JSON::parse
 * makes of it; readLeadingNumber is compared with juce::String::getDoubleValue; parseJsonFile is
 * tried on regular files, links, FIFOs, devices and a proc file under a byte limit; isWebAddress
 * is tried on address schemes. The helpers in the anonymous namespace build texts too large to
 * write out and measure the nesting of a parsed value. In each table the first text names the
 * wrong behaviour the case would catch, shown through SCOPED_TRACE or streamed into the failure
 * message.
 */
#include "InputChecks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include <cmath>

using InputChecks::JsonVerdict;
using TestSupport::TemporaryFolder;
using TestSupport::endsWithoutWaitingForAWriter;
using TestSupport::makeFifo;

namespace
{
    // Joins times copies of text; the builders below use it for brackets, nesting prefixes and the
    // 64-character checksum.
    juce::String repeated (const juce::String& text, int times)
    {
        return juce::String::repeatedString (text, times);
    }

    // Gives depth opening brackets and then as many closing ones, so nestedArrays (3) is "[[[]]]",
    // which depthOf measures as 3 once parsed; depth 0 gives an empty string.
    juce::String nestedArrays (int depth)
    {
        return repeated ("[", depth) + repeated ("]", depth);
    }

    // An array of this many zeros: that many values and one more for the array.
    juce::String arrayOfZeros (int count)
    {
        juce::MemoryOutputStream text;
        // The first zero is written before the loop so that commas fall only between items:
        // arrayOfZeros (3) gives "[0,0,0]", and any count of 1 or less still gives "[0]".
        text << "[0";

        for (int i = 1; i < count; ++i)
            text << ",0";

        text << "]";
        return text.toString();
    }

    // One object with this many properties, named by the function.
    juce::String objectWithKeys (int count, const std::function<juce::String (int)>& name)
    {
        // Names are written between quotes without escaping, so name must return text with no
        // quote or backslash in it.
        juce::MemoryOutputStream text;
        text << "{";

        // The comma goes before every property but the first: two properties named k0 and k1 give
        // {"k0":0,"k1":0}; when the name function returns the same text each time, the object
        // holds duplicate keys.
        for (int i = 0; i < count; ++i)
            text << (i > 0 ? "," : "") << "\"" << name (i) << "\":0";

        text << "}";
        return text.toString();
    }

    // An array of objects of one property each, every name different.
    juce::String objectsWithDifferentNames (int count)
    {
        // Each object sits inside the array, so the parsed value is two levels deep, as the table
        // expects; count 2 gives [{"name0":0},{"name1":0}].
        juce::MemoryOutputStream text;
        text << "[";

        for (int i = 0; i < count; ++i)
            text << (i > 0 ? "," : "") << "{\"name" << i << "\":0}";

        text << "]";
        return text.toString();
    }

    // A manifest whose "files" array holds count parts, each with five properties, and whose
    // filenames end in the part's index, so manifestWithParts (10000) ends with "Setup.dmg.9999".
    // Every part reuses the same key names, so only seven different names appear however large
    // count is. The parsed value is three levels deep: the root object, the array and each part
    // object.
    juce::String manifestWithParts (int count)
    {
        juce::MemoryOutputStream text;
        text << "{\"sku\": \"studio\", \"files\": [";

        // repeated ("ab", 32) gives a checksum text of 64 characters; every value in a part is a
        // text, a number or false, so no part adds a level.
        for (int i = 0; i < count; ++i)
            text << (i > 0 ? "," : "") << "{\"url\": \"http://127.0.0.1:1/p" << i << "\", \"filename\": \"Setup.dmg." << i
                 << "\", \"filesize\": 1048576, \"checksum_sha256\": \"" << repeated ("ab", 32) << "\", \"run_after_download\": false}";

        text << "]}";
        return text.toString();
    }

    // Counts each array or object as one level and anything else as none: a number or a void value
    // gives 0, [] gives 1 and {"a":[0]} gives 2. It recurses once per level, and the test calls it
    // only on texts the check judged safe.
    int depthOf (const juce::var& value)
    {
        int deepest = 0;

        if (auto* array = value.getArray())
            for (const auto& item : *array)
                deepest = std::max (deepest, depthOf (item));
        else if (auto* object = value.getDynamicObject())
            for (const auto& property : object->getProperties())
                deepest = std::max (deepest, depthOf (property.value));
        else
            return 0;

        // An array or object with no items still counts as one level, because deepest stays 0 and
        // one is added here.
        return deepest + 1;
    }
}

//==============================================================================
// The check reads text as JUCE's parser does: what it calls safe parses to the value it describes,
// what it calls malformed the parser refuses too, and nothing over a limit reaches the parser.
TEST (InputChecks, JsonTextIsJudgedAsJucesParserReadsIt)
{
    // Far past the 64 levels the table shows as the most allowed, so a disguise the check failed
    // to see through would hand the parser 200000 levels.
    const int deep = 200000;

    struct Case
    {
        // Read as the failure the case exposes: "65 levels let through" is reported when the
        // 65-level text gets any verdict other than tooDeep.
        const char* fault;
        juce::String text;
        JsonVerdict expected;
        int depth = -1;          // for safe texts: the nesting of the parsed value, -1 when not checked
    };

    // Several texts hide their nesting in quoting: a double quote inside single quotes must not
    // open a text, closing brackets inside a single-quoted text must not lower the count, and an
    // escaped backslash must not escape the quote after it. Only the blank text expects depth 0,
    // because the parser gives no value for it.
    const Case cases[] = {
        // Nesting, whatever hides it.
        { "64 levels refused",                                      nestedArrays (64),                                        JsonVerdict::safe, 64 },
        { "65 levels let through",                                  nestedArrays (65),                                        JsonVerdict::tooDeep },
        { "objects not counted as levels",                          repeated ("{\"a\":", 64) + "0" + repeated ("}", 64),      JsonVerdict::safe, 64 },
        { "65 levels of objects let through",                       repeated ("{\"a\":", 65) + "0" + repeated ("}", 65),      JsonVerdict::tooDeep },
        { "nesting hidden behind a single-quoted \"",               "{\"files\": [], \"x\": ['\"', " + nestedArrays (deep) + "]}", JsonVerdict::tooDeep },
        { "closing brackets in a single-quoted text cancel the opening ones",
                                                                    "{\"q\":'" + repeated ("]", deep) + "',\"x\":" + nestedArrays (deep) + "}", JsonVerdict::tooDeep },
        { "brackets inside texts counted",                          "{\"a\": \"" + repeated ("[{", 500) + "\", \"b\": '" + repeated ("[", 500) + "'}", JsonVerdict::safe, 1 },
        { "an escaped quote taken for the end of a text",           "[\"\\\"" + repeated ("[", 100) + "\"]",                  JsonVerdict::safe, 1 },
        { "an escaped single quote taken for the end of a text",    "['\\'" + repeated ("[", 100) + "']",                     JsonVerdict::safe, 1 },
        { "an escaped backslash taken as escaping the quote",       "[\"\\\\\", " + nestedArrays (65) + "]",                  JsonVerdict::tooDeep },
        { "a single quote inside a double-quoted text opens a text", "[\"'\", " + nestedArrays (65) + "]",                    JsonVerdict::tooDeep },

        // Text after the top-level value is never read by the parser.
        { "brackets after the value refused",                      "{}" + repeated ("[", 100),                                JsonVerdict::safe, 1 },
        { "closing brackets after the value refused",              "[0] ]]]] }",                                              JsonVerdict::safe, 1 },

        // What the parser refuses.
        { "blank text refused (the parser gives no value)",        " \n\t ",                                                  JsonVerdict::safe, 0 },
        { "a top-level number accepted",                           "42",                                                      JsonVerdict::malformed },
        { "a top-level text accepted",                             "\"a\"",                                                   JsonVerdict::malformed },
        { "an unclosed array accepted",                            "[1, 2",                                                   JsonVerdict::malformed },
        { "an unclosed text accepted",                             "{\"a\": \"b",                                             JsonVerdict::malformed },
        { "an escaped NUL accepted",                               "{\"a\": \"x\\u0000y\"}",                                 JsonVerdict::malformed },
        { "a short unicode escape accepted",                       "[\"\\u12\"]",                                             JsonVerdict::malformed },
        { "an empty key accepted",                                 "{\"\": 1}",                                               JsonVerdict::malformed },
        { "a single-quoted key accepted",                          "{'a': 1}",                                                JsonVerdict::malformed },
        { "a missing colon accepted",                              "{\"a\" 1}",                                               JsonVerdict::malformed },
        { "two values without a comma accepted",                   "[1 2]",                                                   JsonVerdict::malformed },
        { "a leading comma accepted",                              "[,1]",                                                    JsonVerdict::malformed },
        { "a misspelt word accepted",                              "[tru]",                                                   JsonVerdict::malformed },
        { "a number followed by a letter accepted",                "[12a]",                                                   JsonVerdict::malformed },
        { "a decimal followed by a letter accepted",               "[1.5x]",                                                  JsonVerdict::malformed },

        // What the parser takes although JSON would not.
        { "a trailing comma in an array refused",                  "[1, 2, ]",                                                JsonVerdict::safe, 1 },
        { "a trailing comma in an object refused",                 "{\"a\": 1, }",                                            JsonVerdict::safe, 1 },
        { "single-quoted values refused",                          "{\"a\": 'b\\'c'}",                                        JsonVerdict::safe, 1 },
        { "a blank after the minus refused",                       "[- 5]",                                                   JsonVerdict::safe, 1 },
        { "unknown escapes refused",                               "[\"\\q\\a\\/\"]",                                         JsonVerdict::safe, 1 },

        // Numbers the parser would misread.
        { "a minus at the very end (read past the end) let through", "{\"a\":-",                                              JsonVerdict::unsafeNumber },
        { "a minus and blanks at the end let through",             "{\"a\":-  ",                                              JsonVerdict::unsafeNumber },
        { "a minus before a letter let through",                   "[-x]",                                                    JsonVerdict::unsafeNumber },
        { "the largest 64-bit number refused",                     "[9223372036854775807, -9223372036854775807]",             JsonVerdict::safe, 1 },
        { "a whole number past 64 bits let through",               "[9223372036854775808]",                                   JsonVerdict::unsafeNumber },
        { "a long number with a fraction let through (summed before the point)", "[123456789012345678901.5]",                 JsonVerdict::unsafeNumber },
        { "leading zeros counted as digits",                       "[0000000000000000000000000000001]",                       JsonVerdict::safe, 1 },
        { "an exponent past any double refused",                   "[1e400, -1e400, 1e-400]",                                 JsonVerdict::safe, 1 },
        { "the largest exponent an int holds refused",             "[1e2147483647, 1e-2147483647]",                           JsonVerdict::safe, 1 },
        { "an exponent past an int let through",                   "[1e2147483648]",                                          JsonVerdict::unsafeNumber },
        { "a negative exponent past an int let through",           "[1E-2147483648]",                                         JsonVerdict::unsafeNumber },
        { "zeros in front of an exponent counted",                 "[1e+0000000000000000000000005]",                          JsonVerdict::safe, 1 },
        { "digits beyond 18 not added to the exponent",            "[9223372036854775807e2147483647]",                        JsonVerdict::unsafeNumber },
        { "an exponent without digits let through",                "[1e]",                                                    JsonVerdict::malformed },

        // How much the parser is given to do.
        { "the most values refused",                               arrayOfZeros (InputChecks::maxJsonValues - 1),             JsonVerdict::safe, 1 },
        { "one value more let through",                            arrayOfZeros (InputChecks::maxJsonValues),                 JsonVerdict::tooManyValues },
        { "the most keys in one object refused",                   objectWithKeys (InputChecks::maxJsonKeysPerObject, [] (int i) { return "k" + juce::String (i); }), JsonVerdict::safe, 1 },
        { "one key more in one object let through",                objectWithKeys (InputChecks::maxJsonKeysPerObject + 1, [] (int i) { return "k" + juce::String (i); }), JsonVerdict::tooManyKeys },
        { "repeated keys not counted",                             objectWithKeys (InputChecks::maxJsonKeysPerObject + 1, [] (int) { return juce::String ("k"); }), JsonVerdict::tooManyKeys },
        { "the most key names refused",                            objectsWithDifferentNames (InputChecks::maxJsonKeyNames),  JsonVerdict::safe, 2 },
        { "one key name more let through",                         objectsWithDifferentNames (InputChecks::maxJsonKeyNames + 1), JsonVerdict::tooManyKeyNames },
        { "a manifest of 10000 parts refused",                     manifestWithParts (10000),                                 JsonVerdict::safe, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // The verdict is compared as an int so that a mismatch prints readable numbers.
        const auto verdict = InputChecks::checkJsonText (c.text);
        EXPECT_EQ ((int) verdict, (int) c.expected);
        // The boolean form must be true exactly for the texts judged safe, and false for every
        // other verdict.
        EXPECT_EQ (InputChecks::isJsonSafeToParse (c.text), c.expected == JsonVerdict::safe);

        // Only what the check lets through, or what the parser stops reading early, is parsed here.
        if (verdict == JsonVerdict::safe && c.expected == JsonVerdict::safe)
        {
            // Parsing here happens only when the check and the table both say safe, so no
            // over-limit text ever reaches juce::JSON::parse in this test.
            const auto parsed = juce::JSON::parse (c.text);
            // A void result is allowed only where the table expects depth 0, which is the blank
            // text; any other void means the check let through something the parser refuses.
            EXPECT_EQ (parsed.isVoid(), c.depth == 0) << "the parser refused what the check let through";
            EXPECT_EQ (depthOf (parsed), c.depth);
            // The two results are compared as JSON text, so parseJsonText must give the same
            // structure and values as the plain parser for every safe text.
            EXPECT_EQ (juce::JSON::toString (InputChecks::parseJsonText (c.text)), juce::JSON::toString (parsed));
        }
        else if (verdict == JsonVerdict::malformed && c.expected == JsonVerdict::malformed)
        {
            // Texts judged malformed must be refused by the parser as well, so the check is never
            // stricter than the parser for these cases.
            EXPECT_TRUE (juce::JSON::parse (c.text).isVoid()) << "the parser took what the check refused as malformed";
        }

        if (c.expected != JsonVerdict::safe)
        {
            // Every text with a verdict other than safe, including the 200000-level ones, must
            // come back from parseJsonText as a void value.
            EXPECT_TRUE (InputChecks::parseJsonText (c.text).isVoid());
        }
    }
}

// The number a text begins with, as JUCE reads it, but a whole number exactly and nothing where
// JUCE's reading would overflow.
TEST (InputChecks, LeadingNumberOfATextIsReadSafelyAndWholeNumbersExactly)
{
    // nothing: no value at all; whole: an int64 equal to the expected number; asJuceReadsIt: a
    // double equal to what getDoubleValue gives for the same text.
    enum class Read { nothing, whole, asJuceReadsIt };

    struct Case
    {
        const char* fault;
        juce::String text;
        Read expected;
        // Used only for Read::whole cases.
        juce::int64 whole = 0;
    };

    // 9007199254740993 is one past 2 to the 53rd, the first whole number a double cannot hold, so
    // it has to come back as an int64. Exponents that overflow an int, wrap around past 32 bits,
    // or have more than 18 digits in front of them must yield nothing.
    const Case cases[] = {
        { "a whole number not read exactly",                 "9007199254740993",       Read::whole, 9007199254740993 },
        { "the largest 64-bit number refused",               "9223372036854775807",    Read::whole, 9223372036854775807 },
        { "blanks before the number or text after it not skipped", " \t 12abc",        Read::whole, 12 },
        { "a sign not read",                                 "-12",                    Read::whole, -12 },
        { "a plus not read",                                 "+12 ",                   Read::whole, 12 },
        { "a whole number past 64 bits read (it wraps)",     "18446744073709551617",   Read::nothing },
        { "an exponent past an int read (signed overflow)",  "1e2147483648",           Read::nothing },
        { "an exponent that wraps to 1 read",                "1e4294967297",           Read::nothing },
        { "a negative exponent past an int read",            "-1.5E-2147483648",       Read::nothing },
        { "digits beyond 18 not added to the exponent",      "1234567890123456789e2147483647", Read::nothing },
        { "the largest exponent an int holds refused",       "1e2147483647",           Read::asJuceReadsIt },
        { "a fraction and an exponent not read as JUCE does", "1.5e3",                 Read::asJuceReadsIt },
        { "a point at the end not read as JUCE does",        "12.",                    Read::asJuceReadsIt },
        { "an exponent without digits not left aside",       "7e+x",                   Read::asJuceReadsIt },
        { "an exponent without a number before it read",     "e99999999999",           Read::asJuceReadsIt },
        { "a point alone not read as 0",                     ".e99999999999",          Read::asJuceReadsIt },
        { "nan not read as JUCE does",                       "NaN",                    Read::asJuceReadsIt },
        { "inf not read as JUCE does",                       "-inf",                   Read::asJuceReadsIt },
        { "a text without a number not read as 0",           "none",                   Read::asJuceReadsIt },
        { "an empty text not read as 0",                     "",                       Read::asJuceReadsIt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // Every case in the table is handled by one of the three branches below, chosen by its
        // expected kind.
        const auto number = InputChecks::readLeadingNumber (c.text);

        if (c.expected == Read::nothing)
        {
            EXPECT_FALSE (number.has_value());
            continue;
        }

        // An ASSERT here ends the whole test, so no case after a missing value is checked.
        ASSERT_TRUE (number.has_value());

        if (c.expected == Read::whole)
        {
            // A whole number must come back as an int64 and not as a double, which could not hold
            // 9223372036854775807 exactly.
            ASSERT_TRUE (number->isInt64());
            EXPECT_EQ ((juce::int64) *number, c.whole);
        }
        else
        {
            ASSERT_TRUE (number->isDouble());
            const auto expected = c.text.getDoubleValue();
            const auto read = (double) *number;
            // NaN never equals itself, so two NaNs count as a match; that is what the "NaN" case
            // needs.
            EXPECT_TRUE (read == expected || (std::isnan (read) && std::isnan (expected))) << read << " for " << expected;
        }
    }
}

// The parts of a manifest of 10000 parts all arrive; the same text with the check's help.
TEST (InputChecks, ManyPartsAreReadWhole)
{
    // Runs the same 10000-part manifest that the first test judges safe through the checked parse
    // and looks at what arrives.
    const auto manifest = InputChecks::parseJsonText (manifestWithParts (10000));

    ASSERT_TRUE (manifest["files"].isArray());
    EXPECT_EQ (manifest["files"].size(), 10000);
    // Index 9999 is the last part, whose filename was built from i = 9999.
    EXPECT_EQ (manifest["files"][9999]["filename"].toString(), "Setup.dmg.9999");
    EXPECT_EQ (manifest["sku"].toString(), "studio");
}

// Only a regular file within its limit is read: never anything that would make the reader wait for
// a writer, or read without end.
TEST (InputChecks, ParsedFilesAreRegularFilesWithinTheirLimit)
{
    TemporaryFolder folder;
    const auto path = [&folder] (const char* name) { return folder.file.getChildFile (name); };
    // Makes name a symbolic link to target and reports success; the target need not exist, which
    // the link to missing.json relies on.
    const auto link = [] (const juce::File& target, const juce::File& name)
    {
        return symlink (target.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()) == 0;
    };

    ASSERT_TRUE (path ("a.json").replaceWithText ("{\"a\": 1}"));      // 8 bytes
    // The object adds one level to 65 arrays, deeper than the 64 the first test allows, so reading
    // this file must give nothing even with a limit of 1000 bytes.
    ASSERT_TRUE (path ("deep.json").replaceWithText ("{\"a\": " + nestedArrays (65) + "}"));
    // A FIFO that nothing ever writes to; opening it to read would wait for a writer.
    ASSERT_TRUE (makeFifo (path ("fifo.json")));
    ASSERT_TRUE (link (path ("a.json"), path ("link.json")));
    ASSERT_TRUE (link (path ("fifo.json"), path ("link-to-fifo.json")));
    ASSERT_TRUE (link (path ("missing.json"), path ("dangling.json")));

    // A regular file that announces 0 bytes and holds 8 for every page of the address space.
    const juce::File endless ("/proc/self/pagemap");
    // These asserts make sure the endless case really has a regular file whose announced size is
    // 0.
    ASSERT_TRUE (endless.existsAsFile());
    ASSERT_EQ (endless.getSize(), 0);

    struct Case
    {
        const char* fault;
        juce::File file;
        // The limit includes its last byte: the 8-byte file is read with 8 and refused with 7.
        juce::int64 maxBytes;
        std::optional<int> a;      // the value of "a" read, none: nothing read
    };

    // The link to a.json is followed and read, while the link to the FIFO must end as quickly as
    // the FIFO itself; the proc file is given 1023 bytes and must still give nothing.
    const Case cases[] = {
        { "a file of exactly the limit refused",                 path ("a.json"),            8,    1 },
        { "a file one byte over the limit read",                 path ("a.json"),            7,    std::nullopt },
        { "a link to a regular file not followed",               path ("link.json"),         8,    1 },
        { "a file that nests too deeply parsed",                 path ("deep.json"),         1000, std::nullopt },
        { "a missing file read",                                 path ("missing.json"),      100,  std::nullopt },
        { "a dangling link read",                                path ("dangling.json"),     100,  std::nullopt },
        { "a folder read as a file",                             folder.file,                100,  std::nullopt },
        { "a FIFO that no one writes to waited on",              path ("fifo.json"),         100,  std::nullopt },
        { "a link to such a FIFO waited on",                     path ("link-to-fifo.json"), 100,  std::nullopt },
        { "/dev/zero read until the memory ran out",             juce::File ("/dev/zero"),   100,  std::nullopt },
        { "a file longer than it announces read to its end",    endless,                    1023, std::nullopt },
    };

    for (const auto& c : cases)
    {
        juce::var parsed;
        // Each read runs under endsWithoutWaitingForAWriter together with the file; the fault is
        // streamed here because this loop has no SCOPED_TRACE.
        EXPECT_TRUE (endsWithoutWaitingForAWriter ([&] { parsed = InputChecks::parseJsonFile (c.file, c.maxBytes); }, c.file))
            << c.fault << ": the read waited";

        // The value of "a" is read only when the case expects one; every other case must leave
        // parsed void.
        if (c.a.has_value())
            EXPECT_EQ ((int) parsed["a"], *c.a) << c.fault;
        else
            EXPECT_TRUE (parsed.isVoid()) << c.fault;
    }
}

// The scheme is matched without regard to case and must be followed by "://" at the very start: a
// leading blank, a single slash, a longer scheme name, another scheme or an empty text all fail.
TEST (InputChecks, OnlyHttpAndHttpsAreWebAddresses)
{
    struct Case
    {
        const char* address;
        bool web;
    };

    const Case cases[] = {
        { "http://127.0.0.1/a",        true },
        { "https://example.test/a",    true },
        { "HTTP://127.0.0.1/a",        true },
        { "HtTpS://example.test",      true },
        { "file:///etc/hostname",      false },
        { "FILE:///etc/hostname",      false },
        { "file:/etc/hostname",        false },
        { "/etc/hostname",             false },
        { "ftp://127.0.0.1/a",         false },
        { "gopher://127.0.0.1/a",      false },
        { "dict://127.0.0.1:1/a",      false },
        { " http://127.0.0.1/a",       false },
        { "http:/127.0.0.1/a",         false },
        { "httpx://127.0.0.1/a",       false },
        { "",                          false },
    };

    // The address is streamed into the failure so that a mismatch names the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ (InputChecks::isWebAddress (c.address), c.web) << c.address;
}
