/*
 * Builds the item lists of the option dropdowns, turns a chosen item id back into the value stored
 * for that setting, and formats the settings as capitalised texts for the option strip. Item ids
 * are the label's place plus one, so each ...ForId function undoes the matching item builder. No
 * state is kept between calls.
 */
#include "ControlMenus.h"

namespace ControlMenus
{
namespace
{
const char* const kUnits[] = { "Straight", "Dotted", "Triplet" };
const char* const kValues[] = { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32" };
const char* const kLoopLengths[] = { "1/8", "1/4", "1/2", "1 Bar", "2 Bars", "3 Bars", "4 Bars", "8 Bars" };
const char* const kSources[] = { "Velocity", "Mod Wheel", "Mono Aftertouch", "Poly Aftertouch" };

template <size_t N>
std::vector<DropdownMenu::Item> numberedItems(const char* const (&labels)[N], int tickedId)
{
    std::vector<DropdownMenu::Item> items;
    for (size_t i = 0; i < N; ++i)
        addMenuItem(items, labels[i], (int) i + 1, (int) i + 1 == tickedId);
    return items;
}
}

std::vector<DropdownMenu::Item> quantiseUnitItems(int feel) { return numberedItems(kUnits, feel + 1); }

std::vector<DropdownMenu::Item> quantiseValueItems(int note)
{
    // A negative note passes -1, which matches no id, so nothing is ticked.
    return numberedItems(kValues, note < 0 ? -1 : note + 1);
}

std::vector<DropdownMenu::Item> loopLengthItems(int loopLengthIndex)
{
    std::vector<DropdownMenu::Item> items;
    addMenuItem(items, "Free", 0, loopLengthIndex < 0);
    for (const auto& item : numberedItems(kLoopLengths, loopLengthIndex + 1))
        items.push_back(item);
    // While the length is free, only "Free" stays ticked.
    if (loopLengthIndex < 0)
        for (size_t i = 1; i < items.size(); ++i)
            items[i].ticked = false;
    return items;
}

// Here ids equal source values, so source 0 (off) ticks no item.
std::vector<DropdownMenu::Item> velocitySourceItems(int source) { return numberedItems(kSources, source); }

int quantiseUnitForId(int id) { return juce::jlimit(0, 2, id - 1); }
int quantiseValueForId(int id) { return juce::jlimit(-1, 5, id - 1); }
int loopLengthForId(int id) { return juce::jlimit(-1, 7, id - 1); }
int velocitySourceForId(int id) { return juce::jlimit(0, 4, id); }

juce::String quantiseValueText(int note)
{
    if (note < 0)
        return "FREE";
    // Notes above 5 show the last value, "1/32".
    return juce::String(kValues[juce::jmin(note, 5)]).toUpperCase();
}

juce::String quantiseUnitText(int feel) { return juce::String(kUnits[juce::jlimit(0, 2, feel)]).toUpperCase(); }

juce::String loopLengthText(int loopLengthIndex)
{
    if (loopLengthIndex < 0)
        return "FREE";
    if (loopLengthIndex > 7)
        return "OFF";
    return juce::String(kLoopLengths[loopLengthIndex]).toUpperCase();
}

juce::String velocitySourceText(int source)
{
    if (source < 1 || source > 4)
        return "OFF";
    return juce::String(kSources[source - 1]).toUpperCase();
}

juce::String percentText(int amount) { return juce::String(amount) + "%"; }

// For example, dragging 30 px down without Shift gives round(30 x 0.6667) = 20 steps, so 50
// becomes 30. Dragging up gives a negative distance and raises the amount.
int draggedAmount(int startAmount, int dragDistanceY, bool fine, int low, int high)
{
    const float factor = fine ? 0.16666667f : 0.6666667f;
    const int steps = juce::roundToInt((float) dragDistanceY * factor);
    return juce::jlimit(low, high, startAmount - steps);
}
}
