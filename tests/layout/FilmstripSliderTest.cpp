/*
 * Tests for FilmstripSlider, a rotary slider over a list of frame images. The value, from 0 to 1,
 * picks the shown frame by rounding value × (frames − 1) with halves going to even, capped at the
 * last frame it has, and painting draws that frame. Each frame is a solid grey whose level equals
 * its index, so the painted red channel names the frame. Further tests pin the drag-only
 * interaction: no text box, no scroll wheel, Ctrl+click resetting only when a reset value is
 * enabled, and a 200-pixel drag covering the whole range.
 */
#include "FilmstripSlider.h"
#include "LayoutFixtures.h"

#include <gtest/gtest.h>

namespace
{
// Frame j is a 2 by 2 image of grey level j, so its red channel equals j; counts up to 256 keep
// every level distinct.
juce::Array<juce::Image> numberedFrames(int count)
{
    // Frame j is filled with the grey level j.
    juce::Array<juce::Image> frames;
    for (int j = 0; j < count; ++j)
        frames.add(solidImage(2, 2, juce::Colour((juce::uint8) j, (juce::uint8) j, (juce::uint8) j)));
    return frames;
}
}

TEST(FilmstripSlider, ValueChoosesTheFrameWithHalvesToEven)
{
    FilmstripSlider slider(numberedFrames(128), 128);
    slider.setBounds(0, 0, 10, 10);
    struct Case
    {
        double value;
        int frame;
    };
    // 0.5 × 127 = 63.5 goes to the even 64, and 0.25 × 127 = 31.75 rounds to 32.
    for (auto c : { Case { 0.0, 0 }, Case { 1.0, 127 }, Case { 0.5, 64 }, Case { 0.25, 32 } })
    {
        slider.setValue(c.value, juce::dontSendNotification);
        EXPECT_EQ(slider.getShownFrame(), c.frame) << c.value;
        // The painted centre pixel's red channel must equal the frame index.
        EXPECT_EQ(paintedImage(slider).getPixelAt(5, 5).getRed(), c.frame) << c.value;
    }
}

TEST(FilmstripSlider, IsADragOnlyRotaryWithoutWheelOrTextBox)
{
    FilmstripSlider slider(numberedFrames(4), 128);
    EXPECT_EQ(slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FALSE(slider.isScrollWheelEnabled());
    EXPECT_EQ(slider.getMouseDragSensitivity(), 200);
    EXPECT_EQ(slider.getMinimum(), 0.0);
    EXPECT_EQ(slider.getMaximum(), 1.0);
    EXPECT_EQ(slider.getInterval(), 0.0);

    slider.setValue(1.0);
    EXPECT_EQ(slider.getShownFrame(), 3);   // never past the frames it has

    slider.setBounds(0, 0, 40, 40);
    slider.setValue(0.5);
    // A wheel step upward leaves the value where it was.
    slider.mouseWheelMove(mouseEventAt(slider, { 20.0f, 20.0f }), juce::MouseWheelDetails { 0.0f, 1.0f, false, false, false });
    EXPECT_EQ(slider.getValue(), 0.5);

    // Ctrl+click resets only when a reset value is enabled; none is.
    slider.mouseDown(mouseEventAt(slider, { 20.0f, 20.0f }, juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ(slider.getValue(), 0.5);
    // Enabling the reset value to 0.25 is what lets the next Ctrl+click act.
    slider.setDoubleClickReturnValue(true, 0.25);
    slider.mouseDown(mouseEventAt(slider, { 20.0f, 20.0f }, juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ(slider.getValue(), 0.25);
}

TEST(FilmstripSlider, DragOfTwoHundredPixelsCoversTheRange)
{
    FilmstripSlider slider(numberedFrames(128), 128);
    slider.setBounds(0, 0, 40, 40);
    slider.setValue(0.0);
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // The drag runs 200 pixels straight up, from y 250 to 50.
    const juce::Point<float> start(20.0f, 250.0f), end(20.0f, 50.0f);
    auto event = [&](juce::Point<float> at)
    {
        // Every event carries the start point as its mouse-down position, so the drag distance is
        // measured from there.
        return juce::MouseEvent(source, at, juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now, start, now, 1, true);
    };
    // The qualified call goes straight to juce::Slider's own handler to begin the drag.
    slider.juce::Slider::mouseDown(event(start));
    slider.mouseDrag(event(end));
    // With sensitivity 200, the 200-pixel drag takes the value from 0 to 1.
    EXPECT_NEAR(slider.getValue(), 1.0, 1.0e-9);
}
