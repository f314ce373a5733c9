/*
 * Checks how DownloaderSettings reads and judges the settings file: which contents count as
 * usable, which kinds of file are read at all, and where the file is looked for. It also checks
 * how required texts of other JSON types end up on screen, and how colour entries are parsed or
 * fall back to a default. Most cases write one text to settings.json in a TemporaryFolder and pass
 * it through readSettingsFile, then areUsable, by way of readAndCheck. Every variant starts from
 * one complete file changed by a single edit, so each case differs from a usable file in one
 * respect only.
 */
#include "DownloaderSettings.h"
#include "InputChecks.h"
#include "MainComponentInspector.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

using namespace TestSupport;

namespace
{
    // A usable settings file, changed by one edit: the edit is what each case is about.
    std::string settingsText (const std::function<void (juce::DynamicObject& top, juce::DynamicObject& download)>& edit = nullptr)
    {
        // The edit gets the top-level object and the object under "download", and changes either
        // in place before the whole value is written out as JSON text.
        auto settings = makeSettings ("https://nadrel.test/manifest", "Nadrel Studio", ".dmg");

        if (edit != nullptr)
            edit (*settings.getDynamicObject(), *settings["download"].getDynamicObject());

        return juce::JSON::toString (settings).toStdString();
    }

    std::string nestedArrays (int depth)
    {
        // Writes depth opening brackets, then as many closing ones, so nestedArrays (2) is "[[]]",
        // with arrays nested depth levels deep.
        return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
    }

    // Pads a usable file with blanks (still valid JSON) to exactly this many bytes.
    std::string paddedTo (size_t size)
    {
        auto text = settingsText();
        // size must be at least the unpadded length; otherwise size - text.size() wraps around as
        // an unsigned value.
        text.append (size - text.size(), ' ');
        return text;
    }

    // A usable file whose top-level object holds exactly this many keys.
    std::string withKeys (int count)
    {
        return settingsText ([count] (juce::DynamicObject& top, juce::DynamicObject&)
        {
            // Starts at the current number of keys, so only the missing ones are added; a count at
            // or below that number adds nothing.
            for (int i = top.getProperties().size(); i < count; ++i)
                top.setProperty ("extra" + juce::String (i), i);
        });
    }

