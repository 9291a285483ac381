#include "ShadowMaths.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
juce::Image mask(int width, int height)
{
    juce::Image image(juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
    juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *data.getPixelPointer(x, y) = 0;
    return image;
}

int valueAt(const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    return *data.getPixelPointer(x, y);
}

void setValue(juce::Image& image, int x, int y, juce::uint8 value)
{
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    *data.getPixelPointer(x, y) = value;
}

int countAbove(const juce::Image& image, int threshold)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += valueAt(image, x, y) > threshold ? 1 : 0;
    return count;
}

// An ARGB source with one opaque rectangle.
juce::Image sourceWith(juce::Rectangle<int> opaque, int width, int height, juce::uint8 alpha = 255)
{
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    image.clear(opaque, juce::Colours::red.withAlpha(alpha));
    return image;
}
}

TEST(ShadowMaths, PadAndTapsFollowTheBlurRadius)
{
    struct Case
    {
        int radius, spread, pad, taps;
    };
    const Case cases[] = {
        { 29, 0, 46, 89 },   // sigma 14.5, half 44
        { 1, 0, 4, 5 },      // sigma 0.5, half 2
        { 4, 3, 11, 13 },    // half 6, plus the spread
        { 4, -3, 8, 13 },    // a negative spread adds nothing
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(dropShadowPad(c.radius, c.spread), c.pad) << c.radius;
        const auto weights = gaussianWeights((float) c.radius * 0.5f);
        EXPECT_EQ((int) weights.size(), c.taps) << c.radius;
        EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0f), 1.0f, 1.0e-5f);
    }

    int pad = 0;
    const auto shadow = makeDropShadowMask(sourceWith({ 0, 0, 10, 10 }, 10, 10), 29, 0, {}, pad);
    EXPECT_EQ(pad, 46);
    EXPECT_EQ(shadow.getWidth(), 10 + 92);
    EXPECT_EQ(shadow.getHeight(), 10 + 92);
}

TEST(ShadowMaths, SpreadOfTwoGrowsAPixelIntoThirteen)
{
    auto image = mask(9, 9);
    setValue(image, 4, 4, 255);
    const auto grown = dilateMask(image, 2);
    EXPECT_EQ(countAbove(grown, 0), 13);
    EXPECT_EQ(valueAt(grown, 4, 2), 255);
    EXPECT_EQ(valueAt(grown, 5, 5), 255);
    EXPECT_EQ(valueAt(grown, 6, 5), 0);   // 2² + 1² lies outside the disc

    // Near the edge only points inside the image are searched.
    auto corner = mask(3, 3);
    setValue(corner, 0, 0, 200);
    EXPECT_EQ(valueAt(dilateMask(corner, 1), 1, 0), 200);
}

TEST(ShadowMaths, DropShadowLeavesTheElementsOwnPixelsClear)
{
    int pad = 0;
    const auto shadow = makeDropShadowMask(sourceWith({ 2, 2, 6, 6 }, 10, 10), 4, 0, { 0, 0 }, pad);
    EXPECT_EQ(pad, 8);
    EXPECT_EQ(valueAt(shadow, pad + 4, pad + 4), 0);     // under the opaque rectangle
    EXPECT_GT(valueAt(shadow, pad + 1, pad + 4), 60);    // just outside it
    EXPECT_EQ(valueAt(shadow, 0, 0), 0);                 // the margin fades out

    // With an offset the cut-out follows the element, not the shadow.
    const auto offsetShadow = makeDropShadowMask(sourceWith({ 2, 2, 6, 6 }, 10, 10), 1, 0, { 3, 0 }, pad);
    EXPECT_EQ(valueAt(offsetShadow, pad - 3 + 4, pad + 4), 0);
    EXPECT_GT(valueAt(offsetShadow, pad + 7, pad + 4), 100);   // shadow shows right of the element

    // Pixels with alpha 1 neither cast a shadow nor are cut out of one.
    const auto faint = makeDropShadowMask(sourceWith({ 0, 0, 10, 10 }, 10, 10, 1), 4, 0, {}, pad);
    EXPECT_EQ(countAbove(faint, 0), 0);
}

TEST(ShadowMaths, GaussianBlurKeepsAFlatMaskFlat)
{
    auto flat = mask(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            setValue(flat, x, y, 200);
    gaussianBlurMask(flat, 2.0f);
    EXPECT_EQ(valueAt(flat, 0, 0), 200);
    EXPECT_EQ(valueAt(flat, 6, 4), 200);
}

TEST(ShadowMaths, InnerShadowDarkensABandAlongEveryInnerEdge)
{
    const auto inner = makeInnerShadow(sourceWith({ 0, 0, 20, 20 }, 20, 20), juce::Colours::black, 3, { 0, 0 });
    ASSERT_EQ(inner.getWidth(), 20);
    EXPECT_EQ(inner.getPixelAt(10, 10).getAlpha(), 0);
    for (auto edge : { juce::Point<int>(0, 10), juce::Point<int>(19, 10), juce::Point<int>(10, 0), juce::Point<int>(10, 19) })
        EXPECT_GT(inner.getPixelAt(edge.x, edge.y).getAlpha(), 60) << edge.toString();
    EXPECT_EQ(inner.getPixelAt(4, 10).getAlpha(), 0);   // the band is about the blur wide
    EXPECT_EQ(inner.getPixelAt(0, 10).getRed(), 0);

    // Outside the element's own pixels there is no inner shadow.
    const auto partial = makeInnerShadow(sourceWith({ 5, 5, 10, 10 }, 20, 20), juce::Colours::white, 2, { 1, 1 });
    EXPECT_EQ(partial.getPixelAt(2, 2).getAlpha(), 0);
    EXPECT_GT(partial.getPixelAt(5, 5).getAlpha(), 0);
}

TEST(ShadowMaths, BackgroundBlurKernelIsOdd)
{
    EXPECT_EQ(backgroundBlurKernelSize(10.0f), 21);
    EXPECT_EQ(backgroundBlurKernelSize(2.2f), 5);
    EXPECT_EQ(backgroundBlurKernelSize(2.25f), 5);   // 4.5 goes to the even 4, then odd
    EXPECT_EQ(backgroundBlurKernelSize(0.0f), 1);

    juce::Image stripes(juce::Image::ARGB, 20, 20, true, juce::SoftwareImageType());
    stripes.clear({ 0, 0, 10, 20 }, juce::Colours::white);
    const auto blurred = blurBackground(stripes, 3.0f);
    EXPECT_GT(blurred.getPixelAt(10, 10).getAlpha(), 0);   // white bleeds over the edge
    EXPECT_LT(blurred.getPixelAt(9, 10).getAlpha(), 255);
    EXPECT_EQ(blurBackground(stripes, 0.0f).getPixelAt(10, 10).getAlpha(), 0);
}
