/*
 * Turns the key positions of the base keyboard into handle positions, and turns handle drags back
 * into a modifier octave base or a key-snap range. Every function takes its inputs by value and
 * returns a new value, so the caller keeps the current range and base. The rules kept throughout
 * are the key-snap bounds 24..107 and the modifier octave base .. base + 11.
 */
#include "HandleGeometry.h"

#include "Rounding.h"

#include <cmath>

namespace HandleGeometry
{
namespace
{
constexpr int kLowestKey = 24;
constexpr int kHighestKey = 107;

const KeyPosition* find(const KeyPositions& keys, int key)
{
    for (const auto& position : keys)
        if (position.key == key)
            return &position;
    return nullptr;
}

bool isWhite(int key)
{
    // Adding 12 before the second modulo keeps negative keys in 0..11.
    switch (((key % 12) + 12) % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return false;
        default: return true;
    }
}
}

float octaveWidth(const KeyPositions& keys)
{
    const auto* low = find(keys, 24);
    const auto* high = find(keys, 36);
    // A negative centre counts as a missing key and gives a width of 0.
    if (low == nullptr || high == nullptr || low->centreX < 0.0f || high->centreX < 0.0f)
        return 0.0f;
    return high->centreX - low->centreX;
}

int draggedModifierBase(int startBase, float dragX, float width)
{
    // For example, dragX 150 with a width of 112 is 1.34 octaves, which rounds to 1, so base 48
    // becomes 60.
    const int octaves = roundHalfAwayFromZeroInt((double) (dragX / width));
    return juce::jlimit(24, 96, startBase + 12 * octaves);
}

int draggedFallbackOctave(int startBase, int startY, int y)
{
    // Integer division truncates toward zero. From startY 100 to y 60 is 40 px, which is 2
    // octaves, so base 36 becomes 60. The result snaps down to a multiple of 12, and the cap of
    // 116 means the highest result is 108.
    const int moved = startBase + ((startY - y) / 16) * 12;
    return moved >= 0 ? (juce::jmin(moved, 116) / 12) * 12 : 0;
}

int nearestKeyIndex(const KeyPositions& keys, float x)
{
    int best = -1;
    float bestDistance = 0.0f;
    for (int i = 0; i < (int) keys.size(); ++i)
    {
        const float distance = std::abs(keys[(size_t) i].centreX - x);
        // The strict comparison keeps the first key on a tie.
        if (best < 0 || distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

KeysnapRange draggedKeysnapStart(const KeyPositions& keys, float x, KeysnapRange range, int modifierBase)
{
    const int index = nearestKeyIndex(keys, x);
    if (index < 0)
        return range;
    const auto& nearest = keys[(size_t) index];
    // Left of the first key's centre, or below key 24, the range starts at the lowest key.
    if ((index == 0 && x < nearest.centreX) || nearest.key + 1 < kLowestKey)
        range.start = kLowestKey;
    else
        range.start = juce::jmin(nearest.key + 1, range.end, modifierBase);
    return range;
}

KeysnapRange draggedKeysnapEnd(const KeyPositions& keys, float x, KeysnapRange range, int modifierBase)
{
    const int index = nearestKeyIndex(keys, x);
    if (index < 0)
        return range;
    const auto& nearest = keys[(size_t) index];
    if (index == (int) keys.size() - 1 && x > nearest.centreX)
    {
        range.end = kHighestKey;
        return range;
    }
    // The end first falls back to the larger of the start and the top of the modifier octave. It
    // then moves up to one below the nearest key when that is higher: base 48 with nearest key 72
    // gives 71.
    range.end = juce::jmax(range.start, modifierBase + 11);
    if (nearest.key - 1 >= range.end)
        range.end = juce::jmin(nearest.key - 1, kHighestKey);
    return range;
}

std::optional<KeysnapRange> keysnapRangeForOctave(KeysnapRange range, int base)
{
    if (range.start <= kLowestKey && range.end > kHighestKey - 1)
        return std::nullopt;
    // For example, the range 60..84 with base 48 widens to 48..84.
    const KeysnapRange widened { juce::jlimit(kLowestKey, kHighestKey, juce::jmin(base, range.start)),
                                 juce::jlimit(kLowestKey, kHighestKey, juce::jmax(range.end, base + 11)) };
    if (widened.end < widened.start || widened == range)
        return std::nullopt;
    return widened;
}

KeysnapPlacement placeKeysnap(const KeyPositions& keys, KeysnapRange range, int offsetX, int lowHandleWidth,
                              int highHandleWidth, juce::Rectangle<int> fillBounds)
{
    const float fillWidth = (float) fillBounds.getWidth();
    float lowX = 0.0f;
    // The low handle sits on the centre of the key just below the range. Failing that, it sits on
    // the first key's left edge, and otherwise at 0.
    if (const auto* below = find(keys, range.start - 1))
        lowX = below->centreX;
    else if (const auto* first = find(keys, range.start))
        lowX = first->leftX;
    float highX = fillWidth;
    if (const auto* above = find(keys, range.end + 1))
        highX = above->centreX;
    else if (const auto* last = find(keys, range.end))
        highX = last->rightX;

    float shadeEnd = 0.0f;
    float shadeStart = fillWidth;
    // Only white keys bound the shading, so black keys at the edges of the range do not move it.
    for (const auto& position : keys)
    {
        if (! isWhite(position.key))
            continue;
        if (position.key < range.start)
            shadeEnd = juce::jmax(shadeEnd, position.rightX);
        if (position.key > range.end)
            shadeStart = juce::jmin(shadeStart, position.leftX);
    }

    KeysnapPlacement placement;
    placement.lowHandleX = offsetX + juce::roundToInt(lowX) - lowHandleWidth / 2;
    placement.highHandleX = offsetX + juce::roundToInt(highX) - highHandleWidth / 2;
    const int height = fillBounds.getHeight();
    const int below = juce::roundToInt(shadeEnd);
    const int above = juce::roundToInt(shadeStart);
    placement.shadedBelow = { 0, 0, juce::jmax(below, 0), height };
    placement.shadedAbove = { above, 0, juce::jmax(fillBounds.getWidth() - above, 0), height };
    return placement;
}

std::optional<int> modifierHandleX(const KeyPositions& keys, int base, int offsetX, int handleWidth)
{
    const auto* first = find(keys, base);
    const auto* last = find(keys, base + 11);
    if (first == nullptr || last == nullptr)
        return std::nullopt;
    return offsetX + juce::roundToInt((first->leftX + last->rightX) / 2.0f) - handleWidth / 2;
}
}
