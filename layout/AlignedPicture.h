#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

// Where a component's origin falls on the pixels it is painted into: how
// many device pixels one unit of the component spans along each axis (a
// window may stretch one axis a little more than the other, to round its
// size to whole pixels), and how far into its device pixel the origin lies
// (each of x and y in [0, 1)).
struct DevicePlacement
{
    juce::Point<float> scale { 1.0f, 1.0f };
    juce::Point<float> phase;

    // The same placement but for float noise: pictures drawn for either
    // give the same pixels.
    bool matches(const DevicePlacement& other) const;
};

// The placement of what is drawn through `toDevice`, the transform from a
// component's coordinates to the device's pixels. Nothing when that is more
// than a scale along each axis and a translation (a rotation, a skew, a
// mirror) or a scale is not positive.
std::optional<DevicePlacement> devicePlacement(const juce::AffineTransform& toDevice);

// The transform from the coordinates `g` draws in (those of `component`,
// painting) to the pixels it draws on. Read from the software renderer; for
// other contexts taken as the component's transform to its top-level
// component, scaled evenly to the context's pixel scale, with the top level
// starting on a whole device pixel.
juce::AffineTransform deviceTransformOf(juce::Graphics& g, const juce::Component& component);

// The transform from a component's coordinates to its top-level component's.
juce::AffineTransform transformToTopLevel(const juce::Component& component);

// Paints into `g` (in the component's coordinates) what lies behind the
// component: its ancestors' own painting and, along the way up, the visible
// siblings below it, as the window would paint them.
void paintWhatLiesBehind(juce::Graphics& g, juce::Component& component);

// Cuts the clip of `g` to `area` given as a shape. Drawing an image through a
// clip of many pieces (a window's repaint of many small areas) makes the
// framework rework the whole list of pieces for every row of the image; once
// the clip is a shape, the image meets it row by row. Where `area`'s edges
// lie on whole device pixels, the clip keeps whole pixels.
void reduceClipToShape(juce::Graphics& g, juce::Rectangle<float> area);

// A picture of what a component draws, kept at the pixels of the device it
// is painted on, so that it is copied there at whole pixels: the same pixels
// as drawing it directly (but for rounding where drawings are blended).
// Marked areas are drawn again on demand; a change of the component's size,
// scale or sub-pixel position starts it afresh. Message thread only.
class AlignedPicture
{
public:
    // An opaque picture (what it draws covers every pixel) is kept without
    // transparency and copied faster.
    void setOpaque(bool opaque);

    // Takes where the component lands on the pixels of `g` (painting it).
    // False when they cannot be matched (see devicePlacement): draw
    // directly then.
    bool place(juce::Graphics& g, const juce::Component& component);

    // Marks an area (the component's coordinates) to be drawn again.
    void invalidate(juce::Rectangle<int> area);
    void invalidateAll();
    bool hasInvalidArea() const { return !invalid.isEmpty(); }

    // Draws the marked areas again: each is cleared (or, given a `base`
    // placed alike, copied from it), and `draw` paints in the component's
    // coordinates with the clip cut to it.
    void redraw(const std::function<void(juce::Graphics&)>& draw, const AlignedPicture* base = nullptr);
    // The same in one pass over all the marked areas (for drawings that
    // each span many of them), cleared.
    void redrawTogether(const std::function<void(juce::Graphics&)>& draw);

    // Copies the picture into `g` (placed by `place`) at `opacity`.
    void drawInto(juce::Graphics& g, float opacity = 1.0f) const;

    const juce::Image& getImage() const { return image; }
    // The memory its pixels take.
    size_t pixelBytes() const;
    const DevicePlacement& getPlacement() const { return placement; }

private:
    // From the component's coordinates to the picture's pixels.
    juce::AffineTransform toPicture() const;
    juce::Rectangle<int> devicePixelsOf(juce::Rectangle<int> area) const;
    // Notes which tiles meeting `area` hold any visible pixel.
    void scanTiles(juce::Rectangle<int> area);
    // The tiles holding visible pixels that meet `within`, as areas of the image.
    juce::RectangleList<int> paintedArea(juce::Rectangle<int> within) const;

    DevicePlacement placement;
    juce::Rectangle<int> bounds; // the component's local bounds
    juce::Image image;
    bool opaque = false;
    juce::RectangleList<int> invalid; // in the image's pixels
    // A picture with transparency is copied only where its tiles hold
    // something (an overlay is mostly empty).
    static constexpr int kTile = 16;
    int tilesAcross = 0;
    std::vector<bool> paintedTiles;
};
