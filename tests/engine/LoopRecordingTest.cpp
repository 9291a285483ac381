#include "EngineModes.h"
#include "LayerTestUtil.h"
#include "LoopFold.h"
#include "ModifierPositions.h"

#include <gtest/gtest.h>

using namespace layertest;
using namespace ModifierPositions;

namespace
{
std::vector<double> waitsOf(const std::vector<NoteEvent>& events)
{
    std::vector<double> w;
    for (const auto& e : events)
        w.push_back(e.waitMs);
    return w;
}

std::vector<std::string> orderOf(const std::vector<NoteEvent>& events)
{
    std::vector<std::string> o;
    for (const auto& e : events)
        o.push_back((e.isOn ? "on" : "off") + std::to_string(e.note));
    return o;
}

std::vector<NoteEvent> fold(const std::vector<NoteEvent>& take, double nowMs, double gridMs = 0.0)
{
    std::vector<NoteEvent> result;
    LoopFoldScratch scratch;
    foldTakeIntoLoop(take, 2000.0, gridMs, 100, nowMs, result, scratch);
    return result;
}
}

// A 2000 ms loop: a note across the loop's end is cut there, a note begun
// after it wraps to the start.
TEST(LoopFold, NotesWrapIntoTheLoopAndEndAtItsEnd)
{
    const auto take = eventsAt({ { 0, 48, true }, { 100, 48, false }, { 1900, 60, true }, { 2100, 62, true },
                                 { 2200, 60, false }, { 2400, 62, false } });
    const auto folded = fold(take, 2500.0);
    EXPECT_EQ(orderOf(folded), (std::vector<std::string> { "on48", "off48", "on62", "off62", "on60", "off60" }));
    EXPECT_EQ(waitsOf(folded), (std::vector<double> { 0, 100, 0, 300, 1500, 100 }));
}

