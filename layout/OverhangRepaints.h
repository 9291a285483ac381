#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class FigmaElement;

// Makes every repaint under a layout's root paint what the root's elements
// paint past their own bounds (drop shadows, drawables reaching out, text).
// The framework paints a child that is not clipped to its bounds only when
// the area being painted meets those bounds: a repaint of the area beside an
// element, where its shadow lies, would paint that area without the shadow.
// So for each repaint that meets what an element paints but not its bounds,
// one pixel of its bounds is repainted too, in the same pass. Installed as
// the root's cached image (it paints the root as the root would paint
// itself). Message thread only.
class OverhangRepaints : public juce::CachedComponentImage
{
public:
    OverhangRepaints(juce::Component& root, const std::vector<FigmaElement*>& elements);

    void paint(juce::Graphics& g) override;
    bool invalidateAll() override { return true; }
    bool invalidate(const juce::Rectangle<int>& area) override;
    void releaseResources() override {}

    // The pixel of `bounds` nearest to `area`'s centre.
    static juce::Rectangle<int> nearestPixel(juce::Rectangle<int> bounds, juce::Rectangle<int> area);

private:
    struct Entry
    {
        juce::Component::SafePointer<FigmaElement> element;
        // Where it was measured, and what it then covered (root's coordinates).
        juce::Rectangle<int> measuredBounds;
        bool measuredShowing = false;
        juce::Rectangle<int> painted;
    };
    void measure(Entry& entry);

    juce::Component& root;
    std::vector<Entry> entries;
    bool widening = false;
};
