/*
 * Builds the editor from a processor the way a host would, and checks its size and the dialogs
 * hidden at start. It then checks that destroying the editor also destroys a DropdownMenu shown
 * over it.
 */
#include "DropdownMenu.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST(EditorLayout, EditorWithFourKeyboardsShowsTheLayoutAtItsDesignSizeWithTheDialogsHidden)
{
    PluginProcessor processor;
    processor.setVisibleLayers(4);
    std::unique_ptr<PluginEditor> editor(dynamic_cast<PluginEditor*>(processor.createEditor()));
    ASSERT_NE(editor, nullptr);
    // No display height is reported, so the layout keeps its design size: 1200 by 1084 with four
    // keyboards.
    editor->displayUserHeight = [] { return std::optional<int>(); };
    editor->setKeyboardCount(4);
    EXPECT_EQ(editor->getWidth(), 1200);
    EXPECT_EQ(editor->getHeight(), 1084);
    auto* root = &editor->getRenderer()->root;
    ASSERT_EQ(root->getParentComponent(), editor.get());
    EXPECT_GT(root->getNumChildComponents(), 10);

    int hiddenDialogs = 0;
    for (auto* child : root->getChildren())
        if (auto* element = dynamic_cast<FigmaElement*>(child))
            if (element->name == "confirm_change_preset" || element->name == "save_preset_as_dialog")
                hiddenDialogs += element->isVisible() ? 0 : 1;
    EXPECT_EQ(hiddenDialogs, 2);
}

TEST(EditorLayout, ClosingTheEditorClosesAMenuItOpened)
{
    PluginProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    std::vector<DropdownMenu::Item> items;
    addMenuItem(items, "One", 1, false);
    // Allocated with new and shown over the editor; the test relies on the editor's destruction to
    // end it, read through liveMenuCount.
    auto* menu = new DropdownMenu();
    menu->show({ 100, 100 }, items, 1.0f, editor.get());
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 1);
    editor.reset();
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 0);
}
