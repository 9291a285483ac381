// The storage the audio thread plays from follows the clips: what no clip
// needs any more is given back by the message thread, and what undo and redo
// can put back stays, so that the audio thread never takes memory for it.

#include "AllocationCounter.h"
#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "EngineModes.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
constexpr int64_t kKilobyte = 1024;

// A clip of `notes` short notes, 2 ms apart.
KeyClip longClip(int notes)
{
    std::vector<TimedNote> timed;
    for (int i = 0; i < notes; ++i)
    {
        timed.push_back({ 2.0 * i, 40 + i % 60, true });
        timed.push_back({ 2.0 * i + 1.0, 40 + i % 60, false });
    }
    KeyClip clip;
    clip.events = eventsAt(timed);
    updateClipStats(clip);
    return clip;
}

// The processor's lists after the message thread has tended them.
ProcessorProbe::MemoryUse tendedMemory(PluginProcessor& p)
{
    p.freeRetiredMemory();
    return ProcessorProbe::memoryUse(p);
}

// A processor driven as a host drives it, one MIDI buffer kept across
// blocks, with the blocks that allocate or free on the audio thread counted.
struct CountedBlocks
{
    CountedBlocks()
    {
        p.setRateAndBufferSizeDetails(44100.0, 512);
        p.prepareToPlay(44100.0, 512);
        midi.ensureSize(8192);
    }

    // Runs `blocks` blocks, a note-on (or note-off) of `key` at the start of
    // the first when given; returns how many of them took or gave back memory.
    long run(int blocks, int key = -1, bool on = true)
    {
        long taking = 0;
        for (int i = 0; i < blocks; ++i)
        {
            midi.clear();
            if (i == 0 && key >= 0)
                midi.addEvent(on ? juce::MidiMessage::noteOn(1, key, (juce::uint8) 100) : juce::MidiMessage::noteOff(1, key), 0);
            ScopedAllocationCount count;
            p.processBlock(audio, midi);
            taking += count.count() + count.frees() > 0 ? 1 : 0;
        }
        return taking;
    }

    PluginProcessor p;
    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer midi;
};
}

TEST(PlayStorage, LoadingAnEmptyStateGivesBackWhatTheClipsNeeded)
{
    EngineDriver d(44100.0, 512);
    auto& p = d.processor();
    juce::MemoryBlock empty;
    p.getStateInformation(empty);
    const auto fresh = tendedMemory(p);

    for (int layer = 0; layer < 2; ++layer)
        p.replaceKeys({ { 60, longClip(20000) } }, {}, {}, layer);
    p.setVisibleLayers(2);
    d.noteOn(d.now(), 60);
    d.runMs(100);
    d.noteOff(d.now(), 60);
    d.runMs(100);
    const auto played = tendedMemory(p);
    EXPECT_GT(played.players, 20 * 1024 * kKilobyte) << "the key's players and every tail slot of both layers";

    p.setStateInformation(empty.getData(), (int) empty.getSize());
    const auto loaded = tendedMemory(p);
    EXPECT_LE(loaded.players, fresh.players + 64 * kKilobyte);
    EXPECT_LE(loaded.clips + loaded.history, fresh.clips + fresh.history + 64 * kKilobyte);
}

// A recording's key takes a spare storage made for a long take; once the take
// is stored, its clip and players keep room for what it holds.
TEST(PlayStorage, ARecordedKeyKeepsRoomForItsTakeOnly)
{
    EngineDriver d(44100.0, 512);
    auto& p = d.processor();
    const auto fresh = tendedMemory(p);
    for (int take = 0; take < 8; ++take)
    {
        p.selectedKeyRequest = 60 + take;
        d.block();
        d.noteOn(d.now(), 48 + ModifierPositions::kRecord);
        d.noteOn(d.now() + 100, 72);
        d.noteOff(d.now() + 2000, 72);
        d.noteOff(d.now() + 3000, 48 + ModifierPositions::kRecord);
        d.runMs(100);
        ASSERT_EQ(p.getKeyNoteCount(60 + take, 0), 1);
        // The message thread makes a new spare for the next recording.
        p.freeRetiredMemory();
    }
    const auto recorded = tendedMemory(p);
    EXPECT_LE(recorded.clips + recorded.players + recorded.history, fresh.clips + fresh.players + fresh.history + 64 * kKilobyte);
}

