// The preset messages in a real window under a click-to-focus window
// manager: a step past a preset that fails to load, and a save onto a full
// disk.

#include "ImposedWriteFaults.h"
#include "WindowTesting.h"

#include <gtest/gtest.h>

namespace
{
void writePreset(const juce::File& file, int key)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("<?xml version='1.0'?><MotifKeeperSketch version='3'><Keys><Key key='"
                                     + juce::String(key) + "'><E n='60' on='1'/></Key></Keys></MotifKeeperSketch>"));
}

// The message's window is the window manager's active one and has the
// focus: what the musician types goes to it (the framework hands a key to
// the message, which blocks the rest, whichever of the window's components
// last held the focus).
bool takesTheTyping(RealInput& input, juce::Component& notice)
{
    return input.isActive(notice.getWindowHandle()) && notice.getPeer() != nullptr && notice.getPeer()->isFocused();
}

// Return, as the window system hands it to the message's own window.
bool pressReturnOn(juce::Component& notice)
{
    return notice.getPeer() != nullptr && notice.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
}
} // namespace

TEST(PresetNoticeInAWindow, NamesThePresetSkippedAndOnceClosedTheNextClickStepsOn)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        const auto folder = PluginProcessor::getPresetsFolder();
        folder.deleteRecursively();
        writePreset(folder.getChildFile("A.sketch"), 40);
        ASSERT_TRUE(folder.getChildFile("B.sketch").replaceWithText("<?xml version='1.0'?><MotifKeeperSketch><Ke"));
        writePreset(folder.getChildFile("C.sketch"), 42);
        writePreset(folder.getChildFile("D.sketch"), 43);
        auto& p = driver.processor();
        ASSERT_TRUE(p.loadPreset("A"));

        RealInput input;
        ASSERT_TRUE(input.isOpen());
        EditorWindow window(editor, input);
        const auto next = screenCentre(elementOf(editor, "inc_preset"));
        input.click(next);
        ASSERT_TRUE(waitUntil([&] { return editor.isShowingNotice(PluginEditor::kLoadFailureTitle); }));
        EXPECT_EQ(p.getCurrentPresetName(), "C");
        auto* notice = editor.getNotice();
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !input.mappedSize(notice->getWindowHandle()).isEmpty(); }));

        // While it is up, the window under it takes no click.
        input.click(next);
        settle();
        EXPECT_EQ(p.getCurrentPresetName(), "C");

        // Return closes it and the window is active again; the next click
        // steps on.
        ASSERT_TRUE(waitUntil([&] { return takesTheTyping(input, *notice); }));
        EXPECT_TRUE(pressReturnOn(*notice));
        ASSERT_TRUE(waitUntil([&] { return editor.getNotice() == nullptr; }));
        ASSERT_TRUE(waitUntil([&] { return window.isActive(input); }));
        input.click(next);
        ASSERT_TRUE(waitUntil([&] { return p.getCurrentPresetName() == "D"; }));
        EXPECT_FALSE(editor.isShowingNotice(PluginEditor::kLoadFailureTitle));
        EXPECT_EQ(elementOf(editor, "preset_browser").text, "D");
    }, 1);
}

TEST(PresetNoticeInAWindow, AFailedSaveInPlaceSaysSoThenTheSaveAsFieldTakesTheTyping)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        const auto bass = PluginProcessor::getPresetsFolder().getChildFile("User Presets/Bass.sketch");
        writePreset(bass, 41);
        auto& p = driver.processor();
        ASSERT_TRUE(p.loadPreset("User Presets/Bass"));
        p.presetModified = true;

        RealInput input;
        ASSERT_TRUE(input.isOpen());
        EditorWindow window(editor, input);
        auto* field = editor.getRenderer()->findTextEditor("save_preset_as_text_input");
        ASSERT_NE(field, nullptr);
        {
            mk::platform::FileWriteFaults full;
            full.roomBytes = 0;
            ImposedWriteFaults faults(full);
            editor.getPresetFlow().save(true);   // as Shift-clicking save
        }
        ASSERT_TRUE(editor.isShowingSaveFailure());
        EXPECT_TRUE(elementOf(editor, "save_preset_as_dialog").isVisible());
        EXPECT_TRUE(p.presetModified.load());
        auto* notice = editor.getNotice();
        ASSERT_TRUE(waitUntil([&] { return takesTheTyping(input, *notice); }));
        EXPECT_TRUE(pressReturnOn(*notice));
        ASSERT_TRUE(waitUntil([&] { return editor.getNotice() == nullptr; }));

        // The window has the focus back, and the typing goes to the field
        // (replacing the name it was filled with).
        ASSERT_TRUE(waitUntil([&] { return window.isActive(input); }));
        ASSERT_TRUE(waitUntil([&] { return field->hasKeyboardFocus(false); }));
        window.type("Other");
        EXPECT_EQ(field->getText(), "Other");
        EXPECT_TRUE(window.press(juce::KeyPress(juce::KeyPress::returnKey)));
        settle(); // the field reports Return through a message
        EXPECT_EQ(p.getCurrentPresetName(), "User Presets/Other");
        EXPECT_FALSE(p.presetModified.load());
    }, 1);
}

