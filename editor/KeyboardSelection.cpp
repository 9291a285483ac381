/*
 * Implements the key-range helpers and the gesture state machine of KeyboardSelection. mouseDown
 * sorts a press by where it lands and which modifiers are held, then sets the gesture flags.
 * mouseDrag turns the press into a drag once it has moved far enough, then either sweeps a range
 * or reports a clip drag to the host. mouseUp completes whatever the flags left pending and resets
 * them. report() sends the selection together with its anchor.
 */
#include "KeyboardSelection.h"

#include "ModifierPositions.h"

#include <algorithm>

// Inclusive on both ends and in either order: (64, 60) checks 60 to 64.
std::set<int> playableKeyRange(int a, int b, const std::function<bool(int)>& isPlayable)
{
    std::set<int> keys;
    for (int key = std::min(a, b); key <= std::max(a, b); ++key)
        if (isPlayable(key))
            keys.insert(key);
    return keys;
}

// All or nothing: {60, 62} with step 12 becomes {72, 74} only if both keys are playable. An empty
// selection gives an empty set.
std::optional<std::set<int>> movedSelection(const std::set<int>& selection, int step,
                                            const std::function<bool(int)>& isPlayable)
{
    std::set<int> moved;
    for (const int key : selection)
    {
        if (!isPlayable(key + step))
            return std::nullopt;
        moved.insert(key + step);
    }
    return moved;
}

int arrowKeyStep(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::leftKey)
        return -1;
    if (code == juce::KeyPress::rightKey)
        return 1;
    if (code == juce::KeyPress::upKey)
        return 12;
    if (code == juce::KeyPress::downKey)
        return -12;
    return 0;
}

// Sends no report, so the host can push a selection in without having it echoed back.
void KeyboardSelection::setSelection(const std::set<int>& keys)
{
    selection = keys;
    host.needsRepaint();
}

void KeyboardSelection::clearSelection()
{
    if (selection.empty() && anchorKey < 0)
        return;
    selection.clear();
    anchorKey = -1;
    report();
    host.needsRepaint();
}

// Leaves the selection, the anchor and the held zone keys alone; dragShiftUp goes back to true,
// which means Shift is not held.
void KeyboardSelection::resetGesture()
{
    pressActive = dragStarted = rangeDrag = dragCtrl = dragAlt = false;
    dragShiftUp = true;
    pressKey = collapseKey = ctrlDeselectKey = -1;
    shiftRangePending = false;
}

void KeyboardSelection::mouseDown(const Pointer& pointer)
{
    resetGesture();
    pressPosition = pointer.position;

    const int key = host.keyAt(pointer.position);
    if (key < 0)
    {
        clearSelection();
        return;
    }

    // Zone presses never set pressActive, so no drag can follow them.
    if (const int position = host.zonePosition(key); position >= 0)
    {
        clearSelection();
        if (position == ModifierPositions::kUndo || position == ModifierPositions::kRedo)
        {
            // Kept so that mouseUp sends the matching note-offs.
            heldZoneKeys.insert(key);
            host.zoneNoteOn(key);
        }
        else
        {
            host.modifierKey(position);
        }
        host.needsRepaint();
        return;
    }

    const auto& mods = pointer.mods;
    if (mods.isShiftDown() && anchorKey >= 0)
    {
        // The range is added on release, unless the press turns into a drag.
        pressActive = true;
        pressKey = key;
        shiftRangePending = true;
    }
    else if (mods.isCtrlDown())
    {
        // The press may still become a clip drag, so a selected key is removed only on release,
        // and only if no drag started.
        if (host.hasClip(key))
        {
            pressActive = true;
            pressKey = key;
            if (isSelected(key))
            {
                ctrlDeselectKey = key;
            }
            else
            {
                selection.insert(key);
                anchorKey = key;
            }
        }
        else
        {
            // No drag can follow from a key without a clip.
            if (isSelected(key))
                selection.erase(key);
            else
                selection.insert(key);
            anchorKey = key;
        }
    }
    else if (isSelected(key))
    {
        // The selection stays so that it can be dragged; a click without a
        // drag collapses it on release.
        collapseKey = key;
        pressActive = true;
        pressKey = key;
    }
    else
    {
        selection = { key };
        anchorKey = key;
        pressActive = true;
        pressKey = key;
        rangeDrag = !host.hasClip(key);
    }
    report();
    host.needsRepaint();
}

