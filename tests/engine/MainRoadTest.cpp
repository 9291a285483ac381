// The main road end to end: record a phrase onto a key, press the key, get
// the phrase back at the right samples; trigger modes, loops, the launch grid
// and no hanging notes.

#include "ClipBuilder.h"
#include "EngineModes.h"
#include "EngineDriver.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
constexpr int kRecordKey = 48; // position 0 of the modifier octave at its default base

struct PlayedNote
{
    int note;
    int64_t on;
    int64_t off;
};

// Records `notes` (absolute sample times) with the record key held from
// `start` to `commit`; the take goes to the selected key.
void recordPhrase(EngineDriver& d, int64_t start, const std::vector<PlayedNote>& notes, int64_t commit)
{
    // The record key goes down first, yet the test below expects the take's first event at wait 0,
    // so the silence from `start` to the first note (1000 samples in kPhrase) is not kept.
    d.noteOn(start, kRecordKey);
    for (const auto& n : notes)
    {
        d.noteOn(n.on, n.note);
        d.noteOff(n.off, n.note);
    }
    d.noteOff(commit, kRecordKey);
    // Runs one sample past the commit, so the block holding the record key's release has run
    // before the caller reads the clip.
    d.runUntil(commit + 1);
}

// Gives (note, sample time) pairs in output order; events before `from` are skipped so a check can
// ignore what sounded while recording.
std::vector<std::pair<int, int64_t>> noteOnsFrom(const EngineDriver& d, int64_t from)
{
    std::vector<std::pair<int, int64_t>> r;
    for (const auto& e : d.output())
        if (e.time >= from && e.isNoteOn())
            r.emplace_back(e.note(), e.time);
    return r;
}

std::vector<std::pair<int, int64_t>> noteOffsFrom(const EngineDriver& d, int64_t from)
{
    std::vector<std::pair<int, int64_t>> r;
    for (const auto& e : d.output())
        if (e.time >= from && e.isNoteOff())
            r.emplace_back(e.note(), e.time);
    return r;
}

// ASSERT_EQ returns only from this helper when the counts differ; times may be one sample off to
// absorb the rounding of stretched times.
void expectNear(const std::vector<std::pair<int, int64_t>>& actual, const std::vector<std::pair<int, int64_t>>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_EQ(actual[i].first, expected[i].first) << "event " << i;
        EXPECT_NEAR((double) actual[i].second, (double) expected[i].second, 1.0) << "event " << i;
    }
}

// Three notes, one after the other: a sequence, not a chord.
const std::vector<PlayedNote> kPhrase = { { 62, 1000, 9000 }, { 64, 12000, 20000 }, { 67, 30000, 41000 } };

// Sixteen consecutive notes from firstNote, one every 250 ms, so the clip lasts about 4 s and
// outlives the short windows of the tests that use it.
KeyClip longClip(int firstNote = 72) { return runOfNotes(firstNote, 16, 250.0, 200.0); }
}

TEST(MainRoad, RecordedPhrasePlaysBackAtTheSamplesItWasPlayed)
{
    // The phrase is recorded at the default tempo (the clip reports 120 bpm) and played back at
    // hostBpm, so every gap scales by 120 / hostBpm.
    for (const double hostBpm : { 120.0, 60.0, 150.0 })
    {
        EngineDriver d(44100.0, 256);
        auto& p = d.processor();
        recordPhrase(d, 0, kPhrase, 50000);

        const auto clip = p.getKeyClip(60, 0);
        ASSERT_EQ(clip.noteOnCount, 3);
        EXPECT_FALSE(clip.singleNote);
        EXPECT_FALSE(clip.chord);
        EXPECT_EQ(clip.bpm, 120.0);
        EXPECT_EQ(clip.events.front().waitMs, 0.0);
        // The tail runs from the last event to the commit.
        EXPECT_NEAR(clip.tailMs, (50000.0 - 41000.0) / 44.1, 0.05);

        d.playHead().bpm = hostBpm;
        const double stretch = 120.0 / hostBpm;
        const int64_t press = 100000;
        d.noteOn(press, 60);
        // Runs far enough for the last note-off: 41000 − 1000 = 40000 samples after the press at
        // 120 bpm, 80000 at 60 bpm, both inside 45000 × stretch.
        d.runUntil(press + (int64_t) (45000 * stretch));

        std::vector<std::pair<int, int64_t>> expectedOns, expectedOffs;
        for (const auto& n : kPhrase)
        {
            // Times count from the first note at 1000, the lead-in being dropped; at 60 bpm the
            // stretch is 2, so note 64 recorded at 12000 is expected at press + 22000.
            expectedOns.emplace_back(n.note, press + (int64_t) std::llround((n.on - 1000) * stretch));
            expectedOffs.emplace_back(n.note, press + (int64_t) std::llround((n.off - 1000) * stretch));
        }
        SCOPED_TRACE(hostBpm);
        expectNear(noteOnsFrom(d, press), expectedOns);
        expectNear(noteOffsFrom(d, press), expectedOffs);
        EXPECT_TRUE(d.hangingNotes().empty());
    }
}

