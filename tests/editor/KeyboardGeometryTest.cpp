/*
 * Checks the keyboard's pure geometry helpers against hand-built key rectangles and note events:
 * turning layout child names into key numbers, finding the key under a point, deriving anchors and
 * repaint areas from a key's rectangle, laying out a clip's notes as blocks inside a key, merging
 * repaint rectangles into bands, and detecting key artwork that overlaps other keys. Each expected
 * value is worked out from the small inputs given, so changing a helper's rounding or insets shows
 * up here as a changed number.
 */
#include "ClipBuilder.h"
#include "KeyboardGeometry.h"

#include <gtest/gtest.h>

TEST(KeyboardGeometry, LayoutChildNamesGiveKeys)
{
    // Names read as a letter, an optional "sharp", an octave digit and an optional "_suffix", with
    // c0 at 24, so "asharp6_1" gives 24 + 6 * 12 + 10 = 106; modifier names map to fixed keys and
    // anything unparsable gives -1.
    const std::vector<std::pair<const char*, int>> cases {
        { "c0", 24 }, { "c3", 60 }, { "b6", 107 }, { "c0_4", 24 }, { "asharp6_1", 106 }, { "csharp2", 49 },
        { "fsharp0_12", 30 }, { "pno_key_modifier_record", 48 }, { "pno_key_modifier_speed_up", 59 },
        { "c", -1 }, { "c3x", -1 }, { "cx3", -1 }, { "keyboard_bg", -1 }, { "_3", -1 }, { "h3", -1 }, { "", -1 },
        // beyond the last key: clamped, even when the digits would overflow
        { "g9", 127 }, { "c99999999999", 127 },
    };
    for (const auto& [name, note] : cases)
        EXPECT_EQ(noteForKeyName(name), note) << name;
}

TEST(KeyboardGeometry, BlackKeysAreHitBeforeTheWhiteKeysTheyOverlap)
{
    const std::vector<KeyRect> keys { { 60, false, 0, 0, 23, 200 }, { 61, true, 16, 0, 14, 100 },
                                      { 62, false, 23, 0, 23, 200 } };
    // Reduces the found key to its note, or -1 when no key lies under the point.
    auto hit = [&](int x, int y) {
        const auto* key = findKeyAt(keys, { x, y });
        return key != nullptr ? key->note : -1;
    };
    // (17, 50) lies inside both white 60 (x 0 to 23) and black 61 (x 16 to 30, y 0 to 100); the
    // black key wins.
    EXPECT_EQ(hit(17, 50), 61);
    EXPECT_EQ(hit(17, 150), 60);
    EXPECT_EQ(hit(29, 99), 61);
    // y 100 is already past the black key's bottom edge, so the white key beneath is found.
    EXPECT_EQ(hit(29, 100), 62);
    EXPECT_EQ(hit(23, 150), 62); // the right edge belongs to the next key
    EXPECT_EQ(hit(46, 10), -1);
    EXPECT_EQ(hit(-1, 10), -1);
}

TEST(KeyboardGeometry, LinkAnchorsSitInsideTheKeyRim)
{
    // Anchors are centred in the content width (20 - 2 * 2 = 16, half 8); the top one sits at the
    // content's top and the bottom one 193 lower (200 - 3 - 4).
    const KeyRect white { 60, false, 100, 20, 23, 200 };
    // inner width 20, border min(2.4, 2) = 2
    EXPECT_EQ(linkAnchor(white, true), juce::Point<float>(100 + 1.5f + 2 + 8, 20 + 1.5f + 2));
    EXPECT_EQ(linkAnchor(white, false), juce::Point<float>(100 + 1.5f + 2 + 8, 20 + 1.5f + 2 + 193));
    // A 2 x 2 key leaves no content area, so both anchors collapse onto the inset corner.
    const KeyRect tiny { 61, true, 0, 0, 2, 2 };
    EXPECT_EQ(linkAnchor(tiny, true), juce::Point<float>(1.5f, 1.5f));
    EXPECT_EQ(linkAnchor(tiny, false), juce::Point<float>(1.5f, 1.5f));
    // The repaint area is the smallest integer rectangle around the key grown by 2 on each side:
    // 10.5 to 30.5 becomes 8 to 33; the cascade fill area is that integer rectangle without the
    // growth.
    EXPECT_EQ(keyRepaintArea({ 60, false, 10.5f, 3.25f, 20, 100 }), juce::Rectangle<int>(8, 1, 25, 105));
    EXPECT_EQ(cascadeFillArea({ 60, false, 10.5f, 3.25f, 20, 100 }), juce::Rectangle<int>(10, 3, 21, 101));
}