void KeyboardSelection::mouseDrag(const Pointer& pointer)
{
    if (!pressActive)
        return;
    if (!dragStarted)
    {
        // E.g. a move of 4.6 px rounds to 5 and starts the drag.
        if (juce::roundToInt(pressPosition.getDistanceFrom(pointer.position)) < kDragStartDistance)
            return;
        dragStarted = true;
    }

    // Once the press becomes a drag, the pending Shift range is dropped; an unselected pressed key
    // then becomes the whole selection.
    if (shiftRangePending)
    {
        shiftRangePending = false;
        if (!isSelected(pressKey))
        {
            selection = { pressKey };
            anchorKey = pressKey;
            report();
        }
    }

    if (!rangeDrag)
    {
        dragCtrl = pointer.mods.isCtrlDown();
        dragAlt = pointer.mods.isAltDown();
        dragShiftUp = !pointer.mods.isShiftDown();
        host.cursorChanged();
        // Once the press is a drag, the release neither collapses the
        // selection nor takes a Ctrl-clicked key out of it.
        collapseKey = -1;
        ctrlDeselectKey = -1;
        // Once the host takes the drag over, pressActive is false, so later drags return at once
        // and mouseUp reports no release.
        if (host.dragSelection(selection, pressKey, pointer.screenPosition, dragCtrl, dragAlt, dragShiftUp, false))
        {
            pressActive = false;
            dragStarted = false;
            host.needsRepaint();
        }
        return;
    }

    const int key = host.keyAt(pointer.position);
    if (key < 0)
        return;
    // Reports only when the swept range differs from the current selection.
    auto range = playableKeyRange(pressKey, key, [this](int k) { return host.isPlayableKey(k); });
    if (range != selection)
    {
        selection = std::move(range);
        report();
        host.needsRepaint();
    }
}

void KeyboardSelection::mouseUp(const Pointer& pointer)
{
    if (!heldZoneKeys.empty())
    {
        // The set is already empty while the host handles the note-offs.
        const auto held = std::exchange(heldZoneKeys, {});
        for (const int key : held)
            host.zoneNoteOff(key);
        host.needsRepaint();
        dragStarted = rangeDrag = pressActive = false;
        pressKey = -1;
        return;
    }

    if (!rangeDrag)
    {
        const auto& mods = pointer.mods;
        if (dragStarted)
        {
            // Ctrl and Alt count if held now or in the state last reported during the drag; Shift
            // is read from the release alone.
            host.dragSelection(selection, pressKey, pointer.screenPosition, mods.isCtrlDown() || dragCtrl,
                               mods.isAltDown() || dragAlt, !mods.isShiftDown(), true);
        }
        else if (shiftRangePending && pressKey >= 0 && anchorKey >= 0)
        {
            // The anchor stays, so that further Shift clicks extend from it.
            const auto range = playableKeyRange(anchorKey, pressKey, [this](int k) { return host.isPlayableKey(k); });
            // Adds rather than replaces: with anchor 60, a Shift click on 64 adds the playable
            // keys from 60 to 64; selectionChanged receives pressKey as the anchor.
            selection.insert(range.begin(), range.end());
            host.selectionChanged(selection, pressKey);
        }
        else if (ctrlDeselectKey >= 0)
        {
            selection.erase(ctrlDeselectKey);
            // Removing the last key also drops the anchor, so Shift ranges cannot start from an
            // unselected key.
            if (selection.empty())
                anchorKey = -1;
            report();
        }
        else if (collapseKey >= 0)
        {
            selection = { collapseKey };
            anchorKey = collapseKey;
            report();
        }
    }

    resetGesture();
    host.cursorChanged();
    host.needsRepaint();
}

void KeyboardSelection::modifierKeysChanged(const juce::ModifierKeys& mods)
{
    if (!clipDragActive())
        return;
    const bool ctrl = mods.isCtrlDown(), alt = mods.isAltDown(), shiftUp = !mods.isShiftDown();
    if (ctrl == dragCtrl && alt == dragAlt && shiftUp == dragShiftUp)
        return;
    dragCtrl = ctrl;
    dragAlt = alt;
    dragShiftUp = shiftUp;
    host.cursorChanged();
    // No event comes with this call, so the host reads the mouse position itself.
    host.dragSelection(selection, pressKey, host.mouseScreenPosition(), dragCtrl, dragAlt, dragShiftUp, false);
    host.needsRepaint();
}

bool KeyboardSelection::keyPressed(const juce::KeyPress& key)
{
    if (selection.empty())
        return false;

    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    // Checked before the Ctrl branch so that Ctrl+V pastes; Alt+V also pastes.
    if (code == 'V' || code == 'v')
    {
        if (!(mods.isCtrlDown() || mods.isAltDown()))
            return false;
        host.paste(selection, !mods.isShiftDown(), mods.isAltDown());
        return true;
    }
    if (mods.isCtrlDown())
    {
        if (code == 'C' || code == 'c')
        {
            host.copy(selection, false);
            return true;
        }
        if (code == 'X' || code == 'x')
        {
            host.copy(selection, true);
            host.needsRepaint();
            return true;
        }
        return false;
    }

    const bool plain = !mods.isShiftDown() && !mods.isAltDown();
    if (plain && (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey))
    {
        host.deleteKeys(selection);
        host.needsRepaint();
        return true;
    }
    // Arrow keys are consumed even when the move is refused, and the anchor moves with the
    // selection: Up from 60 puts it at 72.
    if (const int step = arrowKeyStep(key); plain && step != 0)
    {
        if (auto moved = movedSelection(selection, step, [this](int k) { return host.isPlayableKey(k); }))
        {
            selection = std::move(*moved);
            if (anchorKey >= 0)
                anchorKey += step;
            report();
            host.needsRepaint();
        }
        return true;
    }
    return false;
}
