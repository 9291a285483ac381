#include "ClipBuilder.h"
#include "ImposedWriteFaults.h"
#include "PluginProcessor.h"
#include "PresetFlow.h"
#include "ProcessorProbe.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

namespace
{
juce::File presets() { return PluginProcessor::getPresetsFolder(); }
juce::File userPresets() { return presets().getChildFile("User Presets"); }

// A preset whose only clip sits on `key`.
void writePreset(const juce::File& file, int key)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("<?xml version='1.0'?><MotifKeeperSketch version='3'><Keys><Key key='"
                                     + juce::String(key) + "'><E n='60' on='1'/></Key></Keys></MotifKeeperSketch>"));
}

// A preset cut off in the middle, as a failed write used to leave one.
void writeBrokenPreset(const juce::File& file)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("<?xml version='1.0'?><MotifKeeperSketch version='3'><Keys><Key key='1'><E n='6"));
}

bool hasClip(PluginProcessor& p, int key) { return ! ProcessorProbe::clip(p, key, 0).empty(); }

// The processor and a record of what the flow asked the window to show.
struct PresetFlowTest : ::testing::Test
{
    TempFolders folders;
    PluginProcessor processor;
    juce::StringArray shown;
    std::unique_ptr<PresetFlow> flow;

    void SetUp() override
    {
        PresetFlow::View view;
        view.showConfirmation = [this] { shown.add("confirm"); };
        view.hideConfirmation = [this] { shown.add("-confirm"); };
        view.showSaveAs = [this] { shown.add("saveAs"); };
        view.hideSaveAs = [this] { shown.add("-saveAs"); };
        view.refreshLabel = [this] { shown.add("label"); };
        view.presetLoaded = [this] { shown.add("loaded " + processor.getCurrentPresetName()); };
        view.saveFailed = [this](const juce::String& name) { shown.add("failed " + name); };
        view.loadFailed = [this](const juce::StringArray& names, bool skipped) {
            shown.add("unloaded " + names.joinIntoString("+") + (skipped ? " skipped" : ""));
        };
        flow = std::make_unique<PresetFlow>(processor, view);
    }

    // An edit the user has not saved: a clip on key 90.
    void edit()
    {
        ProcessorProbe::setClip(processor, 90, 0, runOfNotes(70, 1, 100, 50));
        processor.presetModified = true;
    }

    juce::String log()
    {
        const auto text = shown.joinIntoString(", ");
        shown.clear();
        return text;
    }
};
}

TEST_F(PresetFlowTest, ChoosingAPresetLoadsAtOnceUnlessThereAreUnsavedChanges)
{
    writePreset(presets().getChildFile("Keys/Rhodes.sketch"), 40);
    writePreset(presets().getChildFile("Pads.sketch"), 41);

    flow->requestLoad("Keys/Rhodes");
    EXPECT_EQ(log(), "loaded Keys/Rhodes");
    EXPECT_TRUE(hasClip(processor, 40));

    edit();
    flow->requestLoad("Pads");
    EXPECT_EQ(log(), "confirm");
    EXPECT_EQ(flow->getPendingName(), "Pads");
    EXPECT_TRUE(hasClip(processor, 90));   // nothing replaced yet

    // Cancel keeps everything; "no" loads and loses the edits.
    flow->cancelLoad();
    EXPECT_EQ(log(), "-confirm");
    EXPECT_EQ(flow->getPendingName(), "");
    EXPECT_TRUE(hasClip(processor, 90));

    flow->requestLoad("Pads");
    flow->discardChangesAndLoad();
    EXPECT_EQ(log(), "confirm, -confirm, loaded Pads");
    EXPECT_FALSE(hasClip(processor, 90));
    EXPECT_TRUE(hasClip(processor, 41));

    // A failed load (the file went away) changes nothing and says which.
    flow->requestLoad("Gone");
    EXPECT_EQ(log(), "unloaded Gone");
    EXPECT_EQ(processor.getCurrentPresetName(), "Pads");
    EXPECT_TRUE(hasClip(processor, 41));
}

TEST_F(PresetFlowTest, SteppingWrapsAndDoesNothingWithoutPresets)
{
    flow->step(1);
    flow->step(-1);
    EXPECT_EQ(log(), "");

    writePreset(presets().getChildFile("A.sketch"), 30);
    writePreset(presets().getChildFile("B.sketch"), 31);
    flow->step(-1);   // not in the list: the last
    flow->step(1);    // wraps to the first
    flow->step(1);
    flow->step(-1);
    EXPECT_EQ(log(), "loaded B, loaded A, loaded B, loaded A");
}

