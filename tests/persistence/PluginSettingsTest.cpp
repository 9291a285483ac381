/*
 * Tests the settings file: it is written when a PluginSettings object is destroyed, read back by
 * another, and read again by a newly built processor. Loading must leave each field alone when its
 * element is missing or the root is foreign. loadText gives every field a non-default value before
 * it loads, so each case shows exactly which fields the file changed.
 */
#include "PluginProcessor.h"
#include "PluginSettings.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

namespace
{
struct Loaded
{
    int width;
    bool synth;
    bool hint;
};

Loaded loadText(const juce::File& folder, const juce::String& text)
{
    folder.createDirectory();
    folder.getChildFile("settings.xml").replaceWithText(text);
    PluginSettings s;
    // These values differ from the first-start defaults (0, true, false), so a field the file did
    // not touch is visible in the result.
    s.windowWidth = 111;
    s.synthEnabled = false;
    s.pasteHintDismissed = true;
    s.load(folder);
    const Loaded r { s.windowWidth, s.synthEnabled, s.pasteHintDismissed };
    s.file = juce::File(); // keep the file as the case wrote it
    return r;
}
}

TEST(PluginSettingsFile, SavedAndLoadedAgain)
{
    TempFolders folders;
    const auto folder = folders.pluginFolder();
    const auto file = folder.getChildFile("settings.xml");
    {
        PluginSettings s;
        s.load(folder);
        EXPECT_EQ(s.file, file);
        EXPECT_EQ(s.windowWidth, 0); // first start: nothing remembered
        EXPECT_TRUE(s.synthEnabled);
        EXPECT_FALSE(s.pasteHintDismissed);
        EXPECT_FALSE(file.exists());
        s.windowWidth = 1234;
        s.pasteHintDismissed = true;
    } // the destructor saves
    ASSERT_TRUE(file.existsAsFile());
    // The expected text pins CRLF line endings, the element order, and a Synth element that is
    // written even though it was never changed.
    EXPECT_EQ(file.loadFileAsString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<MotifKeeperSettings>\r\n"
              "  <WindowSize width=\"1234\"/>\r\n  <Synth enabled=\"1\"/>\r\n  <PasteHint dismissed=\"1\"/>\r\n"
              "</MotifKeeperSettings>\r\n");

    PluginSettings again;
    again.load(folder);
    EXPECT_EQ(again.windowWidth, 1234);
    EXPECT_TRUE(again.pasteHintDismissed);

    // The processor loads it from its folder when it is built.
    PluginProcessor p;
    EXPECT_EQ(p.settings.windowWidth, 1234);
}

TEST(PluginSettingsFile, WhatIsMissingOrForeignLeavesTheFields)
{
    TempFolders folders;
    const auto folder = folders.pluginFolder();
    struct Case
    {
        const char* name;
        juce::String text;
        Loaded expected;
    };
    // The root must match in case, but child names match in any case, and 'yes' reads as true. A
    // child without its attribute resets that field to its default. A width without digits gives
    // 0, and a width too large for an int is clamped to 2147483647.
    const std::vector<Case> cases = {
        { "no children", "<MotifKeeperSettings/>", { 111, false, true } },
        { "root in other case", "<motifkeepersettings><WindowSize width='5'/></motifkeepersettings>", { 111, false, true } },
        { "other root", "<Settings><WindowSize width='5'/></Settings>", { 111, false, true } },
        { "not xml", "width=5", { 111, false, true } },
        { "children in any case", "<MotifKeeperSettings><windowsize width='640'/><SYNTH enabled='yes'/><pastehint dismissed='0'/></MotifKeeperSettings>", { 640, true, false } },
        { "attributes missing", "<MotifKeeperSettings><WindowSize/><Synth/><PasteHint/></MotifKeeperSettings>", { 0, true, false } },
        { "width without digits", "<MotifKeeperSettings><WindowSize width='wide'/></MotifKeeperSettings>", { 0, false, true } },
        { "width far too large", "<MotifKeeperSettings><WindowSize width='99999999999'/></MotifKeeperSettings>", { 2147483647, false, true } },
    };
    for (const auto& c : cases)
    {
        const auto got = loadText(folder, c.text);
        EXPECT_EQ(got.width, c.expected.width) << c.name;
        EXPECT_EQ(got.synth, c.expected.synth) << c.name;
        EXPECT_EQ(got.hint, c.expected.hint) << c.name;
    }

    // Saving an object that was never loaded has no file to write. Loading from a folder that does
    // not exist leaves the width at 0.
    PluginSettings unloaded; // never loaded: saving writes nothing anywhere
    unloaded.save();
    PluginSettings nowhere;
    nowhere.load(folders.root().getChildFile("missing"));
    EXPECT_EQ(nowhere.windowWidth, 0);
}
