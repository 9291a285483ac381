#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

// Where the handles below the keyboards sit and what dragging them sets: the
// modifier octave's handle and the two ends of the key-snap range.
namespace HandleGeometry
{
// One key of the base keyboard, in the keyboard's coordinates.
struct KeyPosition
{
    int key = 0;
    float centreX = 0.0f;
    float leftX = 0.0f;
    float rightX = 0.0f;
};
using KeyPositions = std::vector<KeyPosition>;   // sorted by leftX

struct KeysnapRange
{
    int start = 24;
    int end = 107;
    bool operator==(const KeysnapRange& other) const { return start == other.start && end == other.end; }
};

// Centre of key 36 minus centre of key 24; 0 when either is missing.
float octaveWidth(const KeyPositions& keys);

// The modifier octave's base after dragging its handle `dragX` pixels from
// where the drag began: whole octaves, rounded half away from zero, kept in
// 24..96.
int draggedModifierBase(int startBase, float dragX, float octaveWidth);
// The base after a vertical drag on the fallback octave control: one octave
// per 16 pixels upwards, kept in 0..116.
int draggedFallbackOctave(int startBase, int startY, int y);

// Index of the key whose centre is nearest to x (the first on a tie); -1
// when there are no keys.
int nearestKeyIndex(const KeyPositions& keys, float x);

// The range after dragging its low or high handle to x; the modifier octave
// (base .. base + 11) always stays inside it.
KeysnapRange draggedKeysnapStart(const KeyPositions& keys, float x, KeysnapRange range, int modifierBase);
KeysnapRange draggedKeysnapEnd(const KeyPositions& keys, float x, KeysnapRange range, int modifierBase);

// The range widened to hold the modifier octave at `base`; nothing when the
// range is the whole keyboard or already holds it.
std::optional<KeysnapRange> keysnapRangeForOctave(KeysnapRange range, int base);

// Left x of the key-snap handles (in the layout root, `offsetX` being the
// base keyboard's x there) and the two shaded areas of the fill under the
// keys outside the range (in the fill's coordinates).
struct KeysnapPlacement
{
    int lowHandleX = 0;
    int highHandleX = 0;
    juce::Rectangle<int> shadedBelow;
    juce::Rectangle<int> shadedAbove;
};
KeysnapPlacement placeKeysnap(const KeyPositions& keys, KeysnapRange range, int offsetX, int lowHandleWidth,
                              int highHandleWidth, juce::Rectangle<int> fillBounds);

// Left x of the modifier handle centred over the zone base .. base + 11;
// nothing when either key is missing.
std::optional<int> modifierHandleX(const KeyPositions& keys, int base, int offsetX, int handleWidth);
}
