/*
 * Tests PresetNames, the pure helpers behind the preset label, the load-failure message, stepping
 * through presets and the preset menu, each through a table of inputs and expected outputs. Names
 * are paths from the presets folder, and the user sees only the last part.
 */
#include "PresetNames.h"

#include <gtest/gtest.h>

TEST(PresetNames, DisplayNamesAndTheLabel)
{
    // The label is the last path part, with a trailing star when modified. An empty name or one
    // ending in a slash shows Init, and a dot inside a name is kept.
    const struct
    {
        const char* name;
        bool modified;
        const char* label;
    } cases[] = {
        { "User Presets/Bass", false, "Bass" },
        { "User Presets/Bass", true, "Bass*" },
        { "Keys/Rhodes", false, "Rhodes" },
        { "Pads/Soft/Warm", false, "Warm" },
        { "Init", false, "Init" },
        { "", false, "Init" },
        { "", true, "Init*" },
        { "Groove.Take", true, "Groove.Take*" },
        { "User Presets/", false, "Init" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresetNames::labelText(c.name, c.modified), c.label) << c.name;
    EXPECT_EQ(PresetNames::displayName("User Presets/Bass"), "Bass");
}

TEST(PresetNames, TheLoadFailureNamesThePresetsAndCountsThoseBeyondThree)
{
    // Names are quoted. Up to three are listed with commas and "and"; more show the first three
    // and a count, so five gives "and 2 more". "was" or "were" follows the number of names.
    const struct
    {
        juce::StringArray names;
        bool skipped;
        const char* text;
    } cases[] = {
        { { "Keys/Broken" }, false, "\"Keys/Broken\" could not be loaded." },
        { { "Keys/Broken" }, true, "\"Keys/Broken\" could not be loaded and was skipped." },
        { { "A", "B" }, true, "\"A\" and \"B\" could not be loaded and were skipped." },
        { { "A", "B", "C" }, false, "\"A\", \"B\" and \"C\" could not be loaded." },
        { { "A", "B", "C", "D", "E" }, false, "\"A\", \"B\", \"C\" and 2 more could not be loaded." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresetNames::loadFailureText(c.names, c.skipped), c.text);
}

TEST(PresetNames, SteppingWrapsAtBothEndsAndStartsFromTheEndsForUnlistedNames)
{
    const juce::StringArray names { "Alpha", "Keys/Rhodes", "User Presets/Bass" };
    // The list wraps both ways. An unlisted or differently cased name starts at index 0 going
    // forward and at the last index going back.
    const struct
    {
        const char* current;
        int direction;
        int expected;
    } cases[] = {
        { "Alpha", 1, 1 },   { "Keys/Rhodes", 1, 2 }, { "User Presets/Bass", 1, 0 },   // wraps to the first
        { "Alpha", -1, 2 },                                                           // wraps to the last
        { "User Presets/Bass", -1, 1 },
        { "Dropped", 1, 0 }, { "Dropped", -1, 2 }, { "", 1, 0 },
        { "alpha", 1, 0 },   // exact match only
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresetNames::steppedIndex(names, c.current, c.direction), c.expected)
            << c.current << " " << c.direction;
    // An empty list gives -1, and a single preset steps to itself.
    EXPECT_EQ(PresetNames::steppedIndex({}, "Alpha", 1), -1);
    EXPECT_EQ(PresetNames::steppedIndex({}, "Alpha", -1), -1);
    EXPECT_EQ(PresetNames::steppedIndex({ "Only" }, "Only", 1), 0);
}

TEST(PresetNames, MenuListsLoosePresetsThenFoldersAsSubmenusWithTheCurrentTicked)
{
    const juce::StringArray names { "Init", "Keys/Rhodes", "keys/Wurli", "Pads/Warm", "User Presets/Bass",
                                    "Zed", "User Presets/Lead" };
    const auto items = PresetNames::menuItems(names, "User Presets/Lead");

    // Each row is text#id, with a star when ticked, followed by its sub-items. Folders carry id 0
    // and presets their position in names plus one, so Zed at index 5 gives 6.
    juce::StringArray shape;
    for (const auto& item : items)
    {
        juce::String row = item.text + "#" + juce::String(item.id) + (item.ticked ? "*" : "");
        for (const auto& sub : item.subItems)
            row << " [" << sub.text << "#" << sub.id << (sub.ticked ? "*" : "") << "]";
        shape.add(row);
    }
    // Folders in case-sensitive text order ("Keys" < "Pads" < "User Presets" < "keys").
    EXPECT_EQ(shape.joinIntoString(" | "),
              "Init#1 | Zed#6 | Keys#0 [Rhodes#2] | Pads#0 [Warm#4] | "
              "User Presets#0* [Bass#5] [Lead#7*] | keys#0 [Wurli#3]");
    for (const auto& item : items)
        EXPECT_TRUE(item.enabled);

    EXPECT_TRUE(PresetNames::menuItems({}, "").empty());
    // Ticking needs an exact match, so "init" does not tick Init.
    EXPECT_EQ(PresetNames::menuItems({ "Init" }, "init").front().ticked, false);
}
