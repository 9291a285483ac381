/*
 * Builds 8-bit masks for layer effects. A drop-shadow mask is made by turning the source's alpha
 * into a hard silhouette, growing it by spread, blurring it, and clearing the part covered by the
 * source. An inner shadow is made by inverting the source alpha, box-blurring it, sampling it at
 * an offset, and multiplying it back by the source alpha and the colour's alpha. Background blur
 * runs a Gaussian convolution kernel over a copy of a snapshot. Both blurs run as one horizontal
 * pass followed by one vertical pass over a temporary mask.
 */
#include "ShadowMaths.h"

#include <cmath>
#include <cstring>

namespace
{
juce::Image newMask(int width, int height, juce::uint8 fill)
{
    // At least 1×1, so an empty source still yields a usable image; each row is filled separately
    // because a row's stride can be wider than the image.
    juce::Image mask(juce::Image::SingleChannel, juce::jmax(1, width), juce::jmax(1, height), false,
                     juce::SoftwareImageType());
    juce::Image::BitmapData data(mask, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < mask.getHeight(); ++y)
        std::memset(data.getLinePointer(y), fill, (size_t) mask.getWidth());
    return mask;
}

// Alpha of every pixel of an image, row by row.
std::vector<juce::uint8> alphaOf(const juce::Image& image)
{
    // width × height bytes, with pixel (x, y) at index y × width + x.
    std::vector<juce::uint8> alpha((size_t) (image.getWidth() * image.getHeight()));
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            alpha[(size_t) (y * image.getWidth() + x)] = data.getPixelColour(x, y).getAlpha();
    return alpha;
}

juce::uint8& at(juce::Image::BitmapData& data, int x, int y)
{
    // The pixel's single byte, which is its whole value in a single-channel mask.
    return *data.getPixelPointer(x, y);
}
}

int gaussianHalfWidth(float sigma)
{
    // Three sigmas, rounded up: sigma 2 gives 6, and sigma 2.1 gives 7.
    return (int) std::ceil(3.0f * sigma);
}

int dropShadowPad(int blurRadius, int spread)
{
    // A blur radius of 8 and a spread of 3 give 12 + 3 + 2 = 17; a negative spread counts as 0.
    return gaussianHalfWidth((float) blurRadius * 0.5f) + juce::jmax(spread, 0) + 2;
}

std::vector<float> gaussianWeights(float sigma)
{
    const int half = gaussianHalfWidth(sigma);
    // Sigma 2 gives 13 taps. The weights are scaled to sum to 1, so an even area keeps its level.
    // Within this file the Gaussian blur runs only with sigma ≥ 0.5.
    std::vector<float> weights((size_t) (2 * half + 1));
    float sum = 0.0f;
    for (int i = 0; i <= 2 * half; ++i)
    {
        const float d = (float) (i - half);
        weights[(size_t) i] = std::exp(-(d * d) / (2.0f * sigma * sigma));
        sum += weights[(size_t) i];
    }
    for (auto& w : weights)
        w /= sum;
    return weights;
}

