/*
 * Implements the element's pointer behaviour. Enter, exit, press and release set the hovered,
 * pressed and toggled flags, and updateFrameFromState turns these into a frame through
 * frameForState. Knob elements instead map vertical drags to a value and a frame. Each event then
 * goes to its callback, copied before the call. Hover also spreads to framed ancestors, and
 * hitTest defers to an optional override.
 */
#include "FigmaElement.h"

FigmaElement::FigmaElement()
{
    setPaintingIsUnclipped(true);
}

FigmaElement::~FigmaElement() = default;

void FigmaElement::updateFrameFromState()
{
    const int frame = frameForState(numFrames, hovered, pressed, toggled, currentFrame);
    // Repaints only on an actual frame change, so repeated events with the same state cost
    // nothing.
    if (frame != currentFrame)
    {
        currentFrame = frame;
        repaintWhatItPaints();
    }
}

void FigmaElement::mouseEnter(const juce::MouseEvent&)
{
    if (numFrames > 1)
    {
        hovered = true;
        updateFrameFromState();
    }

    // A pointer over a child is also over every framed ancestor.
    for (auto* parent = getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* element = dynamic_cast<FigmaElement*>(parent); element != nullptr && element->numFrames >= 2 && ! element->hovered)
        {
            element->hovered = true;
            element->updateFrameFromState();
        }
}

void FigmaElement::mouseExit(const juce::MouseEvent& e)
{
    if (numFrames > 1)
    {
        hovered = false;
        // Leaving also clears pressed, so the element falls back to its resting or toggled frame.
        pressed = false;
        updateFrameFromState();
    }

    const auto pointer = e.getScreenPosition();
    for (auto* parent = getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* element = dynamic_cast<FigmaElement*>(parent);
            element != nullptr && element->numFrames >= 2 && element->hovered
            && ! element->getScreenBounds().contains(pointer))
        {
            element->hovered = false;
            element->pressed = false;
            element->updateFrameFromState();
        }
}

void FigmaElement::mouseDown(const juce::MouseEvent& e)
{
    if (numFrames > 1)
    {
        pressed = true;
        if (isKnob())
        {
            knobDragStartY = e.y;
            // The drag starts from the shown frame. For example, frame 127 of 128 gives 1.0. The
            // return means knobs never call onMouseDown.
            knobDragStartValue = (float) currentFrame / (float) (numFrames - 1);
            return;
        }
        updateFrameFromState();
    }

    // Callbacks are copied before the call: one may replace itself.
    if (auto callback = onMouseDown)
        callback(this, e);
}

void FigmaElement::mouseUp(const juce::MouseEvent& e)
{
    float value = 0.0f;
    if (numFrames > 1)
    {
        pressed = false;
        // A knob release reports nothing, since mouseDrag already sent each value.
        if (isKnob())
            return;
        if (! noAutoToggle && frameCountToggles(numFrames))
            toggled = ! toggled;
        updateFrameFromState();
        // onValueChange receives the new toggle state as 1 or 0, but only when no onClick is set.
        // Single-frame elements report 0.
        value = toggled ? 1.0f : 0.0f;
    }

    if (auto click = onClick)
        click(this, e);
    else if (auto change = onValueChange)
        change(this, value);
}

void FigmaElement::mouseDrag(const juce::MouseEvent& e)
{
    if (! isKnob())
    {
        if (auto callback = onDrag)
            callback(this, e);
        return;
    }

    const float value = knobValueAfterDrag(knobDragStartY, e.y, knobDragStartValue, e.mods.isShiftDown());
    // For example, 128 frames and value 0.25 give 31.75, which rounds to 32. Movements that stay
    // within one frame neither repaint nor report.
    const int frame = juce::roundToInt((float) (numFrames - 1) * value);
    if (frame == currentFrame)
        return;
    currentFrame = frame;
    repaintWhatItPaints();
    if (auto callback = onValueChange)
        callback(this, value);
}

void FigmaElement::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (auto callback = onDoubleClick)
        callback(this, e);
}

void FigmaElement::visibilityChanged()
{
    // A snapshot taken earlier is dropped when the element is shown again, unless a snapshot job
    // is already pending.
    if (hasBackgroundBlur && isVisible() && ! blurJobPending)
        backgroundSnapshot = {};
    // Shown or hidden, what it paints outside its bounds changes too.
    if (getParentComponent() != nullptr && isPaintingUnclipped())
        repaintWhatItPaints();
}

bool FigmaElement::hitTest(int x, int y)
{
    // The override replaces the default bounds test entirely.
    if (hitTestOverride)
        return hitTestOverride(x, y);
    return juce::Component::hitTest(x, y);
}
