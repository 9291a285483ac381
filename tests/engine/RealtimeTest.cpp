// The audio block must not allocate once it has warmed up: every list it
// fills keeps its storage from block to block, and what a musician triggers
// while playing takes no memory and gives none back.

#include "AllocationCounter.h"
#include "AudioFixtures.h"
#include "ClipBuilder.h"
#include "EngineModes.h"
#include "FakePlayHead.h"
#include "HostHousekeeping.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"
#include "RandomPlaying.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kBlock = 256;

// A prepared processor and numbered blocks of a fixed size whose MIDI input a
// script fills.
class BlockRunner
{
public:
    // `midiBytes`: the room the host's MIDI buffer starts with.
    explicit BlockRunner(int midiBytes = 8192)
    {
        p.setPlayHead(&head);
        p.setRateAndBufferSizeDetails(44100.0, kBlock);
        p.prepareToPlay(44100.0, kBlock);
        midi.ensureSize((size_t) midiBytes);
    }

    template <typename Script>
    void run(int from, int count, Script&& script)
    {
        for (int b = from; b < from + count; ++b)
        {
            midi.clear();
            script(b, midi);
            process(b);
            head.advance(kBlock, 44100.0);
        }
    }

    struct Tally
    {
        long allocations = 0;
        long frees = 0;
    };

    // Counts what the blocks themselves allocate and free; `between` runs
    // before each block as the message thread would, uncounted.
    template <typename Script, typename Between>
    Tally count(int from, int count, Script&& script, Between&& between)
    {
        Tally tally;
        for (int b = from; b < from + count; ++b)
        {
            between(b, p);
            midi.clear();
            script(b, midi);
            {
                ScopedAllocationCount block;
                process(b);
                tally.allocations += block.count();
                tally.frees += block.frees();
            }
            head.advance(kBlock, 44100.0);
        }
        return tally;
    }

    PluginProcessor p;
    // The blocks that the host's bypass takes, when set.
    std::function<bool(int)> bypassedIn;

private:
    void process(int b)
    {
        if (bypassedIn && bypassedIn(b))
            p.processBlockBypassed(audio, midi);
        else
            p.processBlock(audio, midi);
    }

    FakePlayHead head;
    juce::AudioBuffer<float> audio { 2, kBlock };
    juce::MidiBuffer midi;
};
}

// The count sees memory however it is taken: the C library's entry points,
// through which the framework's containers take theirs, as well as `new`.
TEST(AllocationCount, CountsTheCLibrarysAllocationsAndFrees)
{
    // Called through pointers the compiler cannot see through, so that it
    // keeps every call.
    void* (*volatile takeMemory)(size_t) = &std::malloc;
    void* (*volatile takeZeroed)(size_t, size_t) = &std::calloc;
    void* (*volatile resize)(void*, size_t) = &std::realloc;
    void* (*volatile takeAligned)(size_t, size_t) = &std::aligned_alloc;
    void (*volatile giveBack)(void*) = &std::free;

    ScopedAllocationCount count;
    void* a = takeMemory(200);
    EXPECT_EQ(count.count(), 1);
    void* b = takeZeroed(4, 50);
    a = resize(a, 1 << 20); // moves the block: one allocation and one free
    void* c = takeAligned(64, 256);
    EXPECT_EQ(count.count(), 4);
    EXPECT_EQ(count.frees(), 1);
    giveBack(a);
    giveBack(b);
    giveBack(c);
    EXPECT_EQ(count.frees(), 4);

    {
        // A message longer than its inline bytes keeps them on the heap.
        const std::vector<juce::uint8> sysex(200, 0x11);
        ScopedAllocationCount message;
        const auto m = juce::MidiMessage::createSysExMessage(sysex.data(), (int) sysex.size());
        EXPECT_GE(message.count(), 1);
        EXPECT_EQ(m.getSysExDataSize(), 200);
    }
    {
        ScopedAllocationCount objects;
        int* volatile object = new int(3); // kept, not optimised away
        delete object;
        EXPECT_EQ(objects.count(), 1);
        EXPECT_EQ(objects.frees(), 1);
    }
}

TEST(Realtime, SteadyStateBlocksDoNotAllocate)
{
    BlockRunner runner;
    auto& p = runner.p;
    p.visibleLayers = 2;
    p.loopEnabled = true;
    p.triggerMode = TriggerModes::kGate; // every release stops, every press launches again
    for (int key = 60; key < 72; ++key)
        ProcessorProbe::setClip(p, key, 0, runOfNotes(40 + key % 7, 6, 60.0, 150.0));
    ProcessorProbe::setClip(p, 45, 1, runOfNotes(80, 3, 50.0, 80.0)); // a cascade target

    auto script = [](int b, juce::MidiBuffer& midi) {
        const int key = 60 + (b / 8) % 12;
        if (b % 8 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 17);
        if (b % 8 == 6)
            midi.addEvent(juce::MidiMessage::noteOff(1, key), 3);
        if (b % 5 == 0)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, b % 2 ? 127 : 0), 9);
    };

    {
        // The first launches do allocate: the counter sees them.
        ScopedAllocationCount firstBlocks;
        runner.run(0, 10, script);
        ASSERT_GT(firstBlocks.count(), 0);
    }

    runner.run(10, 790, script); // warm-up: every key has launched, every list has grown
    ScopedAllocationCount steadyState;
    runner.run(800, 800, script);
    EXPECT_EQ(steadyState.count(), 0);
}

// Mono hand-overs, legato launches and scale changes in steady play: a key is
// held while a second one comes and goes (the first comes back from the
// second one's position), learning keys change the scale under sounding
// notes, on the base layer and on layer 1.
TEST(Realtime, MonoLegatoAndKeySnapDoNotAllocate)
{
    for (const bool mono : { true, false })
    {
        SCOPED_TRACE(mono ? "mono" : "poly");
        BlockRunner runner;
        auto& p = runner.p;
        p.keyboardInteraction = InteractionModes::kMix; // the host's keys play on both layers
        p.cascadeEnabled = false;
        p.setVisibleLayers(2);
        p.monoMode = mono;
        p.legato = true;
        p.loopEnabled = true;
        p.triggerMode = TriggerModes::kGate;
        p.setKeysnapRange(36, 107);
        for (int key = 60; key < 66; ++key)
            for (int layer = 0; layer < 2; ++layer)
                ProcessorProbe::setClip(p, key, layer, runOfNotes(61 + key % 5 + 7 * layer, 6, 90.0, 150.0));

        auto script = [](int b, juce::MidiBuffer& midi) {
            const int held = 60 + (b / 24) % 3;
            const int passing = 63 + (b / 24) % 3;
            const int learning = 24 + (b / 24) % 12;
            switch (b % 24)
            {
                case 0: midi.addEvent(juce::MidiMessage::noteOn(1, held, (juce::uint8) 90), 11); break;
                case 6: midi.addEvent(juce::MidiMessage::noteOn(2, passing, (juce::uint8) 60), 101); break;
                case 9: midi.addEvent(juce::MidiMessage::noteOn(1, learning, (juce::uint8) 80), 7); break;
                case 10: midi.addEvent(juce::MidiMessage::noteOff(1, learning), 7); break;
                case 14: midi.addEvent(juce::MidiMessage::noteOff(2, passing), 50); break;
                case 20: midi.addEvent(juce::MidiMessage::noteOff(1, held), 3); break;
                default: break;
            }
        };

        runner.run(0, 24 * 36, script); // warm-up: every key has launched, every list has grown
        ScopedAllocationCount steadyState;
        runner.run(24 * 36, 24 * 36, script);
        EXPECT_EQ(steadyState.count(), 0);
    }
}