    std::string randomBytes (size_t size)
    {
        const auto block = makeBytes (size, 1234);
        // std::string keeps embedded zero bytes, so every byte of the block reaches the file.
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    juce::var readAndCheck (const TemporaryFolder& folder, const std::optional<std::string>& content, bool& usable)
    {
        const auto file = folder.file.getChildFile ("settings.json");
        // Deleting first means an empty optional leaves no file at all, whatever the previous case
        // wrote.
        file.deleteFile();

        if (content.has_value())
            file.replaceWithData (content->data(), content->size());

        const auto settings = DownloaderSettings::readSettingsFile (file);
        // usable is an out parameter, so a caller can check the verdict and still use the parsed
        // value.
        usable = DownloaderSettings::areUsable (settings);
        return settings;
    }
}

//==============================================================================
TEST (Settings, FilesOnDiskAreUsableOnlyWhenComplete)
{
    // Each of these three returns an edit for settingsText: nullValue sets a top-level key to JSON
    // null, without removes it, and withName sets productName.
    const auto nullValue = [] (const char* key) { return [key] (juce::DynamicObject& top, juce::DynamicObject&) { top.setProperty (key, juce::var()); }; };
    const auto without = [] (const char* key) { return [key] (juce::DynamicObject& top, juce::DynamicObject&) { top.removeProperty (key); }; };
    const auto withName = [] (const char* name) { return [name] (juce::DynamicObject& top, juce::DynamicObject&) { top.setProperty ("productName", name); }; };

    struct Case
    {
        const char* fault;                       // what a wrong answer would mean
        std::optional<std::string> content;      // no value: no file at all
        bool usable;
    };

    // Where a row expects true, its label reads as what rejecting the file would mean. The size
    // limit sits at 1 MiB: a file padded to exactly 1048576 bytes is usable, and one byte more is
    // not. Nesting counts the top-level object, so 63 arrays under "extra" make 64 levels and
    // pass, while 64 arrays make 65 and fail. Brackets inside quoted text are not nesting, and
    // exactly maxJsonKeysPerObject keys in one object still pass.
    const Case cases[] = {
        { "a complete file refused",                         settingsText(), true },
        { "a missing file accepted",                         std::nullopt, false },
        { "an empty file accepted",                          std::string(), false },
        { "text that is not JSON accepted",                  std::string ("{\"companyName\": \"Acme\", oops"), false },
        { "a top-level array taken as settings",             std::string ("[{\"companyName\": \"Acme\"}]"), false },
        { "a top-level text taken as settings",              std::string ("\"companyName\""), false },
        { "missing companyName not noticed",                 settingsText (without ("companyName")), false },
        { "missing productName not noticed",                 settingsText (without ("productName")), false },
        { "missing supportEmail not noticed",                settingsText (without ("supportEmail")), false },
        { "missing download not noticed",                    settingsText (without ("download")), false },
        { "missing download.url not noticed",                settingsText ([] (auto&, auto& d) { d.removeProperty ("url"); }), false },
        { "missing macInstallerExtension not noticed",       settingsText ([] (auto&, auto& d) { d.removeProperty ("macInstallerExtension"); }), false },
        { "keys matched without regard to capitals",         settingsText ([] (auto& t, auto&) { t.setProperty ("ProductName", t.getProperty ("productName")); t.removeProperty ("productName"); }), false },
        { "a nested key matched without regard to capitals", settingsText ([] (auto&, auto& d) { d.setProperty ("URL", "x"); d.removeProperty ("url"); }), false },
        { "a null companyName taken as missing",             settingsText (nullValue ("companyName")), true },
        { "a null supportEmail taken as missing",            settingsText (nullValue ("supportEmail")), true },
        { "a null download.url taken as missing",            settingsText ([] (auto&, auto& d) { d.setProperty ("url", juce::var()); }), true },
        { "download as a text accepted",                     settingsText ([] (auto& t, auto&) { t.setProperty ("download", "https://nadrel.test"); }), false },
        { "download as an array accepted",                   settingsText ([] (auto& t, auto&) { t.setProperty ("download", juce::Array<juce::var> { "url", ".dmg" }); }), false },
        { "an empty product name would make the working folder the chosen folder", settingsText (withName ("")), false },
        { "a null product name reads as empty text",         settingsText (nullValue ("productName")), false },
        { "product name \".\" names the chosen folder",      settingsText (withName (".")), false },
        { "product name \"..\" names its parent",            settingsText (withName ("..")), false },
        { "a product name with \"/\" leaves the folder",     settingsText (withName ("a/b")), false },
        { "a plain name made of dots refused",               settingsText (withName ("...")), true },
        { "an object in an optional key refused",           settingsText ([] (auto& t, auto&) { t.setProperty ("sku", new juce::DynamicObject()); }), true },
        { "an empty installer extension accepted",           settingsText ([] (auto&, auto& d) { d.setProperty ("macInstallerExtension", ""); }), false },
        { "a null installer extension reads as empty text",  settingsText ([] (auto&, auto& d) { d.setProperty ("macInstallerExtension", juce::var()); }), false },
        { "unknown keys refused",                            settingsText ([] (auto& t, auto&) { t.setProperty ("theme", "dark"); }), true },
        { "a file of exactly 1 MiB refused",                 paddedTo (1024 * 1024), true },
        { "a file over 1 MiB read",                          paddedTo (1024 * 1024 + 1), false },
        { "100000 nested arrays reached the parser",         nestedArrays (100000), false },
        { "brackets inside a text counted as nesting",       settingsText ([] (auto& t, auto&) { t.setProperty ("companyName", juce::String::repeatedString ("[{", 500)); }), true },
        { "64 levels of nesting refused",                    settingsText ([] (auto& t, auto&) { t.setProperty ("extra", juce::JSON::parse (nestedArrays (63))); }), true },
        { "65 levels of nesting accepted",                   settingsText ([] (auto& t, auto&) { t.setProperty ("extra", juce::JSON::parse (nestedArrays (64))); }), false },
        { "random bytes accepted",                           randomBytes (4096), false },
        { "nesting hidden behind a single-quoted \"",       "{\"x\": ['\"', " + nestedArrays (200000) + "]}", false },
        { "closing brackets in a single-quoted text cancel the nesting",
                                                             "{\"q\": '" + std::string (200000, ']') + "', \"x\": " + nestedArrays (200000) + "}", false },
        { "a minus at the very end read past the end",       settingsText().substr (0, settingsText().size() - 1) + ", \"x\": -", false },
        { "an object with too many keys parsed",             withKeys (InputChecks::maxJsonKeysPerObject + 1), false },
        { "an object with the most keys refused",            withKeys (InputChecks::maxJsonKeysPerObject), true },
    };

    TemporaryFolder folder;

    for (const auto& c : cases)
    {
        // Starting from the opposite of the expected verdict means a call that never wrote usable
        // fails instead of passing by chance.
        bool usable = ! c.usable;
        readAndCheck (folder, c.content, usable);
        EXPECT_EQ (usable, c.usable) << c.fault;
    }
}

// A settings file that is no regular file is unusable, and found so at once. A link to a usable
// file is followed: a bundle may link its settings from elsewhere.
TEST (Settings, OnlyARegularFileIsRead)
{
    TemporaryFolder folder;
    const auto settingsFile = folder.file.getChildFile ("settings.json");
    const auto elsewhere = folder.file.getChildFile ("elsewhere.json");
    // The link target, a complete file, sits beside settings.json in the same folder.
    ASSERT_TRUE (elsewhere.replaceWithText (settingsText()));

    struct Case
    {
        const char* fault;
        std::function<bool()> make;     // puts it in place of settings.json
        bool usable;
    };

    // Each maker returns whether it could put its kind of file in place.
    const Case cases[] = {
        { "a FIFO waited on",                 [&] { return makeFifo (settingsFile); }, false },
        { "a link to a usable file refused",  [&] { return symlink (elsewhere.getFullPathName().toRawUTF8(), settingsFile.getFullPathName().toRawUTF8()) == 0; }, true },
        { "a folder read",                    [&] { return settingsFile.createDirectory().wasOk(); }, false },
    };

    for (const auto& c : cases)
    {
        // Removes what the previous case made: std::filesystem::remove deletes a link itself
        // rather than its target, and removes an empty folder as well as a file.
        std::filesystem::remove (settingsFile.getFullPathName().toStdString());
        // Stops the test if the special file could not be made, since the read would otherwise
        // test an ordinary missing file.
        ASSERT_TRUE (c.make()) << c.fault;

        bool usable = ! c.usable;
        // Opening a FIFO for reading blocks until a writer appears. The read therefore runs inside
        // endsWithoutWaitingForAWriter, which is given the path and must report that the read
        // ended.
        EXPECT_TRUE (endsWithoutWaitingForAWriter ([&] { usable = DownloaderSettings::areUsable (DownloaderSettings::readSettingsFile (settingsFile)); },
                                                   settingsFile)) << c.fault << ": the read waited";
        EXPECT_EQ (usable, c.usable) << c.fault;
    }

    // A device that never ends, in place of the file.
    EXPECT_FALSE (DownloaderSettings::areUsable (DownloaderSettings::readSettingsFile (juce::File ("/dev/zero"))));
}

TEST (Settings, UsableFileIsReadAsWritten)
{
    TemporaryFolder folder;
    bool usable = false;
    // companyName is null here, which the first table counts as usable.
    const auto settings = readAndCheck (folder, settingsText ([] (auto& t, auto&) { t.setProperty ("companyName", juce::var()); }), usable);

    ASSERT_TRUE (usable);
    EXPECT_EQ (settings["productName"].toString(), "Nadrel Studio");
    EXPECT_EQ (settings["download"]["url"].toString(), "https://nadrel.test/manifest");
    EXPECT_EQ (settings["download"]["macInstallerExtension"].toString(), ".dmg");
    // A null value keeps its key, and its text form is empty.
    EXPECT_TRUE (settings.getDynamicObject()->hasProperty ("companyName"));
    EXPECT_EQ (settings["companyName"].toString(), "") << "a null value reads as empty text";
}

namespace
{
    // A required text, and where the program shows it once it has read it.
    struct RequiredText
    {
        const char* key;
        bool insideDownload;
        std::function<juce::String (const juce::String& text)> expected;
        std::function<juce::String (MainComponentInspector&)> shown;
    };

