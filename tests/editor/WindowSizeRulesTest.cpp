/*
 * Checks windowSizeRules, which turns a base size, a row height, a keyboard count, a remembered
 * width and an optional display value into a size with limits and an aspect, and the tick schedule
 * for whole-window repaints after a resize.
 */
#include "WindowSizeRules.h"

#include <gtest/gtest.h>

#include <vector>

// Height drops one 226 row per keyboard below four, so 4 - 1 rows gives 1084 - 678 = 406; counts 0
// and 9 act as 1 and 4. Width is held to 900..1800 (0.75 to 1.5 times 1200), so 2000 gives 1800 x
// 609. In both display cases the height ends 48 below the display value.
TEST(WindowSizeRules, SizeFollowsKeyboardsRememberedWidthAndDisplay)
{
    struct Case
    {
        int keyboards, remembered;
        std::optional<int> display;
        int width, height;
    };
    // The shipped layout: 1200 x 1084 with rows 226 apart.
    const std::vector<Case> cases {
        { 1, 0, std::nullopt, 1200, 406 },  { 2, 0, std::nullopt, 1200, 632 },
        { 3, 0, std::nullopt, 1200, 858 },  { 4, 0, std::nullopt, 1200, 1084 },
        { 0, 0, std::nullopt, 1200, 406 },  { 9, 0, std::nullopt, 1200, 1084 },
        { 1, 2000, std::nullopt, 1800, 609 }, { 1, 500, std::nullopt, 900, 304 },
        { 1, 1000, std::nullopt, 1000, 338 },
        { 4, 0, 700, 722, 652 },            // the cap comes after the width limits
        { 4, 0, 1200, 1200, 1084 },         { 1, 0, 400, 1040, 352 },
    };
    for (const auto& c : cases)
    {
        const auto rules = windowSizeRules(1200, 1084, 226, c.keyboards, c.remembered, c.display);
        EXPECT_EQ(rules.width, c.width) << c.keyboards << " " << c.remembered;
        EXPECT_EQ(rules.height, c.height) << c.keyboards << " " << c.remembered;
    }

    const auto one = windowSizeRules(1200, 1084, 226, 1, 0, std::nullopt);
    EXPECT_EQ(one.minWidth, 900);
    EXPECT_EQ(one.maxWidth, 1800);
    EXPECT_EQ(one.minHeight, 304);
    EXPECT_EQ(one.maxHeight, 609);
    EXPECT_NEAR(one.aspect, 1200.0 / 406.0, 1e-6);
}

TEST(WindowSizeRules, AfterAResizeTheWholeWindowIsPaintedAgainSoonThenMoreRarelyForAboutTwoSeconds)
{
    std::vector<int> ticks;
    for (int tick = -1; tick <= 80; ++tick)
        if (repaintsWholeAfterResize(tick))
            ticks.push_back(tick);
    // Ticks -1 and 0 never qualify; only the powers of two from 1 to 64 do.
    EXPECT_EQ(ticks, (std::vector<int> { 1, 2, 4, 8, 16, 32, 64 }));
    EXPECT_EQ(kLastRepaintTickAfterResize, 64);
}
