#pragma once

#include "DropdownMenu.h"

#include <array>
#include <vector>

// Buttons a layout may offer for the positions of the modifier octave, and
// the option menus of four of them.
namespace ModifierButtons
{
// What an options menu edits.
enum class OptionKind
{
    none = 0,
    repeatRate = 1,
    transpose = 2,
    speed = 3,
    invert = 4
};

struct ModButtonDef
{
    const char* element;
    int position;             // ModifierPositions
    const char* optionsElement;   // nullptr: no options menu
    OptionKind kind;
    int direction;            // 0 edits the first setting of the kind, 1 the second
};

// The twelve buttons, in wiring order.
const std::array<ModButtonDef, 12>& table();

// Items of an options menu with the current value ticked; empty for a kind
// without a menu.
std::vector<DropdownMenu::Item> optionItems(OptionKind kind, int value);
// The value a chosen id stores for the kind, clamped to its range.
int optionValueForId(OptionKind kind, int id);
// The scrolling limit of the kind's menu (unscaled), 0 for none.
int optionMenuMaximumHeight(OptionKind kind);
}

class PluginProcessor;
namespace EditorKeys
{
class HeldPresses;
}

namespace ModifierButtons
{
// A press of the button of a modifier position: undo and redo are held as
// notes of the modifier octave on the base layer's keyboard state until
// `release`; any other position is pressed by a first click and let go by a
// second, and a latched one is unlatched.
void press(PluginProcessor& processor, int position, EditorKeys::HeldPresses& held, int source);
// The release of an undo or redo button ends the note its press started,
// wherever the modifier octave has moved since.
void release(PluginProcessor& processor, int position, EditorKeys::HeldPresses& held, int source);
}
