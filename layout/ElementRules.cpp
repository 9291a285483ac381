/*
 * Implements the pure element rules declared alongside. Each function depends only on its
 * arguments and keeps no state, so the element, the slider and the tests get the same answers for
 * the same inputs.
 */
#include "ElementRules.h"

#include <cmath>

int frameForState(int numFrames, bool hovered, bool pressed, bool toggled, int currentFrame)
{
    switch (numFrames)
    {
        case 2: return toggled ? 1 : 0;
        case 3: return pressed ? 1 : (hovered ? 2 : 0);
        case 4: return hovered ? (toggled ? 3 : 2) : (toggled ? 1 : 0);
        // Press outranks hover. For example, pressed and toggled gives 3, hovered but not toggled
        // gives 4, and idle and toggled gives 1.
        case 6: return pressed ? (toggled ? 3 : 2) : (hovered ? (toggled ? 5 : 4) : (toggled ? 1 : 0));
        default: return currentFrame;
    }
}

bool frameCountToggles(int numFrames)
{
    return numFrames == 2 || numFrames == 4 || numFrames == 6;
}

float knobValueAfterDrag(int dragStartY, int eventY, float dragStartValue, bool fine)
{
    const float perPixel = fine ? 0.00125f : 0.005f;
    // Dragging up lowers eventY, so the value grows. For example, starting at 0.5 and dragging up
    // 40 pixels gives 0.7, or 0.55 with the fine modifier.
    const float value = (float) (dragStartY - eventY) * perPixel + dragStartValue;
    // This check comes before jlimit because jlimit only compares, and every comparison with NaN
    // is false, so NaN would pass straight through.
    if (std::isnan(value))
        return 0.0f;
    return juce::jlimit(0.0f, 1.0f, value);
}

int stripFrameForValue(int frameCount, double value, int available)
{
    if (available <= 0)
        return 0;
    // The clamp covers strips that hold fewer frames than frameCount claims. For example,
    // frameCount 128, available 64 and value 1 give 127, which is clamped to 63.
    return juce::jlimit(0, available - 1, juce::roundToInt((double) (frameCount - 1) * value));
}

int heightForText(float fontSize, const juce::Rectangle<int>& textBox, int layoutHeight)
{
    const int lineHeight = juce::jmax(textBox.getHeight(), (int) std::ceil(fontSize));
    // For example, fontSize 14 and a text box 10 high at y 3 give a line height of 14, plus 3,
    // plus 3, which is 20. A layout height of 18 then grows to 20.
    const int needed = lineHeight + (int) std::ceil(fontSize * 0.2f) + textBox.getY();
    return juce::jmax(layoutHeight, needed);
}

juce::Rectangle<int> textBoxFor(const TextBoxInput& in)
{
    if (! in.hasTextBounds)
        return { 0, 0, in.width, in.height };

    const auto& tb = in.textBounds;
    const int rounded = juce::roundToInt(in.fontHeight);
    // Centres a line of the rounded font height on the middle of the text bounds. For example, y
    // 10, height 20 and font 13 give 14.
    const int centredY = tb.getY() + tb.getHeight() / 2 - rounded / 2;

    if (in.dynamicText)
    {
        if (! in.hasMedia)
            return { tb.getX(), tb.getY(), in.layoutWidth - tb.getX(),
                     juce::jmax(tb.getHeight(), rounded) + (int) std::ceil(in.fontHeight * 0.2f) };

        if (in.justification.testFlags(juce::Justification::horizontallyCentred))
        {
            const int centre = tb.getX() + tb.getWidth() / 2;
            // The box spans the larger distance from the text centre to either layout edge, on
            // both sides. For example, centre 30 and layoutWidth 100 give x -40 and width 140, so
            // growing text stays centred.
            const int half = juce::jmax(centre, in.layoutWidth - centre);
            return { centre - half, centredY, 2 * half, rounded };
        }
        if (in.justification.testFlags(juce::Justification::right))
            return { 0, centredY, tb.getX() + tb.getWidth(), rounded };
        return { tb.getX(), centredY, in.layoutWidth - tb.getX(), rounded };
    }

    if (! in.hasMedia)
    {
        // The box widens only when the font is at least as tall as the layout. For example, font
        // 20 and layoutHeight 18 widen it by 10.
        const int widen = in.fontHeight >= (float) in.layoutHeight ? (int) std::ceil(in.fontHeight * 0.5f) : 0;
        return { tb.getX(), tb.getY(), tb.getWidth() + widen, tb.getHeight() };
    }
    return { tb.getX(), centredY, tb.getWidth(), rounded };
}

juce::uint8 alphaScaledByOpacity(juce::uint8 alpha, float opacity)
{
    // For example, alpha 200 and opacity 0.5 give 100.
    return (juce::uint8) juce::jmin(255, juce::roundToInt((float) alpha * opacity));
}
