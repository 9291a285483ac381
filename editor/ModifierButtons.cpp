/*
 * Describes the twelve modifier buttons and their option menus, and turns button presses into
 * notes of the modifier octave. `table` gives each button its position, an optional options
 * element, the kind of setting it edits and which of two settings it edits. `optionItems` and
 * `optionValueForId` map between a stored value and menu ids in opposite directions, so an id
 * built by one comes back to the same value through the other. `press` and `release` act on the
 * processor's base-layer keyboard state, and undo and redo presses are recorded in `HeldPresses`
 * so their release can find the note again.
 */
#include "ModifierButtons.h"

#include "ModifierPositions.h"

namespace ModifierButtons
{
const std::array<ModButtonDef, 12>& table()
{
    using namespace ModifierPositions;
    // Built once on first call and shared by every caller; only the last four rows name an options
    // element.
    static const std::array<ModButtonDef, 12> rows { {
        { "record", kRecord, nullptr, OptionKind::none, 0 },
        { "resample", kResample, nullptr, OptionKind::none, 0 },
        { "undo", kUndo, nullptr, OptionKind::none, 0 },
        { "redo", kRedo, nullptr, OptionKind::none, 0 },
        { "step_forward", kStepForward, nullptr, OptionKind::none, 0 },
        { "step_backward", kStepBackward, nullptr, OptionKind::none, 0 },
        { "transpose_down", kOctaveDown, nullptr, OptionKind::transpose, 0 },
        { "transpose_up", kOctaveUp, nullptr, OptionKind::transpose, 1 },
        { "invert_down", kPreviousLayer, "invert_down_options", OptionKind::invert, 0 },
        { "invert_up", kNextLayer, "invert_up_options", OptionKind::invert, 1 },
        { "slow_down", kHalfSpeed, "slow_down_options", OptionKind::speed, 0 },
        { "speed_up", kDoubleSpeed, "speed_up_options", OptionKind::speed, 1 },
    } };
    return rows;
}

std::vector<DropdownMenu::Item> optionItems(OptionKind kind, int value)
{
    std::vector<DropdownMenu::Item> items;
    // Ids run 1, 2, 3… in label order, and the item whose zero-based index equals `value` is
    // ticked, e.g. value 2 for speed ticks "1/2 speed" with id 3; an out-of-range value ticks
    // nothing.
    auto listed = [&](std::initializer_list<const char*> labels)
    {
        int id = 1;
        for (const auto* label : labels)
        {
            addMenuItem(items, label, id, id - 1 == value);
            ++id;
        }
    };
    switch (kind)
    {
        case OptionKind::speed:
            listed({ "1/4 speed", "1/3 speed", "1/2 speed", "1.5x speed", "2x speed", "3x speed", "4x speed" });
            break;
        case OptionKind::repeatRate:
            listed({ "1/8", "1/8 triplet", "1/16", "1/16 triplet", "1/32", "1/32 triplet" });
            break;
        case OptionKind::transpose:
            // Listed from +24 down to -24 with id t + 25, so +24 is id 49, 0 is id 25 and -24 is
            // id 1.
            for (int t = 24; t >= -24; --t)
                addMenuItem(items, t > 0 ? "+" + juce::String(t) : juce::String(t), t + 25, t == value);
            break;
        case OptionKind::invert:
            // Value 0 ticks "Invert up" (id 1) and value 1 ticks "Invert down" (id 2), matching
            // `optionValueForId`.
            addMenuItem(items, "Invert up", 1, value == 0);
            addMenuItem(items, "Invert down", 2, value == 1);
            break;
        case OptionKind::none:
            break;
    }
    return items;
}

int optionValueForId(OptionKind kind, int id)
{
    switch (kind)
    {
        // Undoes `optionItems`' ids (id - 1, or id - 25 for transpose) and clamps, so a stray id
        // lands on the nearest end, e.g. transpose id 60 gives 24.
        case OptionKind::speed: return juce::jlimit(0, 6, id - 1);
        case OptionKind::repeatRate: return juce::jlimit(0, 5, id - 1);
        case OptionKind::transpose: return juce::jlimit(-24, 24, id - 25);
        case OptionKind::invert: return juce::jlimit(0, 1, id - 1);
        case OptionKind::none: break;
    }
    return 0;
}

int optionMenuMaximumHeight(OptionKind kind) { return kind == OptionKind::transpose ? 320 : 0; }
}

#include "EditorKeys.h"
#include "PluginProcessor.h"

namespace ModifierButtons
{
void press(PluginProcessor& processor, int position, EditorKeys::HeldPresses& held, int source)
{
    // Positions outside the octave's twelve are ignored.
    if (position < 0 || position >= 12)
        return;
    auto& baseLayer = processor.keyboardStates[0];
    // The note is the published octave base plus the position, read at the moment of the press.
    const int note = processor.publishedModOctaveBase.load() + position;
    // Undo and redo sound while held; any other position toggles: a latched one goes to
    // `requestModifierToggle` without a note, an active one gets a note-off (the second click),
    // and otherwise a note-on.
    if (position == ModifierPositions::kUndo || position == ModifierPositions::kRedo)
    {
        baseLayer.noteOn(1, note, 1.0f);
        // State index 0 and the note are kept with the press, so `release` ends this exact note
        // even if the octave base moves meanwhile.
        held.pressed(source, position, { 0, note });
    }
    else if (processor.publishedModifierLatched[(size_t) position].load())
        processor.requestModifierToggle(position);
    else if (processor.publishedModifierActive[(size_t) position].load())
        baseLayer.noteOff(1, note, 0.0f);
    else
        baseLayer.noteOn(1, note, 1.0f);
}

void release(PluginProcessor& processor, int position, EditorKeys::HeldPresses& held, int source)
{
    const auto route = held.released(source, position);
    // The note is ended on the keyboard state recorded at press time; a route whose state index
    // lies outside `keyboardStates` does nothing.
    if (route.state >= 0 && route.state < (int) processor.keyboardStates.size())
        processor.keyboardStates[(size_t) route.state].noteOff(1, route.note, 0.0f);
}
}
