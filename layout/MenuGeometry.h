#pragma once

#include <juce_graphics/juce_graphics.h>

// Sizes and placement of a dropdown menu: pure functions of the style's
// metrics and the menu's scale, rounded to the nearest integer (halves to
// even).

struct MenuMetrics
{
    int itemHeight = 0, separatorHeight = 0, headerHeight = 0, padding = 0, leftPad = 0, cornerRadius = 0,
        shadowMargin = 0;
};

// Width of one row: the label, 24 scaled pixels, the tick column, and 12
// more for a submenu chevron.
int menuRowWidth(float labelWidth, int scaledLeftPad, bool hasSubItems, float scale);

// Content width from the widest row: at least 100 scaled pixels, at most 280
// unless the (scaled) minimum width asks for more.
int menuContentWidth(int widestRow, int minimumWidth, float scale);

// Width a submenu expects for its widest row (no minimum width).
int submenuExpectedWidth(int widestRow, float scale);

// A root menu placed in its owner. In: the anchor point in the owner's
// coordinates and the menu's sizes; out: the panel rectangle (shadow margin
// included) and the visible row height, which shrinks (to no fewer than
// three rows) when the menu would run past the owner's bottom edge.
struct MenuPlacement
{
    juce::Rectangle<int> panel;
    int visibleHeight = 0;
    int contentWidth = 0;
    bool scrolls = false;
};
MenuPlacement placeMenuInOwner(juce::Point<int> anchor, juce::Rectangle<int> ownerArea, int contentWidth,
                               int contentHeight, int visibleHeight, bool scrolls, const MenuMetrics& metrics,
                               float scale, bool opensUpwards);

// The check mark of a ticked item, drawn as a path (no embedded font has a
// check-mark glyph): two strokes, down to a point left of the middle and up
// to the top right, centred in the tick column `cell` and sized from the
// item font's height.
juce::Path menuTickPath(juce::Rectangle<float> cell, float fontHeight);

// Whether `point` lies in the triangle (edges included).
bool triangleContains(juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Point<float> point);