TEST_F(PresetFlowTest, SteppingGoesPastAPresetThatFailsToLoadInBothDirectionsAndNamesIt)
{
    writePreset(presets().getChildFile("A.sketch"), 30);
    writeBrokenPreset(presets().getChildFile("B.sketch"));
    writePreset(presets().getChildFile("C.sketch"), 32);
    ASSERT_TRUE(processor.loadPreset("A"));

    flow->step(1);
    EXPECT_EQ(log(), "loaded C, unloaded B skipped");
    EXPECT_TRUE(hasClip(processor, 32));
    flow->step(-1);
    EXPECT_EQ(log(), "loaded A, unloaded B skipped");
    flow->step(-1);
    EXPECT_EQ(log(), "loaded C");

    // With unsaved changes the confirmation comes first; then the step goes
    // on past the broken preset as well.
    edit();
    flow->step(-1);
    EXPECT_EQ(log(), "confirm");
    EXPECT_EQ(flow->getPendingName(), "B");
    flow->discardChangesAndLoad();
    EXPECT_EQ(log(), "-confirm, loaded A, unloaded B skipped");
    EXPECT_FALSE(hasClip(processor, 90));
}

TEST_F(PresetFlowTest, StepsGoOnFromThePresetLastTriedAndGoRoundTheListOnceAtMost)
{
    writePreset(presets().getChildFile("A.sketch"), 30);
    for (const char* name : { "B.sketch", "C.sketch", "D.sketch" })
        writeBrokenPreset(presets().getChildFile(name));
    ASSERT_TRUE(processor.loadPreset("A"));

    // Nothing else loads: each is tried once and the current preset stays.
    flow->step(1);
    EXPECT_EQ(log(), "unloaded B+C+D");
    flow->step(-1);
    EXPECT_EQ(log(), "unloaded C+B");
    EXPECT_EQ(processor.getCurrentPresetName(), "A");

    // A preset chosen from the menu that fails: the next step starts there.
    flow->requestLoad("C");
    EXPECT_EQ(log(), "unloaded C");
    writePreset(presets().getChildFile("D.sketch"), 33);
    flow->step(1);
    EXPECT_EQ(log(), "loaded D");
    // Once one loads, steps start from it again.
    flow->step(1);
    EXPECT_EQ(log(), "loaded A");
}

TEST_F(PresetFlowTest, ASaveOntoAFullDiskSaysSoAndKeepsTheEditsAndThePreviousFile)
{
    const auto bass = userPresets().getChildFile("Bass.sketch");
    writePreset(bass, 36);
    const auto before = bass.loadFileAsString();
    ASSERT_TRUE(processor.loadPreset("User Presets/Bass"));
    edit();

    mk::platform::FileWriteFaults full;
    full.roomBytes = 100;
    ImposedWriteFaults faults(full);
    // In place: the dialog opens to save under another name, and the
    // window says the preset was not written.
    flow->save(true);
    EXPECT_EQ(log(), "saveAs, failed User Presets/Bass");
    flow->commitSaveAs("Other");
    EXPECT_EQ(log(), "failed Other, label, -saveAs");
    writePreset(presets().getChildFile("Next.sketch"), 37);
    flow->requestLoad("Next");
    flow->saveChangesThenLoad();
    EXPECT_EQ(log(), "confirm, -confirm, failed User Presets/Bass");

    EXPECT_TRUE(processor.presetModified.load());
    EXPECT_EQ(processor.getCurrentPresetName(), "User Presets/Bass");
    EXPECT_TRUE(hasClip(processor, 90));
    EXPECT_EQ(bass.loadFileAsString(), before);
    EXPECT_FALSE(userPresets().getChildFile("Other.sketch").exists());
}

TEST_F(PresetFlowTest, YesOnAUserPresetSavesItWhereItLivesThenLoads)
{
    // A user preset in a subfolder is written back to its own file, not to
    // a new flattened name.
    writePreset(userPresets().getChildFile("Live/Bass.sketch"), 36);
    writePreset(presets().getChildFile("Next.sketch"), 37);
    ASSERT_TRUE(processor.loadPreset("User Presets/Live/Bass"));
    edit();

    flow->requestLoad("Next");
    flow->saveChangesThenLoad();
    EXPECT_EQ(log(), "confirm, -confirm, label, loaded Next");
    EXPECT_FALSE(userPresets().getChildFile("LiveBass.sketch").exists());
    EXPECT_TRUE(userPresets().getChildFile("Live/Bass.sketch").loadFileAsString().contains("key=\"90\""));
    EXPECT_TRUE(hasClip(processor, 37));
    EXPECT_FALSE(processor.presetModified.load());
}

