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

// The inner area of a key, inside its 1.5 px rim.
juce::Rectangle<float> keyInnerArea(const KeyRect& key);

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

// The content area of a key's inner area (inside its small margin).
juce::Rectangle<float> clipContentArea(juce::Rectangle<float> inner);
