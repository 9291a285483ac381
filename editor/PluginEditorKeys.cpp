// Keys and clicks that act on the whole window, and the modifier buttons a
// layout may offer.

#include "EditorKeys.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "ModifierPositions.h"
#include "MotifKeeperKeyboard.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

// While the save-as field is shown it takes every key. While the change confirmation is shown,
// keys are passed on unhandled. Otherwise an undo or redo key, meaning a non-zero command, goes to
// the processor, and any other key goes to the keyboard that holds the key commands.
bool PluginEditor::keyPressed(const juce::KeyPress& key)
{
    if (auto* field = shownSaveAsField())
    {
        // The field lost the focus (to the window manager, to a click): it
        // takes it back and gets the key.
        if (! field->hasKeyboardFocus(false))
        {
            field->grabKeyboardFocus();
            field->keyPressed(key);
        }
        return true;
    }
    if (isChangeConfirmationShown())
        return false;

    if (const int command = EditorKeys::undoRedoCommand(key); command != 0)
    {
        processor.requestUndoRedo(command);
        return true;
    }
    auto* keyboard = keyCommandKeyboard();
    return keyboard != nullptr && keyboard->keyPressed(key);
}

// The clicked keyboard, or the keyboard containing the clicked child, takes the key commands.
// Without Ctrl or Shift, every other keyboard loses its selection, so holding either key keeps
// selections on several keyboards.
void PluginEditor::mouseDown(const juce::MouseEvent& e)
{
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
            if (e.eventComponent == static_cast<juce::Component*>(keyboard) || keyboard->isParentOf(e.eventComponent))
                sendKeyCommandsTo(keyboard);
    keepFocusOnDialog();

    if (e.mods.isCtrlDown() || e.mods.isShiftDown())
        return;
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
            if (e.eventComponent != static_cast<juce::Component*>(keyboard) && !keyboard->isParentOf(e.eventComponent))
                keyboard->clearSelection();
}

void PluginEditor::focusGained(FocusChangeType)
{
    keepFocusOnDialog();
}

// Acts only when the focus moved somewhere inside the editor.
void PluginEditor::focusOfChildComponentChanged(FocusChangeType)
{
    if (hasKeyboardFocus(true))
        keepFocusOnDialog();
}

// Returns null before a layout is loaded or while the dialog is hidden.
juce::TextEditor* PluginEditor::shownSaveAsField() const
{
    if (!layoutLoaded)
        return nullptr;
    const auto* dialog = renderer->findElement("save_preset_as_dialog");
    return dialog != nullptr && dialog->isVisible() ? renderer->findTextEditor("save_preset_as_text_input") : nullptr;
}

bool PluginEditor::isChangeConfirmationShown() const
{
    const auto* confirmation = layoutLoaded ? renderer->findElement("confirm_change_preset") : nullptr;
    return confirmation != nullptr && confirmation->isVisible();
}

// The save-as field holds the focus when it is shown; otherwise the editor holds it while the
// change confirmation is shown. Nothing happens when there is no holder, when the holder already
// has the focus, or when the holder is not showing.
void PluginEditor::keepFocusOnDialog()
{
    juce::Component* holder = shownSaveAsField();
    if (holder == nullptr && isChangeConfirmationShown())
        holder = this;
    if (holder == nullptr || holder->hasKeyboardFocus(false) || ! holder->isShowing())
        return;
    // Only within a window that has the focus: never take it from another window.
    if (hasKeyboardFocus(true) || (getPeer() != nullptr && getPeer()->isFocused()))
        holder->grabKeyboardFocus();
}

// A hidden editor leaves the focus alone. Otherwise the window is brought to the front, and the
// focus goes to the save-as field when it is shown, or else to the editor.
void PluginEditor::takeFocusBackFromNotice()
{
    if (! isShowing())
        return;
    // The window manager gives the focus to no window when a message closes;
    // the window asks for it back, as a task bar would.
    getTopLevelComponent()->toFront(true);
    if (auto* field = shownSaveAsField())
        field->grabKeyboardFocus();
    else
        grabKeyboardFocus();
}

// Returns null when the layer has no keyboard or its keyboard is hidden.
MotifKeeperKeyboard* PluginEditor::keyCommandKeyboard() const
{
    auto* keyboard = getKeyboard(keyCommandLayer);
    return keyboard != nullptr && keyboard->isVisible() ? keyboard : nullptr;
}

// A null keyboard, or one that belongs to none of the four layers, leaves keyCommandLayer
// unchanged.
void PluginEditor::sendKeyCommandsTo(const MotifKeeperKeyboard* keyboard)
{
    for (int layer = 0; layer < 4; ++layer)
        if (keyboard != nullptr && getKeyboard(layer) == keyboard)
            keyCommandLayer = layer;
}

// Pressing a button sends the press on mouse down. Only undo and redo get a release here, sent on
// click. The options dropdown gets its own copy of the row, because the lambda outlives the row
// reference.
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

// A direction of 0 picks the first setting and any other direction picks the second.
// OptionKind::none gives null, and then no dropdown opens.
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

// The menu is built from the setting's current value. A chosen id is turned back into a value and
// stored in the processor's atomic.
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