// Modes 0, 1 and 2 are the gate, one-shot and latch behaviours the case names describe.
TEST(MainRoad, TriggerModes)
{
    struct Case
    {
        const char* name;
        int mode;
        bool loop;
        bool secondPress;
        bool playingAfterRelease;
        bool playingLater;
    };
    const Case cases[] = {
        { "gate stops at the release", 0, false, false, false, false },
        { "one-shot plays on", 1, false, false, true, false },
        { "one-shot with a loop ends its pass", 1, true, false, true, false },
        { "latch keeps playing", 2, true, false, true, true },
        { "latch stops at the second press", 2, true, true, false, false },
    };
    for (const auto& c : cases)
    {
        EngineDriver d;
        auto& p = d.processor();
        p.triggerMode = c.mode;
        p.loopEnabled = c.loop;
        ProcessorProbe::setClip(p, 60, 0, runOfNotes(72, 4, 250.0, 200.0)); // 1 s of notes
        d.noteOn(0, 60);
        // Key 60 is held 300 ms, well inside the 1 s clip, so the first check can tell a gate stop
        // from playing on.
        d.noteOff(d.samplesForMs(300), 60);
        if (c.secondPress)
        {
            d.noteOn(d.samplesForMs(500), 60);
            d.noteOff(d.samplesForMs(520), 60);
        }
        // The first check at 600 ms falls inside the clip's single pass; the second, at 2600 ms,
        // is past it, where only the looping latch should still play.
        d.runMs(600);
        EXPECT_EQ(ProcessorProbe::player(p, 60).playing, c.playingAfterRelease) << c.name;
        d.runMs(2000);
        EXPECT_EQ(ProcessorProbe::player(p, 60).playing, c.playingLater) << c.name;
        if (!c.playingLater)
        {
            // Checked only when the player should have stopped; a latched loop that still plays
            // may be holding a note.
            EXPECT_TRUE(d.hangingNotes().empty()) << c.name;
        }
    }
}

TEST(MainRoad, SingleNotesAndChordsEndWithTheirKey)
{
    for (const int mode : { 0, 1 })
    {
        EngineDriver d;
        auto& p = d.processor();
        p.triggerMode = mode;
        // clipAt takes (ms, note, on) entries: key 60 holds a two-note chord, key 62 a single
        // note, both with note-offs at 100 ms that the test expects to be ignored.
        ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 64, true }, { 30, 67, true }, { 100, 64, false }, { 100, 67, false } }));
        ProcessorProbe::setClip(p, 62, 0, clipAt({ { 0, 70, true }, { 100, 70, false } }));
        d.noteOn(0, 60);
        d.noteOn(0, 62);
        d.runMs(500);
        // Only note-ons are launched: the notes sound until the keys are released.
        EXPECT_EQ(d.hangingNotes().size(), 3u) << "mode " << mode;
        d.noteOff(d.now(), 60);
        d.noteOff(d.now(), 62);
        // One block carries both releases; the three held notes 64, 67 and 70 must be off after
        // it.
        d.block();
        EXPECT_TRUE(d.hangingNotes().empty()) << "mode " << mode;
    }
}

