/*
 * Checks the pure drag rules with table-driven cases: which keyboard and key the pointer is over,
 * what a drop of selected clips onto a key would do, and where the modifier legend is placed. Each
 * case carries a `what` text, which is streamed into every failed expectation so the failing row
 * is named. playableWithZone is passed as the playable-key test; it refuses keys outside 24..107
 * and the zone 48..59.
 */
#include "ClipDragRules.h"

#include <gtest/gtest.h>

namespace
{
using Keys = std::set<int>;

// A keyboard of keys 24..107 with the zone 48..59 shown.
bool playableWithZone(int key) { return key >= 24 && key <= 107 && (key < 48 || key > 59); }
}

// The keyboards list is in layer order, and the first entry whose second field is true decides. A
// claim with key -1 is a gap, so the previous hover (layer 2, key 70, passed below) is kept. The
// same happens when nothing claims the pointer inside the editor. Outside the editor the result is
// outsideEditor, with layer and key -1.
TEST(ClipDragRules, TheFirstKeyboardUnderThePointerDecidesAndGapsKeepTheLastKey)
{
    struct Case
    {
        const char* what;
        std::vector<KeyboardUnderPointer> keyboards;
        bool insideEditor;
        DragHover expected;
    };
    const std::vector<Case> cases {
        { "over a key of layer 1", { { 0, false, -1 }, { 1, true, 64 } }, true, { false, 1, 64 } },
        { "over a gap of layer 0", { { 0, true, -1 }, { 1, false, -1 } }, true, { false, 2, 70 } },
        { "over another part of the editor", { { 0, false, -1 } }, true, { false, 2, 70 } },
        { "outside the window", { { 0, false, -1 } }, false, { true, -1, -1 } },
        { "two keyboards claim it: the lower layer wins", { { 0, true, 50 }, { 1, true, 51 } }, true, { false, 0, 50 } },
    };
    for (const auto& c : cases)
    {
        const auto hover = resolveDragHover(c.keyboards, c.insideEditor, 2, 70);
        EXPECT_EQ(hover.outsideEditor, c.expected.outsideEditor) << c.what;
        EXPECT_EQ(hover.layer, c.expected.layer) << c.what;
        EXPECT_EQ(hover.key, c.expected.key) << c.what;
    }
}

// Worked numbers: start 60 and hover 62 give +2 and targets {62, 64}. Hover 106 gives +46, and
// target 108 lies past 107, so the plan is invalid. Start 62 to 59 gives -3, and 59 is in the
// zone. 64 to 45 is -19, and 45 lies below the zone, so the plan is valid. With shiftUp false the
// semitones stay 0, while the targets still follow the hover. Across these rows apply() is true
// exactly when the plan is valid and not self.
TEST(ClipDragRules, TargetsValidityAndOperationOfAKeyDrop)
{
    struct Case
    {
        const char* what;
        Keys keys;
        int startKey, startLayer, hoverLayer, hoverKey;
        bool ctrl, shiftUp;
        Keys targets;
        bool valid, self;
        int semitones;
        bool apply;
    };
    const std::vector<Case> cases {
        { "move up two", { 60, 62 }, 60, 0, 0, 62, false, true, { 62, 64 }, true, false, 2, true },
        { "copy with Ctrl", { 60, 62 }, 60, 0, 0, 62, true, true, { 62, 64 }, true, false, 2, true },
        { "Shift keeps the notes", { 60 }, 60, 0, 0, 67, false, false, { 67 }, true, false, 0, true },
        { "another layer", { 60 }, 60, 0, 2, 60, true, true, { 60 }, true, false, 0, true },
        { "released where it started", { 60 }, 60, 1, 1, 60, true, true, { 60 }, true, true, 0, false },
        { "off the top", { 60, 62 }, 60, 0, 0, 106, false, true, { 106, 108 }, false, false, 46, false },
        { "into the zone", { 60, 62 }, 62, 0, 0, 59, false, true, { 57, 59 }, false, false, -3, false },
        { "down past the zone", { 64 }, 64, 0, 0, 45, false, true, { 45 }, true, false, -19, true },
    };
    for (const auto& c : cases)
    {
        const auto plan = planKeyDrop(c.keys, c.startKey, c.startLayer, c.hoverLayer, c.hoverKey, c.ctrl, c.shiftUp,
                                      playableWithZone);
        // In every row copy mirrors ctrl, transpose mirrors shiftUp, and the preview's validity
        // equals the plan's.
        EXPECT_EQ(plan.preview.targets, c.targets) << c.what;
        EXPECT_EQ(plan.valid, c.valid) << c.what;
        EXPECT_EQ(plan.preview.valid, c.valid) << c.what;
        EXPECT_EQ(plan.self, c.self) << c.what;
        EXPECT_EQ(plan.preview.semitones, c.semitones) << c.what;
        EXPECT_EQ(plan.preview.copy, c.ctrl) << c.what;
        EXPECT_EQ(plan.preview.transpose, c.shiftUp) << c.what;
        EXPECT_EQ(plan.apply(), c.apply) << c.what;
    }
}

TEST(ClipDragRules, TheLegendSitsUnderTheKeyAndStaysInsideTheShownKeyboards)
{
    const juce::Rectangle<float> key(46.0f, 0.0f, 21.0f, 100.0f); // centre 56.5 rounds to 56
    // Keyboard at (40, 300), legend 200 x 60, root 1200 wide, four layers 1084 high.
    EXPECT_EQ(dragLegendPosition(key, { 40, 300 }, { 200, 60 }, 1200, 1084, 180, 4), juce::Point<int>(0, 384))
        << "the left edge would be -4: clamped to 0";
    // The key centre is 56, so x is 400 + 56 - 100 = 356, which fits. On the next line, 1100 + 56
    // - 100 = 1056 would pass the right edge, so the legend is pulled back to 1200 - 200 = 1000.
    EXPECT_EQ(dragLegendPosition(key, { 400, 300 }, { 200, 60 }, 1200, 1084, 180, 4), juce::Point<int>(356, 384));
    EXPECT_EQ(dragLegendPosition(key, { 1100, 300 }, { 200, 60 }, 1200, 1084, 180, 4), juce::Point<int>(1000, 384));
    // One layer shown: the bottom is 1084 - 3 x 180 = 544.
    EXPECT_EQ(dragLegendPosition(key, { 400, 500 }, { 200, 60 }, 1200, 1084, 180, 1), juce::Point<int>(356, 484));
    // With the bottom at 544, the 60 px legend can start no lower than 484, the same result as the
    // one-layer row above.
    EXPECT_EQ(dragLegendPosition(key, { 400, 500 }, { 200, 60 }, 1200, 1084, 180, 0), juce::Point<int>(356, 484))
        << "visible layers below 1 count as 1";
    // A 2000 x 2000 legend breaks both limits, and the top-left limit wins over the right and
    // bottom ones.
    EXPECT_EQ(dragLegendPosition(key, { 400, 0 }, { 2000, 2000 }, 1200, 1084, 180, 4), juce::Point<int>(0, 0))
        << "a legend larger than the window sits at the top left";
}
