/*
 * A cached image installed on a layout root that paints the root as usual but, on each
 * invalidation, checks every tracked element. It keeps one entry per element with the bounds,
 * visibility and painted area last measured. When a repaint area touches an element's painted
 * overhang but not its bounds, one pixel of those bounds is repainted as well. The widening flag
 * stops the root.repaint calls made here from starting the check again.
 */
#include "OverhangRepaints.h"

#include "FigmaElement.h"

OverhangRepaints::OverhangRepaints(juce::Component& rootComponent, const std::vector<FigmaElement*>& elements)
    : root(rootComponent)
{
    for (auto* element : elements)
        entries.push_back({ element, {}, false, {} });
}

void OverhangRepaints::paint(juce::Graphics& g)
{
    root.paintEntireComponent(g, false);
}

juce::Rectangle<int> OverhangRepaints::nearestPixel(juce::Rectangle<int> bounds, juce::Rectangle<int> area)
{
    const auto centre = area.getCentre();
    // A 1×1 rectangle clamped inside bounds: bounds (10, 10, 20, 20) and an area centred at (50,
    // 15) give (29, 15).
    return { juce::jlimit(bounds.getX(), bounds.getRight() - 1, centre.x),
             juce::jlimit(bounds.getY(), bounds.getBottom() - 1, centre.y), 1, 1 };
}

void OverhangRepaints::measure(Entry& entry)
{
    auto* element = entry.element.getComponent();
    bool showing = element != nullptr && element->isPaintingUnclipped();
    // The element shows only if it paints unclipped and it and every ancestor below the root are
    // visible.
    for (juce::Component* c = element; showing && c != nullptr && c != &root; c = c->getParentComponent())
        showing = c->isVisible();
    const auto bounds = element != nullptr ? root.getLocalArea(element, element->getLocalBounds()) : juce::Rectangle<int>();
    // When nothing has changed, the earlier painted area is reused and paintedArea() is not asked
    // again.
    if (showing == entry.measuredShowing && bounds == entry.measuredBounds)
        return;
    entry.measuredShowing = showing;
    entry.measuredBounds = bounds;
    // A hidden element covers nothing.
    entry.painted = showing ? root.getLocalArea(element, element->paintedArea()) : juce::Rectangle<int>();
}

bool OverhangRepaints::invalidate(const juce::Rectangle<int>& area)
{
    if (widening)
        return true;
    widening = true;
    for (auto& entry : entries)
    {
        measure(entry);
        // This fires only for a showing element whose painted area differs from its non-empty
        // bounds and meets the repaint area, while its bounds do not.
        if (entry.measuredShowing && entry.painted != entry.measuredBounds && entry.painted.intersects(area)
            && ! entry.measuredBounds.intersects(area) && ! entry.measuredBounds.isEmpty())
            root.repaint(nearestPixel(entry.measuredBounds, area));
    }
    widening = false;
    return true;
}