TEST(MainRoad, FixedLoopLengthFollowsTheMetre)
{
    struct Case { int numerator; int denominator; double passMs; };
    // One bar at 120 bpm: 4/4 is 4 × 500 = 2000 ms, 3/4 is 3 × 500 = 1500 ms, 7/8 is 7 × 250 =
    // 1750 ms.
    const Case cases[] = { { 4, 4, 2000.0 }, { 3, 4, 1500.0 }, { 7, 8, 1750.0 } };
    for (const auto& c : cases)
    {
        EngineDriver d(48000.0, 480);
        auto& p = d.processor();
        d.playHead().numerator = c.numerator;
        d.playHead().denominator = c.denominator;
        p.loopEnabled = true;
        p.loopLengthIdx = 3; // one bar
        ProcessorProbe::setClip(p, 60, 0, runOfNotes(72, 3, 1050.0, 500.0)); // 2.6 s of notes
        d.block();
        const int64_t press = d.now();
        d.noteOn(press, 60);
        // Three passes plus 100 ms leaves room for four starts of note 72: at 0 and after one, two
        // and three passes.
        d.runMs(c.passMs * 3 + 100);

        std::vector<int64_t> firstNoteStarts;
        for (const auto& e : d.output())
            if (e.isNoteOn() && e.note() == 72)
                firstNoteStarts.push_back(e.time - press);
        ASSERT_EQ(firstNoteStarts.size(), 4u) << c.numerator << "/" << c.denominator;
        // At 48 samples per ms, in 3/4 the third start is expected 2 × 1500 × 48 = 144000 samples
        // after the press.
        for (size_t i = 0; i < firstNoteStarts.size(); ++i)
            EXPECT_NEAR((double) firstNoteStarts[i], i * c.passMs * 48.0, 1.0) << c.numerator << "/" << c.denominator;
        // Notes past the bar are cut off: 74 (at 2.1 s) never plays.
        const bool sawThirdNote = std::any_of(d.output().begin(), d.output().end(),
                                              [](const TimedMidi& e) { return e.isNoteOn() && e.note() == 74; });
        // Note 74 starts at 2100 ms, past the longest bar here (2000 ms), so no metre lets it
        // sound.
        EXPECT_FALSE(sawThirdNote);
    }
}

TEST(MainRoad, FreeLoopRestartsAfterItsTail)
{
    EngineDriver d(48000.0, 480);
    auto& p = d.processor();
    p.loopEnabled = true;
    // The loop's pass is the 500 ms of notes plus the 250 ms tail, 750 ms, so note 72 restarts
    // every 36000 samples.
    ProcessorProbe::setClip(p, 60, 0, runOfNotes(72, 2, 300.0, 200.0, 120.0, 250.0)); // 500 ms + 250 ms tail
    d.noteOn(0, 60);
    d.runMs(2400);
    std::vector<int64_t> starts;
    for (const auto& e : d.output())
        if (e.isNoteOn() && e.note() == 72)
            starts.push_back(e.time);
    ASSERT_GE(starts.size(), 3u);
    // The press is at sample 0, so starts are absolute: 750 × 48 = 36000 and 1500 × 48 = 72000.
    EXPECT_NEAR((double) starts[1], 750.0 * 48.0, 1.0);
    EXPECT_NEAR((double) starts[2], 1500.0 * 48.0, 1.0);
}

TEST(MainRoad, LaunchGridStartsKeysTogether)
{
    // 1/16 at 120 bpm and 48 kHz: one grid step is 6000 samples.
    EngineDriver d(48000.0, 100);
    auto& p = d.processor();
    p.launchQuantPower = true;
    p.launchQuantNote = 4;
    ProcessorProbe::setClip(p, 60, 0, longClip(72));
    ProcessorProbe::setClip(p, 62, 0, longClip(80));
    ProcessorProbe::setClip(p, 64, 0, longClip(90));

    d.noteOn(0, 60);           // re-anchors the grid: starts at once
    d.noteOn(6500, 62);        // waits for the next grid point, 12000 (key 60 is held)
    d.noteOn(6500 + 1440, 64); // 30 ms later: joins the same point
    d.runUntil(13000);

    const auto ons = noteOnsFrom(d, 0);
    auto firstOf = [&ons](int note) {
        const auto it = std::find_if(ons.begin(), ons.end(), [note](const auto& e) { return e.first == note; });
        return it == ons.end() ? int64_t(-1) : it->second;
    };
    // Exact equality: a grid launch is expected on its sample, not within a tolerance; firstOf
    // gives -1 for a note that never sounded.
    EXPECT_EQ(firstOf(72), 0);
    EXPECT_EQ(firstOf(80), 12000);
    EXPECT_EQ(firstOf(90), 12000);
}