// Step keys in steady play: keys stepped one step at a time, a playing clip
// frozen by a step key and stopped by its release; then a recording in step
// entry where notes are entered, tied, taken back and the cursor moves.
TEST(Realtime, StepKeysAndStepEntryDoNotAllocate)
{
    BlockRunner runner;
    auto& p = runner.p;
    p.triggerMode = TriggerModes::kGate;
    for (int key = 60; key < 64; ++key)
        ProcessorProbe::setClip(p, key, 0, runOfNotes(70 + key % 4, 5, 40.0, 60.0));
    constexpr int kStepForwardKey = 53, kStepBackwardKey = 52, kRecordKey = 48, kUndoKey = 49;

    auto note = [](juce::MidiBuffer& midi, bool on, int key, int at) {
        midi.addEvent(on ? juce::MidiMessage::noteOn(1, key, (juce::uint8) 90) : juce::MidiMessage::noteOff(1, key), at);
    };
    auto stepping = [&](int b, juce::MidiBuffer& midi) {
        const int key = 60 + (b / 32) % 4;
        switch (b % 32)
        {
            case 0: note(midi, true, kStepForwardKey, 5); break;
            case 2: note(midi, true, key, 40); break;
            case 4: note(midi, false, key, 7); break;
            case 5: note(midi, true, key, 9); break;
            case 7: note(midi, false, key, 100); break;
            case 9: note(midi, false, kStepForwardKey, 3); break;
            case 12: note(midi, true, key, 1); break; // launches
            case 14: note(midi, true, kStepBackwardKey, 60); break; // freezes it
            case 16: note(midi, false, key, 2); break;
            case 18: note(midi, false, kStepBackwardKey, 2); break;
            default: break;
        }
    };
    runner.run(0, 32 * 12, stepping);
    {
        ScopedAllocationCount steadyState;
        runner.run(32 * 12, 32 * 12, stepping);
        EXPECT_EQ(steadyState.count(), 0) << "stepping";
    }

    // Step entry: the record key pressed while a step key is held.
    runner.run(0, 4, [&](int b, juce::MidiBuffer& midi) {
        if (b == 0)
            note(midi, true, kStepForwardKey, 0);
        if (b == 1)
            note(midi, true, kRecordKey, 0);
        if (b == 2)
            note(midi, false, kStepForwardKey, 0);
    });
    auto entering = [&](int b, juce::MidiBuffer& midi) {
        const int key = 64 + (b / 16) % 8;
        switch (b % 16)
        {
            case 0: note(midi, true, key, 11); note(midi, true, key + 4, 11); break;
            case 2: note(midi, false, key, 0); break;
            case 3: note(midi, true, key, 30); break; // ties key + 4 over
            case 5: note(midi, false, key, 0); note(midi, false, key + 4, 1); break;
            case 7: note(midi, true, kStepBackwardKey, 0); break;
            case 8: note(midi, false, kStepBackwardKey, 0); break;
            case 9: note(midi, true, kStepForwardKey, 0); break;
            case 10: note(midi, false, kStepForwardKey, 0); break;
            case 11: case 13: case 15: note(midi, true, kUndoKey, 0); break; // the three notes go again
            case 12: case 14: note(midi, false, kUndoKey, 0); break;
            default: break;
        }
        if (b % 16 == 0)
            note(midi, false, kUndoKey, 0);
    };
    runner.run(0, 16 * 24, entering);
    ScopedAllocationCount steadyState;
    runner.run(16 * 24, 16 * 24, entering);
    EXPECT_EQ(steadyState.count(), 0) << "step entry";
    EXPECT_TRUE(p.publishedStepEntry.load());
}

// A loop recording in steady play: passes that install the folded take, a
// note added and taken back again with the undo key while the loop plays.
TEST(Realtime, LoopRecordingPassesDoNotAllocate)
{
    BlockRunner runner;
    auto& p = runner.p;
    p.loopEnabled = true;
    p.loopLengthIdx = 0; // an eighth note: 250 ms, about 43 blocks
    p.selectedKeyRequest = 70;
    auto note = [](juce::MidiBuffer& midi, bool on, int key, int at) {
        midi.addEvent(on ? juce::MidiMessage::noteOn(1, key, (juce::uint8) 90) : juce::MidiMessage::noteOff(1, key), at);
    };
    auto script = [&](int b, juce::MidiBuffer& midi) {
        if (b == 1)
            note(midi, true, 48, 0); // the record key, held throughout
        if (b == 3)
            note(midi, true, 62, 10);
        if (b == 8)
            note(midi, false, 62, 0);
        if (b < 100)
            return;
        switch ((b - 100) % 86)
        {
            case 0: note(midi, true, 64, 17); break;
            case 20: note(midi, false, 64, 5); break;
            case 40: note(midi, true, 49, 3); break; // undo: 64 goes again
            case 41: note(midi, false, 49, 3); break;
            default: break;
        }
    };
    runner.run(0, 100 + 86 * 10, script);
    ScopedAllocationCount steadyState;
    runner.run(100 + 86 * 10, 86 * 10, script);
    EXPECT_EQ(steadyState.count(), 0);
    EXPECT_GT(p.publishedRecordLoopMs.load(), 0.0);
    EXPECT_EQ(p.getKeyClip(70, 0).noteOnCount, 1);
}

namespace
{
int modifierKey(int position) { return 48 + position; } // the default modifier octave

void press(juce::MidiBuffer& midi, int key, int offset = 5)
{
    midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), offset);
}

void release(juce::MidiBuffer& midi, int key, int offset = 9)
{
    midi.addEvent(juce::MidiMessage::noteOff(1, key), offset);
}