TEST(LoopFold, OpenNotesEndAtTheRebuildAndStrayNoteOffsGo)
{
    struct Case
    {
        const char* name;
        std::vector<NoteEvent> take;
        double nowMs, gridMs;
        std::vector<std::string> order;
        std::vector<double> waits;
    };
    const Case cases[] = {
        { "held into the rebuild", eventsAt({ { 500, 60, true } }), 800.0, 0.0, { "on60", "off60" }, { 500, 300 } },
        { "struck at the rebuild", eventsAt({ { 500, 60, true } }), 500.0, 0.0, { "on60", "off60" }, { 500, 0.001 } },
        { "held past the loop's end", eventsAt({ { 1900, 60, true } }), 2600.0, 0.0, { "on60", "off60" }, { 1900, 100 } },
        { "a note-off without its note-on", eventsAt({ { 0, 61, false }, { 10, 60, true }, { 20, 60, false } }), 100.0,
          0.0, { "on60", "off60" }, { 10, 10 } },
        { "quantised onto the loop's end", eventsAt({ { 1990, 60, true }, { 2050, 60, false } }), 2100.0, 250.0,
          { "on60", "off60" }, { 0, 60 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto folded = fold(c.take, c.nowMs, c.gridMs);
        EXPECT_EQ(orderOf(folded), c.order);
        ASSERT_EQ(folded.size(), c.waits.size());
        for (size_t i = 0; i < c.waits.size(); ++i)
            EXPECT_NEAR(folded[i].waitMs, c.waits[i], 1e-9);
    }
    EXPECT_TRUE(fold({}, 0.0).empty());
}

namespace
{
constexpr int kTarget = 70;

// A loop recording of one bar (2000 ms at 120 bpm, 96000 samples) at 48 kHz
// in 480-sample blocks onto key 70, whose take starts at sample 4800.
struct LoopRecording
{
    EngineDriver d { 48000.0, 480 };
    PluginProcessor& p = d.processor();

    LoopRecording()
    {
        p.loopEnabled = true;
        p.loopLengthIdx = 3; // one bar
        p.triggerMode = TriggerModes::kGate;
        p.selectedKeyRequest = kTarget;
        d.block();
        pressModifier(d, kRecord);
        d.block();
        EXPECT_DOUBLE_EQ(p.publishedRecordLoopMs.load(), 2000.0);
        play(4800, 9600, 62);
    }

    // A key pressed and released at absolute samples, `from` on a block
    // boundary (no clip: it sounds itself).
    void play(int64_t from, int64_t to, int note)
    {
        d.runUntil(from);
        d.noteOn(from, note);
        d.noteOff(to, note);
    }

    std::vector<int64_t> onsOf(int note, int64_t from = 0) const
    {
        std::vector<int64_t> times;
        for (const auto& e : d.output())
            if (e.isNoteOn() && e.note() == note && e.time >= from)
                times.push_back(e.time);
        return times;
    }

    KeyPlayState& loopPlayer() { return ProcessorProbe::player(p, kTarget); }
};
}

TEST(LoopRecording, EachCompletedPassPlaysTheFoldedTakeFromItsBoundary)
{
    LoopRecording r;
    r.d.runUntil(100800);
    EXPECT_TRUE(r.p.getKeyClip(kTarget, 0).empty()) << "nothing before the pass is complete";
    r.d.runUntil(100800 + 480);
    EXPECT_EQ(r.onsOf(62), (std::vector<int64_t> { 4800, 100800 }));
    const auto clip = r.p.getKeyClip(kTarget, 0);
    ASSERT_EQ(clip.events.size(), 2u);
    EXPECT_DOUBLE_EQ(clip.lengthMs(), 2000.0);

    // A note of the second pass is heard from the third pass on; the pass
    // that brought nothing new leaves the loop playing as it was.
    r.play(150240, 160000, 64);
    r.d.runUntil(196800 + 480);
    EXPECT_EQ(r.onsOf(64, 160000), (std::vector<int64_t> {}));
    r.d.runUntil(300000);
    EXPECT_EQ(r.onsOf(64, 160000), (std::vector<int64_t> { 196800 + 150240 - 100800 }));
    EXPECT_EQ(r.onsOf(62, 100801), (std::vector<int64_t> { 196800, 292800 }));
    EXPECT_TRUE(r.loopPlayer().restarted) << "installed at 196800; 292800 brought nothing new";

    releaseModifier(r.d, kRecord);
    r.d.block();
    EXPECT_EQ(r.p.getKeyClip(kTarget, 0).noteOnCount, 2);
    EXPECT_TRUE(silentAfter(r.d, 100));
}

TEST(LoopRecording, UndoTakesTheLastNoteOutOfThePlayingLoopAtOnce)
{
    LoopRecording r;
    r.play(20000, 60000, 64); // 64 sounds from 15200 to 55200 into the loop
    r.d.runUntil(100800 + 30000);
    const int64_t undoAt = r.d.now();
    ASSERT_FALSE(r.loopPlayer().soundingNotes.empty());
    r.d.clearOutput();
    pressModifier(r.d, kUndo);
    r.d.block();
    releaseModifier(r.d, kUndo);
    r.d.runUntil(196800 - 480);
    ASSERT_EQ(r.d.noteOffs().size(), 1u);
    EXPECT_EQ(r.d.noteOffs()[0].note(), 64);
    EXPECT_EQ(r.d.noteOffs()[0].time, undoAt);
    EXPECT_TRUE(r.onsOf(64).empty());
    EXPECT_FALSE(r.loopPlayer().restarted) << "the loop went on without a restart";
    EXPECT_EQ(r.p.getKeyClip(kTarget, 0).noteOnCount, 1);

    releaseModifier(r.d, kRecord);
    EXPECT_TRUE(silentAfter(r.d, 100));
}

// Undoing the only note stops it in the loop; the next note starts the
// take again and is looped one pass after it.
TEST(LoopRecording, UndoOfTheOnlyNoteEmptiesTheLoopUntilTheNextNote)
{
    LoopRecording r;
    r.d.runUntil(100800 + 2400); // 62 sounds in the loop
    r.d.clearOutput();
    pressModifier(r.d, kUndo);
    r.d.block();
    releaseModifier(r.d, kUndo);
    r.d.block();
    EXPECT_EQ(r.d.noteOffs().size(), 1u);
    EXPECT_TRUE(r.p.getKeyClip(kTarget, 0).empty());
    EXPECT_FALSE(r.loopPlayer().isActive());

    r.play(120000, 125000, 65);
    r.d.runUntil(120000 + 96000 + 480);
    EXPECT_EQ(r.onsOf(65), (std::vector<int64_t> { 120000, 120000 + 96000 }));
    EXPECT_TRUE(r.onsOf(62).empty());
    releaseModifier(r.d, kRecord);
    EXPECT_TRUE(silentAfter(r.d, 100));
}

TEST(LoopRecording, ARecordingWithAStepKeyHeldDoesNotLoop)
{
    EngineDriver d(48000.0, 480);
    auto& p = d.processor();
    p.loopEnabled = true;
    p.loopLengthIdx = 3;
    pressModifier(d, kStepForward);
    d.block();
    pressModifier(d, kRecord);
    d.block();
    EXPECT_DOUBLE_EQ(p.publishedRecordLoopMs.load(), 0.0);
}

// Live resampling records what the layers play, but never the loop's own
// playback: tapping the key that holds the loop (which starts its clip again
// in one-shot) leaves the take with the one note that was played into it.
TEST(LoopRecording, TappingTheLoopKeyWithLiveResamplingRecordsOnlyThePlayedNote)
{
    for (const int mode : { InteractionModes::kLayer, InteractionModes::kMix })
    {
        SCOPED_TRACE("interaction " + std::to_string(mode));
        EngineDriver d(44100.0, 441);
        auto& p = d.processor();
        p.keyboardInteraction = mode;
        p.cascadeEnabled = false;
        p.triggerMode = TriggerModes::kOneShot;
        p.loopEnabled = true;
        p.loopLengthIdx = 1; // one beat: 500 ms
        p.liveResample = true;
        p.setVisibleLayers(1);
        d.noteOn(d.samplesForMs(10), 48 + kRecord);
        d.noteOff(d.samplesForMs(14010), 48 + kRecord);
        for (int tap = 0; tap < 14; ++tap)
        {
            d.noteOn(d.samplesForMs(50 + 1000 * tap), 60);
            d.noteOff(d.samplesForMs(150 + 1000 * tap), 60);
        }
        std::vector<size_t> sizes;
        for (int second = 1; second <= 14; ++second)
        {
            d.runUntil(d.samplesForMs(1000.0 * second));
            sizes.push_back(p.getKeyClip(60, 0).events.size());
        }
        EXPECT_EQ(sizes, std::vector<size_t>(14, 2));
        d.runMs(100);
        EXPECT_FALSE(ProcessorProbe::recording(p));
        EXPECT_EQ(p.getKeyClip(60, 0).events.size(), 2u);
    }
}

// Nothing the loop plays enters its take: not a step of the loop's own key
// (pressed while a step key is latched), nor what the loop's notes set off on
// the layer above through cascade, stepped there or, with live resampling,
// launched. Played once, the note stays the loop's only note pass after pass.
TEST(LoopRecording, NothingTheLoopPlaysOrSetsOffEntersItsTake)
{
    struct Case
    {
        const char* name;
        int mode;
        bool resample;
        bool stepping;
        bool tapLoopKey;
    };
    const Case cases[] = {
        { "a step of the loop's key", InteractionModes::kLayer, false, true, true },
        { "steps of the layer above", InteractionModes::kCascade, false, true, false },
        { "launches on the layer above", InteractionModes::kCascade, true, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d(44100.0, 441);
        auto& p = d.processor();
        p.keyboardInteraction = c.mode;
        p.cascadeEnabled = c.mode == InteractionModes::kCascade;
        p.triggerMode = TriggerModes::kOneShot;
        p.loopEnabled = true;
        p.loopLengthIdx = 1; // 500 ms
        p.liveResample = c.resample;
        p.setVisibleLayers(2);
        d.noteOn(d.samplesForMs(10), 48 + kRecord);
        d.noteOff(d.samplesForMs(4010), 48 + kRecord);
        d.noteOn(d.samplesForMs(50), 63);
        d.noteOff(d.samplesForMs(150), 63);
        d.runMs(600); // the loop plays the note from 550 ms on
        ASSERT_EQ(p.getKeyNoteCount(60, 0), 1);

        // From now on the loop's note reaches a clip on the layer above.
        p.replaceKeys({ { 63, runOfNotes(70, 2, 100.0, 50.0) } }, {}, {}, 1);
        if (c.stepping)
            toggleModifier(p, kStepForward);
        if (c.tapLoopKey)
            for (const double at : { 700.0, 1300.0, 1900.0 })
            {
                d.noteOn(d.samplesForMs(at), 60);
                d.noteOff(d.samplesForMs(at + 100.0), 60);
            }
        d.runUntil(d.samplesForMs(3900));
        EXPECT_EQ(p.getKeyNoteCount(60, 0), 1);
        d.runUntil(d.samplesForMs(4100));
        EXPECT_FALSE(ProcessorProbe::recording(p));
        EXPECT_EQ(p.getKeyNoteCount(60, 0), 1);
    }
}