// Key 62 comes 2000 samples after the grid point at 12000, under the smaller bound of 2400, so it
// starts at once part-way into its clip instead of waiting for the next point at 18000.
TEST(MainRoad, LateLaunchJoinsTheGridPartWay)
{
    EngineDriver d(48000.0, 100);
    auto& p = d.processor();
    p.launchQuantPower = true;
    p.launchQuantNote = 4;
    ProcessorProbe::setClip(p, 60, 0, longClip(72));
    // Key 62's clip: note 80 from 0 to 100 ms (4800 samples), then note 81 at 250 ms.
    ProcessorProbe::setClip(p, 62, 0, runOfNotes(80, 8, 250.0, 100.0));

    d.noteOn(0, 60);
    d.noteOn(6500, 60);  // a second launch request schedules the point at 12000
    d.noteOn(14000, 62); // 2000 samples after it: within min(3000, 2400)
    d.runUntil(30000);

    // The clip starts 2000 samples in: note 80 sounds at once, note 81 follows at 250 ms from the point.
    const auto ons = noteOnsFrom(d, 14000);
    ASSERT_GE(ons.size(), 2u);
    EXPECT_EQ(ons[0].first, 80);
    // Note 80 sounds at the press itself, 14000, because the clip is entered 2000 samples in,
    // before its note-off at 4800.
    EXPECT_EQ(ons[0].second, 14000);
    const auto it = std::find_if(ons.begin(), ons.end(), [](const auto& e) { return e.first == 81; });
    ASSERT_NE(it, ons.end());
    // Later events keep the grid's timing: note 81 at 12000 + 250 × 48 = 24000, and note 80 ends
    // at 12000 + 4800 = 16800, not at 14000 + 4800.
    EXPECT_NEAR((double) it->second, 12000.0 + 250.0 * 48.0, 1.0);
    const auto offs = noteOffsFrom(d, 14000);
    const auto off80 = std::find_if(offs.begin(), offs.end(), [](const auto& e) { return e.first == 80; });
    ASSERT_NE(off80, offs.end());
    EXPECT_NEAR((double) off80->second, 12000.0 + 100.0 * 48.0, 1.0);
}

// Key 60 is released after 100 samples and pressed again at 96777, 777 samples past a grid point;
// the test expects it to sound on that very sample rather than wait for 102000.
TEST(MainRoad, AKeyAfterAPauseStartsAtOnce)
{
    EngineDriver d(48000.0, 100);
    auto& p = d.processor();
    p.launchQuantPower = true;
    p.launchQuantNote = 4;
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 72, true }, { 50, 72, false }, { 100, 73, true }, { 150, 73, false } }));
    d.noteOn(0, 60);
    d.noteOff(100, 60);
    const int64_t later = 2 * 48000 + 777;
    d.noteOn(later, 60);
    d.runUntil(later + 200);
    const auto ons = noteOnsFrom(d, later);
    ASSERT_FALSE(ons.empty());
    EXPECT_EQ(ons[0].second, later);
}

// With no clip on key 65 the press passes through: one note-on at sample 100 with velocity 77, and
// its note-off at 5000.
TEST(MainRoad, AKeyWithoutAClipSoundsItsOwnNote)
{
    EngineDriver d;
    d.noteOn(100, 65, 77);
    d.noteOff(5000, 65);
    d.runUntil(6000);
    const auto ons = noteOnsFrom(d, 0);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0], std::make_pair(65, int64_t(100)));
    // output().front() is that note-on, the only event before the release.
    EXPECT_EQ(d.output().front().velocity(), 77);
    expectNear(noteOffsFrom(d, 0), { { 65, 5000 } });
}

