#pragma once

#include "DropdownMenu.h"

#include <vector>

// What the option menus of the window list, what a chosen item stores, and
// the texts that show the settings. Pure functions of the stored values.
namespace ControlMenus
{
// Quantise units ("Straight", "Dotted", "Triplet"): item ids 1-3 for feels 0-2.
std::vector<DropdownMenu::Item> quantiseUnitItems(int feel);
// Quantise values ("1/1" to "1/32"): ids 1-6 for notes 0-5; a note of -1
// (no grid) ticks nothing.
std::vector<DropdownMenu::Item> quantiseValueItems(int note);
// Loop lengths: "Free" (id 0, value -1), then "1/8" to "8 Bars" (ids 1-8).
std::vector<DropdownMenu::Item> loopLengthItems(int loopLengthIndex);
// Velocity sources: "Velocity", "Mod Wheel", "Mono Aftertouch",
// "Poly Aftertouch" (ids and values 1-4; 0 means off and has no item).
std::vector<DropdownMenu::Item> velocitySourceItems(int source);

// The value a chosen id stores, clamped to the setting's range.
int quantiseUnitForId(int id);     // 0..2
int quantiseValueForId(int id);    // -1..5
int loopLengthForId(int id);       // -1..7
int velocitySourceForId(int id);   // 0..4

// Texts of the option strip.
juce::String quantiseValueText(int note);       // "FREE" below 0, else "1/16"...
juce::String quantiseUnitText(int feel);        // the clamped unit in capitals
juce::String loopLengthText(int loopLengthIndex);   // "FREE", "1 BAR"..., "OFF" above 7
juce::String velocitySourceText(int source);    // "MOD WHEEL"..., "OFF" outside 1-4
juce::String percentText(int amount);           // "50%", "-25%"

// An amount dragged vertically: the distance from the press (positive
// downwards) is scaled by 2/3 per pixel, 1/6 with Shift, and taken from the
// amount at the press, clamped to [low, high].
int draggedAmount(int startAmount, int dragDistanceY, bool fine, int low, int high);
}
