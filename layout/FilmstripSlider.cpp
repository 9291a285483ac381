/*
 * A rotary slider that draws one frame of a strip in place of a knob, using drawable frames when
 * it has any and image frames otherwise. The constructors store the frames and call setUp, which
 * fixes the drag style and the 0..1 range and installs the member look-and-feel. The look-and-feel
 * reaches back into its owner to choose and draw the frame for the slider's position.
 */
#include "FilmstripSlider.h"

#include "ElementRules.h"

FilmstripSlider::FilmstripSlider(juce::Array<juce::Image> frames, int count)
    : imageFrames(std::move(frames)), frameCount(count)
{
    setUp();
}

FilmstripSlider::FilmstripSlider(std::vector<std::unique_ptr<juce::Drawable>> frames, int count)
    : drawableFrames(std::move(frames)), frameCount(count)
{
    setUp();
}

FilmstripSlider::~FilmstripSlider()
{
    // The lookAndFeel member is destroyed before the base Slider, so the slider must stop pointing
    // at it first.
    setLookAndFeel(nullptr);
}

void FilmstripSlider::setUp()
{
    setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // An interval of 0 makes the value continuous.
    setRange(0.0, 1.0, 0.0);
    setScrollWheelEnabled(false);
    setMouseDragSensitivity(200);
    setLookAndFeel(&lookAndFeel);
}

void FilmstripSlider::mouseDown(const juce::MouseEvent& e)
{
    if (! e.mods.isCtrlDown())
    {
        juce::Slider::mouseDown(e);
        return;
    }
    // A Ctrl press on a disabled slider does nothing, and it is not passed on as a normal press
    // either.
    if (isEnabled())
        juce::Slider::mouseDoubleClick(e);
}

int FilmstripSlider::frameFor(double position) const
{
    // Drawable frames take precedence; the count actually held is passed along with the nominal
    // frameCount.
    const int available = ! drawableFrames.empty() ? (int) drawableFrames.size() : imageFrames.size();
    return stripFrameForValue(frameCount, position, available);
}

int FilmstripSlider::getShownFrame() const
{
    // Maps the value into 0..1 of the current range, the same scale as the position given to
    // drawRotarySlider.
    return frameFor((getValue() - getMinimum()) / (getMaximum() - getMinimum()));
}

void FilmstripSlider::LAF::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                                            float, float, juce::Slider&)
{
    if (! owner.drawableFrames.empty())
    {
        juce::Graphics::ScopedSaveState state(g);
        // Drawables are drawn at their own size at (x, y), and width and height are not used; the
        // saved state restores the context afterwards.
        owner.drawableFrames[(size_t) owner.frameFor(position)]->drawAt(g, (float) x, (float) y, 1.0f);
    }
    else if (! owner.imageFrames.isEmpty())
    {
        const auto& frame = owner.imageFrames.getReference(owner.frameFor(position));
        // Image frames are stretched to fill the box the slider is given.
        g.drawImage(frame, x, y, width, height, 0, 0, frame.getWidth(), frame.getHeight());
    }
}
