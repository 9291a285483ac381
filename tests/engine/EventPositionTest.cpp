// Every event happens at its own sample, whatever block sizes the host
// chooses: stops after what their clip had due, cascade counts in time order,
// event samples decided by their due time, a new preparation that leaves
// nothing hanging, and the take and release routing in time order.

#include "ClipBuilder.h"
#include "EngineModes.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"
#include "ScriptedPerformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace ModifierPositions;
using namespace TriggerModes;

namespace
{
constexpr int kModifierBase = 48; // the default

std::vector<BlockPlan> blockPlans()
{
    return { BlockPlan::fixed(1),   BlockPlan::fixed(7),    BlockPlan::fixed(64),
             BlockPlan::fixed(512), BlockPlan::fixed(4096), BlockPlan::varying(11) };
}

// Times of one note's note-ons or note-offs.
std::vector<int64_t> timesOf(const std::vector<TimedMidi>& out, int note, bool on)
{
    std::vector<int64_t> r;
    for (const auto& e : out)
        if (e.note() == note && (on ? e.isNoteOn() : e.isNoteOff()))
            r.push_back(e.time);
    return r;
}

int64_t first(const std::vector<int64_t>& times) { return times.empty() ? -1 : times.front(); }

// Notes switched on and not off again.
std::vector<int> hanging(const std::vector<TimedMidi>& out)
{
    std::map<std::pair<int, int>, bool> on;
    for (const auto& e : out)
        if (e.isNoteOn() || e.isNoteOff())
            on[{ e.channel(), e.note() }] = e.isNoteOn();
    std::vector<int> r;
    for (const auto& [key, sounding] : on)
        if (sounding)
            r.push_back(key.second);
    return r;
}

// Key 60's clip on the base layer (or the clip a cascaded key holds): 72
// from 0 to 500 ms and 74 from 100 to 510 ms. At 44.1 kHz note 74 is due at
// sample 4410; the tests stop the clip two milliseconds later.
KeyClip twoNotes() { return clipAt({ { 0, 72, true }, { 100, 74, true }, { 500, 72, false }, { 510, 74, false } }); }
constexpr int64_t kDue74 = 4410;
constexpr int64_t kStop = 4498; // 102 ms

void storeClip(EngineDriver& d, int key, int layer, const KeyClip& clip)
{
    ProcessorProbe::setClip(d.processor(), key, layer, clip);
}
}

TEST(EventPosition, AStopOrRetriggerComesAfterTheNotesItsClipHadDueBeforeIt)
{
    // Key 60 of the base layer holds the clip unless a row moves it.
    struct Case
    {
        const char* name;
        int triggerMode;
        std::function<void(EngineDriver&)> moreSetUp; // may be empty
        std::function<void(ScriptedPerformance&)> keys;
        int64_t expectedEndOf74; // -1: the run keeps playing past the stop
    };
    const Case cases[] = {
        { "gate release", kGate, nullptr, [](ScriptedPerformance& p) { p.hold(0, kStop, 60); }, kStop },
        { "gate retrigger from a second channel", kGate, nullptr,
          [](ScriptedPerformance& p) { p.hold(0, 9000, 60, 100, 1).hold(kStop, 9000, 60, 100, 2); }, kStop },
        { "latch second press", kLatch, nullptr,
          [](ScriptedPerformance& p) { p.hold(0, 100, 60).hold(kStop, kStop + 100, 60); }, kStop },
        { "one-shot retrigger: the old run goes on as a tail", kOneShot, nullptr,
          [](ScriptedPerformance& p) { p.hold(0, 100, 60).hold(kStop, kStop + 100, 60); }, -1 },
        { "mono hand-over to another key", kGate,
          [](EngineDriver& d) {
              d.processor().monoMode = true;
              storeClip(d, 62, 0, clipAt({ { 0, 80, true }, { 1000, 80, false } }));
          },
          [](ScriptedPerformance& p) { p.hold(0, 7000, 60).hold(kStop, 6000, 62); }, kStop },
        { "layer 1 reached by cascade, released by the base note's end", kGate,
          [](EngineDriver& d) {
              d.processor().setVisibleLayers(2);
              storeClip(d, 60, 0, clipAt({ { 0, 64, true }, { 5000, 64, false } }));
              storeClip(d, 64, 1, twoNotes());
          },
          [](ScriptedPerformance& p) { p.hold(0, kStop, 60); }, kStop },
        { "layer 1 played from its own keyboard in layer mode", kGate,
          [](EngineDriver& d) {
              auto& proc = d.processor();
              proc.keyboardInteraction = InteractionModes::kLayer;
              proc.setVisibleLayers(2);
              proc.setFocusedLayer(1);
              storeClip(d, 60, 1, twoNotes());
          },
          [](ScriptedPerformance& p) { p.hold(0, kStop, 60); }, kStop },
    };

    for (const auto& c : cases)
        for (const auto& plan : blockPlans())
        {
            SCOPED_TRACE(std::string(c.name) + ", " + plan.name);
            ScriptedPerformance p;
            p.setUp([&c](EngineDriver& d) {
                d.processor().triggerMode = c.triggerMode;
                storeClip(d, 60, 0, twoNotes());
                if (c.moreSetUp)
                    c.moreSetUp(d);
            });
            c.keys(p);
            p.until(27000); // the last clip, the retriggered one, ends at 26989
            const auto out = p.play(plan);

            EXPECT_EQ(first(timesOf(out, 74, true)), kDue74);
            if (c.expectedEndOf74 >= 0)
            {
                EXPECT_EQ(first(timesOf(out, 74, false)), c.expectedEndOf74);
                EXPECT_EQ(first(timesOf(out, 72, false)), c.expectedEndOf74);
            }
            EXPECT_TRUE(hanging(out).empty());
        }
}