TEST(MainRoad, DryBaseLayerAlsoSoundsTheKey)
{
    EngineDriver d;
    auto& p = d.processor();
    // A dry base layer with two visible layers makes key 60 sound itself at sample 0 alongside its
    // clip's note 72.
    p.layerDry[0] = true;
    p.visibleLayers = 2;
    ProcessorProbe::setClip(p, 60, 0, longClip(72));
    d.noteOn(0, 60);
    d.block();
    const auto ons = noteOnsFrom(d, 0);
    EXPECT_TRUE(std::find(ons.begin(), ons.end(), std::make_pair(60, int64_t(0))) != ons.end());
    // Not counted for cascade: only the clip's note went up.
    EXPECT_EQ(ProcessorProbe::layerNoteCounts(p)[0][60], 0);
    EXPECT_EQ(ProcessorProbe::layerNoteCounts(p)[0][72], 1);
    d.noteOff(d.now(), 60);
    d.runMs(100);
    EXPECT_EQ(ProcessorProbe::layerNoteCounts(p)[0][60], 0);
}

TEST(MainRoad, RetriggerFinishesTheOldPassAsATail)
{
    EngineDriver d;
    auto& p = d.processor();
    // Four notes 250 ms apart, each 240 ms long, so a note is nearly always sounding when the
    // second press comes at 300 ms.
    ProcessorProbe::setClip(p, 60, 0, runOfNotes(72, 4, 250.0, 240.0));
    d.noteOn(0, 60);
    d.noteOff(1000, 60);
    // Pressing again mid-pass is expected to move the old pass to the tails list, as one entry,
    // while the player starts a new pass.
    d.noteOn(d.samplesForMs(300), 60);
    d.runMs(400);
    EXPECT_EQ(ProcessorProbe::tails(p).size(), 1u);
    EXPECT_TRUE(ProcessorProbe::player(p, 60).playing);
    // After 2 s more both passes are over: the tails list empties and no note is left on.
    d.runMs(2000);
    EXPECT_TRUE(ProcessorProbe::tails(p).empty());
    EXPECT_TRUE(d.hangingNotes().empty());
}

TEST(MainRoad, TheSeventeenthReplacedRunStopsTheOldest)
{
    EngineDriver d;
    auto& p = d.processor();
    // Eight notes 1000 ms apart make each pass about 8 s long, so no replaced pass ends by itself
    // during the 18 presses.
    ProcessorProbe::setClip(p, 60, 0, runOfNotes(72, 8, 1000.0, 900.0));
    for (int i = 0; i < 18; ++i)
        d.noteOn(i * 600, 60);
    d.runUntil(18 * 600);
    // Eighteen presses replace the run 17 times; the list is expected to stay at 16, so the oldest
    // replaced run was stopped rather than kept.
    EXPECT_EQ(ProcessorProbe::tails(p).size(), 16u);
    d.processor().allNotesOffRequest = true;
    d.runMs(10000);
    EXPECT_TRUE(d.hangingNotes().empty());
}

TEST(MainRoad, RecordingWithTheLaunchGridRoundsTheTakeUp)
{
    // 1/4 grid at 120 bpm (500 ms): a take of 1.3 units becomes exactly 2
    // units long; one ended on a grid point, or a sample after it, keeps its
    // units.
    struct Case
    {
        int64_t commit;
        double lengthMs;
    };
    // The last case is 240 samples (5 ms, 0.01 unit) past the point at 48000, more than the one
    // sample that still counts as on it, so 2.01 units round up to 3, 1500 ms.
    for (const auto& c : { Case { 31200, 1000.0 }, Case { 48000, 1000.0 }, Case { 48001, 1000.0 },
                           Case { 48000 + 240, 1500.0 } })
    {
        SCOPED_TRACE(c.commit);
        EngineDriver d(48000.0, 480);
        auto& p = d.processor();
        p.launchQuantPower = true;
        // With launchQuantNote 2, the take is rounded to the 1/4 grid described above, which is
        // 24000 samples at 48 kHz.
        p.launchQuantNote = 2;
        d.noteOn(0, kRecordKey);
        d.noteOn(0, 62);
        d.noteOff(24000, 62);
        d.noteOff(c.commit, kRecordKey);
        d.run(c.commit + 9000);
        const auto clip = p.getKeyClip(60, 0);
        EXPECT_NEAR(clip.lengthMs(), c.lengthMs, 1e-6);
    }
}