// Sequences of eight notes (about 0.85 s) on keys 60-63.
void storeSequences(PluginProcessor& p, int layer = 0)
{
    for (int key = 60; key < 64; ++key)
        ProcessorProbe::setClip(p, key, layer, runOfNotes(62 + key % 5, 8, 100.0, 150.0));
}

// Clips looping on two layers, the host's keys playing on both.
void loopsOnTwoLayers(PluginProcessor& p)
{
    p.triggerMode = TriggerModes::kGate;
    p.loopEnabled = true;
    p.keyboardInteraction = InteractionModes::kMix;
    p.setVisibleLayers(2);
    storeSequences(p);
    storeSequences(p, 1);
}

// Four keys in turn, each pressed again while its clip still plays.
void pressKeysInTurn(int b, juce::MidiBuffer& midi)
{
    const int key = 60 + (b / 8) % 4;
    if (b % 8 == 0)
        press(midi, key);
    if (b % 8 == 3)
        release(midi, key);
}

// Keys 60 and 61 held for most of each round, so that loops run.
void holdTwoKeys(int b, juce::MidiBuffer& midi)
{
    if (b % 96 == 0)
    {
        press(midi, 60);
        press(midi, 61, 40);
    }
    if (b % 96 == 90)
    {
        release(midi, 60);
        release(midi, 61, 40);
    }
}

// A path a musician triggers while playing: `play` fills each block's MIDI
// and repeats every `period` blocks; `between` runs on the message thread
// before each block.
struct LivePath
{
    const char* name;
    std::function<void(PluginProcessor&)> setUp;
    std::function<void(int, juce::MidiBuffer&)> play;
    int period = 96;
    std::function<void(int, PluginProcessor&)> between = [](int, PluginProcessor&) {};
    std::function<bool(int)> bypassedIn = nullptr;
};

void expectNoAllocation(const LivePath& path, bool allocationsAllowed)
{
    SCOPED_TRACE(path.name);
    BlockRunner runner;
    runner.p.loopEnabled = false;
    runner.bypassedIn = path.bypassedIn;
    path.setUp(runner.p);
    const int rounds = 12;
    runner.count(0, rounds * path.period, path.play, path.between); // every list has grown
    const auto tally = runner.count(rounds * path.period, rounds * path.period, path.play, path.between);
    ::testing::Test::RecordProperty(std::string(path.name) + ": allocations", (int) tally.allocations);
    ::testing::Test::RecordProperty(std::string(path.name) + ": frees", (int) tally.frees);
    if (!allocationsAllowed)
    {
        EXPECT_EQ(tally.allocations, 0);
    }
    EXPECT_EQ(tally.frees, 0);
}
}