    // A usable file in which one required text is this JSON value, written exactly as given.
    std::string withJsonValue (const RequiredText& required, const std::string& json)
    {
        // setProperty can only write the placeholder as a quoted JUCE string. Replacing it
        // together with its two quotes (hence size + 2) puts the raw JSON in its place, so a case
        // can write a number, boolean, object or array exactly. The placeholder must occur in the
        // text, since replace throws std::out_of_range when given npos as its position.
        const std::string placeholder = "placeholder of the value";
        auto text = settingsText ([&] (juce::DynamicObject& top, juce::DynamicObject& download)
        {
            (required.insideDownload ? download : top).setProperty (required.key, juce::String (placeholder));
        });

        return text.replace (text.find ("\"" + placeholder + "\""), placeholder.size() + 2, json);
    }
}

TEST (Settings, RequiredTextsOfOtherTypesAreReadAsTheirTextForm)
{
    // expected turns a value's text form into what the program should show, and shown reads the
    // matching output back; a productName read as "4711" must show "4711 / 4711.dmg".
    const RequiredText requiredTexts[] = {
        { "companyName", false,
          [] (auto& text) { return text + " support for help: help@acme.test"; },
          [] (auto& inspector) { return inspector.supportSentence(); } },
        { "supportEmail", false,
          [] (auto& text) { return "Acme support for help: " + text; },
          [] (auto& inspector) { return inspector.supportSentence(); } },
        { "productName", false,
          [] (auto& text) { return text + " / " + text + ".dmg"; },
          [] (auto& inspector) { return inspector.productNameLabel().getText() + " / " + inspector.installerFileName(); } },
        { "url", true,
          [] (auto& text) { return text; },
          [] (auto& inspector) { return inspector.downloadUrl(); } },
        { "macInstallerExtension", true,
          [] (auto& text) { return "Nadrel Studio" + text; },
          [] (auto& inspector) { return inspector.installerFileName(); } },
    };

    struct Case
    {
        const char* json;       // as written in the file
        const char* text;       // as JUCE writes the parsed value; nullptr: the file is unusable
    };

    // A number or boolean is accepted and shown in JUCE's text form, for example 1e7 as "1.0e7"
    // and true as "1". An object or array makes the file unusable.
    const Case cases[] = {
        { "4711",               "4711" },
        { "-12",                "-12" },
        { "-1.5",               "-1.5" },
        { "0.25",               "0.25" },
        { "4711.0",             "4711.0" },
        { "1e7",                "1.0e7" },
        { "true",               "1" },
        { "false",              "0" },
        { "{}",                 nullptr },      // read as "Object 0x..." and its address
        { "{\"a\": \"Acme\"}",  nullptr },
        { "[]",                 nullptr },      // read as "[Array]"
        { "[\"Acme\"]",         nullptr },
    };

    TemporaryFolder folder;

    for (const auto& required : requiredTexts)
    {
        for (const auto& c : cases)
        {
            const auto where = juce::String (required.key) + " = " + c.json;
            // usable starts opposite to the expected verdict, as in the first table.
            bool usable = c.text == nullptr;
            const auto settings = readAndCheck (folder, withJsonValue (required, c.json), usable);

            if (c.text == nullptr)
            {
                EXPECT_FALSE (usable) << where << ": accepted, although its text would be no name at all";
                continue;
            }

            EXPECT_TRUE (usable) << where << ": refused, although it reads as \"" << c.text << "\"";

            // A failed verdict has already been reported, so no component is built from that file.
            if (! usable)
                continue;

            // A fresh component per case, built from the parsed settings, shows only that file's
            // values.
            MainComponent component (settings);
            MainComponentInspector inspector (component);
            EXPECT_EQ (required.shown (inspector), required.expected (c.text)) << where << ": shown as another text";
        }
    }
}

TEST (Settings, FileIsLookedForBesideTheExecutablesFolder)
{
    // /proc/self/exe is the running test binary; two folders up, then Resources/settings.json.
    const auto executable = juce::File ("/proc/self/exe").getLinkedTarget();
    // For a binary at /a/b/c/test this is /a/b/Resources/settings.json.
    const auto expected = executable.getParentDirectory().getParentDirectory().getFullPathName() + "/Resources/settings.json";

    EXPECT_EQ (DownloaderSettings::locateSettingsFile().getFullPathName(), expected);
}

//==============================================================================
namespace
{
    juce::var settingsWithColours (const juce::var& colors)
    {
        auto settings = makeSettings();
        // Adds a "colors" entry to an otherwise complete settings object; colourEntry builds the
        // one-key object placed there.
        settings.getDynamicObject()->setProperty ("colors", colors);
        return settings;
    }

