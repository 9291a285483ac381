/*
 * Tests how drop previews are drawn on keys: label texts for semitone shifts, label font size and
 * boxes, and lanes that keep neighbouring labels apart. It also covers which files count as clips,
 * preview colours and the inset highlight shape. keyRect supplies key geometry to layOutKeyLabels,
 * which places labels only on keys it returns a rectangle for.
 */
#include "DropPreview.h"

#include <gtest/gtest.h>

namespace
{
using Labels = std::map<int, juce::String>;

// Keys 23 px apart, 21 px wide, like the white keys of the shipped layout.
std::optional<juce::Rectangle<float>> keyRect(int key)
{
    // Keys outside 24..107 have no rectangle. Key 60 sits at x = 36 * 23 = 828.
    if (key < 24 || key > 107)
        return std::nullopt;
    return juce::Rectangle<float>((float) (key - 24) * 23.0f, 0.0f, 21.0f, 100.0f);
}
}

// A zero shift gives an empty label, and the map builders drop any key whose label would be empty.
TEST(KeyLabelTexts, SemitonesReadWithTheirSignAndZeroGivesNoLabel)
{
    EXPECT_EQ(semitoneLabel(2), "+2");
    EXPECT_EQ(semitoneLabel(-15), "-15");
    EXPECT_EQ(semitoneLabel(0), "");
    EXPECT_EQ(semitoneLabels({ { 60, 2 }, { 61, 0 }, { 62, -1 } }), (Labels { { 60, "+2" }, { 62, "-1" } }));
    EXPECT_EQ(sameLabel({ 60, 64 }, "x2"), (Labels { { 60, "x2" }, { 64, "x2" } }));
    EXPECT_TRUE(sameLabel({ 60, 64 }, "").empty());
}

// The size is half the key width (21 gives 10.5), capped at 12. A zero width falls to a floor that
// depends on key height: 9 at 100 and 8 at 20. The box is 0.4888 of the size per character plus 5
// wide, and the size plus 5 high, centred on the point; 3 characters at size 10 give 19.664 x 15.
TEST(KeyLabelLayout, FontSizeFollowsTheFirstWhiteKeyWithinItsLimits)
{
    EXPECT_FLOAT_EQ(keyLabelFontSize(21.0f, 100.0f), 10.5f);
    EXPECT_FLOAT_EQ(keyLabelFontSize(40.0f, 100.0f), 12.0f);
    EXPECT_FLOAT_EQ(keyLabelFontSize(0.0f, 100.0f), 9.0f);
    EXPECT_FLOAT_EQ(keyLabelFontSize(0.0f, 20.0f), 8.0f);
    const auto box = keyLabelBox({ 100.0f, 50.0f }, 3, 10.0f);
    EXPECT_FLOAT_EQ(box.getWidth(), 3 * 10.0f * 0.4888f + 5.0f);
    EXPECT_FLOAT_EQ(box.getHeight(), 15.0f);
    EXPECT_EQ(box.getCentre(), juce::Point<float>(100.0f, 50.0f));
}

// Keys 23 px apart: "x1/2" labels (25.5 px wide at 10.5) on neighbouring
// keys overlap, so neighbours alternate lanes.
TEST(KeyLabelLayout, NeighbouringLabelsTakeTheLowerLaneAndComeBackUpWhenClear)
{
    // "x1/2" at 10.5 is 4 * 10.5 * 0.4888 + 5 = 25.5 px wide, against a key spacing of 23 px. The
    // lower lane sits (10.5 + 5) / 2 + 1.5 = 9.25 px down. Key 62 is 46 px from 60 and clears it
    // by about 20 px, so its label returns to the upper lane.
    const float fs = 10.5f;
    const auto placed = layOutKeyLabels({ { 60, "x1/2" }, { 61, "x1/2" }, { 62, "x1/2" }, { 63, "" }, { 200, "+1" } },
                                        keyRect, fs);
    ASSERT_EQ(placed.size(), 3u) << "empty texts and keys not shown are skipped";
    const float drop = (fs + 5.0f) / 2.0f + 1.5f;
    EXPECT_FLOAT_EQ(placed[1].box.getY() - placed[0].box.getY(), drop) << "61 overlaps 60: lower lane";
    EXPECT_FLOAT_EQ(placed[2].box.getY(), placed[0].box.getY()) << "62 clears 60 by more than 2 px";

    // Long labels that clear neither lane stay in the upper one, overlapping.
    const auto crowded = layOutKeyLabels({ { 60, "+1234567" }, { 61, "+1234567" }, { 62, "+1234567" } }, keyRect, fs);
    // Each "+1234567" label is 46.06 px wide, just wider than the 46 px between keys 60 and 62.
    // Key 62 therefore clears neither lane and goes back to the upper one.
    EXPECT_FLOAT_EQ(crowded[1].box.getY() - crowded[0].box.getY(), drop);
    EXPECT_FLOAT_EQ(crowded[2].box.getY(), crowded[0].box.getY());
    EXPECT_LT(crowded[2].box.getX(), crowded[0].box.getRight());
}