TEST_F(PresetFlowTest, AFailedSaveKeepsTheEditsLoadsNothingAndSaysSo)
{
    writePreset(userPresets().getChildFile("Bass.sketch"), 36);
    writePreset(presets().getChildFile("Next.sketch"), 37);
    ASSERT_TRUE(processor.loadPreset("User Presets/Bass"));
    edit();
    // The file cannot be written: a folder (not empty) has taken its place.
    ASSERT_TRUE(userPresets().getChildFile("Bass.sketch").deleteFile());
    ASSERT_TRUE(userPresets().getChildFile("Bass.sketch/keep").create());

    flow->requestLoad("Next");
    flow->saveChangesThenLoad();
    EXPECT_EQ(log(), "confirm, -confirm, failed User Presets/Bass");
    EXPECT_TRUE(hasClip(processor, 90));
    EXPECT_FALSE(hasClip(processor, 37));
    EXPECT_TRUE(processor.presetModified.load());
    EXPECT_EQ(processor.getCurrentPresetName(), "User Presets/Bass");
    EXPECT_EQ(flow->getPendingName(), "");
}

TEST_F(PresetFlowTest, YesOnAFactoryPresetLoadsOnlyAfterASuccessfulSaveAs)
{
    writePreset(presets().getChildFile("Factory.sketch"), 50);
    writePreset(presets().getChildFile("Next.sketch"), 51);
    ASSERT_TRUE(processor.loadPreset("Factory"));

    edit();
    flow->requestLoad("Next");
    flow->saveChangesThenLoad();
    EXPECT_EQ(log(), "confirm, -confirm, saveAs");
    EXPECT_TRUE(flow->isSaveThenLoad());
    flow->commitSaveAs("  Mine  ");
    EXPECT_EQ(log(), "label, -saveAs, loaded Next");
    EXPECT_TRUE(userPresets().getChildFile("Mine.sketch").loadFileAsString().contains("key=\"90\""));
    EXPECT_FALSE(flow->isSaveThenLoad());

    // A refused name drops the pending preset and keeps the edits.
    edit();
    flow->requestLoad("Factory");
    flow->saveChangesThenLoad();
    log();
    flow->commitSaveAs("..");
    EXPECT_EQ(log(), "failed .., label, -saveAs");
    EXPECT_EQ(flow->getPendingName(), "");
    EXPECT_TRUE(hasClip(processor, 90));

    // Cancelling the dialog drops it too; an empty name saves nothing.
    flow->requestLoad("Factory");
    flow->saveChangesThenLoad();
    flow->cancelSaveAs();
    EXPECT_EQ(log(), "confirm, -confirm, saveAs, -saveAs");
    EXPECT_FALSE(flow->isSaveThenLoad());
    flow->requestLoad("Factory");
    flow->saveChangesThenLoad();
    flow->commitSaveAs("   ");
    EXPECT_EQ(log(), "confirm, -confirm, saveAs, label, -saveAs");
    EXPECT_EQ(processor.getCurrentPresetName(), "Next");
}

TEST_F(PresetFlowTest, SaveInPlaceWritesTheCurrentFileOrOpensSaveAs)
{
    // Nothing loaded: save-as, Shift or not.
    flow->save(true);
    flow->save(false);
    EXPECT_EQ(log(), "saveAs, saveAs");

    writePreset(presets().getChildFile("Pads/Warm.sketch"), 20);
    ASSERT_TRUE(processor.loadPreset("Pads/Warm"));
    edit();
    flow->save(true);
    EXPECT_EQ(log(), "label");
    EXPECT_FALSE(processor.presetModified.load());
    EXPECT_EQ(processor.getCurrentPresetName(), "Pads/Warm");
    EXPECT_TRUE(presets().getChildFile("Pads/Warm.sketch").loadFileAsString().contains("key=\"90\""));

    // Its file deleted: save-as instead.
    ASSERT_TRUE(presets().getChildFile("Pads/Warm.sketch").deleteFile());
    flow->save(true);
    EXPECT_EQ(log(), "saveAs");
}

TEST_F(PresetFlowTest, SavingADroppedFileNeverOverwritesAPresetOfTheSameBareName)
{
    const auto factory = presets().getChildFile("Bass.sketch");
    writePreset(factory, 36);
    const auto before = factory.loadFileAsString();
    const auto dropped = folders.root().getChildFile("elsewhere/Bass.sketch");
    writePreset(dropped, 48);

    flow->requestFileLoad(dropped);
    EXPECT_EQ(log(), "loaded Bass");
    edit();
    flow->save(true);
    EXPECT_EQ(log(), "label");
    EXPECT_EQ(factory.loadFileAsString(), before);
    EXPECT_TRUE(dropped.loadFileAsString().contains("key=\"90\""));
}

TEST_F(PresetFlowTest, ADroppedFileWaitsForTheConfirmationLikeANamedPreset)
{
    const auto dropped = folders.root().getChildFile("Take.sketch");
    writePreset(dropped, 44);
    edit();
    flow->requestFileLoad(dropped);
    EXPECT_EQ(log(), "confirm");
    EXPECT_EQ(flow->getPendingFile(), dropped);
    flow->discardChangesAndLoad();
    EXPECT_EQ(log(), "-confirm, loaded Take");
    EXPECT_TRUE(hasClip(processor, 44));
}
