#pragma once

#include "NoteEvent.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The on-screen keyboard's geometry and the shapes it draws, as pure
// functions of its keys and clips.

// One key of a keyboard, in the keyboard's coordinates.
struct KeyRect
{
    int note = 0;
    bool black = false;
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;

    juce::Rectangle<float> bounds() const { return { x, y, width, height }; }
};

bool isBlackKey(int note);

// The key a layout child stands for, from its name: "c3" is 60, "c0_4" is 24,
// "asharp6_1" is 106, the twelve modifier-key names are 48 to 59; -1 for a
// child that is no key. A note beyond 127 is clamped to 127.
int noteForKeyName(const juce::String& name);

// The key under an integer point: black keys first, then white keys, each in
// layout order; nullptr when none.
const KeyRect* findKeyAt(const std::vector<KeyRect>& keys, juce::Point<int> point);

// Where a cascade link meets a key: the top centre or the bottom centre of
// its inner area.
juce::Point<float> linkAnchor(const KeyRect& key, bool top);

// The area repainted for a key: its rectangle grown by 2 on each side,
// rounded outwards to whole pixels.
juce::Rectangle<int> keyRepaintArea(const KeyRect& key);

// The area the cascade fill of a key covers: its rectangle rounded outwards.
juce::Rectangle<int> cascadeFillArea(const KeyRect& key);

// Areas to repaint, merged: in order of x, an area joins one of the last few
// merged areas when their joint bounds are at most twice as large as the two
// together, or larger by no more than 64 (the gaps between the lines of
// neighbouring keys), so that a row of keys changed at the same height is one
// band, and keys changed with a key or two between them are one area.
std::vector<juce::Rectangle<int>> mergedRepaintAreas(std::vector<juce::Rectangle<int>> areas);

// The inner area of a key, inside its 1.5 px rim.
juce::Rectangle<float> keyInnerArea(const KeyRect& key);

// The area a key's artwork (its sprite, lock and veil) is drawn in: its
// rectangle rounded outwards and grown by 1.
juce::Rectangle<int> keyArtArea(const KeyRect& key);

// The area a key's clip is drawn in (its blocks with their rims and its
// lines): its inner area grown by 1, rounded outwards.
juce::Rectangle<int> keyContentsArea(const KeyRect& key);

// True when the artwork of a key reaches into another key's inner area, where
// clips are drawn: such keys are drawn whole, one after the other.
bool keyArtOverlapsOtherKeys(const std::vector<KeyRect>& keys);

// A clip as the keyboard draws it: one block per note-on, time running upward.
struct ClipBlock
{
    int eventIndex = 0;
    int note = 0;
    double startMs = 0.0;
    double endMs = 0.0;
};

struct ClipPicture
{
    std::vector<ClipBlock> blocks;
    int lowestNote = 0, highestNote = 0;
    double durationMs = 1.0; // the time the inner area's height stands for
};

// Blocks of a clip's events. `limitMs` above 0 is how far a running recording
// has got: a note without its note-off then lasts to it.
ClipPicture clipPicture(const std::vector<NoteEvent>& events, double tailMs, double limitMs);

// The rectangle of a block within a key's inner area.
juce::Rectangle<float> clipBlockArea(const ClipPicture& picture, const ClipBlock& block,
                                     juce::Rectangle<float> inner);

// A sounding block is drawn with a dark rim around its rectangle.
inline juce::Rectangle<float> soundingBlockArea(juce::Rectangle<float> block) { return block.expanded(0.5f); }

// The content area of a key's inner area (inside its small margin).
juce::Rectangle<float> clipContentArea(juce::Rectangle<float> inner);

// The line of a playhead at `positionMs` of a clip drawn over `durationMs`,
// and the step-entry cursor, in a key's inner area.
juce::Rectangle<float> playheadArea(juce::Rectangle<float> inner, double positionMs, double durationMs);
juce::Rectangle<float> stepCursorArea(juce::Rectangle<float> inner, double positionMs, double durationMs);