    juce::var colourEntry (const char* key, const juce::var& value)
    {
        return makeObject ({ { key, value } });
    }
}

TEST (Settings, ColourRuleTakesOnlyNineCharacterHashTextsWithAlpha)
{
    // This fallback is returned for every refused value, so the rows expecting it are the
    // refusals.
    const juce::Colour fallback (0xff2196f3);

    struct Case
    {
        const char* fault;
        juce::var value;
        juce::uint32 expected;      // the default when the value is refused
    };

    // Nine-character texts starting with "#" are read as ARGB and refused when the alpha is zero.
    // The "g" rows show how a non-hex character is handled. In "#ff10203g" it is skipped, leaving
    // "ff10203", which reads as 0x0ff10203 with a non-zero alpha of 0x0f. In "#g0102030" the same
    // skip leaves alpha 0, so the fallback is returned.
    const Case cases[] = {
        { "eight lower-case digits refused",                     "#ff102030", 0xff102030 },
        { "eight upper-case digits refused",                     "#FF10A0B0", 0xff10a0b0 },
        { "alpha dropped or forced opaque",                      "#80aBcDeF", 0x80abcdef },
        { "the smallest non-zero alpha refused",                 "#01000000", 0x01000000 },
        { "six digits taken (as a colour with zero alpha)",      "#102030", 0xff2196f3 },
        { "a zero alpha taken",                                  "#00ff0000", 0xff2196f3 },
        { "a blank before taken",                                " #ff102030", 0xff2196f3 },
        { "a blank after taken",                                 "#ff102030 ", 0xff2196f3 },
        { "ten characters taken",                                "#ff1020304", 0xff2196f3 },
        { "nine characters without \"#\" taken",                 "ff1020304", 0xff2196f3 },
        { "a number taken",                                      (juce::int64) 0xff00ff00, 0xff2196f3 },
        { "a non-hex character not skipped",                     "#ff10203g", 0x0ff10203 },
        { "a non-hex character leaving zero alpha taken",        "#g0102030", 0xff2196f3 },
        { "length counted in bytes, not characters",             juce::String (juce::CharPointer_UTF8 ("#ff\xc3\xa9" "02030")), 0x0ff02030 },
        { "an empty text taken",                                 "", 0xff2196f3 },
        { "a null taken",                                        juce::var(), 0xff2196f3 },
    };

    for (const auto& c : cases)
    {
        // The same key names both the entry written and the one looked up.
        const auto colour = DownloaderSettings::colourFromSettings (settingsWithColours (colourEntry ("pbF", c.value)), "pbF", fallback);
        EXPECT_EQ (colour.getARGB(), c.expected) << c.fault << " (" << c.value.toString() << ")";
    }
}

TEST (Settings, EachColourKeyIsReadFromItsOwnEntry)
{
    const auto colors = makeObject ({ { "pbF", "#ff000001" }, { "pbBg", "#ff000002" }, { "mainBg", "#ff000003" },
                                      { "sizeLabel", "#ff000004" }, { "productNameLabel", "#ff000005" } });
    const auto settings = settingsWithColours (colors);
    const char* keys[] = { "pbF", "pbBg", "mainBg", "sizeLabel", "productNameLabel" };

    // Entry i holds 0xff000001 + i, so a key read from another key's entry gives a different
    // number.
    for (juce::uint32 i = 0; i < 5; ++i)
        EXPECT_EQ (DownloaderSettings::colourFromSettings (settings, keys[i], juce::Colours::black).getARGB(), 0xff000001 + i) << keys[i];
}

TEST (Settings, ColoursMissingOrNotAnObjectLeaveTheDefault)
{
    // A void value, a text, an array and a number: none of them is an object of colours.
    const juce::var notObjects[] = { juce::var(), "#ff102030", juce::Array<juce::var> { "#ff102030" }, 7 };

    for (const auto& colors : notObjects)
    {
        auto settings = makeSettings();

        // Void stands for no "colors" key at all, rather than a null one.
        if (! colors.isVoid())
            settings.getDynamicObject()->setProperty ("colors", colors);

        // Whatever colors holds, the fallback given here comes back unchanged.
        EXPECT_EQ (DownloaderSettings::colourFromSettings (settings, "pbF", juce::Colour (0xff2196f3)).getARGB(), 0xff2196f3u)
            << "colors = " << juce::JSON::toString (colors, true);
    }

    // The defaults themselves, as the settings format documents them.
    EXPECT_EQ (DownloaderSettings::Defaults::pbF.getARGB(), 0xff2196f3u);
    EXPECT_EQ (DownloaderSettings::Defaults::pbBg.getARGB(), 0xff292929u);
    EXPECT_EQ (DownloaderSettings::Defaults::mainBg.getARGB(), 0xff333333u);
    EXPECT_EQ (DownloaderSettings::Defaults::sizeLabel.getARGB(), 0xff7a7a7au);
    EXPECT_EQ (DownloaderSettings::Defaults::productNameLabel.getARGB(), 0xffffffffu);
}
