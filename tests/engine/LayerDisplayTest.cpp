// The editor's batched query: one layer's counts, change counters and
// playback in one copy, and a change counter that tells a new clip from an
// old one with the same number of notes.

#include "AllocationCounter.h"
#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
const KeyClip kFourNotes = runOfNotes(72, 4, 250.0, 200.0);
const KeyClip kOtherFourNotes = runOfNotes(40, 4, 100.0, 50.0);

uint32_t changeCount(PluginProcessor& p, int key, int layer)
{
    LayerDisplay display;
    p.getLayerDisplay(layer, display);
    return display.keys[(size_t) key].changeCount;
}
} // namespace

TEST(LayerDisplay, CopiesWhatTheSingleQueriesGiveWithoutAllocating)
{
    EngineDriver d;
    auto& p = d.processor();
    ProcessorProbe::setClip(p, 60, 0, kFourNotes);
    ProcessorProbe::setClip(p, 50, 0, kOtherFourNotes);
    d.noteOn(0, 60);
    d.runUntil(d.samplesForMs(300));
    d.noteOff(d.now(), 60);
    d.block();
    d.noteOn(d.now(), 60); // the first run goes on as a tail
    d.noteOn(d.now(), 50);
    d.block();

    auto display = std::make_unique<LayerDisplay>();
    {
        ScopedAllocationCount allocations;
        p.getLayerDisplay(0, *display);
        EXPECT_EQ(allocations.count(), 0);
    }
    EXPECT_EQ(display->keys[60].noteCount, 4);
    EXPECT_EQ(display->keys[60].eventCount, 8);
    EXPECT_EQ(display->keys[61].noteCount, 0);

    std::set<int> active;
    for (int key = 0; key < kNumKeys; ++key)
        if (display->active[(size_t) key])
            active.insert(key);
    EXPECT_EQ(active, p.getActiveKeys(0));

    std::unordered_map<int, std::vector<double>> heads;
    for (int i = 0; i < display->numPlayheads; ++i)
        heads[display->playheads[(size_t) i].key].push_back(display->playheads[(size_t) i].positionMs);
    EXPECT_EQ(heads, p.getPlayheadPositions(0));
    EXPECT_EQ(heads[60].size(), 2u);

    std::unordered_map<int, std::vector<int>> sounding;
    for (int i = 0; i < display->numSounding; ++i)
        sounding[display->sounding[(size_t) i].key].push_back(display->sounding[(size_t) i].eventIndex);
    EXPECT_EQ(sounding, p.getSoundingNotes(0));

    // A key of the modifier octave counts no notes on the focused layer only.
    ProcessorProbe::setClip(p, 49, 0, kFourNotes);
    ProcessorProbe::setClip(p, 49, 1, kFourNotes);
    p.getLayerDisplay(0, *display);
    EXPECT_EQ(display->keys[49].noteCount, 0);
    p.getLayerDisplay(1, *display);
    EXPECT_EQ(display->keys[49].noteCount, 4);
}

TEST(LayerDisplay, EveryChangeOfAClipMovesItsChangeCounter)
{
    EngineDriver d;
    auto& p = d.processor();
    auto moved = [&](int key, int layer, const std::function<void()>& change) {
        const auto before = changeCount(p, key, layer);
        change();
        return changeCount(p, key, layer) != before;
    };

    EXPECT_TRUE(moved(60, 0, [&] { p.replaceKeys({ { 60, kFourNotes } }, {}, {}, 0); }));
    EXPECT_TRUE(moved(60, 0, [&] { p.replaceKeys({ { 60, kOtherFourNotes } }, {}, {}, 0); }));
    // Undo brings back a clip with the same number of notes: only the counter tells.
    EXPECT_TRUE(moved(60, 0, [&] {
        p.requestUndoRedo(-1);
        d.block();
    }));
    EXPECT_EQ(p.getKeyClip(60, 0).events, kFourNotes.events);
    EXPECT_TRUE(moved(60, 0, [&] {
        p.requestUndoRedo(1);
        d.block();
    }));
    EXPECT_TRUE(moved(70, 2, [&] { p.applyLayerEdits({ { 2, { { 70, kFourNotes } }, {}, {} } }); }));
    EXPECT_TRUE(moved(70, 2, [&] { p.replaceKeys({}, { 70 }, {}, 2); }));
    EXPECT_FALSE(moved(61, 0, [&] { p.replaceKeys({ { 60, kFourNotes } }, {}, {}, 0); }));

    juce::MemoryBlock state;
    p.getStateInformation(state);
    for (const int layer : { 0, 3 })
        EXPECT_TRUE(moved(100, layer, [&] { p.setStateInformation(state.getData(), (int) state.getSize()); }));

    // A recording takes its key and stores the take on it.
    EXPECT_TRUE(moved(60, 0, [&] {
        d.noteOn(d.now(), 48);
        d.block();
    }));
    EXPECT_TRUE(moved(60, 0, [&] {
        d.noteOn(d.now(), 64);
        d.noteOff(d.now() + 100, 64);
        d.noteOff(d.now() + 200, 48);
        d.run(4096);
    }));
    EXPECT_EQ(p.getKeyNoteCount(60, 0), 1);
}