TEST(EventPosition, CascadeSeesALayersNotesInTimeOrder)
{
    // Layer 1's key 65 holds one long note 80: it sounds while layer 0 holds
    // note 65 and starts again each time layer 0 strikes 65 afresh.
    struct Case
    {
        const char* name;
        std::function<void(ScriptedPerformance&)> write;
        std::vector<int64_t> ons80, offs80;
    };
    auto layer1 = [](EngineDriver& d) {
        d.processor().setVisibleLayers(2);
        storeClip(d, 65, 1, clipAt({ { 0, 80, true }, { 5000, 80, false } }));
    };
    const Case cases[] = {
        { "one key's note ends before another key's starts",
          [&](ScriptedPerformance& p) {
              p.setUp(layer1).setUp([](EngineDriver& d) {
                  storeClip(d, 61, 0,
                            clipAt({ { 0, 65, true }, { 100, 65, false }, { 120, 41, true }, { 130, 41, false } }));
                  storeClip(d, 60, 0,
                            clipAt({ { 0, 40, true }, { 101, 65, true }, { 300, 65, false }, { 310, 40, false } }));
              });
              p.hold(0, 100, 60).hold(0, 100, 61);
          },
          { 0, 4454 }, { 4410, 13230 } },
        { "a one-shot sequence retriggered into its tail",
          [&](ScriptedPerformance& p) {
              p.setUp(layer1).setUp([](EngineDriver& d) {
                  storeClip(d, 60, 0,
                            clipAt({ { 20, 65, true }, { 100, 65, false }, { 150, 66, true }, { 300, 66, false } }));
              });
              p.hold(0, 100, 60).hold(3969, 4000, 60); // the second run's 65 starts at 4851, after the first's ends
          },
          { 882, 4851 }, { 4410, 8379 } },
    };

    for (const auto& c : cases)
        for (const auto& plan : blockPlans())
        {
            SCOPED_TRACE(std::string(c.name) + ", " + plan.name);
            ScriptedPerformance p;
            c.write(p);
            p.until(30000);
            const auto out = p.play(plan);
            EXPECT_EQ(timesOf(out, 80, true), c.ons80);
            EXPECT_EQ(timesOf(out, 80, false), c.offs80);
            EXPECT_TRUE(timesOf(out, 65, true).empty()) << "layer 1 takes note 65 over";
            EXPECT_TRUE(hanging(out).empty());
        }
}

// At 44.1 kHz a 90 bpm clip on a 120 bpm host lasts 33.075 samples per
// millisecond: 15.5 ms is sample 512.66, 15.52 ms sample 513.32, 40 ms
// sample 1323. The carried fraction must not pull the third event back into
// the last sample of a block that ends at 513.
TEST(EventPosition, AnEventsSampleIsDecidedByItsDueTime)
{
    for (const auto& plan : blockPlans())
    {
        SCOPED_TRACE(plan.name);
        ScriptedPerformance p;
        p.setUp([](EngineDriver& d) {
            storeClip(d, 70, 0,
                      clipAt({ { 0, 60, true }, { 15.5, 60, false }, { 15.52, 61, true }, { 40, 61, false } }, 90.0));
        });
        p.hold(0, 100, 70).until(4000);
        const auto out = p.play(plan);

        std::vector<int64_t> times;
        for (const auto& e : out)
            times.push_back(e.time);
        EXPECT_EQ(times, (std::vector<int64_t> { 0, 512, 513, 1323 }));
    }
}

