/*
 * Tests the clip helpers. mergeKeyClip folds a source clip into a target on the target's tempo,
 * transposeClip and shiftedKeyAudio move notes and audio roots while keeping them within the
 * keyboard, and clampKeyDistance limits huge distances. timesAndNotes turns the wait stored before
 * each event into running absolute times, so merged timelines can be compared as plain lists.
 */
#include "ClipTransfer.h"
#include "PersistenceFixtures.h"

namespace
{
// The absolute times and notes of a clip's events, for comparing merged timelines.
std::vector<std::pair<double, int>> timesAndNotes(const KeyClip& clip)
{
    std::vector<std::pair<double, int>> out;
    double t = 0.0;
    for (const auto& e : clip.events)
    {
        // Each wait counts from the previous event, so the running sum gives the absolute time.
        t += e.waitMs;
        out.emplace_back(t, e.note);
    }
    return out;
}
}

// Source times are scaled by 60/120 = 0.5. At a tie the target's events come first: at 500 the
// target's 60 off and 62 on come before the source's 70 off and 72 on.
TEST(MergeKeyClip, IncomingTimesFollowTheTargetTempoAndTiesKeepTheTargetFirst)
{
    // Target at 120 bpm: notes at 0 and 500 ms, ending at 900, tail 100 (end 1000).
    auto target = clipAt({ { 0, 60, true }, { 500, 60, false }, { 500, 62, true }, { 900, 62, false } }, 120.0, 100.0);
    // Source at 60 bpm: a beat is 1000 ms there and 500 ms at 120 bpm.
    // Notes at 0 and 1000 ms (0 and 500 on the target), ending at 3000 (1500), tail 400 (200).
    const auto source = clipAt({ { 0, 70, true }, { 1000, 70, false }, { 1000, 72, true }, { 3000, 72, false } }, 60.0, 400.0);

    mergeKeyClip(target, source);

    const std::vector<std::pair<double, int>> expected {
        { 0, 60 }, { 0, 70 }, { 500, 60 }, { 500, 62 }, { 500, 70 }, { 500, 72 }, { 900, 62 }, { 1500, 72 },
    };
    EXPECT_EQ(timesAndNotes(target), expected);
    // events[1] is the source's 70 on at 0, and events[4] is its 70 off at 500.
    EXPECT_TRUE(target.events[1].isOn && target.events[4].isOn == false);
    EXPECT_EQ(target.bpm, 120.0);
    // The target ends at 900 + 100 = 1000 and the source at 1500 + 200 = 1700; the last merged
    // event is at 1500, so the tail is 200.
    EXPECT_DOUBLE_EQ(target.tailMs, 200.0); // the source ends later: 1500 + 200 - 1500
    // Two note-ons from each side.
    EXPECT_EQ(target.noteOnCount, 4);
    EXPECT_FALSE(target.singleNote);
}

TEST(MergeKeyClip, TheTargetsEndWinsWhenItIsLater)
{
    // At 100 bpm with a 900 ms tail after the last event at 100, the clip ends at 1000.
    auto target = clipAt({ { 0, 60, true }, { 100, 60, false } }, 100.0, 900.0); // ends at 1000
    const auto source = clipAt({ { 50, 70, true }, { 300, 70, false } }, 100.0, 0.0);
    mergeKeyClip(target, source);
    // The merged last event moves to 300, so the tail shrinks to 700 to keep the target's end at
    // 1000.
    EXPECT_DOUBLE_EQ(target.tailMs, 700.0); // last event at 300
    EXPECT_DOUBLE_EQ(target.lengthMs(), 1000.0);
}

TEST(MergeKeyClip, EmptyClipsOnEitherSide)
{
    const auto source = clipAt({ { 10, 70, true }, { 300, 70, false } }, 61.5, 12.25);

    KeyClip empty;
    empty.bpm = 140.0;
    empty.tailMs = 5.0;
    // The empty target's own tempo and tail do not rescale or stretch what it receives.
    mergeKeyClip(empty, source);
    expectSameClip(empty, source, "an empty target takes the source whole");

    auto target = runOfNotes(60, 2, 100.0, 50.0, 90.0, 7.0);
    const auto before = target;
    // A default KeyClip has no events, so nothing is merged in.
    mergeKeyClip(target, KeyClip {});
    expectSameClip(target, before, "an empty source changes nothing");
}

