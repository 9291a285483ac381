// The editor in a real window under a click-to-focus window manager: the
// save-as dialog's typing, the key commands, what dialogs let through, and
// what an open menu does when the window changes size.

#include "ClipBuilder.h"
#include "DropdownMenu.h"
#include "MemoryClipboard.h"
#include "MidiExport.h"
#include "WindowTesting.h"

#include <gtest/gtest.h>

namespace
{
using juce::KeyPress;
using juce::ModifierKeys;

const KeyPress kCtrlZ('z', ModifierKeys::ctrlModifier, 0);

DropdownMenu* openMenuOf(PluginEditor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* menu = dynamic_cast<DropdownMenu*>(child); menu != nullptr && menu->isVisible())
            return menu;
    return nullptr;
}
} // namespace

TEST(SaveAsDialogInAWindow, TakesTypingWhenTheWindowGetsTheFocusBackAfterLosingItAsTheDialogOpened)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        RealInput input;
        ASSERT_TRUE(input.isOpen());
        EditorWindow window(editor, input);
        ASSERT_TRUE(window.hasFocus());
        auto& p = driver.processor();
        auto& dialog = elementOf(editor, "save_preset_as_dialog");
        auto* field = editor.getRenderer()->findTextEditor("save_preset_as_text_input");
        ASSERT_NE(field, nullptr);

        // A key is clicked (its keyboard takes the focus). Then, while the
        // save button is held, the focus goes to another window, so the
        // dialog opens in a window without the focus; closing the other
        // window gives the focus back.
        input.click(screenCentreOfKey(editor, 0, 62));
        input.press(screenCentre(elementOf(editor, "save_preset")));
        {
            RealInput::OtherWindow other(input);
            ASSERT_TRUE(waitUntil([&] { return !window.hasFocus(); }));
            input.release();
            ASSERT_TRUE(dialog.isVisible());
        }
        input.activate(editor.getWindowHandle());
        ASSERT_TRUE(waitUntil([&] { return window.isActive(input); }));
        settle();

        // Every key goes to the field; none reaches the window under it.
        p.replaceKeys({ { 60, runOfNotes(60, 2, 100.0, 80.0) } }, {}, {}, 0);
        EXPECT_TRUE(window.press(kCtrlZ));
        settle();
        EXPECT_EQ(p.getKeyNoteCount(60, 0), 2);
        window.type("Groove");
        EXPECT_EQ(field->getText(), "Groove");
        EXPECT_TRUE(window.press(KeyPress(KeyPress::returnKey)));
        settle(); // the field reports Return and Escape through a message
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(p.getCurrentPresetName(), "User Presets/Groove");

        // Open again; the window loses the focus and gets it back from a
        // plain click on the window beside the dialog: the field keeps the
        // typing, and Escape closes the dialog.
        input.click(screenCentre(elementOf(editor, "save_preset")));
        ASSERT_TRUE(dialog.isVisible());
        {
            RealInput::OtherWindow other(input);
            ASSERT_TRUE(waitUntil([&] { return !window.hasFocus(); }));
        }
        input.click(editor.getScreenBounds().getTopLeft() + juce::Point<int>(300, 30));
        ASSERT_TRUE(waitUntil([&] { return window.hasFocus(); }));
        settle();
        window.type("Night");
        EXPECT_EQ(field->getText(), "Night");
        EXPECT_TRUE(window.press(KeyPress(KeyPress::escapeKey)));
        settle();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(p.getCurrentPresetName(), "User Presets/Groove");
    }, 1);
}

TEST(SaveAsDialogInAWindow, ClicksOnItsPanelNeverReachTheControlsUnderIt)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        RealInput input;
        EditorWindow window(editor, input);
        auto& p = driver.processor();
        auto& dialog = elementOf(editor, "save_preset_as_dialog");
        auto* field = editor.getRenderer()->findTextEditor("save_preset_as_text_input");
        input.click(screenCentre(elementOf(editor, "save_preset")));
        ASSERT_TRUE(dialog.isVisible());

        // Controls whose centres the dialog's panel covers: the loop-length
        // menu, the legato switch, a key of the keyboard.
        const auto panel = dialog.getScreenBounds().reduced(30);
        const auto loopLength = screenCentre(elementOf(editor, "loop_length"));
        const auto legato = screenCentre(elementOf(editor, "legato"));
        const auto key = screenCentreOfKey(editor, 0, 70);
        for (const auto point : { loopLength, legato, key })
            ASSERT_TRUE(panel.contains(point)) << point.toString();
        const bool legatoBefore = p.legato.load();
        for (const auto point : { loopLength, legato, key })
        {
            input.click(point);
            EXPECT_EQ(openMenuOf(editor), nullptr);
            EXPECT_TRUE(dialog.isVisible());
        }
        EXPECT_EQ(p.legato.load(), legatoBefore);
        EXPECT_TRUE(editor.getKeyboard(0)->getSelection().empty());

        // A click on the panel leaves the typing in the field.
        EXPECT_TRUE(field->hasKeyboardFocus(false));
        window.type("Hi");
        EXPECT_EQ(field->getText(), "Hi");
    }, 1);
}

