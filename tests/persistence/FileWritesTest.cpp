// Every file the plug-in writes is replaced whole or left as it was: a write
// that fails at any point (a full disk at any position, data lost without a
// word, a failed sync, close or rename) is reported, and the file keeps what
// it held, with nothing left beside it.

#include "ClipBuilder.h"
#include "FileReplacement.h"
#include "ImposedWriteFaults.h"
#include "MidiExport.h"
#include "PersistenceFixtures.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace
{
using mk::platform::FileWriteFaults;

constexpr juce::int64 kPage = 4096;

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// The files in the target's folder other than the target itself.
juce::StringArray othersBeside(const juce::File& target)
{
    juce::StringArray names;
    for (const auto& file : target.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*"))
        if (file != target)
            names.add(file.getFileName());
    return names;
}

struct FaultRow
{
    juce::String what;
    FileWriteFaults faults;
};

FaultRow diskFullAt(juce::int64 position)
{
    FileWriteFaults faults;
    faults.roomBytes = position;
    return { "disk full after " + juce::String(position) + " bytes", faults };
}

// Every way a write can fail, at the positions that matter for a file of
// `size` bytes: the first byte, the second, both sides of every page
// boundary, the middle and the last byte; with `everyPosition`, at each byte.
std::vector<FaultRow> faultsFor(juce::int64 size, bool everyPosition)
{
    std::set<juce::int64> positions { 0, 1, size / 2, size - 1 };
    for (juce::int64 page = kPage; page < size; page += kPage)
        positions.insert({ page - 1, page, page + 1 });
    if (everyPosition)
        for (juce::int64 p = 0; p < size; ++p)
            positions.insert(p);

    std::vector<FaultRow> rows;
    for (const auto p : positions)
        if (p >= 0 && p < size)
            rows.push_back(diskFullAt(p));
    FileWriteFaults lost;
    lost.silentlyLostFrom = size / 2;
    rows.push_back({ "the second half lost without a word", lost });
    FileWriteFaults sync;
    sync.syncFails = true;
    rows.push_back({ "a failed sync", sync });
    FileWriteFaults close;
    close.closeFails = true;
    rows.push_back({ "a failed close", close });
    FileWriteFaults rename;
    rename.renameFails = true;
    rows.push_back({ "a failed rename", rename });
    return rows;
}

// What a table needs of one kind of file: the file, how the plug-in saves
// it (true when it reports success), an edit that gives it something new to
// save, and what else must show that the save did not happen.
struct SavedFile
{
    juce::File target;
    std::function<bool()> save;
    std::function<void()> edit;
    std::function<void(const juce::String& row)> expectUnsaved = [](const juce::String&) {};
};

// The target holds its previous contents when this is called. A save without
// faults gives the new file's size (the previous contents are then put
// back); every fault row must then report failure and leave the previous
// file as it was, and a last save without faults must succeed.
void expectEveryFailedSaveReportedAndThePreviousFileKept(const SavedFile& file, bool everyPosition)
{
    const auto previous = bytesOf(file.target);
    ASSERT_GT(previous.getSize(), 0u);
    file.edit();
    ASSERT_TRUE(file.save());
    const auto saved = bytesOf(file.target);
    ASSERT_NE(saved, previous);
    ASSERT_TRUE(file.target.replaceWithData(previous.getData(), previous.getSize()));

    for (const auto& row : faultsFor((juce::int64) saved.getSize(), everyPosition))
    {
        file.edit();
        {
            ImposedWriteFaults faults(row.faults);
            EXPECT_FALSE(file.save()) << row.what;
        }
        EXPECT_EQ(bytesOf(file.target), previous) << row.what;
        EXPECT_EQ(othersBeside(file.target).joinIntoString(", "), "") << row.what;
        file.expectUnsaved(row.what);
    }

    file.edit();
    EXPECT_TRUE(file.save());
    EXPECT_EQ(bytesOf(file.target), saved);
}
} // namespace

TEST(FileWrites, AFailedPresetSaveIsReportedAndKeepsThePreviousPresetAndTheEdits)
{
    TempFolders folders;
    PluginProcessor p;
    ProcessorProbe::setClip(p, 40, 0, noteClip(52));
    ASSERT_TRUE(p.saveUserPreset("Bass"));
    fillProcessor(p);   // clips on every layer and audio: a document of several pages

    const auto target = PluginProcessor::getPresetsFolder().getChildFile("User Presets/Bass.sketch");
    SavedFile preset { target, [&] { return p.saveUserPreset("Bass"); }, [&] { p.presetModified = true; } };
    preset.expectUnsaved = [&](const juce::String& row) {
        EXPECT_TRUE(p.presetModified.load()) << row;
        EXPECT_EQ(p.getCurrentPresetName(), "User Presets/Bass") << row;
    };
    expectEveryFailedSaveReportedAndThePreviousFileKept(preset, false);

    // Saving in place (Shift-save, "save changes") goes the same way.
    const auto previous = bytesOf(target);
    fillProcessor(p);
    ProcessorProbe::setClip(p, 41, 0, noteClip(53));
    FileWriteFaults full;
    full.roomBytes = kPage;
    ImposedWriteFaults faults(full);
    EXPECT_FALSE(p.writePresetFile(target));
    EXPECT_EQ(bytesOf(target), previous);
    EXPECT_TRUE(p.loadPreset("User Presets/Bass"));
}

TEST(FileWrites, AFailedSettingsSaveIsReportedAndKeepsThePreviousFile)
{
    TempFolders folders;
    PluginSettings settings;
    settings.load(folders.pluginFolder());
    settings.windowWidth = 900;
    ASSERT_TRUE(settings.save());

    SavedFile file { settings.file, [&] { return settings.save(); }, [&] { settings.windowWidth = 1234; } };
    expectEveryFailedSaveReportedAndThePreviousFileKept(file, true);
    settings.file = juce::File();
}

TEST(FileWrites, AFailedMidiExportIsReportedAndKeepsThePreviousFile)
{
    TempFolders folders;
    PluginProcessor p;
    const std::set<int> keys { 60, 64, 67 };
    for (const int key : keys)
        ProcessorProbe::setClip(p, key, 0, runOfNotes(48, 2, 100, 50));
    const auto target = exportKeysAsMidiFile(p, keys, 0);
    ASSERT_EQ(target.getFileName(), "MotifKeeper_3_clips.mid");

    // Longer clips: a file of a few pages.
    for (const int key : keys)
        ProcessorProbe::setClip(p, key, 0, longRunOfNotes(500));
    SavedFile file { target, [&] { return exportKeysAsMidiFile(p, keys, 0) == target; }, [] {} };
    expectEveryFailedSaveReportedAndThePreviousFileKept(file, false);
}

TEST(FileWrites, ATemporaryFileIsHiddenAndNeverTakesTheTargetsExtension)
{
    TempFolders folders;
    const auto target = folders.documents().getChildFile("Take.sketch");
    juce::File seen;
    FileWriteFaults watch;
    watch.beforeRename = [&](const juce::File& temporary) {
        seen = temporary;
        EXPECT_TRUE(temporary.existsAsFile());
        EXPECT_FALSE(target.exists());
    };
    {
        ImposedWriteFaults faults(watch);
        ASSERT_TRUE(mk::platform::replaceFileContents(target, "abc", 3));
    }
    EXPECT_EQ(seen.getParentDirectory(), target.getParentDirectory());
    EXPECT_TRUE(seen.getFileName().startsWith(".Take.sketch.")) << seen.getFileName();
    EXPECT_EQ(seen.getFileExtension(), ".tmp");
    EXPECT_FALSE(seen.exists());
    EXPECT_EQ(target.loadFileAsString(), "abc");

    // A missing folder or a folder in the target's place: reported, nothing left.
    EXPECT_FALSE(mk::platform::replaceFileContents(folders.documents().getChildFile("missing/x.sketch"), "abc", 3));
    ASSERT_TRUE(folders.documents().getChildFile("Folder.sketch/keep").create());
    EXPECT_FALSE(mk::platform::replaceFileContents(folders.documents().getChildFile("Folder.sketch"), "abc", 3));
    EXPECT_EQ(othersBeside(target).joinIntoString(", "), "");
}