// A clip read from a foreign file may carry waits that are not numbers; the
// merged timeline stays ordered and finite.
TEST(MergeKeyClip, UnusableWaitsCountAsNone)
{
    auto target = clipAt({ { 0, 60, true }, { 100, 60, false } });
    // A tempo of 0 is unusable as well, alongside the NaN wait and the negative infinite tail set
    // below.
    auto source = clipAt({ { 0, 70, true }, { 50, 70, false } }, 0.0);
    source.events[1].waitMs = std::numeric_limits<double>::quiet_NaN();
    source.tailMs = -std::numeric_limits<double>::infinity();
    mergeKeyClip(target, source);
    ASSERT_EQ(target.events.size(), 4u);
    for (const auto& e : target.events)
        EXPECT_TRUE(std::isfinite(e.waitMs) && e.waitMs >= 0.0);
    // Nothing from the source reaches past the target's end at 100.
    EXPECT_DOUBLE_EQ(target.lengthMs(), 100.0);
}

TEST(TransposeClip, NotesStayOnTheKeyboard)
{
    // A shift of 12 takes every note past 127, and each one is expected at 127, so notes are
    // clamped rather than dropped; tempo and tail stay as they were.
    auto clip = runOfNotes(120, 8, 10.0, 5.0, 133.0, 20.0);
    transposeClip(clip, 12);
    for (const auto& e : clip.events)
        EXPECT_EQ(e.note, 127);
    EXPECT_EQ(clip.bpm, 133.0);
    EXPECT_EQ(clip.tailMs, 20.0);

    // The largest downward distance pulls every note to 0.
    transposeClip(clip, -kMaxKeyDistance);
    for (const auto& e : clip.events)
        EXPECT_EQ(e.note, 0);
}

TEST(ShiftedKeyAudio, RootFollowsTheMoveUnlessTransposing)
{
    const auto rooted = makeAudio(1, 16, 44100.0, 60);
    const auto ownKey = makeAudio(1, 16, 44100.0, -1);

    struct Case
    {
        const char* what;
        KeyAudioRef audio;
        int sourceKey, distance;
        bool transpose;
        bool sameReference;
        int root;
    };
    // Rooted audio with no distance, or when transposing, keeps the same object. Keeping pitch
    // gives a new object whose root moves by the distance, clamped (60 + 100 gives 127). A root of
    // -1 resolves to the source key (64 + 5 = 69); when transposing, it becomes 64 in a new
    // object, because the root changed from -1.
    const Case cases[] = {
        { "no distance", rooted, 60, 0, false, true, 60 },
        { "transposed", rooted, 60, 5, true, true, 60 },
        { "kept pitch", rooted, 60, 5, false, false, 65 },
        { "kept pitch, down", rooted, 60, -12, false, false, 48 },
        { "kept pitch, clamped", rooted, 60, 100, false, false, 127 },
        { "own key, no distance", ownKey, 64, 0, false, true, -1 },
        { "own key, kept pitch", ownKey, 64, 5, false, false, 69 },
        { "own key, transposed", ownKey, 64, 5, true, false, 64 },
        { "own key, clamped", ownKey, 10, -kMaxKeyDistance, false, false, 0 },
    };
    for (const auto& c : cases)
    {
        const auto result = shiftedKeyAudio(c.audio, c.sourceKey, c.distance, c.transpose);
        ASSERT_NE(result, nullptr) << c.what;
        EXPECT_EQ(result == c.audio, c.sameReference) << c.what;
        EXPECT_EQ(result->rootNote, c.root) << c.what;
        EXPECT_EQ(result->audio.getNumSamples(), 16) << c.what;
        EXPECT_EQ(result->sampleRate, 44100.0) << c.what;
    }
    // The shifted results are separate objects; the input's root stays -1.
    EXPECT_EQ(ownKey->rootNote, -1) << "the original is never changed";
    EXPECT_EQ(shiftedKeyAudio(nullptr, 60, 5, false), nullptr);
}

TEST(ClampKeyDistance, HugeDistancesMoveNotesLikeTheExactOnes)
{
    // The distance is taken as a 64-bit value; 2^40 clamps to the limit, while small values pass
    // unchanged.
    EXPECT_EQ(clampKeyDistance(int64_t(1) << 40), kMaxKeyDistance);
    EXPECT_EQ(clampKeyDistance(-(int64_t(1) << 40)), -kMaxKeyDistance);
    EXPECT_EQ(clampKeyDistance(-3), -3);
}