// A host that prepares the processor again while notes sound: whatever was
// sounding ends at the first sample of the next block, and a clip that layer
// 1 plays for a base-layer note ends with that note.
TEST(EventPosition, PreparingAgainEndsWhatWasSoundingInTheNextBlock)
{
    struct Case
    {
        double rate;
        int block;
    };
    for (const auto& c : { Case { 44100.0, 512 }, Case { 48000.0, 64 }, Case { 96000.0, 4096 }, Case { 44100.0, 1 } })
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.block) + " samples");
        EngineDriver d(44100.0, 256);
        auto& p = d.processor();
        p.setVisibleLayers(2);
        storeClip(d, 60, 0, runOfNotes(72, 8, 200.0, 190.0));
        storeClip(d, 62, 0, clipAt({ { 0, 64, true }, { 4000, 64, false } }));
        storeClip(d, 64, 1, runOfNotes(90, 40, 100.0, 95.0)); // four seconds, for as long as note 64 holds
        storeClip(d, 66, 0, runOfNotes(40, 3, 300.0, 250.0));
        d.noteOn(0, 60);
        d.noteOn(0, 62);
        d.noteOn(0, 66);
        d.noteOff(100, 66);
        d.noteOn(2000, 66); // one-shot retrigger: the first run is a tail now
        d.runUntil(30000);
        const auto sounding = hanging(d.output());
        ASSERT_EQ(sounding, (std::vector<int> { 42, 75, 96 })); // a tail and a run share 42
        p.triggerMode = kGate; // layer 1's clip ends when note 64 does

        p.setRateAndBufferSizeDetails(c.rate, c.block);
        p.prepareToPlay(c.rate, c.block);
        const int64_t next = d.now();
        d.clearOutput();
        d.block(c.block);
        std::vector<int> ended;
        for (const auto& e : d.output())
            if (e.isNoteOff() && e.time == next)
                ended.push_back(e.note());
        std::sort(ended.begin(), ended.end());
        EXPECT_EQ(ended, sounding);

        d.noteOff(d.now(), 60);
        d.noteOff(d.now(), 62);
        d.run(40000);
        EXPECT_TRUE(hanging(d.output()).empty());
        EXPECT_FALSE(ProcessorProbe::player(p, 64, 1).isActive()) << "layer 1's clip ended with note 64";
    }
}

// While recording, the undo key removes the last note of the take, also when
// that note was played in the same block as the undo.
TEST(EventPosition, TheUndoKeyRemovesTheTakesLastNoteInTheSameBlock)
{
    for (const auto& plan : blockPlans())
    {
        SCOPED_TRACE(plan.name);
        ScriptedPerformance p;
        p.hold(100, 500, kModifierBase + kRecord);          // record onto the selected key, 60
        p.hold(200, 260, 62).hold(300, 350, 64); // two keys' own notes
        p.hold(400, 420, kModifierBase + kUndo);            // undo: 64 goes
        p.until(2048);
        KeyClip stored;
        p.play(plan, [&stored](EngineDriver& d) { stored = d.processor().getKeyClip(60, 0); });

        ASSERT_EQ(stored.events.size(), 2u);
        EXPECT_EQ(stored.events[0].note, 62);
        EXPECT_EQ(stored.events[1].note, 62);
    }
}

// The same key held on two channels while the modifier octave moves over it:
// the first press is still released by its own note-off.
TEST(EventPosition, AReleaseFindsItsPressByKeyAndChannel)
{
    for (const auto& plan : blockPlans())
    {
        SCOPED_TRACE(plan.name);
        ScriptedPerformance p;
        p.setUp([](EngineDriver& d) {
            auto& proc = d.processor();
            proc.keyboardInteraction = InteractionModes::kLayer; // host keys play the focused layer
            proc.setVisibleLayers(2);
            proc.setFocusedLayer(1);
        });
        p.press(100, 62, 90, 1); // layer 1 sounds its own 62
        // The octave moves to 54: key 62 is now its octave-up key.
        p.edit(1000, [](EngineDriver& d) { d.processor().requestModifierOctaveBase(62 - kOctaveUp); });
        p.press(2000, 62, 90, 2); // a modifier press
        p.release(3000, 62, 1);
        p.release(4000, 62, 2);
        p.until(6000);
        bool octaveUpAfter = true;
        const auto out = p.play(plan, [&octaveUpAfter](EngineDriver& d) {
            octaveUpAfter = ProcessorProbe::modifierActive(d.processor())[kOctaveUp];
        });

        EXPECT_EQ(timesOf(out, 62, true), std::vector<int64_t> { 100 });
        EXPECT_EQ(timesOf(out, 62, false), std::vector<int64_t> { 3000 });
        EXPECT_FALSE(octaveUpAfter);
    }
}

// Equal positions in the de-duplication are equal samples: a note that a
// second player strikes in a later block is struck again even when the
// block sizes make the offset plus one block's end come out the same.
TEST(EventPosition, ASecondStrikeInALaterBlockIsStruckAgain)
{
    BlockPlan plan { "512 then 300 samples", [](int64_t index) { return index == 1 ? 300 : 512; }, 512 };
    ScriptedPerformance p;
    p.setUp([](EngineDriver& d) { storeClip(d, 61, 0, clipAt({ { 0, 60, true }, { 2000, 60, false } })); });
    p.hold(300, 20000, 61); // note 60 from sample 300
    p.hold(512, 20000, 60); // the key's own 60 from sample 512, as the second block starts
    p.until(30000);
    const auto out = p.play(plan);
    EXPECT_EQ(timesOf(out, 60, true), (std::vector<int64_t> { 300, 512 }));
    EXPECT_EQ(timesOf(out, 60, false), (std::vector<int64_t> { 512, 20000 }));
}
