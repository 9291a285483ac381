#pragma once

#include "AlignedPicture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// A picture with transparency of what a component draws, kept at the pixels
// of the device it is painted on (as AlignedPicture), in square tiles: only
// the tiles something was drawn into take memory, so a component that draws
// little over a large area (an overlay) holds little. Marked areas are drawn
// again on demand; a change of the component's size, scale or sub-pixel
// position starts it afresh. Message thread only.
class SparsePicture
{
public:
    // The side of a tile in device pixels.
    static constexpr int kTile = 32;

    // Takes where the component lands on the pixels of `g` (painting it).
    // False when they cannot be matched (see devicePlacement): draw
    // directly then.
    bool place(juce::Graphics& g, const juce::Component& component);

    // Marks an area (the component's coordinates) to be drawn again.
    void invalidate(juce::Rectangle<int> area);
    bool hasInvalidArea() const { return !invalid.isEmpty(); }

    // Draws the marked areas again: they are cleared, and `draw` paints in
    // the component's coordinates, once for each tile they meet, with the
    // clip cut to what is marked in that tile. A tile left empty is let go.
    void redraw(const std::function<void(juce::Graphics&)>& draw);

    // Copies the picture into `g` (placed by `place`).
    void drawInto(juce::Graphics& g) const;

    const DevicePlacement& getPlacement() const { return placement; }
    // The memory its pixels take, and the number of tiles holding them.
    size_t pixelBytes() const;
    int numTiles() const;

private:
    juce::AffineTransform toPicture() const;
    juce::Rectangle<int> tileArea(int column, int row) const;

    DevicePlacement placement;
    juce::Rectangle<int> bounds;      // the component's local bounds
    juce::Rectangle<int> pixelBounds; // the picture's, in device pixels
    bool placed = false;
    int columns = 0, rows = 0;
    std::vector<juce::Image> tiles; // row by row; invalid where nothing is drawn
    juce::RectangleList<int> invalid; // in the picture's pixels
};
