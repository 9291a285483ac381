// A picture kept in tiles at the device's pixels: it holds memory only for
// the tiles drawn into, and copying it gives the pixels drawing gives.

#include "ImageCompare.h"
#include "SparsePicture.h"

#include <gtest/gtest.h>

namespace
{
// Rings on a transparent overlay, drawn directly or copied from its picture.
struct Rings : juce::Component
{
    void paint(juce::Graphics& g) override
    {
        if (!fromPicture || !picture.place(g, *this))
        {
            draw(g);
            return;
        }
        picture.redraw([this](juce::Graphics& onPicture) { draw(onPicture); });
        picture.drawInto(g);
    }

    void draw(juce::Graphics& g) const
    {
        for (const auto& ring : rings)
        {
            g.setColour(juce::Colours::skyblue.withAlpha(0.8f));
            g.drawEllipse(ring, 2.5f);
        }
    }

    void move(size_t index, juce::Rectangle<float> to)
    {
        picture.invalidate(rings[index].getSmallestIntegerContainer().expanded(2));
        rings[index] = to;
        picture.invalidate(to.getSmallestIntegerContainer().expanded(2));
    }

    bool fromPicture = false;
    std::vector<juce::Rectangle<float>> rings;
    SparsePicture picture;
};

struct OverlayTree
{
    OverlayTree()
    {
        top.setBounds(0, 0, 400, 300);
        top.addAndMakeVisible(rings);
        rings.setBounds(3, 5, 390, 290);
    }

    juce::Image paint(juce::Point<float> scale)
    {
        juce::Image image(juce::Image::RGB, juce::roundToInt(400.0f * scale.x), juce::roundToInt(300.0f * scale.y), true);
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale.x, scale.y));
        top.paintEntireComponent(g, false);
        return image;
    }

    struct Top : juce::Component
    {
        void paint(juce::Graphics& g) override
        {
            g.setGradientFill(juce::ColourGradient(juce::Colour(0xff102030u), 0, 0, juce::Colour(0xff506070u), 400, 300, false));
            g.fillAll();
        }
    } top;
    Rings rings;
};

constexpr int kTileBytes = SparsePicture::kTile * SparsePicture::kTile * 4;
} // namespace

TEST(SparsePicture, HoldsMemoryOnlyForTheTilesItsDrawingsCover)
{
    OverlayTree tree;
    tree.rings.fromPicture = true;
    tree.paint({ 2.0f, 2.0f });
    EXPECT_EQ(tree.rings.picture.pixelBytes(), 0u) << "nothing drawn";

    // A ring 20 across at twice the pixels covers 44 device pixels: at most
    // three tiles each way, not the 25 x 19 of the whole overlay.
    tree.rings.rings = { { 40.3f, 60.6f, 20.0f, 20.0f } };
    tree.rings.picture.invalidate({ 38, 58, 25, 25 });
    tree.paint({ 2.0f, 2.0f });
    EXPECT_GT(tree.rings.picture.numTiles(), 0);
    EXPECT_LE(tree.rings.picture.numTiles(), 9);
    EXPECT_EQ(tree.rings.picture.pixelBytes(), (size_t) (tree.rings.picture.numTiles() * kTileBytes));

    // Moved far away, it lets go of the tiles it left.
    tree.rings.move(0, { 300.0f, 200.0f, 20.0f, 20.0f });
    tree.paint({ 2.0f, 2.0f });
    EXPECT_LE(tree.rings.picture.numTiles(), 9);
    tree.rings.picture.invalidate({ 0, 0, 390, 290 });
    tree.rings.rings.clear();
    tree.paint({ 2.0f, 2.0f });
    EXPECT_EQ(tree.rings.picture.numTiles(), 0);
}

TEST(SparsePicture, ACopiedPictureGivesThePixelsOfDrawingDirectly)
{
    // Scales whole, fractional, and one axis stretched more than the other
    // as a window rounds its pixel size; rings that cross tiles and bands.
    for (const auto scale : { juce::Point<float>(1.0f, 1.0f), juce::Point<float>(1.25f, 1468.0f / 1174.0f),
                              juce::Point<float>(1.5f, 1.5f), juce::Point<float>(2.0f, 2.0f * 2349.0f / 2348.0f) })
    {
        SCOPED_TRACE(scale.toString());
        OverlayTree tree;
        tree.rings.rings = { { 10.2f, 12.7f, 150.0f, 140.0f }, { 200.5f, 30.0f, 30.0f, 230.0f }, { 41.0f, 200.0f, 9.0f, 9.0f } };
        const auto direct = tree.paint(scale);
        tree.rings.fromPicture = true;
        EXPECT_LE(largestPixelDifference(direct, tree.paint(scale)), 2);
        // Drawn again in part after a move, and from the kept tiles alone.
        tree.rings.move(2, { 120.0f, 100.0f, 9.0f, 9.0f });
        tree.paint(scale);
        tree.rings.fromPicture = false;
        const auto movedDirect = tree.paint(scale);
        tree.rings.fromPicture = true;
        // (The framework rasterises a small ring drawn at another origin a
        // few levels apart on some of its edge pixels, as it does for any
        // picture; a tile out of place or left stale differs by far more.)
        EXPECT_LE(largestPixelDifference(movedDirect, tree.paint(scale)), 12);
    }
}
