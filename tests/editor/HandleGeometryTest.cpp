#include "HandleGeometry.h"
#include "KeyboardRouting.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace HandleGeometry;

namespace
{
// Keys 24 to 107 laid out like the shipped keyboard: white keys 23 px wide,
// black keys 13 px wide centred on the border between their neighbours.
KeyPositions shippedKeys()
{
    KeyPositions keys;
    float whiteLeft = 0.0f;
    for (int key = 24; key <= 107; ++key)
    {
        const int pc = key % 12;
        const bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
        if (black)
            keys.push_back({ key, whiteLeft, whiteLeft - 6.5f, whiteLeft + 6.5f });
        else
        {
            keys.push_back({ key, whiteLeft + 11.5f, whiteLeft, whiteLeft + 23.0f });
            whiteLeft += 23.0f;
        }
    }
    std::sort(keys.begin(), keys.end(), [](const KeyPosition& a, const KeyPosition& b) { return a.leftX < b.leftX; });
    return keys;
}

float centreOf(const KeyPositions& keys, int key)
{
    for (const auto& k : keys)
        if (k.key == key)
            return k.centreX;
    return -1.0f;
}
}

TEST(HandleGeometry, OctaveWidthOfTheShippedKeyboard)
{
    const auto keys = shippedKeys();
    EXPECT_EQ(keys.front().key, 24);
    EXPECT_EQ(keys.back().key, 107);
    EXPECT_FLOAT_EQ(octaveWidth(keys), 161.0f);
    EXPECT_EQ(octaveWidth({}), 0.0f);
    EXPECT_EQ(octaveWidth({ { 24, 10.0f, 0.0f, 20.0f } }), 0.0f);
}

TEST(HandleGeometry, ModifierHandleMovesByWholeOctavesRoundingHalvesAwayFromZero)
{
    const struct
    {
        int start;
        float dragX;
        int expected;
    } cases[] = {
        { 48, 161.0f, 60 },  { 48, -161.0f, 36 },
        { 48, 80.4f, 48 },   // under half an octave: no change
        { 48, 80.5f, 60 },   // exactly half: away from zero (half-to-even would stay)
        { 48, -80.5f, 36 },
        { 48, 241.5f, 72 },  // one and a half: away from zero (half-to-even would give 72 too)
        { 48, 402.5f, 84 },  // two and a half: away from zero (half-to-even would give 72)
        { 48, 2000.0f, 96 }, { 48, -2000.0f, 24 },
        { 110, 0.0f, 96 },   // a stored base outside the handle's range is pulled in
    };
    for (const auto& c : cases)
        EXPECT_EQ(draggedModifierBase(c.start, c.dragX, 161.0f), c.expected) << c.dragX;
}

TEST(HandleGeometry, FallbackOctaveControlMovesAnOctavePerSixteenPixelsUp)
{
    EXPECT_EQ(draggedFallbackOctave(48, 100, 84), 60);
    EXPECT_EQ(draggedFallbackOctave(48, 100, 85), 48);     // truncates toward zero
    EXPECT_EQ(draggedFallbackOctave(48, 100, 116), 36);
    EXPECT_EQ(draggedFallbackOctave(48, 100, 101), 48);
    EXPECT_EQ(draggedFallbackOctave(48, 100, 500), 0);
    EXPECT_EQ(draggedFallbackOctave(48, 100, -500), 108);  // 116 taken down to whole octaves
    EXPECT_EQ(draggedFallbackOctave(50, 100, 100), 48);
}

TEST(HandleGeometry, NearestKeyPrefersTheFirstOnATie)
{
    const KeyPositions keys { { 24, 10.0f, 0.0f, 20.0f }, { 25, 20.0f, 14.0f, 26.0f }, { 26, 30.0f, 20.0f, 40.0f } };
    EXPECT_EQ(nearestKeyIndex(keys, 15.0f), 0);
    EXPECT_EQ(nearestKeyIndex(keys, 25.0f), 1);
    EXPECT_EQ(nearestKeyIndex(keys, 1000.0f), 2);
    EXPECT_EQ(nearestKeyIndex({}, 5.0f), -1);
}

