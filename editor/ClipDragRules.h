#pragma once

#include "DropPreview.h"

#include <functional>
#include <set>
#include <vector>

// The rules of dragging the clips of selected keys inside the editor: which
// keyboard and key the pointer is over, where the clips would land, whether
// that is allowed, and what a release there does. The editor applies them to
// its keyboards; these functions only decide.

// One visible keyboard as the pointer sees it, in layer order.
struct KeyboardUnderPointer
{
    int layer = 0;
    bool contains = false; // the keyboard's bounds hold the pointer
    int key = -1;          // the key under the pointer, -1 for a gap
};

// Where a drag report points.
struct DragHover
{
    bool outsideEditor = false;
    int layer = -1;
    int key = -1;
};

// The first keyboard that contains the pointer gives the layer and the key;
// over a gap between its keys, or over another part of the editor, the last
// resolved pair holds, so a release there drops on the last key.
DragHover resolveDragHover(const std::vector<KeyboardUnderPointer>& keyboards, bool insideEditor, int lastLayer,
                           int lastKey);

// A drop of dragged clips on an ordinary key.
struct KeyDropPlan
{
    int distance = 0;
    bool valid = false;   // every target is a playable key of the hovered keyboard
    bool self = false;    // the clips would land where they are
    ClipDragPreview preview;
    // A release here moves or copies the clips (dropDraggedClips).
    bool apply() const { return valid && !self; }
};

// `keys` dragged from `startKey` of the keyboard of `startLayer` to `hoverKey`
// of the keyboard of `hoverLayer`, whose playable keys `isPlayable` tells.
// Ctrl copies; without Shift (`shiftUp`) the notes move by the distance.
KeyDropPlan planKeyDrop(const std::set<int>& keys, int startKey, int startLayer, int hoverLayer, int hoverKey,
                        bool ctrl, bool shiftUp, const std::function<bool(int)>& isPlayable);

// The top left of the drag legend under a key: horizontally centred on the
// key, its top at 0.84 of the key's height, kept inside the layout root
// (`rootWidth` wide) and above the bottom of the keyboards shown
// (`baseHeight` + (visible layers - 4) x `rowHeight`).
juce::Point<int> dragLegendPosition(juce::Rectangle<float> keyInKeyboard, juce::Point<int> keyboardTopLeft,
                                    juce::Point<int> legendSize, int rootWidth, int baseHeight, int rowHeight,
                                    int visibleLayers);
