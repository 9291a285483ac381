/*
 * Maps Ctrl+Z to undo (-1) and Ctrl+Shift+Z or Ctrl+Y to redo (+1). Any other press, or any press
 * without Ctrl, gives 0.
 */
#include "EditorKeys.h"

namespace EditorKeys
{
int undoRedoCommand(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCtrlDown())
        return 0;
    switch (key.getKeyCode())
    {
        case 'Z':
        case 'z':
            return mods.isShiftDown() ? 1 : -1;
        case 'Y':
        case 'y':
            return 1;
        default:
            return 0;
    }
}
}