// Storage for a long clip that undo can bring back stays after the key gets
// a short one; the undo and the launches of the long clip take no memory on
// the audio thread. Once that step has left the history, it is given back.
TEST(PlayStorage, WhatUndoCanBringBackKeepsItsRoom)
{
    CountedBlocks b;
    auto& p = b.p;
    p.triggerMode = TriggerModes::kOneShot;
    p.replaceKeys({ { 60, longClip(5000) } }, {}, {}, 0);
    p.replaceKeys({ { 60, longClip(2) } }, {}, {}, 0);
    b.run(2);
    const auto withHistory = tendedMemory(p);

    p.requestUndoRedo(-1);
    EXPECT_EQ(b.run(2), 0) << "the undo";
    ASSERT_EQ(p.getKeyNoteCount(60, 0), 5000);
    for (int launch = 0; launch < 3; ++launch) // the second and third retrigger into a tail
    {
        EXPECT_EQ(b.run(4, 60), 0) << "launch " << launch;
        EXPECT_EQ(b.run(1, 60, false), 0);
    }
    EXPECT_EQ(tendedMemory(p).players, withHistory.players);

    // Further edits push the long clip out of the history.
    b.run(1000); // the launches end
    for (int edit = 0; edit <= PluginProcessor::kUndoLimit; ++edit)
        p.replaceKeys({ { 60, longClip(2) } }, {}, {}, 0);
    EXPECT_LT(tendedMemory(p).players, withHistory.players / 10);
}

// A look for storage to give back that the housekeeping is asked to stop
// (the processor being destroyed, released or loaded) gives nothing back and
// leaves the look to the next round, which gives it back.
TEST(PlayStorage, AStoppedLookGivesNothingBackAndTheNextRoundDoes)
{
    CountedBlocks b;
    auto& p = b.p;
    p.replaceKeys({ { 60, longClip(5000) } }, {}, {}, 0);
    b.run(2);
    const auto grown = tendedMemory(p);
    for (int edit = 0; edit <= PluginProcessor::kUndoLimit; ++edit)
        p.replaceKeys({ { 60, longClip(2) } }, {}, {}, 0);

    ProcessorProbe::checkUnneededStorage(p, true);
    EXPECT_EQ(ProcessorProbe::memoryUse(p).players, grown.players);
    EXPECT_LT(tendedMemory(p).players, grown.players / 10);
}

// A long take makes the recording's lists grow ahead of it; once it is
// stored they shrink back to what a fresh processor gives them (the working
// lists keep room for the 12,000 events the key now holds).
TEST(PlayStorage, TheRecordingsListsShrinkBackAfterALongTake)
{
    EngineDriver d(44100.0, 512);
    auto& p = d.processor();
    const auto fresh = tendedMemory(p);
    d.noteOn(d.now(), 48 + ModifierPositions::kRecord);
    for (int note = 0; note < 6000; ++note)
    {
        // Three notes a block, the message thread's housekeeping in between.
        const int key = 60 + note % 24;
        d.noteOn(d.now() + (note % 3) * 100, key);
        d.noteOff(d.now() + (note % 3) * 100 + 50, key);
        if (note % 3 == 2)
        {
            d.block();
            p.freeRetiredMemory();
        }
    }
    EXPECT_GT(ProcessorProbe::memoryUse(p).recording, 4 * fresh.recording);
    d.noteOff(d.now(), 48 + ModifierPositions::kRecord);
    d.block();
    ASSERT_EQ(p.getKeyNoteCount(60, 0), 6000);
    EXPECT_LT(tendedMemory(p).recording, fresh.recording * 3 / 2);
}

// A take stored in storage made for a longer one gives back the room its
// events do not need; its events are copied over a part at a time and stay
// as they were.
TEST(PlayStorage, AStoredTakeKeepsItsEventsWhenItsRoomIsGivenBack)
{
    EngineDriver d(44100.0, 512);
    auto& p = d.processor();
    d.noteOn(d.now(), 48 + ModifierPositions::kRecord);
    const int64_t start = d.now() + 100;
    for (int note = 0; note < 1500; ++note)
    {
        const int key = 61 + note % 24;
        d.noteOn(start + note * 60, key, 1 + note % 127);
        d.noteOff(start + note * 60 + 30, key);
    }
    d.noteOff(start + 1500 * 60, 48 + ModifierPositions::kRecord);
    d.run(1500 * 60 + 1000);
    const auto taken = p.getKeyClip(60, 0);
    ASSERT_EQ(taken.events.size(), 3000u);
    const auto before = ProcessorProbe::memoryUse(p);
    const auto after = tendedMemory(p);
    EXPECT_LT(after.clips, before.clips);
    EXPECT_EQ(p.getKeyClip(60, 0).events, taken.events);
}
