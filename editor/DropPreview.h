#pragma once

#include "KeyLabels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

// What a keyboard draws while clips or files are dragged over it: where
// dragged clips would land, the modifier key they would be dropped on, the
// keys that hovering files would fill. The editor's drag handling writes the
// previews; the keyboard only draws them.

// Names ending in ".mid", ".midi" or ".alc", letter case ignored.
bool isClipFileName(const juce::String& name);
// The clip files among `files`, in their order.
juce::StringArray clipFilesAmong(const juce::StringArray& files);

// Where the dragged clips would land.
struct ClipDragPreview
{
    std::set<int> targets;
    bool copy = false;      // Ctrl: the clips would stay on their keys too
    bool valid = true;      // every target is a playable key
    bool transpose = true;  // the notes would move by the key distance
    int semitones = 0;      // shown on the targets; 0 when not transposing

    bool operator==(const ClipDragPreview& o) const
    {
        return targets == o.targets && copy == o.copy && valid == o.valid && transpose == o.transpose
               && semitones == o.semitones;
    }
    bool operator!=(const ClipDragPreview& o) const { return !(*this == o); }
};

// Clips about to be dropped on a key of the modifier octave.
struct ModifierDropPreview
{
    int key = -1;              // the hovered modifier key
    juce::String text;         // "+12", "-12", "x2" or "x1/2"
    std::set<int> labelKeys;   // the keys the drop would change

    bool empty() const { return key < 0 && labelKeys.empty(); }
    bool operator==(const ModifierDropPreview& o) const
    {
        return key == o.key && text == o.text && labelKeys == o.labelKeys;
    }
    bool operator!=(const ModifierDropPreview& o) const { return !(*this == o); }
};

// The colour of a clip-drag preview: red when invalid, lime green for a
// copy, the cursor colour for a move.
juce::Colour clipDragPreviewColour(const ClipDragPreview& preview, juce::Colour cursorColour);

// The transposition labels of a clip-drag preview: "+n" or "-n" on every
// target while the drop is valid and transposes by a distance.
std::map<int, juce::String> clipDragPreviewLabels(const ClipDragPreview& preview);

constexpr juce::uint32 kCopyPreviewColour = 0xFF32CD32;
constexpr juce::uint32 kInvalidPreviewColour = 0xFFFF0000;
constexpr juce::uint32 kLabelBoxColour = 0xFF13202B;
constexpr juce::uint32 kLabelTextColour = 0xFFF4B03C;

// A highlighted key: a rounded fill inset by 1 px, and a 2 px outline inset
// by 2 px, both with a corner radius of 0.18 of the fill's width.
struct KeyHighlightShape
{
    juce::Rectangle<float> fill;
    juce::Rectangle<float> outline;
    float cornerRadius = 0.0f;
};
KeyHighlightShape keyHighlightShape(juce::Rectangle<float> key);

// Draws a key highlighted in `colour`, its fill at alpha `fillAlpha` (a byte).
void paintKeyHighlight(juce::Graphics& g, juce::Rectangle<float> key, juce::Colour colour, juce::uint8 fillAlpha);
// The outline of a highlight alone, in `colour` at full alpha.
void paintKeyHighlightOutline(juce::Graphics& g, juce::Rectangle<float> key, juce::Colour colour);

// Draws the hovered key of a modifier drop in the cursor colour.
void paintModifierDropKey(juce::Graphics& g, juce::Rectangle<float> key, juce::Colour cursorColour);

// Draws one label box: a dark rounded box with a faint outline and the text
// in a bold font of `fontSize` (the keyboard's label typeface when it has
// one), slightly narrowed.
void paintKeyLabelBox(juce::Graphics& g, juce::Rectangle<float> box, const juce::String& text, float fontSize,
                      juce::Typeface::Ptr typeface = nullptr);
