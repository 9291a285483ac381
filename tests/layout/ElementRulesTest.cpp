/*
 * Checks the pure rules behind element behaviour and layout: which frame a state picks for each
 * frame count, how far a vertical drag moves a knob, which strip frame a value lands on, how tall
 * an element must grow for its text, where its text box goes, and how opacity scales an alpha.
 * Each rule is a free function of plain numbers, so the cases pin exact results, including ties
 * that round half to even.
 */
#include "ElementRules.h"

#include <gtest/gtest.h>

TEST(ElementRules, FrameFollowsHoverPressAndToggleByFrameCount)
{
    struct Case
    {
        int frames;
        bool hovered, pressed, toggled;
        int expected;
    };
    // With 2 frames only toggle matters (1 on, 0 off); with 3, idle is 0, pressed 1, hovered 2,
    // and toggle is ignored; with 4, toggled adds 1 and hovered gives 2; with 6, toggled adds 1 to
    // idle 0, pressed 2 or hovered 4. Any other count returns the last argument, here 7, so the
    // current frame stays.
    const Case cases[] = {
        { 2, false, false, false, 0 }, { 2, true, true, true, 1 },
        { 3, false, false, true, 0 },  { 3, true, false, false, 2 }, { 3, true, true, false, 1 },
        { 4, false, false, false, 0 }, { 4, false, false, true, 1 }, { 4, true, false, false, 2 },
        { 4, true, true, true, 3 },
        { 6, false, false, false, 0 }, { 6, false, false, true, 1 }, { 6, true, true, false, 2 },
        { 6, true, true, true, 3 },    { 6, true, false, false, 4 }, { 6, true, false, true, 5 },
        { 5, true, true, true, 7 },    { 8, true, false, true, 7 },  { 1, true, true, true, 7 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameForState(c.frames, c.hovered, c.pressed, c.toggled, 7), c.expected)
            << c.frames << " frames, hovered " << c.hovered << " pressed " << c.pressed << " toggled " << c.toggled;

    for (int frames : { 2, 4, 6 })
        EXPECT_TRUE(frameCountToggles(frames));
    // Only 2, 4 and 6 frames toggle, the counts above whose layouts give a toggled state its own
    // frame.
    for (int frames : { 0, 1, 3, 5, 8, 128 })
        EXPECT_FALSE(frameCountToggles(frames));
}

TEST(ElementRules, KnobDragCoversTheRangeInTwoHundredPixels)
{
    // Frame 64 of 128 as a value, about 0.504. Twenty pixels up adds 20/200 = 0.1, giving about
    // 0.604, frame 77 of 127; fine mode adds a quarter of that, 0.025, giving about 0.529, frame
    // 67.
    const float start = 64.0f / 127.0f;
    const float up20 = knobValueAfterDrag(100, 80, start, false);
    EXPECT_NEAR(up20, 0.604f, 0.001f);
    EXPECT_EQ(juce::roundToInt(127.0f * up20), 77);
    const float fine = knobValueAfterDrag(100, 80, start, true);
    EXPECT_NEAR(fine, 0.529f, 0.001f);
    EXPECT_EQ(juce::roundToInt(127.0f * fine), 67);

    // Results clamp to 0..1: 200 px up from 0 reaches exactly 1, 500 px down from 0.5 stops at 0,
    // and a NaN start yields 0.
    EXPECT_EQ(knobValueAfterDrag(200, 0, 0.0f, false), 1.0f);
    EXPECT_EQ(knobValueAfterDrag(0, 500, 0.5f, false), 0.0f);
    EXPECT_EQ(knobValueAfterDrag(0, 0, std::numeric_limits<float>::quiet_NaN(), false), 0.0f);
}

TEST(ElementRules, StripFrameRoundsHalvesToEvenWithinTheFramesThereAre)
{
    // The third argument caps the result to the frames that exist, so value 1 with 10 frames gives
    // 9, and 0 frames gives frame 0.
    EXPECT_EQ(stripFrameForValue(128, 0.0, 128), 0);
    EXPECT_EQ(stripFrameForValue(128, 1.0, 128), 127);
    EXPECT_EQ(stripFrameForValue(128, 0.5, 128), 64);   // 63.5
    EXPECT_EQ(stripFrameForValue(128, 1.0, 10), 9);
    EXPECT_EQ(stripFrameForValue(128, 0.5, 0), 0);
}

TEST(ElementRules, ElementGrowsOnlyWhenItsTextDoesNotFit)
{
    // fontSize 14: max(10, 14) + 3 + text box y.
    EXPECT_EQ(heightForText(14.0f, { 0, 7, 50, 10 }, 26), 26);    // needs 24
    // Box at y 7 needs 7 + 14 + 3 = 24, which fits in 26, so 26 stays; at y 12 it needs 29, which
    // exceeds 26 and becomes the height.
    EXPECT_EQ(heightForText(14.0f, { 0, 12, 50, 10 }, 26), 29);
    EXPECT_EQ(heightForText(14.0f, { 0, 0, 50, 30 }, 26), 33);    // a tall box wins over the font
    EXPECT_EQ(heightForText(10.0f, { 0, 0, 50, 10 }, 0), 12);     // a fifth of 10 is 2 in float arithmetic
    EXPECT_EQ(heightForText(12.5f, { 0, 0, 5, 5 }, 0), 16);       // 13 + 3
}

TEST(ElementRules, TextBoxDependsOnDynamicTextAndMedia)
{
    TextBoxInput in;
    in.width = 60;
    in.height = 30;
    in.layoutWidth = 50;
    in.layoutHeight = 26;
    in.fontHeight = 14.0f;
    EXPECT_EQ(textBoxFor(in), juce::Rectangle<int>(0, 0, 60, 30));   // no text box: the whole element

    in.hasTextBounds = true;
    in.textBounds = { 5, 4, 20, 11 };
    in.dynamicText = true;
    // Dynamic text stretches the box to the layout's right edge, 50 - 5 = 45, and makes it at
    // least the font height plus 3 tall.
    EXPECT_EQ(textBoxFor(in), juce::Rectangle<int>(5, 4, 45, 17));   // max(11, 14) + 3

    in.hasMedia = true;
    // Centred on the box's middle: 4 + 5 - 7.
    EXPECT_EQ(textBoxFor(in), juce::Rectangle<int>(5, 2, 45, 14));
    // Right justification keeps the box's right edge at the text bounds' right, 5 + 20 = 25, and
    // starts it at x 0.
    in.justification = juce::Justification::right;
    EXPECT_EQ(textBoxFor(in), juce::Rectangle<int>(0, 2, 25, 14));
    in.justification = juce::Justification::horizontallyCentred;
    // Centred text keeps its centre and takes the larger distance to either layout edge as half
    // the width: x = 17 - 18 = -1, width 36.
    in.layoutWidth = 35;
    in.textBounds = { 0, 4, 35, 11 };
    EXPECT_EQ(textBoxFor(in), juce::Rectangle<int>(-1, 2, 36, 14));  // c 17, half max(17, 18)

    in.dynamicText = false;
    // Without dynamic text the width stays the text bounds' 35, but media still centres a
    // font-high box vertically.
    EXPECT_EQ(textBoxFor(in), juce::Rectangle<int>(0, 2, 35, 14));
    in.hasMedia = false;
    EXPECT_EQ(textBoxFor(in), juce::Rectangle<int>(0, 4, 35, 11));
    in.layoutHeight = 14;   // a font as high as the element widens the box by half its height
    EXPECT_EQ(textBoxFor(in), juce::Rectangle<int>(0, 4, 42, 11));
}

TEST(ElementRules, OpacityScalesAnAlphaWithHalvesToEven)
{
    // Ties go to the even neighbour, so 86.5 drops to 86 while 87.5 rises to 88; 63.75 simply
    // rounds to 64.
    EXPECT_EQ(alphaScaledByOpacity(173, 0.5f), 86);   // 86.5
    EXPECT_EQ(alphaScaledByOpacity(175, 0.5f), 88);   // 87.5
    EXPECT_EQ(alphaScaledByOpacity(255, 0.25f), 64);
}
