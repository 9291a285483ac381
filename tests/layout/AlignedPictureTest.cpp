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
        T toTopLevel;
        float physicalScale;
        std::optional<DevicePlacement> expected;
    };
    const Case cases[] = {
        { "unscaled at the origin", {}, 1.0f, DevicePlacement { 1.0f, { 0.0f, 0.0f } } },
        { "half a pixel across", T::translation(10.5f, 3.0f), 1.0f, DevicePlacement { 1.0f, { 0.5f, 0.0f } } },
        { "scaled layout, whole pixels", T::translation(38.0f, 148.0f).scaled(1.5f), 1.5f,
          DevicePlacement { 1.5f, { 0.0f, 0.0f } } },
        { "scaled layout, half pixels", T::translation(39.0f, 149.0f).scaled(1.5f), 1.5f,
          DevicePlacement { 1.5f, { 0.5f, 0.5f } } },
        { "a screen at twice the pixels", T::translation(39.0f, 149.0f).scaled(1.5f), 3.0f,
          DevicePlacement { 3.0f, { 0.0f, 0.0f } } },
        { "a screen at 1.5 times the pixels", T::translation(39.0f, 149.0f).scaled(1.5f), 2.25f,
          DevicePlacement { 2.25f, { 0.75f, 0.25f } } },
        { "float noise is no offset", T::translation(0.99999f, 2.00001f), 1.0f, DevicePlacement { 1.0f, { 0.0f, 0.0f } } },
        { "rotated", T::rotation(0.1f), 1.0f, std::nullopt },
        { "mirrored", T::scale(-1.0f, 1.0f), 1.0f, std::nullopt },
        { "stretched", T::scale(1.5f, 1.2f), 1.5f, std::nullopt },
        { "no pixels", {}, 0.0f, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto placement = devicePlacement(c.toTopLevel, c.physicalScale);
        ASSERT_EQ(placement.has_value(), c.expected.has_value());
        if (!placement)
            continue;
        EXPECT_FLOAT_EQ(placement->scale, c.expected->scale);
        EXPECT_NEAR(placement->phase.x, c.expected->phase.x, 1e-4f);
        EXPECT_NEAR(placement->phase.y, c.expected->phase.y, 1e-4f);
    }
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
