#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Shades the modifier track outside the key-snap range with two flat
// rectangles that the editor places. Takes no mouse clicks.
class KeysnapFill : public juce::Component
{
public:
    KeysnapFill() { setInterceptsMouseClicks(false, false); }

    // The two shaded parts, in the fill's own coordinates.
    juce::Rectangle<float> leftFill, rightFill;

    void paint(juce::Graphics& g) override
    {
        g.setColour(juce::Colour(0xff3c9ef4u));
        for (const auto& part : { leftFill, rightFill })
            if (part.getWidth() > 0.0f && part.getHeight() > 0.0f)
                g.fillRect(part);
    }
};
