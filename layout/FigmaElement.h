#pragma once

#include "ElementRules.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// One node of the layout document as a component: what the document says
// about it (geometry, media, fills, shadows, text), how it paints, and a
// small fixed behaviour (frames that follow hover, press and toggle, a
// vertical-drag knob) with callbacks through which the editor attaches
// everything else. Paints without clipping to its bounds (shadows reach out).
class FigmaElement : public juce::Component
{
public:
    struct GradientStop
    {
        float position = 0.0f;
        juce::Colour colour;
    };

    FigmaElement();
    ~FigmaElement() override;

    // Sets the frame from the hover, press and toggle state and repaints
    // when it changed. The editor calls it after changing `toggled`.
    void updateFrameFromState();

    // Remakes the drop-shadow source (the media as drawn for the current
    // frame) and, with a drop shadow, its blurred mask.
    void renderDropShadow();

    // Whether all the element paints stays within its bounds: a picture
    // (not a drawable, whose shapes may reach out) with no drop shadow, no
    // text drawn over it and no children. Such an element is clipped to its
    // bounds, which lets the window leave out what an opaque component above
    // it hides.
    bool paintsWithinBounds() const;
    // Whether it covers all of its bounds with an opaque picture (it is
    // then marked opaque).
    bool coversBoundsOpaquely() const;

    // Everything paint can draw on (its drop shadow, drawables reaching out,
    // text past its bounds, for any frame), in its own coordinates; its own
    // bounds when it is clipped to them.
    juce::Rectangle<int> paintedArea() const;
    // Marks all it can draw on (and had drawn on, when that has moved since)
    // for repainting: what to call when its look changes. Moves, resizes and
    // changes of visibility repaint it by themselves.
    void repaintWhatItPaints();

    juce::Rectangle<int> layoutBounds;
    juce::Rectangle<float> designBounds;
    juce::String name;
    juce::Colour backgroundColour { 0x00000000u };
    float cornerRadius = 0.0f;
    juce::Colour strokeColour { 0x00000000u };
    float strokeWeight = 0.0f;
    float opacity = 1.0f;
    juce::Image image;
    juce::Array<juce::Image> imageFrames;
    int numFrames = 1;
    bool isHorizontal = false;
    bool isBg = false;
    int currentFrame = 0;
    std::vector<std::unique_ptr<juce::Drawable>> drawableFrames;
    bool hasShadow = false;
    juce::DropShadow shadow { juce::Colour(0x90000000u), 4, { 0, 0 } };
    int shadowSpread = 0;
    bool hasInnerShadow = false;
    juce::Colour innerShadowColour { 0x00000000u };
    int innerShadowBlur = 1;
    int innerShadowOffsetX = 0, innerShadowOffsetY = 0;
    bool hasRadialGradient = false;
    float gradientCentreX = 0.5f, gradientCentreY = 0.5f, gradientEdgeX = 1.0f, gradientEdgeY = 0.5f;
    std::vector<GradientStop> gradientStops;
    bool hasBackgroundBlur = false;
    float backgroundBlurRadius = 0.0f;
    juce::String text;
    juce::Colour textColour { 0xffffffffu };
    float fontSize = 0.0f;
    juce::String fontFamily;
    int fontWeight = 400;
    juce::Justification justification { juce::Justification::centredLeft };
    float letterSpacing = 0.0f;
    bool dynamicText = false;
    juce::Typeface::Ptr typeface;
    juce::Rectangle<int> textBounds;
    bool hasTextBounds = false;
    bool hovered = false;
    bool pressed = false;
    bool toggled = false;
    bool noAutoToggle = false;

    std::function<void(FigmaElement*, float)> onValueChange;
    std::function<void(FigmaElement*, const juce::MouseEvent&)> onDoubleClick;
    std::function<void(FigmaElement*, const juce::MouseEvent&)> onMouseDown;
    std::function<void(FigmaElement*, const juce::MouseEvent&)> onClick;
    std::function<void(FigmaElement*, const juce::MouseEvent&)> onDrag;
    std::function<bool(int, int)> hitTestOverride;

    float knobDragStartValue = 0.0f;
    int knobDragStartY = 0;

    // Painting caches.
    juce::Image shadowSource;
    int shadowSourceFrame = -1;
    juce::Image shadowImage;
    int shadowPad = 0;
    juce::Image innerShadowImage;
    int innerShadowFrame = -1;
    juce::Image backgroundSnapshot;
    bool blurJobPending = false;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void moved() override;
    void resized() override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;

private:
    bool isKnob() const { return numFrames >= knobFrameCount; }
    bool hasMedia() const;
    void drawMedia(juce::Graphics& g, float drawableAlpha) const;
    void paintDropShadow(juce::Graphics& g);
    void paintInnerShadow(juce::Graphics& g);
    void paintOutline(juce::Graphics& g) const;
    void paintText(juce::Graphics& g) const;
    bool drawsText() const;
    juce::Font textFont() const;
    juce::Rectangle<int> textBox(const juce::Font& font) const;
    void repaintWhereItMoved();

    // What it painted on last, in its parent's coordinates.
    juce::Rectangle<int> paintedInParent;
    void postBackgroundSnapshotJob();
    void takeBackgroundSnapshot();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FigmaElement)
};
