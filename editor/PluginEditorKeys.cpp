// Keys and clicks that act on the whole window, and the modifier buttons a
// layout may offer.

#include "EditorKeys.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "ModifierPositions.h"
#include "MotifKeeperKeyboard.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

bool PluginEditor::keyPressed(const juce::KeyPress& key)
{
    const int command = EditorKeys::undoRedoCommand(key);
    if (command == 0)
        return false;
    processor.undoRedoRequest.store(command);
    return true;
}

void PluginEditor::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isCtrlDown() || e.mods.isShiftDown())
        return;
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
            if (e.eventComponent != static_cast<juce::Component*>(keyboard) && !keyboard->isParentOf(e.eventComponent))
                keyboard->clearSelection();
}

void PluginEditor::wireModifierButton(const ModifierButtons::ModButtonDef& row)
{
    auto* button = renderer != nullptr ? renderer->findElement(row.element) : nullptr;
    if (button == nullptr)
        return;
    button->noAutoToggle = true;
    const int position = row.position;
    button->onMouseDown = [this, position](FigmaElement*, const juce::MouseEvent&)
    {
        ModifierButtons::press(processor, position, heldPresses, kModifierButtonSource);
    };
    if (position == ModifierPositions::kUndo || position == ModifierPositions::kRedo)
        button->onClick = [this, position](FigmaElement*, const juce::MouseEvent&)
        {
            ModifierButtons::release(processor, position, heldPresses, kModifierButtonSource);
        };

    if (row.optionsElement == nullptr)
        return;
    if (auto* options = renderer->findElement(row.optionsElement))
    {
        options->noAutoToggle = true;
        const auto copy = row;
        options->onMouseDown = [this, copy](FigmaElement* anchor, const juce::MouseEvent&)
        {
            showModifierDropdown(copy, anchor);
        };
    }
}

std::atomic<int>* PluginEditor::modifierOptionSetting(ModifierButtons::OptionKind kind, int direction)
{
    using ModifierButtons::OptionKind;
    const bool second = direction != 0;
    switch (kind)
    {
        case OptionKind::repeatRate: return second ? &processor.repeat2Rate : &processor.repeat1Rate;
        case OptionKind::transpose: return second ? &processor.transpose2 : &processor.transpose1;
        case OptionKind::speed: return second ? &processor.speed2Idx : &processor.speed1Idx;
        case OptionKind::invert: return second ? &processor.invert2Dir : &processor.invert1Dir;
        case OptionKind::none: break;
    }
    return nullptr;
}

void PluginEditor::showModifierDropdown(const ModifierButtons::ModButtonDef& row, FigmaElement* anchor)
{
    auto* setting = modifierOptionSetting(row.kind, row.direction);
    if (setting == nullptr)
        return;
    const auto kind = row.kind;
    openMenu(anchor, ModifierButtons::optionItems(kind, setting->load()), [setting, kind](int id)
    {
        setting->exchange(ModifierButtons::optionValueForId(kind, id));
    }, 0, ModifierButtons::optionMenuMaximumHeight(kind));
}