TEST(Realtime, PathsTriggeredWhilePlayingNeitherAllocateNorFree)
{
    const LivePath paths[] = {
        { "retriggering in one-shot",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kOneShot;
              storeSequences(p);
          },
          pressKeysInTurn, 32 },
        { "retriggering in latch",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kLatch;
              storeSequences(p);
          },
          pressKeysInTurn, 32 },
        { "launching on the input grid",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kGate;
              p.inputQuantPower = true;
              p.inputQuantNote = 3;
              p.inputQuantAmount = 70;
              storeSequences(p);
          },
          pressKeysInTurn, 32 },
        { "loop passes with humanise",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kGate;
              p.loopEnabled = true;
              p.inputQuantPower = true;
              p.inputQuantAmount = -60;
              storeSequences(p);
          },
          holdTwoKeys },
        { "mono and legato hand-overs",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kGate;
              p.monoMode = true;
              p.legato = true;
              p.loopEnabled = true;
              storeSequences(p);
          },
          [](int b, juce::MidiBuffer& midi) {
              holdTwoKeys(b, midi);
              if (b % 96 == 30)
                  press(midi, 62);
              if (b % 96 == 50)
                  release(midi, 62);
          } },
        { "step keys",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kOneShot;
              storeSequences(p);
          },
          [](int b, juce::MidiBuffer& midi) {
              const int stepKey = modifierKey((b / 32) % 2 ? ModifierPositions::kStepBackward
                                                           : ModifierPositions::kStepForward);
              if (b % 32 == 0)
                  press(midi, 60 + (b / 32) % 4);
              if (b % 32 == 4)
                  press(midi, stepKey);
              if (b % 32 == 6 || b % 32 == 12 || b % 32 == 18)
                  press(midi, 60 + (b / 32) % 4);
              if (b % 32 == 8 || b % 32 == 14 || b % 32 == 20)
                  release(midi, 60 + (b / 32) % 4);
              if (b % 32 == 24)
                  release(midi, stepKey);
          },
          32 },
        { "modifier presses",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kGate;
              p.loopEnabled = true;
              p.setVisibleLayers(2);
              storeSequences(p);
              storeSequences(p, 1);
          },
          [](int b, juce::MidiBuffer& midi) {
              using namespace ModifierPositions;
              static constexpr int order[] = { kOctaveUp,    kDoubleSpeed, kNextLayer, kOctaveDown,
                                               kHalfSpeed,   kPreviousLayer, kResample };
              holdTwoKeys(b, midi);
              const int position = order[(b / 12) % 7];
              if (b % 12 == 2)
                  press(midi, modifierKey(position));
              if (b % 12 == 8)
                  release(midi, modifierKey(position));
          },
          84 },
        { "requantising",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kGate;
              p.loopEnabled = true;
              p.inputQuantPower = true;
              storeSequences(p);
          },
          holdTwoKeys, 96,
          [](int b, PluginProcessor& p) {
              if (b % 10 == 0)
              {
                  p.inputQuantAmount = (b / 10) % 2 ? 100 : 40;
                  p.requantizeRequest = true;
              }
          } },
        { "silencing after a state load",
          loopsOnTwoLayers, holdTwoKeys, 96,
          [](int b, PluginProcessor& p) {
              if (b % 40 == 20)
              {
                  juce::MemoryBlock state;
                  p.getStateInformation(state);
                  p.setStateInformation(state.getData(), (int) state.getSize());
              }
          } },
        { "playing what each state load brought, longer than anything before",
          loopsOnTwoLayers, holdTwoKeys, 96,
          [source = std::make_shared<PluginProcessor>(), loads = 0](int b, PluginProcessor& p) mutable {
              if (b % 96 != 0)
                  return;
              ++loads;
              juce::MemoryBlock state;
              p.getStateInformation(state);
              source->setStateInformation(state.getData(), (int) state.getSize());
              for (int layer = 0; layer < 2; ++layer)
                  ProcessorProbe::setClip(*source, 60 + layer, layer, runOfNotes(62, 8 + 3 * loads, 60.0, 40.0));
              source->getStateInformation(state);
              p.setStateInformation(state.getData(), (int) state.getSize());
          } },
        { "tempo changes, jumps and stops of the host under the launch grid",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kGate;
              p.loopEnabled = true;
              p.launchQuantPower = true;
              p.launchQuantNote = 3;
              storeSequences(p);
          },
          [](int b, juce::MidiBuffer& midi) {
              holdTwoKeys(b, midi);
              if (b % 96 == 20)
                  press(midi, modifierKey(ModifierPositions::kDoubleSpeed));
              if (b % 96 == 70)
                  release(midi, modifierKey(ModifierPositions::kDoubleSpeed));
          },
          96,
          [](int b, PluginProcessor& p) {
              auto& head = *static_cast<FakePlayHead*>(p.getPlayHead());
              switch (b % 96)
              {
                  case 30: head.bpm = 90.0; break;
                  case 45: head.ppq -= 1.3; break;
                  case 60: head.playing = false; break;
                  case 75: head.bpm = 120.0; break;
                  case 94: head.playing = true; break; // silences everything before the keys come again
                  default: break;
              }
          } },
        { "mono switched on under the loops of an upper layer",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kGate;
              p.loopEnabled = true;
              p.keyboardInteraction = InteractionModes::kLayer;
              p.setVisibleLayers(2);
              p.setFocusedLayer(1);
              storeSequences(p, 1);
          },
          [](int b, juce::MidiBuffer& midi) {
              holdTwoKeys(b, midi);
              if (b % 96 == 2)
                  press(midi, 63);
              if (b % 96 == 20)
                  release(midi, 63); // ends its loop
              if (b % 96 == 30)
                  press(midi, 62); // ends the loops of 60 and 61
              if (b % 96 == 40)
                  press(midi, 63);
              if (b % 96 == 50)
                  release(midi, 63); // 62 comes back
              if (b % 96 == 70)
                  release(midi, 62);
          },
          96,
          [](int b, PluginProcessor& p) { p.monoMode = b % 96 >= 10; } },
        { "hiding a layer that took notes over",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kGate;
              p.loopEnabled = true;
              p.setVisibleLayers(2); // layer 0's notes 62 and 63 launch layer 1's clips
              storeSequences(p);
              storeSequences(p, 1);
          },
          holdTwoKeys, 96,
          [](int b, PluginProcessor& p) {
              if (b % 96 == 10)
                  p.setVisibleLayers(1);
              if (b % 96 == 60)
                  p.setVisibleLayers(2);
          } },
        { "the host's bypass over loops, held keys and notes passing through",
          loopsOnTwoLayers,
          [](int b, juce::MidiBuffer& midi) {
              holdTwoKeys(b, midi);
              if (b % 96 == 40)
                  press(midi, 64); // passes through, and its release after the bypass
              if (b % 96 == 70)
                  release(midi, 64);
          },
          96, [](int, PluginProcessor&) {}, [](int b) { return b % 96 >= 30 && b % 96 < 60; } },
        { "undo, redo, latch toggles and octave moves asked for while the host bypasses",
          [](PluginProcessor& p) {
              loopsOnTwoLayers(p);
              for (int key = 60; key < 64; ++key)
                  p.replaceKeys({ { key, runOfNotes(70 + key % 5, 6, 90.0, 120.0) } }, {}, {}, 0);
          },
          holdTwoKeys, 96,
          [](int b, PluginProcessor& p) {
              using namespace ModifierPositions;
              const int t = b % 96;
              if (t == 40 || t == 60)
              {
                  p.requestUndoRedo(-1);
                  p.requestUndoRedo(-1);
              }
              if (t == 44 || t == 64)
              {
                  p.requestUndoRedo(1);
                  p.requestUndoRedo(1);
                  p.requestModifierToggle(kOctaveUp);
                  p.requestModifierToggle(kHalfSpeed);
              }
              if (t == 48 || t == 68)
                  p.requestModifierOctaveBase(36);
              if (t == 50 || t == 70)
              {
                  p.requestModifierOctaveBase(48);
                  p.requestModifierToggle(kOctaveDown);
                  p.requestModifierToggle(kOctaveDown);
                  p.requantizeRequest = true;
              }
              if (b % 8 == 4)
                  p.freeRetiredMemory();
          },
          [](int b) { return b % 96 >= 30 && b % 96 < 60; } },
        { "transport starts under latched audio keys, transposed and not, pressed again at each start",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kLatch;
              p.loopEnabled = true;
              storeSequences(p);
              p.replaceKeys({}, {},
                            { { 72, sineAudio(220.0, 44100.0, 44100, 72) }, { 76, sineAudio(220.0, 44100.0, 44100, 74) } },
                            0);
          },
          [](int b, juce::MidiBuffer& midi) {
              if (b % 48 == 0 || b % 48 == 40)
                  for (const int key : { 60, 72, 76 })
                      press(midi, key);
              if (b % 48 == 2 || b % 48 == 42)
                  for (const int key : { 60, 72, 76 })
                      release(midi, key);
          },
          48,
          [](int b, PluginProcessor& p) {
              auto& head = *static_cast<FakePlayHead*>(p.getPlayHead());
              const int t = b % 48;
              if (t == 0 || t == 40)
              {
                  head.playing = true;
                  head.ppq = 0.0;
              }
              if (t == 30 || t == 44)
                  head.playing = false;
              if (b % 8 == 4)
                  p.freeRetiredMemory();
          } },
        { "audio keys whose audio an edit and the undo key take away while they sound",
          [](PluginProcessor& p) {
              p.triggerMode = TriggerModes::kOneShot;
              p.replaceKeys({}, {},
                            { { 72, sineAudio(220.0, 44100.0, 44100, 72) }, { 76, sineAudio(220.0, 44100.0, 44100, 74) } },
                            0);
          },
          [](int b, juce::MidiBuffer& midi) {
              const int t = b % 48;
              if (t == 0 || t == 10)
              {
                  press(midi, 72);
                  press(midi, 76, 7);
              }
              if (t == 2 || t == 12)
              {
                  release(midi, 72);
                  release(midi, 76);
              }
              if (t == 14)
                  press(midi, modifierKey(ModifierPositions::kUndo), 30); // the edit's audio leaves again
              if (t == 16)
                  release(midi, modifierKey(ModifierPositions::kUndo));
          },
          48,
          [](int b, PluginProcessor& p) {
              if (b % 48 == 8) // the keys sound
                  p.replaceKeys({}, {},
                                { { 72, sineAudio(330.0, 44100.0, 44100, 72) },
                                  { 76, sineAudio(330.0, 44100.0, 44100, 74) } },
                                0);
              if (b % 8 == 4)
                  p.freeRetiredMemory();
          } },
    };
    for (const auto& path : paths)
        expectNoAllocation(path, false);

    // The undo and redo keys swap a preset load's whole tables in and out
    // while audio keys sound.
    TempFolders folders;
    const auto preset = folders.root().getChildFile("Audio keys.sketch");
    expectNoAllocation({ "audio keys that the undo and redo of a preset load take away while they sound",
                         [&preset](PluginProcessor& p) {
                             p.triggerMode = TriggerModes::kOneShot;
                             p.replaceKeys({}, {},
                                           { { 72, sineAudio(330.0, 44100.0, 44100, 72) },
                                             { 76, sineAudio(330.0, 44100.0, 44100, 74) } },
                                           0);
                             ASSERT_TRUE(p.writePresetFile(preset));
                             p.replaceKeys({}, {},
                                           { { 72, sineAudio(220.0, 44100.0, 44100, 72) },
                                             { 76, sineAudio(220.0, 44100.0, 44100, 74) } },
                                           0);
                             ASSERT_TRUE(p.loadPresetFile(preset));
                         },
                         [](int b, juce::MidiBuffer& midi) {
                             const int t = b % 24;
                             const int key = modifierKey((b / 24) % 2 ? ModifierPositions::kRedo : ModifierPositions::kUndo);
                             if (t == 0)
                             {
                                 press(midi, 72);
                                 press(midi, 76, 7);
                             }
                             if (t == 2)
                             {
                                 release(midi, 72);
                                 release(midi, 76);
                             }
                             if (t == 8)
                                 press(midi, key, 30);
                             if (t == 10)
                                 release(midi, key);
                         },
                         24,
                         [](int b, PluginProcessor& p) {
                             if (b % 8 == 4)
                                 p.freeRetiredMemory();
                         } },
                       false);
}