TEST(KeyboardGeometry, ClipBlocksFollowTheNotesAndRunUpwardInTime)
{
    // A note without its note-off lasts to the clip's end, or while recording to the recording position.
    const auto events = eventsAt({ { 0, 60, true }, { 100, 60, false }, { 200, 64, true }, { 400, 67, true },
                                   { 500, 67, false } });
    // With a 100 ms tail the duration is the last event plus the tail, 500 + 100 = 600, while the
    // unclosed note at 64 ends at 500.
    const auto played = clipPicture(events, 100.0, 0.0);
    ASSERT_EQ(played.blocks.size(), 3u);
    EXPECT_EQ(played.blocks[1].endMs, 500.0);
    EXPECT_EQ(played.durationMs, 600.0);
    EXPECT_EQ(played.lowestNote, 60);
    EXPECT_EQ(played.highestNote, 67);

    // While recording at 800 ms, the unclosed note and the duration both reach the recording
    // position and no tail is added.
    const auto growing = clipPicture(events, 100.0, 800.0);
    EXPECT_EQ(growing.blocks[1].endMs, 800.0);
    EXPECT_EQ(growing.durationMs, 800.0);

    // In an inner area 20 x 100 (content 16 x 96 from (2, 2)): time 0 at the bottom.
    const juce::Rectangle<float> inner { 0, 0, 20, 100 };
    // The lowest note's earliest block sits at the content's left edge, its bottom one pixel above
    // the content bottom at y 98.
    const auto first = clipBlockArea(played, played.blocks[0], inner);
    EXPECT_FLOAT_EQ(first.getX(), 2.0f);
    EXPECT_FLOAT_EQ(first.getBottom() + 1.0f, 98.0f);
    const auto last = clipBlockArea(played, played.blocks[2], inner);
    EXPECT_FLOAT_EQ(last.getX(), 2.0f + 16.0f - 2.0f); // block width max(16 / 8, 2)
    EXPECT_LT(last.getY(), first.getY());

    // One pitch only: every block at the left edge.
    const auto single = clipPicture(eventsAt({ { 0, 50, true }, { 10, 50, false }, { 20, 50, true } }), 0.0, 0.0);
    for (const auto& block : single.blocks)
        EXPECT_FLOAT_EQ(clipBlockArea(single, block, inner).getX(), 2.0f);

    // No events give no blocks.
    EXPECT_TRUE(clipPicture({}, 0.0, 0.0).blocks.empty());
}

TEST(KeyboardGeometry, RepaintAreasMergeIntoBandsButNotOverLargeUnchangedAreas)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* name;
        std::vector<R> areas;
        std::vector<R> merged;
    };
    // Rectangles of the same row merge across small gaps, and across one key's width of whole
    // keys, but not across three; empty rectangles are dropped and the order of the resulting
    // bands is compared too.
    const Case cases[] = {
        { "lines of neighbouring keys at one height", { R(26, 147, 15, 4), R(3, 147, 15, 4), R(49, 147, 15, 4) },
          { R(3, 147, 61, 4) } },
        { "two rows alternating in x", { R(3, 147, 15, 4), R(14, 46, 15, 4), R(26, 147, 15, 4), R(37, 46, 15, 4) },
          { R(3, 147, 38, 4), R(14, 46, 38, 4) } },
        { "neighbouring whole keys", { R(-2, 0, 22, 104), R(18, 0, 22, 104) }, { R(-2, 0, 42, 104) } },
        { "one key between joins", { R(-2, 0, 22, 104), R(38, 0, 22, 104) }, { R(-2, 0, 62, 104) } },
        { "three keys between stay out", { R(-2, 0, 22, 104), R(78, 0, 22, 104) },
          { R(-2, 0, 22, 104), R(78, 0, 22, 104) } },
        { "lines far apart in height", { R(3, 10, 15, 4), R(26, 180, 15, 4) }, { R(3, 10, 15, 4), R(26, 180, 15, 4) } },
        { "empty areas go", { R(5, 5, 0, 10), R() }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mergedRepaintAreas(c.areas), c.merged);
    }
}

// In the first layout the black keys' x ranges overlap the white keys but lie in a separate row (y
// 0 to 100 against 101 to 201), so they do not count as overlapping.
TEST(KeyboardGeometry, ArtworkReachingIntoAnotherKeysInnerAreaMeansTheKeysOverlap)
{
    // The layout's rows: black keys above the white keys, 1 apart.
    EXPECT_FALSE(keyArtOverlapsOtherKeys({ { 60, false, 0, 101, 21, 100 }, { 61, true, 11, 0, 21, 100 },
                                           { 62, false, 23, 101, 21, 100 } }));
    // A black key lying over the white keys.
    EXPECT_TRUE(keyArtOverlapsOtherKeys({ { 60, false, 0, 0, 23, 200 }, { 61, true, 16, 0, 14, 100 },
                                          { 62, false, 23, 0, 23, 200 } }));
}