TEST(HandleGeometry, KeysnapHandlesKeepTheModifierOctaveInside)
{
    const auto keys = shippedKeys();
    const KeysnapRange range { 40, 80 };
    const int base = 48;
    const struct
    {
        bool low;
        float x;
        KeysnapRange expected;
    } cases[] = {
        { true, -50.0f, { 24, 80 } },                     // past the left end
        { true, centreOf(keys, 24) - 1.0f, { 24, 80 } },  // left of the first key's centre
        { true, centreOf(keys, 24), { 25, 80 } },
        { true, centreOf(keys, 35), { 36, 80 } },
        { true, centreOf(keys, 70), { 48, 80 } },         // stops at the modifier octave
        { false, centreOf(keys, 90), { 40, 89 } },
        { false, centreOf(keys, 50), { 40, 59 } },        // stops at base + 11
        { false, centreOf(keys, 107) + 1.0f, { 40, 107 } },  // past the right end
        { false, centreOf(keys, 107), { 40, 106 } },
    };
    for (const auto& c : cases)
    {
        const auto moved = c.low ? draggedKeysnapStart(keys, c.x, range, base) : draggedKeysnapEnd(keys, c.x, range, base);
        EXPECT_EQ(moved.start, c.expected.start) << (c.low ? "low " : "high ") << c.x;
        EXPECT_EQ(moved.end, c.expected.end) << (c.low ? "low " : "high ") << c.x;
    }
    EXPECT_EQ(draggedKeysnapStart({}, 10.0f, range, base), range);
}

TEST(HandleGeometry, MovingTheModifierOctaveWidensARestrictedKeysnapRange)
{
    const struct
    {
        KeysnapRange range;
        int base;
        std::optional<KeysnapRange> expected;
    } cases[] = {
        { { 40, 80 }, 84, KeysnapRange { 40, 95 } },
        { { 40, 80 }, 24, KeysnapRange { 24, 80 } },
        { { 40, 80 }, 48, std::nullopt },      // already inside
        { { 24, 107 }, 96, std::nullopt },     // the whole keyboard
        { { 40, 80 }, 100, KeysnapRange { 40, 107 } },   // clamped to the keyboard
        { { 40, 80 }, 0, KeysnapRange { 24, 80 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(keysnapRangeForOctave(c.range, c.base), c.expected) << c.base;
}

TEST(HandleGeometry, KeysnapPlacementCentresHandlesOnTheOuterNeighboursAndShadesOutsideWhiteKeys)
{
    const auto keys = shippedKeys();
    const juce::Rectangle<int> fill { 0, 0, 1125, 6 };
    // Start 40 (E2): the handle sits on the centre of key 39; the shade ends
    // at the right edge of 38, the last white key below.
    const auto placed = placeKeysnap(keys, { 40, 80 }, 38, 21, 21, fill);
    EXPECT_EQ(placed.lowHandleX, 38 + juce::roundToInt(centreOf(keys, 39)) - 10);
    EXPECT_EQ(placed.highHandleX, 38 + juce::roundToInt(centreOf(keys, 81)) - 10);
    EXPECT_EQ(placed.shadedBelow, juce::Rectangle<int>(0, 0, 207, 6));      // 9 white keys below 40
    EXPECT_EQ(placed.shadedAbove, juce::Rectangle<int>(759, 0, 1125 - 759, 6));   // 81, the first white key above

    // The whole keyboard: handles on the outer edges, nothing shaded.
    const auto full = placeKeysnap(keys, { 24, 107 }, 38, 21, 21, fill);
    EXPECT_EQ(full.lowHandleX, 38 + 0 - 10);
    EXPECT_EQ(full.highHandleX, 38 + 1127 - 10);   // right edge of key 107 (49 white keys)
    EXPECT_EQ(full.shadedBelow.getWidth(), 0);
    EXPECT_EQ(full.shadedAbove.getWidth(), 0);

    const auto none = placeKeysnap({}, { 40, 80 }, 0, 20, 20, fill);
    EXPECT_EQ(none.lowHandleX, -10);
    EXPECT_EQ(none.highHandleX, 1125 - 10);
}

TEST(HandleGeometry, ModifierHandleIsCentredOverTheZone)
{
    const auto keys = shippedKeys();
    // Keys 48..59 span white keys 14..20 of the keyboard: 322 to 483.
    EXPECT_EQ(modifierHandleX(keys, 48, 38, 159), 38 + juce::roundToInt((322.0f + 483.0f) / 2.0f) - 79);
    EXPECT_EQ(modifierHandleX(keys, 100, 38, 159), std::nullopt);   // 111 is not on the keyboard
}

TEST(HandleGeometry, LearningKeysLieOutsideTheRangeAndTheModifierOctave)
{
    const KeysnapRange range { 40, 80 };
    const int base = 84;   // modifier octave 84..95
    const struct
    {
        int key;
        bool layerKeysnapOn;
        bool expected;
    } cases[] = {
        { 30, true, true },   { 30, false, false }, { 24, true, true },  { 97, true, true },
        { 60, true, false },  { 40, true, false },  { 80, true, false },  // inside the range
        { 84, true, false },  { 95, true, false },                        // the modifier octave
        { 23, true, false },  { 108, true, false },                       // off the keyboard
    };
    for (const auto& c : cases)
        EXPECT_EQ(::isKeysnapLearningKey(c.key, 2, c.layerKeysnapOn, base, range.start, range.end), c.expected) << c.key;
    EXPECT_FALSE(::isKeysnapLearningKey(30, 4, true, base, range.start, range.end));   // no such layer
}