TEST(KeyCommandsInAWindow, ActOnTheKeyboardWhoseSelectionWasSetLastWhereverTheFocusIs)
{
    withEditor(
        [](EngineDriver& driver, PluginEditor& editor) {
            RealInput input;
            EditorWindow window(editor, input);
            auto& p = driver.processor();
            auto clipboard = std::make_unique<MemoryClipboard>();
            auto& copied = *clipboard;
            editor.setClipboard(std::move(clipboard));
            auto& keyboard = *editor.getKeyboard(0);

            // A clip file is dropped on key 64, which then holds the
            // selection (no click moved the focus); the window loses the
            // focus to another and gets it back.
            p.replaceKeys({ { 60, runOfNotes(60, 2, 100.0, 80.0) } }, {}, {}, 0);
            const auto file = exportKeysAsMidiFile(p, { 60 }, 0);
            juce::ComponentPeer::DragInfo drop;
            drop.files = { file.getFullPathName() };
            drop.position = editor.getLocalPoint(&keyboard, keyboard.getKeyRect(64)->getCentre()).roundToInt();
            EXPECT_TRUE(window.peer().handleDragMove(drop));
            EXPECT_TRUE(window.peer().handleDragDrop(drop));
            settle();
            ASSERT_EQ(p.getKeyNoteCount(64, 0), 2);
            ASSERT_EQ(keyboard.getSelection(), (std::set<int> { 64 }));
            {
                RealInput::OtherWindow other(input);
                ASSERT_TRUE(waitUntil([&] { return !window.hasFocus(); }));
            }
            input.activate(editor.getWindowHandle());
            ASSERT_TRUE(waitUntil([&] { return window.isActive(input); }));

            EXPECT_TRUE(window.press(KeyPress('c', ModifierKeys::ctrlModifier, 0)));
            EXPECT_TRUE(copied.text.isNotEmpty());
            EXPECT_TRUE(window.press(KeyPress(KeyPress::rightKey)));
            EXPECT_TRUE(window.press(KeyPress(KeyPress::rightKey)));
            EXPECT_EQ(keyboard.getSelection(), (std::set<int> { 66 }));
            EXPECT_TRUE(window.press(KeyPress('v', ModifierKeys::ctrlModifier, 0)));
            EXPECT_EQ(p.getKeyNoteCount(66, 0), 2);
            EXPECT_TRUE(window.press(KeyPress(KeyPress::deleteKey)));
            EXPECT_EQ(p.getKeyNoteCount(66, 0), 0);
            EXPECT_TRUE(window.press(kCtrlZ));
            EXPECT_EQ(p.getKeyNoteCount(66, 0), 2);
        },
        1);
}

TEST(MenusInAWindow, AnOpenMenuClosesWhenTheWindowChangesSize)
{
    withEditor([](EngineDriver&, PluginEditor& editor) {
        RealInput input;
        EditorWindow window(editor, input);
        input.click(screenCentre(elementOf(editor, "loop_length")));
        ASSERT_NE(openMenuOf(editor), nullptr);

        // The host makes the window smaller.
        editor.setSize(editor.getWidth() * 4 / 5, editor.getHeight() * 4 / 5);
        ASSERT_EQ(editor.getWidth(), 960);
        ASSERT_TRUE(waitUntil([&] { return input.mappedSize(editor.getWindowHandle()) == editor.getBounds().withZeroOrigin(); }));
        EXPECT_EQ(openMenuOf(editor), nullptr);
        EXPECT_TRUE(waitUntil([] { return DropdownMenu::liveMenuCount() == 0; }));

        // A menu opened at the new size lies under its element again.
        input.click(screenCentre(elementOf(editor, "loop_length")));
        auto* menu = openMenuOf(editor);
        ASSERT_NE(menu, nullptr);
        const auto anchor = elementOf(editor, "loop_length").getScreenBounds();
        const auto panel = menu->localAreaToGlobal(menu->getPanelBounds());
        EXPECT_NEAR(panel.getY() + DropdownMenu::style().shadowMargin * 4 / 5, anchor.getBottom(), 4);
        menu->dismiss();
    }, 1);
}