TEST(MainRoad, HeldNotesAreClosedAtTheCommit)
{
    EngineDriver d(48000.0, 480);
    auto& p = d.processor();
    d.noteOn(0, kRecordKey);
    d.noteOn(4800, 62);
    d.noteOff(48000, kRecordKey); // 62 still held
    d.run(50000);
    // The open note 62 is closed at the commit: its off waits (48000 − 4800) / 48 = 900 ms after
    // the on, and with the last event on the commit the tail is 0.
    const auto clip = p.getKeyClip(60, 0);
    ASSERT_EQ(clip.events.size(), 2u);
    EXPECT_FALSE(clip.events[1].isOn);
    EXPECT_NEAR(clip.events[1].waitMs, 900.0, 0.01);
    EXPECT_EQ(clip.tailMs, 0.0);
}

TEST(MainRoad, ARecordingLeavesPlayingClipsOutUnlessResampling)
{
    for (const bool resample : { false, true })
    {
        EngineDriver d(48000.0, 480);
        auto& p = d.processor();
        p.liveResample = resample;
        // Key 64's clip holds note 76 from 0 to 2000 ms, so 76 is still sounding through the take
        // from 4800 to 9600 samples (100 to 200 ms).
        ProcessorProbe::setClip(p, 64, 0, clipAt({ { 0, 76, true }, { 2000, 76, false }, { 2100, 77, true }, { 2200, 77, false } }));
        d.noteOn(0, 64); // the clip sounds note 76; pressing a key also selects it
        d.block();
        p.selectedKeyRequest = 60; // record onto another key
        d.noteOn(4800, kRecordKey);
        d.noteOff(9600, kRecordKey);
        d.run(12000);
        const auto clip = p.getKeyClip(60, 0);
        if (resample)
        {
            ASSERT_FALSE(clip.events.empty());
            EXPECT_EQ(clip.events[0].note, 76);
            EXPECT_TRUE(clip.events[0].isOn);
        }
        else
        {
            EXPECT_TRUE(clip.events.empty());
        }
    }
}

