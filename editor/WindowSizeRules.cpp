/*
 * Derives the editor's size limits and starting size. Each keyboard fewer than four takes a row
 * off the design height, which fixes the aspect ratio. Widths run from 3/4 to 3/2 of the design
 * width, and the remembered width is clamped into that range. The size then shrinks to fit 48
 * pixels under the display.
 */
#include "WindowSizeRules.h"

#include <juce_core/juce_core.h>

#include <algorithm>

WindowSizeRules windowSizeRules(int designWidth, int baseHeight, int rowHeight, int keyboardCount,
                                int rememberedWidth, std::optional<int> displayHeight)
{
    WindowSizeRules rules;
    const int count = juce::jlimit(1, 4, keyboardCount);
    const int width = designWidth;
    // baseHeight 600, rowHeight 100, two keyboards: 600 + (2 - 4) * 100 = 400.
    const int height = baseHeight + (count - 4) * rowHeight;
    const float aspect = height != 0 ? (float) width / (float) height : 0.0f;
    rules.aspect = aspect > 0.0f ? (double) aspect : 0.0;

    const int lower = width * 3 / 4, upper = width * 3 / 2;
    rules.minWidth = std::min(lower, upper);
    rules.maxWidth = std::max(lower, upper);
    if (aspect > 0.0f)
    {
        rules.minHeight = juce::roundToInt((float) rules.minWidth / aspect);
        rules.maxHeight = juce::roundToInt((float) rules.maxWidth / aspect);
    }

    rules.width = juce::jlimit(rules.minWidth, rules.maxWidth, rememberedWidth > 0 ? rememberedWidth : width);
    rules.height = aspect > 0.0f ? juce::roundToInt((float) rules.width / aspect) : height;
    // Height is cut first, and the width follows at the same aspect.
    if (displayHeight.has_value() && *displayHeight - 48 < rules.height)
    {
        rules.height = *displayHeight - 48;
        rules.width = juce::roundToInt((float) rules.height * aspect);
    }
    return rules;
}

bool repaintsWholeAfterResize(int ticksSinceResize)
{
    // Ticks 1, 2, 4, 8, 16, 32 and 64: soon, then ever more rarely.
    return ticksSinceResize >= 1 && ticksSinceResize <= kLastRepaintTickAfterResize
        && (ticksSinceResize & (ticksSinceResize - 1)) == 0;
}
