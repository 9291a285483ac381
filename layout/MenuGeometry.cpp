/*
 * Pure functions that size a dropdown menu's rows and content from its metrics and scale, place a
 * root menu inside its owner (shifting it and, if needed, shortening it into a scrolling list),
 * test points against a triangle, and build the tick-mark path. The placement reuses the width
 * helpers' output as its contentWidth input.
 */
#include "MenuGeometry.h"

int menuRowWidth(float labelWidth, int scaledLeftPad, bool hasSubItems, float scale)
{
    // At scale 1.5, a label of 80.4 with a left pad of 12 and sub-items gives 80 + 36 + 12 + 18 =
    // 146.
    return juce::roundToInt(labelWidth) + juce::roundToInt(24.0f * scale) + scaledLeftPad
         + (hasSubItems ? juce::roundToInt(12.0f * scale) : 0);
}

int menuContentWidth(int widestRow, int minimumWidth, float scale)
{
    return juce::jmax(juce::roundToInt((float) minimumWidth * scale), submenuExpectedWidth(widestRow, scale));
}

int submenuExpectedWidth(int widestRow, float scale)
{
    // At scale 1, a widest row of 400 gives 280 and one of 60 gives 100.
    return juce::jmax(juce::roundToInt(100.0f * scale), juce::jmin(widestRow, juce::roundToInt(280.0f * scale)));
}

MenuPlacement placeMenuInOwner(juce::Point<int> anchor, juce::Rectangle<int> ownerArea, int contentWidth,
                               int contentHeight, int visibleHeight, bool scrolls, const MenuMetrics& metrics,
                               float scale, bool opensUpwards)
{
    const int margin = metrics.shadowMargin;
    // Height added above and below the rows: padding plus shadow margin on each side.
    const int frame = 2 * (metrics.padding + margin);
    const int gap = juce::roundToInt(2.0f * scale);
    MenuPlacement placed;
    placed.visibleHeight = visibleHeight;
    placed.contentWidth = contentWidth;
    placed.scrolls = scrolls;

    int totalWidth = contentWidth + 2 * margin;
    int totalHeight = visibleHeight + frame;
    int x = anchor.x - margin;
    // The panel sits 2 scaled pixels clear of the anchor, with its shadow margin reaching back
    // over it. Opening upwards puts its bottom edge above the anchor.
    int y = opensUpwards ? anchor.y + margin - gap - totalHeight : anchor.y - margin + gap;

    if (x + totalWidth > ownerArea.getWidth())
        x = ownerArea.getWidth() - totalWidth;
    // A panel wider than the owner ends up at x = 0 and runs past the right edge.
    x = juce::jmax(0, x);

    if (! opensUpwards && y + totalHeight > ownerArea.getHeight())
    {
        // With owner height 400, y = 300, frame 20 and itemHeight 24, fits = max(80, 72) = 80, so
        // a visible height of 200 shrinks to 80.
        const int fits = juce::jmax(ownerArea.getHeight() - y - frame, 3 * metrics.itemHeight);
        if (fits < placed.visibleHeight)
        {
            placed.visibleHeight = fits;
            totalHeight = fits + frame;
            if (! scrolls && contentHeight > fits)
            {
                // When the menu turns into a scrolling list, it gains 8 scaled pixels of width,
                // which is not counted in the earlier width checks.
                placed.contentWidth = contentWidth + juce::roundToInt(8.0f * scale);
                placed.scrolls = true;
                totalWidth = placed.contentWidth + 2 * margin;
            }
        }
    }

    // The three-row floor can still overflow, so the panel is then moved up and finally clamped to
    // the top.
    if (y + totalHeight > ownerArea.getHeight())
        y = ownerArea.getHeight() - totalHeight;
    y = juce::jmax(0, y);

    placed.panel = { x, y, totalWidth, totalHeight };
    return placed;
}

bool triangleContains(juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Point<float> point)
{
    auto side = [](juce::Point<float> p, juce::Point<float> v1, juce::Point<float> v2)
    { return (p.x - v2.x) * (v1.y - v2.y) - (v1.x - v2.x) * (p.y - v2.y); };
    const float d1 = side(point, a, b), d2 = side(point, b, c), d3 = side(point, c, a);
    const bool hasNegative = d1 < 0.0f || d2 < 0.0f || d3 < 0.0f;
    const bool hasPositive = d1 > 0.0f || d2 > 0.0f || d3 > 0.0f;
    // The point is inside or on an edge when no two signs disagree; zeros agree with either sign.
    return ! (hasNegative && hasPositive);
}

juce::Path menuTickPath(juce::Rectangle<float> cell, float fontHeight)
{
    // A font height of 20 gives a 12.4 by 10 box centred in the cell.
    const float width = 0.62f * fontHeight, height = 0.5f * fontHeight;
    const auto box = juce::Rectangle<float>(width, height).withCentre(cell.getCentre());
    juce::Path tick;
    tick.startNewSubPath(box.getX(), box.getY() + 0.55f * height);
    tick.lineTo(box.getX() + 0.36f * width, box.getBottom());
    tick.lineTo(box.getRight(), box.getY());
    return tick;
}