// The match is on the last extension only, ignoring case: .mid, .midi and .alc. A bare "mid" or
// "a.mid.txt" is not a clip. clipFilesAmong keeps the input order.
TEST(DropPreviewRules, ClipFilesAreRecognisedByExtensionInAnyCase)
{
    for (const auto* name : { "a.mid", "B.MID", "c.Midi", "/x/clip.alc", "D.ALC" })
        EXPECT_TRUE(isClipFileName(name)) << name;
    for (const auto* name : { "a.wav", "mid", "a.mid.txt", "preset.sketch", "" })
        EXPECT_FALSE(isClipFileName(name)) << name;
    EXPECT_EQ(clipFilesAmong({ "/a.txt", "/b.MID", "/c.wav", "/d.alc" }), juce::StringArray({ "/b.MID", "/d.alc" }));
}

TEST(DropPreviewRules, PreviewColourAndLabelsFollowValidityCopyAndTransposition)
{
    // A valid move uses the cursor colour and labels each target with its shift. Copying switches
    // to a fixed colour. An invalid drop uses another fixed colour whatever the copy flag, and has
    // no labels. Without transposition and at 0 semitones no labels are drawn.
    const juce::Colour cursor(0xFF64C8FF);
    ClipDragPreview move { { 62, 64 }, false, true, true, 2 };
    EXPECT_EQ(clipDragPreviewColour(move, cursor), cursor);
    EXPECT_EQ(clipDragPreviewLabels(move), (Labels { { 62, "+2" }, { 64, "+2" } }));

    auto copy = move;
    copy.copy = true;
    EXPECT_EQ(clipDragPreviewColour(copy, cursor), juce::Colour(0xFF32CD32));

    auto invalid = copy;
    invalid.valid = false;
    EXPECT_EQ(clipDragPreviewColour(invalid, cursor), juce::Colour(0xFFFF0000));
    EXPECT_TRUE(clipDragPreviewLabels(invalid).empty());

    auto shifted = move;
    shifted.transpose = false;
    shifted.semitones = 0;
    EXPECT_TRUE(clipDragPreviewLabels(shifted).empty());
}

TEST(DropPreviewRules, HighlightShapeIsInsetAndNeverNegative)
{
    // The fill is inset 1 px on each side (21 x 100 becomes 19 x 98), and the outline 2 px. The
    // corner radius is 0.18 of the fill width. On a 1 x 3 key the insets would give negative
    // sizes, which are held at 0.
    const auto shape = keyHighlightShape({ 10.0f, 20.0f, 21.0f, 100.0f });
    EXPECT_EQ(shape.fill, juce::Rectangle<float>(11.0f, 21.0f, 19.0f, 98.0f));
    EXPECT_EQ(shape.outline, juce::Rectangle<float>(12.0f, 22.0f, 17.0f, 96.0f));
    EXPECT_FLOAT_EQ(shape.cornerRadius, 0.18f * 19.0f);

    const auto tiny = keyHighlightShape({ 0.0f, 0.0f, 1.0f, 3.0f });
    EXPECT_EQ(tiny.fill.getWidth(), 0.0f);
    EXPECT_EQ(tiny.outline.getWidth(), 0.0f);
    EXPECT_EQ(tiny.outline.getHeight(), 0.0f);
}