juce::Image dilateMask(const juce::Image& mask, int spread)
{
    const int width = mask.getWidth(), height = mask.getHeight();
    std::vector<juce::Point<int>> disc;
    // The offsets inside a disc of radius spread: 1 gives 5 offsets, 2 gives 13, and 0 gives only
    // the centre, which copies the mask.
    for (int k = -spread; k <= spread; ++k)
        for (int l = -spread; l <= spread; ++l)
            if (k * k + l * l <= spread * spread)
                disc.push_back({ l, k });

    auto grown = newMask(width, height, 0);
    const juce::Image::BitmapData in(mask, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(grown, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            juce::uint8 best = 0;
            for (auto d : disc)
            {
                const int sx = x + d.x, sy = y + d.y;
                if (sx < 0 || sy < 0 || sx >= width || sy >= height)
                    continue;
                // Each pixel takes the maximum of its neighbours in the disc, skipping those off
                // the image and stopping once 255 is reached.
                best = juce::jmax(best, *in.getPixelPointer(sx, sy));
                if (best == 255)
                    break;
            }
            at(out, x, y) = best;
        }
    return grown;
}

namespace
{
// One pass of a symmetric filter along rows (`horizontal`) or columns, with
// the edge samples repeated.
void filterPass(const juce::Image& source, juce::Image& dest, const std::vector<float>& weights, bool horizontal)
{
    const int width = source.getWidth(), height = source.getHeight();
    const int half = (int) weights.size() / 2;
    const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(dest, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            float sum = 0.0f;
            for (int i = -half; i <= half; ++i)
            {
                // Samples past an edge reuse the edge pixel, so borders don't fade toward black.
                const int sx = horizontal ? juce::jlimit(0, width - 1, x + i) : x;
                const int sy = horizontal ? y : juce::jlimit(0, height - 1, y + i);
                sum += weights[(size_t) (i + half)] * (float) *in.getPixelPointer(sx, sy);
            }
            // Rounded and clamped back into a byte.
            at(out, x, y) = (juce::uint8) juce::jlimit(0, 255, juce::roundToInt(sum));
        }
}

void separableFilter(juce::Image& mask, const std::vector<float>& weights)
{
    // The first pass writes into a separate mask, so the vertical pass reads complete horizontal
    // results.
    auto temp = newMask(mask.getWidth(), mask.getHeight(), 0);
    filterPass(mask, temp, weights, true);
    filterPass(temp, mask, weights, false);
}
}

void gaussianBlurMask(juce::Image& mask, float sigma)
{
    separableFilter(mask, gaussianWeights(sigma));
}

void boxBlurMask(juce::Image& mask, int radius)
{
    // A radius below 1 leaves the mask unchanged.
    if (radius < 1)
        return;
    // Radius 2 gives five equal weights of 0.2.
    separableFilter(mask, std::vector<float>((size_t) (2 * radius + 1), 1.0f / (float) (2 * radius + 1)));
}

juce::Image makeDropShadowMask(const juce::Image& source, int blurRadius, int spread,
                               juce::Point<int> offset, int& pad)
{
    const float sigma = (float) blurRadius * 0.5f;
    pad = dropShadowPad(blurRadius, spread);
    const int width = source.getWidth(), height = source.getHeight();
    const auto own = alphaOf(source);

    // Padding on every side leaves room for the spread, the blur and the offset.
    auto mask = newMask(width + 2 * pad, height + 2 * pad, 0);
    {
        juce::Image::BitmapData data(mask, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (own[(size_t) (y * width + x)] >= minimumOwnAlpha)
                    at(data, pad + x, pad + y) = 255;
    }

    if (spread > 0)
        mask = dilateMask(mask, spread);
    // Sigma below 0.5, e.g. a blur radius of 0, skips blurring.
    if (sigma >= 0.5f)
        gaussianBlurMask(mask, sigma);

    juce::Image::BitmapData data(mask, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Source pixel (x, y) maps to (pad - offset.x + x, pad - offset.y + y) in the mask.
            // Clearing those for opaque pixels leaves the shadow only outside the silhouette once
            // it is shifted by offset, and positions off the mask are skipped.
            const int mx = pad - offset.x + x, my = pad - offset.y + y;
            if (own[(size_t) (y * width + x)] >= minimumOwnAlpha
                && mx >= 0 && my >= 0 && mx < mask.getWidth() && my < mask.getHeight())
                at(data, mx, my) = 0;
        }
    return mask;
}

juce::Image makeInnerShadow(const juce::Image& source, juce::Colour colour, int blur, juce::Point<int> offset)
{
    const int width = source.getWidth(), height = source.getHeight();
    const auto mask = alphaOf(source);
    // Offset (3, -5) and blur 4 give a margin of 5 + 4 + 1 = 10.
    const int margin = juce::jmax(std::abs(offset.x), std::abs(offset.y)) + blur + 1;

    // The margin is filled with 255, so everything outside the source counts as fully outside for
    // the blur.
    auto inverse = newMask(width + 2 * margin, height + 2 * margin, 255);
    {
        juce::Image::BitmapData data(inverse, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                at(data, margin + x, margin + y) = (juce::uint8) (255 - mask[(size_t) (y * width + x)]);
    }
    boxBlurMask(inverse, blur);

    juce::Image result(juce::Image::ARGB, juce::jmax(1, width), juce::jmax(1, height), true,
                       juce::SoftwareImageType());
    const juce::Image::BitmapData blurred(inverse, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(result, juce::Image::BitmapData::writeOnly);
    const float colourAlpha = (float) colour.getAlpha();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Each pixel reads the blurred inverse at a point displaced by offset, and points off
            // the mask are skipped.
            const int qx = x + margin + offset.x, qy = y + margin + offset.y;
            if (qx < 0 || qy < 0 || qx >= inverse.getWidth() || qy >= inverse.getHeight())
                continue;
            // Source alpha × blurred value × colour alpha ÷ 255²: 255 × 128 × 255 ÷ 65025 gives
            // 128.
            const float a = (float) mask[(size_t) (y * width + x)] * (float) *blurred.getPixelPointer(qx, qy)
                            * colourAlpha / 65025.0f;
            if (a < 0.0f)
                continue;
            // Capped at 255 and truncated; pixels at 0 keep the cleared transparent value.
            const auto alpha = (juce::uint8) (int) juce::jmin(255.0f, a);
            if (alpha != 0)
                out.setPixelColour(x, y, colour.withAlpha(alpha));
        }
    return result;
}

int backgroundBlurKernelSize(float radius)
{
    // Always odd: radius 3 gives 6 | 1 = 7, and radius 2.3 gives 5.
    return juce::roundToInt(2.0f * radius) | 1;
}

juce::Image blurBackground(const juce::Image& snapshot, float radius)
{
    auto blurred = snapshot.createCopy();
    // A radius of zero, a negative radius or NaN returns an unblurred copy.
    if (! (radius > 0.0f))
        return blurred;
    juce::ImageConvolutionKernel kernel(backgroundBlurKernelSize(radius));
    kernel.createGaussianBlur(radius);
    // Reads from the untouched snapshot and writes into the copy, so no pass reads pixels it has
    // already blurred.
    kernel.applyToImage(blurred, snapshot, snapshot.getBounds());
    return blurred;
}
