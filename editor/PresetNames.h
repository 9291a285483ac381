#pragma once

#include "DropdownMenu.h"

#include <juce_core/juce_core.h>

#include <vector>

// How the window names, lists and steps through presets. Preset names are
// paths below the preset folder with "/" between folders and no extension;
// user presets start with "User Presets/".
namespace PresetNames
{
// "User Presets/Bass" -> "Bass", "Keys/Rhodes" -> "Rhodes".
juce::String displayName(const juce::String& name);
// The preset label: the display name, "Init" when it is empty, then "*"
// while the preset has unsaved changes.
juce::String labelText(const juce::String& name, bool modified);
// The index in `names` that next (direction > 0) or previous steps to from
// `current`; a current name not in the list steps to the first or the last.
// -1 when the list is empty.
int steppedIndex(const juce::StringArray& names, const juce::String& current, int direction);
// What the window says when presets could not be loaded: the names in
// quotes ("A", "B" and "C"; beyond three, the rest counted), then "could not
// be loaded", and when another preset was loaded in their place, that they
// were skipped.
juce::String loadFailureText(const juce::StringArray& names, bool skipped);
// The browser menu: names without a folder first (id = index + 1), then one
// submenu per folder in text order holding its presets; the current preset
// and its folder are ticked.
std::vector<DropdownMenu::Item> menuItems(const juce::StringArray& names, const juce::String& current);
}