// A take holds the notes as one instrument sounds them: a note that two
// layers strike at the same sample is taken once and lasts until the later
// of their note-offs; struck again later it is taken again.
TEST(MainRoad, ARecordingTakesANoteStruckByTwoLayersAtOneSampleOnce)
{
    struct Case
    {
        double upperStrikeMs;
        std::vector<std::string> take;
    };
    // The second case traces to on76 at 0, on76 at 50, on77 at 100, off77 at 200, off76 at 300 and
    // 400, then 79 at 410 and 450: two distinct strikes, so both ons and both offs are kept.
    const Case cases[] = {
        { 0.0, { "on76", "on77", "off77", "off76", "on79", "off79" } },
        { 50.0, { "on76", "on76", "on77", "off77", "off76", "off76", "on79", "off79" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.upperStrikeMs);
        EngineDriver d(48000.0, 480);
        auto& p = d.processor();
        p.keyboardInteraction = InteractionModes::kMix;
        p.cascadeEnabled = false;
        p.liveResample = true;
        p.setVisibleLayers(2);
        ProcessorProbe::setClip(p, 64, 0, clipAt({ { 0, 76, true }, { 100, 77, true }, { 200, 77, false }, { 300, 76, false } }));
        ProcessorProbe::setClip(p, 64, 1, clipAt({ { c.upperStrikeMs, 76, true }, { 400, 76, false }, { 410, 79, true }, { 450, 79, false } }));
        p.selectedKeyRequest = 60;
        d.block();
        d.noteOn(d.now(), kRecordKey);
        // Key 64 goes down 960 samples (20 ms) after the record key, and both are let go together
        // 600 ms later.
        d.noteOn(d.now() + 960, 64);
        d.runMs(600);
        d.noteOff(d.now(), 64);
        d.noteOff(d.now(), kRecordKey);
        d.runMs(20);
        std::vector<std::string> take;
        for (const auto& e : p.getKeyClip(60, 0).events)
            take.push_back((e.isOn ? "on" : "off") + std::to_string(e.note));
        EXPECT_EQ(take, c.take);
    }
}

TEST(MainRoad, CommittingRemovesTheKeysAudioAndUndoBringsItBack)
{
    EngineDriver d;
    auto& p = d.processor();
    // Key 60 is given audio and the 16-note longClip before the phrase is committed over it.
    auto audio = std::make_shared<KeyAudio>();
    audio->audio.setSize(1, 100);
    audio->sampleRate = 44100.0;
    ProcessorProbe::audio(p)[60] = audio;
    ProcessorProbe::setClip(p, 60, 0, longClip());
    recordPhrase(d, 0, kPhrase, 50000);
    EXPECT_EQ(p.getKeyAudio(60), nullptr);
    EXPECT_EQ(p.getKeyClip(60, 0).noteOnCount, 3);

    // Undo and redo are requests applied in the next block, hence block() before each check; undo
    // is expected to bring back the same audio pointer and the 16 notes.
    p.requestUndoRedo(-1);
    d.block();
    EXPECT_EQ(p.getKeyAudio(60), audio);
    EXPECT_EQ(p.getKeyClip(60, 0).noteOnCount, 16);
    p.requestUndoRedo(1);
    d.block();
    EXPECT_EQ(p.getKeyAudio(60), nullptr);
    EXPECT_EQ(p.getKeyClip(60, 0).noteOnCount, 3);
}

TEST(MainRoad, NoNoteHangsAfterStopsAndReleases)
{
    EngineDriver d;
    auto& p = d.processor();
    p.loopEnabled = true;
    // Notes 300 ms long every 120 ms overlap, and key 62's clip also starts at note 72, so one
    // note can be held by two players at once.
    ProcessorProbe::setClip(p, 60, 0, runOfNotes(72, 6, 120.0, 300.0)); // overlapping notes
    ProcessorProbe::setClip(p, 62, 0, runOfNotes(72, 6, 90.0, 250.0));  // shares notes with key 60
    for (int round = 0; round < 3; ++round)
    {
        // Gate, one-shot and latch run in turn with looping on, on one driver, so each round
        // begins with whatever the round before left behind.
        p.triggerMode = round;
        d.noteOn(d.now(), 60);
        d.noteOn(d.now() + 3000, 62);
        d.noteOn(d.now() + 9000, 60); // retrigger (in latch mode: the second press stops it)
        d.noteOff(d.now() + 20000, 60);
        d.noteOff(d.now() + 21000, 62);
        d.runMs(800);
        // In latch mode the second press of key 60 stopped it; key 62 stays latched and is ended
        // by pressing it once more.
        if (round == 2)
        {
            EXPECT_FALSE(ProcessorProbe::player(p, 60).isActive());
            d.noteOn(d.now(), 62); // the second press ends the latched key
            d.noteOff(d.now() + 10, 62);
        }
        d.runMs(3000);
        EXPECT_TRUE(d.hangingNotes().empty()) << "trigger mode " << round;
    }

    // triggerMode is still 2 from the last round, so key 60 latches and loops; the test expects
    // the transport start to leave no note hanging.
    d.noteOn(d.now(), 60);
    d.runMs(200);
    d.playHead().playing = true; // transport start
    d.block();
    EXPECT_TRUE(d.hangingNotes().empty());
}

TEST(MainRoad, SwitchingMonoOnDoesNotStrandAPlayingKey)
{
    EngineDriver d;
    auto& p = d.processor();
    // Both chord notes are still sounding when mono is switched on at 100 ms; the release that
    // follows must still stop the player and end both notes.
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 64, true }, { 20, 67, true }, { 300, 64, false }, { 300, 67, false } }));
    d.noteOn(0, 60);
    d.runMs(100);
    p.monoMode = true;
    d.noteOff(d.now(), 60);
    d.runMs(100);
    EXPECT_FALSE(ProcessorProbe::player(p, 60).isActive());
    EXPECT_TRUE(d.hangingNotes().empty());
}
