#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Software shadows and blurs of layout elements. Masks are single-channel
// images; a pixel of a source belongs to the element when its alpha is 2 or
// more.

constexpr int minimumOwnAlpha = 2;

// Half width of the Gaussian for a blur radius (sigma = radius / 2, three
// sigmas rounded up) and the drop-shadow margin: that half width, the
// positive spread and 2 more pixels.
int gaussianHalfWidth(float sigma);
int dropShadowPad(int blurRadius, int spread);

// Normalised weights of a Gaussian with 2 x half + 1 taps.
std::vector<float> gaussianWeights(float sigma);

// Grows a mask by a disc of radius `spread` (each pixel takes the largest
// value within that distance, inside the image).
juce::Image dilateMask(const juce::Image& mask, int spread);

// Separable Gaussian blur of a mask in place (horizontal, then vertical),
// edges clamped, each sample rounded to the nearest integer.
void gaussianBlurMask(juce::Image& mask, float sigma);

// Box blur of a mask in place over 2 x radius + 1 samples each way, edges
// clamped.
void boxBlurMask(juce::Image& mask, int radius);

// The blurred drop-shadow mask of an element's drawn media: `pad` larger than
// the source on every side, with the element's own pixels cut out where the
// shadow, drawn at (offset - pad), would lie under them.
juce::Image makeDropShadowMask(const juce::Image& source, int blurRadius, int spread,
                               juce::Point<int> offset, int& pad);

// The finished inner shadow of an element's drawn media (an ARGB image of the
// source's size).
juce::Image makeInnerShadow(const juce::Image& source, juce::Colour colour, int blur,
                            juce::Point<int> offset);

// Kernel size of the background blur: twice the radius rounded to the
// nearest integer, made odd.
int backgroundBlurKernelSize(float radius);

// The background snapshot blurred with a Gaussian kernel of that size.
juce::Image blurBackground(const juce::Image& snapshot, float radius);