namespace
{
// `count` notes on keys 0-127 in turn, channel 1 upward, each with its own
// pitch on its channel: they start at the clip's first instant and end
// `lengthMs` later (0: at that instant too).
KeyClip notesAtOneInstant(int count, double lengthMs)
{
    std::vector<TimedNote> notes;
    for (int i = 0; i < count; ++i)
    {
        notes.push_back({ 0.0, i % 128, true, 100, 1 + i / 128 });
        if (lengthMs <= 0.0)
            notes.push_back({ 0.0, i % 128, false, 100, 1 + i / 128 });
    }
    if (lengthMs > 0.0)
        for (int i = 0; i < count; ++i)
            notes.push_back({ lengthMs, i % 128, false, 100, 1 + i / 128 });
    KeyClip clip;
    clip.events = eventsAt(notes);
    updateClipStats(clip);
    return clip;
}
}

// The lists the block fills hold what its output holds from the first block
// on, made ahead when the processor is prepared: a fresh processor's first
// blocks take no memory for a launch of 200 notes at one instant that
// cascade hands up as they start and end, nor for the host's bypass in the
// second block that ends 384 sounding notes.
TEST(Realtime, TheFirstBlocksTakeNoMemoryForTheLargestOutputs)
{
    struct FirstBlocks
    {
        const char* name;
        KeyClip clip;
        std::function<bool(int)> bypassedIn;
    };
    const FirstBlocks cases[] = {
        { "a first launch of 200 notes at one instant with cascade on", notesAtOneInstant(200, 0.0), nullptr },
        { "a bypass in the second block with 384 notes sounding", notesAtOneInstant(384, 2000.0),
          [](int b) { return b == 1; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BlockRunner runner(2048); // as the framework's VST3 client prepares its buffer
        auto& p = runner.p;
        ASSERT_TRUE(p.cascadeEnabled.load());
        p.setVisibleLayers(2);
        p.triggerMode = TriggerModes::kOneShot;
        p.replaceKeys({ { 60, c.clip } }, {}, {}, 0);
        runner.bypassedIn = c.bypassedIn;
        const auto tally = runner.count(
            0, 3, [](int b, juce::MidiBuffer& midi) {
                if (b == 0)
                    press(midi, 60, 0);
            },
            [](int, PluginProcessor&) {});
        EXPECT_EQ(tally.allocations, 0);
        EXPECT_EQ(tally.frees, 0);
    }
}

namespace
{
std::vector<juce::uint8> sysexOf(int length)
{
    std::vector<juce::uint8> bytes((size_t) length, 0x11);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// `count` messages of a controller with alternating values on the block's
// samples in turn, on channels 1-3.
void controllerFlood(juce::MidiBuffer& midi, int controller, int count)
{
    for (int i = 0; i < count; ++i)
        midi.addEvent(juce::MidiMessage::controllerEvent(1 + i % 3, controller, i % 2 ? 127 : 0), i % kBlock);
}
}

// What hosts and controllers send besides notes, while clips loop on two
// layers: sysex of 200 and 65,000 bytes in every block (machine control,
// identity requests, controller dumps), and floods of controllers in one
// block (a host chasing controllers at a transport start, a dense stream
// from a controller; 256 sustain messages leave as 4096 events). It passes
// on without the block taking memory or giving any back.
TEST(Realtime, SysexAndControllerFloodsNeitherAllocateNorFree)
{
    static const auto shortSysex = sysexOf(200);
    static const auto longSysex = sysexOf(65000);
    const LivePath paths[] = {
        { "sysex of 200 and 65,000 bytes in every block", loopsOnTwoLayers,
          [](int b, juce::MidiBuffer& midi) {
              holdTwoKeys(b, midi);
              midi.addEvent(shortSysex.data(), (int) shortSysex.size(), 3);
              midi.addEvent(longSysex.data(), (int) longSysex.size(), 100);
          } },
        { "a flood of 256 sustain messages in one block", loopsOnTwoLayers,
          [](int b, juce::MidiBuffer& midi) {
              holdTwoKeys(b, midi);
              if (b % 8 == 5)
                  controllerFlood(midi, 64, 256);
          } },
        { "a flood of 1,024 mod-wheel messages in one block", loopsOnTwoLayers,
          [](int b, juce::MidiBuffer& midi) {
              holdTwoKeys(b, midi);
              if (b % 8 == 5)
                  controllerFlood(midi, 1, 1024);
          } },
    };
    for (const auto& path : paths)
        expectNoAllocation(path, false);
}

// Committing a take, undo and redo may need memory for clips of any size;
// what they let go of is freed by the housekeeping.
TEST(Realtime, CommitUndoAndRedoFreeNothingOnTheAudioThread)
{
    const LivePath paths[] = {
        { "committing a recording",
          [](PluginProcessor& p) {
              storeSequences(p);
              for (int i = 0; i < PluginProcessor::kUndoLimit; ++i) // every commit drops the oldest step
                  p.replaceKeys({ { 70, runOfNotes(50 + i % 9, 4, 80.0, 60.0) } }, {}, {}, 0);
          },
          [](int b, juce::MidiBuffer& midi) {
              const int record = modifierKey(ModifierPositions::kRecord);
              if (b % 24 == 0)
                  press(midi, record);
              if (b % 24 == 4)
                  press(midi, 66);
              if (b % 24 == 8)
                  release(midi, 66);
              if (b % 24 == 12)
                  release(midi, record);
          },
          24 },
        { "undo and redo",
          [](PluginProcessor& p) {
              for (int i = 0; i < 8; ++i)
                  p.replaceKeys({ { 60 + i % 4, runOfNotes(50 + i, 4, 80.0, 60.0) } }, {}, {}, 0);
          },
          [](int b, juce::MidiBuffer& midi) {
              const int key = modifierKey((b / 48) % 2 ? ModifierPositions::kRedo : ModifierPositions::kUndo);
              if (b % 6 == 0)
                  press(midi, key);
              if (b % 6 == 3)
                  release(midi, key);
          } },
    };
    for (const auto& path : paths)
        expectNoAllocation(path, true);

    // Each step counts the audio the histories hold against the budget, and
    // the first ones drop the oldest entries.
    expectNoAllocation({ "undo and redo of audio past the histories' budget",
                         [](PluginProcessor& p) {
                             ProcessorProbe::audioBudget(p) = 2500;
                             for (int i = 0; i < 8; ++i)
                                 p.replaceKeys({}, {}, { { 60 + i % 4, sineAudio(220.0, 44100.0, 1000 + i, 60) } }, 0);
                         },
                         [](int b, juce::MidiBuffer& midi) {
                             const int key = modifierKey((b / 24) % 2 ? ModifierPositions::kRedo : ModifierPositions::kUndo);
                             if (b % 6 == 0)
                                 press(midi, key);
                             if (b % 6 == 3)
                                 release(midi, key);
                         },
                         48 },
                       false);
}

namespace
{
// The processor's housekeeping: what the audio thread let go of is freed and
// storage is made ahead of need.
void refreshEvery(int blocks, int b, PluginProcessor& p)
{
    if (b % blocks == 0)
        p.freeRetiredMemory();
}

void hold(juce::MidiBuffer& midi, int b, int from, int to, int key, int offset = 5)
{
    if (b == from)
        press(midi, key, offset);
    if (b == to)
        release(midi, key, offset);
}

// 500 ms at 120 bpm and 44.1 kHz in 256-sample blocks.
constexpr int kHalfSecondBlocks = 86;

// A loop recording on key 70 with a loop of one beat (500 ms at 120 bpm),
// the record key held from block `from`.
void setUpLoopRecording(PluginProcessor& p)
{
    p.loopEnabled = true;
    p.loopLengthIdx = 1;
    p.selectedKeyRequest = 70;
}
}

// Recording, loop recording and step entry: their passes and commits store
// clips in storage made ahead of time, and what they let go of is freed by
// the housekeeping, which comes round every few blocks.
TEST(Realtime, RecordingLoopsAndStepEntryNeitherAllocateNorFree)
{
    const int record = modifierKey(ModifierPositions::kRecord);
    const LivePath paths[] = {
        { "committing step entry",
          [](PluginProcessor&) {},
          [record](int b, juce::MidiBuffer& midi) {
              const int step = modifierKey(ModifierPositions::kStepForward);
              const int t = b % 24;
              hold(midi, t, 0, 2, step);
              hold(midi, t, 1, 20, record);
              for (int i = 0; i < 3; ++i)
                  hold(midi, t, 4 + 4 * i, 6 + 4 * i, 63 + 2 * i);
          },
          24, [](int b, PluginProcessor& p) { refreshEvery(8, b, p); } },
        { "loop passes that each add a note",
          setUpLoopRecording,
          [record](int b, juce::MidiBuffer& midi) {
              if (b == 1)
                  press(midi, record);
              const int pass = b / kHalfSecondBlocks, t = b % kHalfSecondBlocks;
              hold(midi, t, 10, 20, 60 + pass % 40, 7 + pass % 200);
              if (pass % 5 == 4)
                  hold(midi, t, 40, 42, modifierKey(ModifierPositions::kUndo)); // the last note goes again
          },
          kHalfSecondBlocks, [](int b, PluginProcessor& p) { refreshEvery(8, b, p); } },
        { "committing loop takes",
          setUpLoopRecording,
          [record](int b, juce::MidiBuffer& midi) {
              const int t = b % 200;
              hold(midi, t, 0, 190, record);
              hold(midi, t, 3, 30, 60 + (b / 200) % 5);
              hold(midi, t, 50, 60, 67);
              hold(midi, t, 100, 130, 72);
          },
          200, [](int b, PluginProcessor& p) { refreshEvery(8, b, p); } },
        { "launching a clip that loop recording made",
          [](PluginProcessor& p) {
              setUpLoopRecording(p);
              p.replaceKeys({ { 70, runOfNotes(50, 1, 80.0, 60.0) } }, {}, {}, 0);
          },
          [record](int b, juce::MidiBuffer& midi) {
              if (b < 210) // recorded and committed while warming up
              {
                  hold(midi, b, 1, 200, record);
                  for (int i = 0; i < 4; ++i)
                      hold(midi, b, 5 + 20 * i, 15 + 20 * i, 60 + 2 * i);
                  return;
              }
              hold(midi, b % 20, 0, 8, 70);
          },
          20, [](int b, PluginProcessor& p) {
              if (b == 205)
                  p.triggerMode = TriggerModes::kOneShot;
              refreshEvery(8, b, p);
          } },
        { "taking the selected key with a full history",
          [](PluginProcessor& p) {
              p.selectedKeyRequest = 70;
              for (int i = 0; i < PluginProcessor::kUndoLimit; ++i)
                  p.replaceKeys({ { 70, runOfNotes(50 + i % 9, 4, 80.0, 60.0) } }, {}, {}, 0);
          },
          [record](int b, juce::MidiBuffer& midi) {
              hold(midi, b % 12, 0, 4, record);
              hold(midi, b % 12, 1, 3, 64);
          },
          12, [](int b, PluginProcessor& p) { refreshEvery(8, b, p); } },
        { "keys taken by recordings waiting on another layer",
          [](PluginProcessor& p) {
              p.setVisibleLayers(2);
              p.selectedKeyRequest = 70;
          },
          [record](int b, juce::MidiBuffer& midi) {
              const int t = b % 40;
              hold(midi, t, 0, 30, record);
              hold(midi, t, 3, 5, 64);
              hold(midi, t, 8, 9, modifierKey(ModifierPositions::kNextLayer));
              hold(midi, t, 12, 14, 66); // taken on layer 1
              hold(midi, t, 18, 19, modifierKey(ModifierPositions::kPreviousLayer));
              hold(midi, t, 22, 24, 67); // taken on layer 0; the record key's release stores it
          },
          40, [](int b, PluginProcessor& p) { refreshEvery(8, b, p); } },
        { "loop takes on another layer ended by the record key held through the change",
          [](PluginProcessor& p) {
              setUpLoopRecording(p);
              p.setVisibleLayers(2);
          },
          [record](int b, juce::MidiBuffer& midi) {
              const int t = b % 300;
              const bool up = (b / 300) % 2 == 0;
              hold(midi, t, 0, 280, record);
              hold(midi, t, 3, 6, 64);
              hold(midi, t, 10, 11, modifierKey(up ? ModifierPositions::kNextLayer : ModifierPositions::kPreviousLayer));
              hold(midi, t, 20, 25, 66); // taken on the new layer
              hold(midi, t, 40, 60, 60 + (b / 300) % 5);
              hold(midi, t, 290, 295, 67); // after the release: in no take
          },
          300, [](int b, PluginProcessor& p) { refreshEvery(8, b, p); } },
    };
    for (const auto& path : paths)
        expectNoAllocation(path, false);
}

// A take played faster than anyone plays grows past the room it was given:
// the housekeeping gives it more before it is full, with no editor open.
TEST(Realtime, ATakeGrowsPastItsFirstRoomWithoutTheAudioThreadAllocating)
{
    BlockRunner runner;
    auto& p = runner.p;
    p.selectedKeyRequest = 70;
    auto script = [](int b, juce::MidiBuffer& midi) {
        if (b == 1)
            press(midi, modifierKey(ModifierPositions::kRecord));
        if (b < 2)
            return;
        for (int i = 0; i < 12; ++i)
        {
            press(midi, 60 + i, 10 + 10 * i);
            release(midi, 60 + i, 15 + 10 * i);
        }
    };
    runner.run(0, 2, script);
    HostHousekeeping housekeeping(p, 44100.0);
    const auto tally = runner.count(2, 1000, script, [&housekeeping](int b, PluginProcessor&) {
        if (b > 2)
            housekeeping.afterBlock(kBlock);
    });
    EXPECT_GT(ProcessorProbe::take(p).size(), 3u * 4096u);
    EXPECT_EQ(tally.allocations, 0);
    EXPECT_EQ(tally.frees, 0);
}

namespace
{
// Mono audio of a sine, half a second at 44.1 kHz.
KeyAudioRef toneAudio(double frequency, int root)
{
    auto a = std::make_shared<KeyAudio>();
    a->sampleRate = 44100.0;
    a->rootNote = root;
    a->audio.setSize(1, 22050);
    for (int j = 0; j < 22050; ++j)
        a->audio.setSample(0, j, 0.4f * (float) std::sin(6.283185307179586 * frequency * j / 44100.0));
    return a;
}

// Keys of a random performance: clips on 60-71 of layers 0-2, audio played
// at its root on 72 and 73 and transposed on 76 and 77; learning keys below
// the key-snap range.
constexpr int kPlayedKeys[] = { 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 76, 77, 30, 32 };
constexpr int kPlayedModifiers[] = { ModifierPositions::kRecord,     ModifierPositions::kUndo,
                                     ModifierPositions::kResample,   ModifierPositions::kRedo,
                                     ModifierPositions::kStepBackward, ModifierPositions::kStepForward,
                                     ModifierPositions::kOctaveUp,   ModifierPositions::kOctaveDown,
                                     ModifierPositions::kDoubleSpeed, ModifierPositions::kHalfSpeed,
                                     ModifierPositions::kNextLayer,  ModifierPositions::kPreviousLayer };

// What the message thread changes while the musician plays.
void randomSettingChange(PluginProcessor& p, Dice& dice)
{
    switch (dice.below(6))
    {
        case 0: p.triggerMode = dice.below(3); break;
        case 1: p.loopEnabled = dice.percent(70); break;
        case 2: p.loopLengthIdx = dice.percent(80) ? dice.between(0, 3) : -1; break;
        case 3:
        {
            const int mode = dice.below(3);
            p.keyboardInteraction = mode;
            p.cascadeEnabled = mode == 2;
            break;
        }
        case 4: p.inputQuantPower = dice.percent(40); break;
        default: p.liveResample = dice.percent(50); break;
    }
}
}

// What the audio thread lets go of is freed by the housekeeping within a
// second, with no editor open and whether or not the host runs its message
// loop: here audio that an undo took off its key and a recording then pushed
// out of the redo history.
TEST(Realtime, WhatTheAudioThreadLetsGoOfIsFreedWithinASecondWithNoEditorOpen)
{
    const AutomaticHousekeeping automatic;
    BlockRunner runner;
    auto& p = runner.p;
    std::weak_ptr<const KeyAudio> watched;
    {
        auto audio = toneAudio(220.0, 72);
        watched = audio;
        p.replaceKeys({}, {}, { { 72, audio } }, 0);
    }
    p.selectedKeyRequest = 70;
    const int undo = modifierKey(ModifierPositions::kUndo), record = modifierKey(ModifierPositions::kRecord);
    const auto tally = runner.count(
        0, 12,
        [&](int b, juce::MidiBuffer& midi) {
            hold(midi, b, 1, 2, undo);   // the audio leaves key 72 for the redo history
            hold(midi, b, 4, 8, record); // taking key 70 empties the redo history
            hold(midi, b, 5, 6, 64);
        },
        [](int, PluginProcessor&) {});
    EXPECT_EQ(tally.frees, 0);

    const auto start = juce::Time::getMillisecondCounter();
    // The audio and the rest may be freed in different rounds.
    auto allFreed = [&] { return watched.expired() && ProcessorProbe::retiredObjects(p) == 0; };
    while (!allFreed() && juce::Time::getMillisecondCounter() - start < 1000)
        juce::Thread::sleep(5);
    EXPECT_TRUE(watched.expired()) << "still held after " << juce::Time::getMillisecondCounter() - start << " ms";
    EXPECT_EQ(ProcessorProbe::retiredObjects(p), 0u);
}

namespace
{
// The longest clip each layer holds, on its keys or in the histories (a
// clip stored and taken off again within a block is there).
std::array<size_t, kNumLayers> longestClips(PluginProcessor& p)
{
    std::array<size_t, kNumLayers> longest {};
    auto note = [&longest](int layer, const KeyClip& clip) {
        longest[(size_t) layer] = std::max(longest[(size_t) layer], clip.events.size());
    };
    for (int layer = 0; layer < kNumLayers; ++layer)
        for (int key = 0; key < kNumKeys; ++key)
            note(layer, ProcessorProbe::clip(p, key, layer));
    for (auto* history : { &ProcessorProbe::undoHistory(p), &ProcessorProbe::redoHistory(p) })
        for (size_t i = 0; i < history->size(); ++i)
            for (const auto& item : (*history)[i].items)
                note(item.layer, item.clip);
    return longest;
}

// What the blocks of a performance allocated, by what they did, and freed.
struct PerformanceTally
{
    long recordStarts = 0;   // blocks in which a recording started
    long recording = 0;      // blocks in which one ran on (loop passes, layer changes)
    long commits = 0;        // blocks in which one was stored
    long others = 0;         // every other block
    long longerClips = 0;    // blocks that stored a clip longer than any its layer held
    long frees = 0;          // all blocks
    int commitBlocks = 0;    // commits of clips no longer than their layer held
};
}

// A long random performance with every feature: trigger modes, three layers
// with cascade, recordings, loop recordings and step entry with their
// commits, undo and redo, step keys, key-snap learning, speed and octave
// keys, audio voices played at their root and transposed. The host's message
// thread runs beside it and no editor is open. Its blocks free nothing, and
// take memory only to store a clip longer than any its layer held before
// (the passes of a loop recording count once it is stored).
TEST(Realtime, ALongRandomPerformanceFreesNothingAndTakesMemoryOnlyForLongerClips)
{
    struct Setting
    {
        double rate;
        int block;
    };
    for (const Setting setting : { Setting { 44100.0, 64 }, Setting { 44100.0, 512 }, Setting { 48000.0, 64 },
                                   Setting { 48000.0, 512 } })
    {
        SCOPED_TRACE(std::to_string(setting.rate) + " Hz, " + std::to_string(setting.block) + "-sample blocks");
        PluginProcessor p;
        FakePlayHead head;
        p.setPlayHead(&head);
        p.setRateAndBufferSizeDetails(setting.rate, setting.block);
        p.prepareToPlay(setting.rate, setting.block);
        HostHousekeeping housekeeping(p, setting.rate);
        Dice dice(26);
        p.setVisibleLayers(3);
        p.setKeysnapRange(36, 107);
        p.loopEnabled = true;
        p.loopLengthIdx = 1;
        for (int layer = 0; layer < 3; ++layer)
        {
            std::vector<KeyedClip> clips;
            for (int key = 60; key < 72; ++key)
                clips.push_back({ key, randomClip(dice) });
            p.replaceKeys(clips, {}, {}, layer);
        }
        p.replaceKeys({}, {},
                      { { 72, toneAudio(220.0, 72) }, { 73, toneAudio(330.0, 73) }, { 76, toneAudio(262.0, 74) },
                        { 77, toneAudio(262.0, 74) } },
                      0);

        juce::AudioBuffer<float> audio(2, setting.block);
        juce::MidiBuffer midi;
        midi.ensureSize(8192);
        std::array<bool, 128> held {};
        const int blocks = (int) (8.0 * setting.rate) / setting.block;
        PerformanceTally tally;
        auto longestHeld = longestClips(p);
        // Blocks that went through each kind of recording and shifted audio.
        int recordingBlocks = 0, loopBlocks = 0, stepEntryBlocks = 0, shiftedBlocks = 0;
        for (int b = 0; b < blocks; ++b)
        {
            if (dice.permille(5 * setting.block / 64))
                randomSettingChange(p, dice);

            midi.clear();
            auto toggle = [&](int key, int offset) {
                held[(size_t) key] = !held[(size_t) key];
                midi.addEvent(held[(size_t) key] ? juce::MidiMessage::noteOn(1, key, (juce::uint8) dice.between(1, 127))
                                                 : juce::MidiMessage::noteOff(1, key),
                              offset);
            };
            const int events = dice.percent(std::min(100, 4 * setting.block / 64)) ? dice.between(1, 3) : 0;
            for (int e = 0; e < events; ++e)
            {
                const int offset = dice.below(setting.block);
                if (dice.percent(25))
                    toggle(48 + kPlayedModifiers[dice.below((int) std::size(kPlayedModifiers))], offset);
                else
                    toggle(kPlayedKeys[dice.below((int) std::size(kPlayedKeys))], offset);
            }
            const bool wasRecording = ProcessorProbe::recording(p);
            long blockAllocations = 0, blockFrees = 0;
            {
                ScopedAllocationCount count;
                p.processBlock(audio, midi);
                blockAllocations = count.count();
                blockFrees = count.frees();
            }
            head.advance(setting.block, setting.rate);
            const bool isRecording = ProcessorProbe::recording(p);
            recordingBlocks += p.publishedRecording.load() ? 1 : 0;
            loopBlocks += p.publishedRecordLoopMs.load() > 0.0 ? 1 : 0;
            stepEntryBlocks += p.publishedStepEntry.load() ? 1 : 0;
            shiftedBlocks += ProcessorProbe::shifterBusy(p, 0) ? 1 : 0;
            // What a running recording puts on its layer is not stored yet;
            // every other layer holds what was stored.
            bool longer = false;
            const auto longest = longestClips(p);
            for (size_t layer = 0; layer < longest.size(); ++layer)
            {
                if (isRecording && (size_t) ProcessorProbe::recordLayer(p) == layer)
                    continue;
                longer = longer || longest[layer] > longestHeld[layer];
                longestHeld[layer] = std::max(longestHeld[layer], longest[layer]);
            }
            housekeeping.afterBlock(setting.block);
            tally.frees += blockFrees;
            if (longer)
                tally.longerClips += blockAllocations;
            else if (!wasRecording && isRecording)
                tally.recordStarts += blockAllocations;
            else if (wasRecording && !isRecording)
            {
                tally.commits += blockAllocations;
                ++tally.commitBlocks;
            }
            else
                (isRecording ? tally.recording : tally.others) += blockAllocations;
        }
        ::testing::Test::RecordProperty("allocations for longer clips", (int) tally.longerClips);
        EXPECT_GT(recordingBlocks, 0);
        EXPECT_GT(loopBlocks, 0);
        EXPECT_GT(stepEntryBlocks, 0);
        EXPECT_GT(shiftedBlocks, 0);
        EXPECT_GT(tally.commitBlocks, 0);
        EXPECT_EQ(tally.frees, 0);
        EXPECT_EQ(tally.recordStarts, 0);
        EXPECT_EQ(tally.recording, 0);
        EXPECT_EQ(tally.commits, 0);
        EXPECT_EQ(tally.others, 0);
    }
}
