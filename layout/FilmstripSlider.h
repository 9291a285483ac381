#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// A rotary control that shows one frame of a strip (SVG drawables or PNG
// frames), chosen by its value in 0..1; dragged up-down or left-right, 200
// pixels for the whole range, no wheel, no text box.
// (The framework's slider already takes a settable tooltip.)
class FilmstripSlider : public juce::Slider
{
public:
    FilmstripSlider(juce::Array<juce::Image> frames, int frameCount);
    FilmstripSlider(std::vector<std::unique_ptr<juce::Drawable>> frames, int frameCount);
    ~FilmstripSlider() override;

    // Ctrl+click resets the value like a double click (when a reset value is
    // enabled); any other press is the slider's own.
    void mouseDown(const juce::MouseEvent& e) override;

    // The frame shown for the current value.
    int getShownFrame() const;

    struct LAF : public juce::LookAndFeel_V4
    {
        explicit LAF(FilmstripSlider& slider) : owner(slider) {}
        void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                              float startAngle, float endAngle, juce::Slider& slider) override;
        FilmstripSlider& owner;
    };

private:
    void setUp();
    int frameFor(double position) const;

    juce::Array<juce::Image> imageFrames;
    std::vector<std::unique_ptr<juce::Drawable>> drawableFrames;
    int frameCount = 0;
    LAF lookAndFeel { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FilmstripSlider)
};
