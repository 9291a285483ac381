// Pictures kept at the device's pixels: where a component lands on them,
// and that copying such a picture gives the pixels drawing gives.

#include "AlignedPicture.h"
#include "ImageCompare.h"

#include <gtest/gtest.h>

#include <optional>

TEST(AlignedPicture, PlacementFollowsTheScaleAndTheSubPixelOrigin)
{
    using T = juce::AffineTransform;
    struct Case
    {
        const char* name;
        T toDevice;
        std::optional<DevicePlacement> expected;
    };
    const Case cases[] = {
        { "unscaled at the origin", {}, DevicePlacement { { 1.0f, 1.0f }, { 0.0f, 0.0f } } },
        { "half a pixel across", T::translation(10.5f, 3.0f), DevicePlacement { { 1.0f, 1.0f }, { 0.5f, 0.0f } } },
        { "scaled layout, whole pixels", T::translation(38.0f, 148.0f).scaled(1.5f),
          DevicePlacement { { 1.5f, 1.5f }, { 0.0f, 0.0f } } },
        { "scaled layout, half pixels", T::translation(39.0f, 149.0f).scaled(1.5f),
          DevicePlacement { { 1.5f, 1.5f }, { 0.5f, 0.5f } } },
        { "a screen at 1.5 times the pixels", T::translation(39.0f, 149.0f).scaled(2.25f),
          DevicePlacement { { 2.25f, 2.25f }, { 0.75f, 0.25f } } },
        // A window 1300 x 1174 at 1.25 is 1625 x 1468 pixels: its height is
        // stretched a little more than its width.
        { "a window rounded to whole pixels", T::translation(39.0f, 149.0f).scaled(1.25f, 1468.0f / 1174.0f),
          DevicePlacement { { 1.25f, 1468.0f / 1174.0f }, { 0.75f, 0.3135f } } },
        { "float noise is no offset", T::translation(0.9999f, 2.0001f), DevicePlacement { { 1.0f, 1.0f }, { 0.0f, 0.0f } } },
        { "rotated", T::rotation(0.1f), std::nullopt },
        { "mirrored", T::scale(-1.0f, 1.0f), std::nullopt },
        { "no pixels", T::scale(0.0f), std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto placement = devicePlacement(c.toDevice);
        ASSERT_EQ(placement.has_value(), c.expected.has_value());
        if (!placement)
            continue;
        EXPECT_FLOAT_EQ(placement->scale.x, c.expected->scale.x);
        EXPECT_FLOAT_EQ(placement->scale.y, c.expected->scale.y);
        EXPECT_NEAR(placement->phase.x, c.expected->phase.x, 1e-3f);
        EXPECT_NEAR(placement->phase.y, c.expected->phase.y, 1e-3f);
    }
    // A placement found again with float noise in its offset is the same.
    const DevicePlacement placed { { 1.25f, 1.25f }, { 0.5f, 0.9995f } };
    EXPECT_TRUE(placed.matches({ { 1.25f, 1.25f }, { 0.5004f, 0.0003f } }));
    EXPECT_FALSE(placed.matches({ { 1.25f, 1.25f }, { 0.52f, 0.0f } }));
    EXPECT_FALSE(placed.matches({ { 1.25f, 1.2505f }, { 0.5f, 0.9995f } }));
}

namespace
{
// Sharp shapes at fractional places (rectangle edges, a circle, a thin
// line): drawn directly, or copied from a picture.
struct Shapes : juce::Component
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
        g.setColour(juce::Colours::orange);
        g.fillRect(juce::Rectangle<float>(3.3f, 2.6f, 20.2f, 11.7f));
        g.setColour(juce::Colours::skyblue.withAlpha(0.7f));
        g.fillEllipse(14.4f, 9.1f, 17.0f, 17.0f);
        g.setColour(juce::Colours::white);
        g.fillRect(juce::Rectangle<float>(1.0f, 30.25f, 38.0f, 1.0f));
    }

    bool fromPicture = false;
    AlignedPicture picture;
};

// A window-like tree: a filled top level, a scaled layout, shapes at an odd
// place in it.
struct ScaledTree
{
    ScaledTree(float layoutScale, juce::Point<int> at)
    {
        top.setBounds(0, 0, 120, 90);
        top.addAndMakeVisible(layout);
        layout.setBounds(0, 0, 80, 60);
        layout.setTransform(juce::AffineTransform::scale(layoutScale));
        layout.addAndMakeVisible(shapes);
        shapes.setBounds(at.x, at.y, 40, 35);
    }

    struct Top : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff203040u)); }
    } top;
    juce::Component layout;
    Shapes shapes;
};

} // namespace

TEST(AlignedPicture, ACopiedPictureGivesThePixelsOfDrawingDirectly)
{
    // A picture at the wrong sub-pixel offset would move every edge by up to
    // half a pixel, which differs by far more than the rounding of a blend.
    for (const float layoutScale : { 1.0f, 1.5f, 1.25f, 0.8f })
        for (const float snapshotScale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE(juce::String(layoutScale) + " in a snapshot at " + juce::String(snapshotScale));
            ScaledTree tree(layoutScale, { 7, 5 });
            auto snapshot = [&] { return tree.top.createComponentSnapshot(tree.top.getLocalBounds(), true, snapshotScale); };
            // A part that cuts through the picture's tiles.
            auto part = [&] { return tree.top.createComponentSnapshot({ 19, 14, 31, 23 }, true, snapshotScale); };
            const auto direct = snapshot(), directPart = part();
            tree.shapes.fromPicture = true;
            const auto copied = snapshot();
            EXPECT_LE(largestPixelDifference(direct, copied), 2);
            // Drawn again from the kept picture alone.
            EXPECT_LE(largestPixelDifference(direct, snapshot()), 2);
            EXPECT_LE(largestPixelDifference(directPart, part()), 2);
        }
}

TEST(AlignedPicture, ACopiedPictureGivesThePixelsOfDrawingDirectlyWhereAWindowStretchesOneAxisMore)
{
    // A window's pixel size is its size times its scale rounded: 1625 x 1468
    // for 1300 x 1174 at 1.25, so its height is stretched by 1.25043.
    for (const auto stretch : { juce::Point<float>(1.25f, 1468.0f / 1174.0f), juce::Point<float>(1.5f, 1.5f),
                                juce::Point<float>(2.0f, 2.0f * 2349.0f / 2348.0f) })
    {
        SCOPED_TRACE(stretch.toString());
        ScaledTree tree(1.0f + 1.0f / 12.0f, { 7, 5 });
        juce::Image direct(juce::Image::RGB, 240, 200, true), copied(juce::Image::RGB, 240, 200, true);
        auto paint = [&](juce::Image& image) {
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(stretch.x, stretch.y));
            tree.top.paintEntireComponent(g, false);
        };
        paint(direct);
        tree.shapes.fromPicture = true;
        paint(copied);
        EXPECT_LE(largestPixelDifference(direct, copied), 2);
    }
}
