// Saving onto a nearly full disk: with the free space from one page to past
// the new file's size, a save either writes the whole file or reports that
// it failed, and then the previous file is still there as it was.

#include "ClipBuilder.h"
#include "Folders.h"
#include "MidiExport.h"
#include "PersistenceFixtures.h"
#include "PluginSettings.h"
#include "SmallDisk.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace
{
juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

juce::int64 roundedUpToPages(juce::int64 bytes)
{
    const auto page = SmallDisk::pageSize();
    return (bytes + page - 1) / page * page;
}

// One kind of file saved onto the disk: where it lives (below the plug-in's
// folders), its previous contents, how the plug-in saves it (true when it
// reports success), and what else must show that a failed save changed
// nothing.
struct SavedFile
{
    std::function<juce::File()> target;
    juce::MemoryBlock previous;
    std::function<bool()> save;
    std::function<void(const juce::String& row)> expectUnsaved = [](const juce::String&) {};
};

// The plug-in's folders on a fresh small disk, each row on a disk of its own.
struct SmallDiskSaves : ::testing::Test
{
    TempFolders folders;

    void SetUp() override
    {
        if (SmallDisk::whyUnavailable().isNotEmpty())
            GTEST_SKIP() << "no file system can be mounted: " << SmallDisk::whyUnavailable();
    }

    // Saves with `freeBytes` left on the disk after the previous file was
    // put there. The result: whether the save reported success.
    bool saveWithFree(const SavedFile& file, juce::int64 freeBytes, const juce::MemoryBlock& saved, const juce::String& row)
    {
        SmallDisk disk(folders.root().getChildFile("disk"), 1 << 20);
        EXPECT_TRUE(disk.isMounted()) << row;
        mk::platform::overrideFolders(disk.root());
        const auto target = file.target();
        EXPECT_TRUE(target.getParentDirectory().createDirectory()) << row;
        EXPECT_TRUE(target.replaceWithData(file.previous.getData(), file.previous.getSize())) << row;
        EXPECT_TRUE(disk.leaveFree(freeBytes)) << row;

        const bool reported = file.save();
        if (reported)
        {
            EXPECT_EQ(bytesOf(target), saved) << row;
        }
        else
        {
            EXPECT_EQ(bytesOf(target), file.previous) << row;
            file.expectUnsaved(row);
        }
        // Nothing beside the file: no temporary file left over.
        EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1) << row;
        mk::platform::overrideFolders(folders.root());
        return reported;
    }

    // `saved` is what the file holds after a save with room to spare. Every
    // save with less room than that reports failure; every one with room
    // for it succeeds.
    void expectFailedSavesReportedAndThePreviousFileKept(const SavedFile& file, const juce::MemoryBlock& saved, juce::int64 fromFree)
    {
        const auto page = SmallDisk::pageSize();
        const auto needed = roundedUpToPages((juce::int64) saved.getSize());
        ASSERT_NE(saved, file.previous);
        for (auto free = fromFree; free <= needed + page; free += page)
        {
            const auto row = juce::String(free) + " bytes free for a file of " + juce::String(saved.getSize());
            EXPECT_EQ(saveWithFree(file, free, saved, row), free >= needed) << row;
        }
    }
};

} // namespace

TEST_F(SmallDiskSaves, APresetSavedOverAnotherIsWrittenWholeOrReportedWithThePreviousPresetKept)
{
    // The previous preset: one clip. The new one: clips on every layer and
    // audio, a document of several pages.
    PluginProcessor small;
    ProcessorProbe::setClip(small, 40, 0, noteClip(52));
    ASSERT_TRUE(small.saveUserPreset("Bass"));
    const auto userFile = [] { return PluginProcessor::getPresetsFolder().getChildFile("User Presets/Bass.sketch"); };
    const auto previous = bytesOf(userFile());

    PluginProcessor p;
    fillProcessor(p);
    ProcessorProbe::audio(p)[50] = makeAudio(2, 12000);
    ASSERT_TRUE(p.saveUserPreset("Bass"));
    const auto saved = bytesOf(userFile());
    ASSERT_GT(saved.getSize(), 4u * (size_t) SmallDisk::pageSize());

    SavedFile preset { userFile, previous, [&] {
        p.presetModified = true;
        return p.saveUserPreset("Bass");
    } };
    preset.expectUnsaved = [&](const juce::String& row) {
        EXPECT_TRUE(p.presetModified.load()) << row;
        PluginProcessor check;
        EXPECT_TRUE(check.loadPreset("User Presets/Bass")) << row;
        EXPECT_FALSE(ProcessorProbe::clip(check, 40, 0).empty()) << row;
    };
    expectFailedSavesReportedAndThePreviousFileKept(preset, saved, SmallDisk::pageSize());
}

TEST_F(SmallDiskSaves, TheSettingsFileIsWrittenWholeOrReportedWithThePreviousFileKept)
{
    const auto settingsFile = [this] { return folders.pluginFolder().getChildFile("settings.xml"); };
    PluginSettings settings;
    settings.load(folders.pluginFolder());
    settings.windowWidth = 900;
    ASSERT_TRUE(settings.save());
    const auto previous = bytesOf(settingsFile());
    settings.windowWidth = 1200;
    settings.pasteHintDismissed = true;
    ASSERT_TRUE(settings.save());
    const auto saved = bytesOf(settingsFile());

    // The file is smaller than a page: no room at all, then a page.
    const auto onDisk = [] {
        return mk::platform::sharedDocumentsFolder().getChildFile("Quillmarsh Sounds/Motif Keeper/settings.xml");
    };
    SavedFile file { onDisk, previous, [&] {
        settings.load(onDisk().getParentDirectory());
        settings.windowWidth = 1200;
        settings.pasteHintDismissed = true;
        return settings.save();
    } };
    expectFailedSavesReportedAndThePreviousFileKept(file, saved, 0);
    settings.file = juce::File();
}

TEST_F(SmallDiskSaves, AnExportedMidiFileIsWrittenWholeOrReportedWithThePreviousFileKept)
{
    PluginProcessor p;
    const std::set<int> keys { 60, 64, 67 };
    for (const int key : keys)
        ProcessorProbe::setClip(p, key, 0, runOfNotes(48, 2, 100, 50));
    const auto first = exportKeysAsMidiFile(p, keys, 0);
    ASSERT_NE(first, juce::File());
    const auto previous = bytesOf(first);

    // Three long clips: a file of a few pages.
    for (const int key : keys)
        ProcessorProbe::setClip(p, key, 0, longRunOfNotes(500));
    ASSERT_EQ(exportKeysAsMidiFile(p, keys, 0), first);
    const auto saved = bytesOf(first);
    ASSERT_GT(saved.getSize(), 2u * (size_t) SmallDisk::pageSize());

    SavedFile file { [] { return mk::platform::temporaryFolder().getChildFile("MotifKeeper_3_clips.mid"); }, previous,
                     [&] { return exportKeysAsMidiFile(p, keys, 0) != juce::File(); } };
    expectFailedSavesReportedAndThePreviousFileKept(file, saved, SmallDisk::pageSize());
}
