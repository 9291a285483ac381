#pragma once

#include <juce_graphics/juce_graphics.h>

// The rules by which a layout element picks its frame, grows to fit its text
// and places that text. Pure functions, shared by the element, the filmstrip
// slider and the tests.

// An element with at least this many frames is a knob (a vertical drag picks
// the frame) and gets a filmstrip slider.
constexpr int knobFrameCount = 128;

// The frame an element shows for its pointer and toggle state: 2 frames
// follow the toggle, 3 hover and press, 4 hover and toggle, 6 all three.
// Any other frame count keeps the current frame.
int frameForState(int numFrames, bool hovered, bool pressed, bool toggled, int currentFrame);

// Whether releasing the mouse flips the toggle (2, 4 and 6 frames).
bool frameCountToggles(int numFrames);

// Knob value after a vertical drag: 200 pixels cover the whole range (800
// with the fine modifier), clamped to 0..1; a value that is not a number is 0.
float knobValueAfterDrag(int dragStartY, int eventY, float dragStartValue, bool fine);

// Frame of a strip of `frameCount` frames for a value in 0..1, rounded to the
// nearest integer (halves to even) and kept within `available` frames.
int stripFrameForValue(int frameCount, double value, int available);

// Height an element needs so that its text box holds a line of `fontSize`
// (text box height or the font size rounded up, whichever is larger, plus a
// fifth of the font size rounded up, below the box's top). The element keeps
// its own height when that is enough.
int heightForText(float fontSize, const juce::Rectangle<int>& textBox, int layoutHeight);

// Where an element's line of text is drawn.
struct TextBoxInput
{
    bool dynamicText = false;
    bool hasTextBounds = false;
    juce::Rectangle<int> textBounds;   // relative to the element
    bool hasMedia = false;             // an image, frames or a visible fill
    juce::Justification justification { juce::Justification::centredLeft };
    float fontHeight = 0.0f;
    int width = 0, height = 0;         // the component's current size
    int layoutWidth = 0, layoutHeight = 0;
};
juce::Rectangle<int> textBoxFor(const TextBoxInput& in);

// An alpha byte scaled by an opacity below 1: rounded to the nearest integer
// (halves to even), at most 255.
juce::uint8 alphaScaledByOpacity(juce::uint8 alpha, float opacity);
