#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

// Short text labels that a keyboard shows on keys for a moment (after a paste
// or a drop on the modifier keys) or while a drag is previewed: their texts,
// their size and how they avoid each other.

// How long transient key labels stay.
constexpr int kKeyLabelMilliseconds = 1300;

// "+n" for n > 0, "-n" for n < 0, empty for 0.
juce::String semitoneLabel(int semitones);

// One label per key whose semitones are not 0.
std::map<int, juce::String> semitoneLabels(const std::map<int, int>& semitonesByKey);

// `text` on every key of `keys`; nothing when the text is empty.
std::map<int, juce::String> sameLabel(const std::set<int>& keys, const juce::String& text);

// The label font size: half the width of the keyboard's first white key when
// that is above 0, else 0.09 of the keyboard's height; within 8..12.
float keyLabelFontSize(float firstWhiteKeyWidth, float keyboardHeight);

// The box of a label of `characters` characters centred on a key's centre.
juce::Rectangle<float> keyLabelBox(juce::Point<float> keyCentre, int characters, float fontSize);

struct PlacedKeyLabel
{
    juce::Rectangle<float> box;
    juce::String text;
};

// The label boxes in ascending key order (empty texts and keys without a
// rectangle are skipped). Two lanes keep neighbouring labels apart: a box
// goes into the upper lane when its left edge clears that lane's last box by
// more than 2 px, else into the lower lane (moved down by half its height
// plus 1.5) when it clears that one, else it stays in the upper lane over
// the other box.
std::vector<PlacedKeyLabel> layOutKeyLabels(const std::map<int, juce::String>& labels,
                                            const std::function<std::optional<juce::Rectangle<float>>(int)>& keyRect,
                                            float fontSize);
