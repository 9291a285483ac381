// The audio block must not allocate once it has warmed up: every list it
// fills keeps its storage from block to block.

#include "AllocationCounter.h"
#include "ClipBuilder.h"
#include "FakePlayHead.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

TEST(Realtime, SteadyStateBlocksDoNotAllocate)
{
    constexpr int kBlock = 256;
    PluginProcessor p;
    FakePlayHead head;
    p.setPlayHead(&head);
    p.setRateAndBufferSizeDetails(44100.0, kBlock);
    p.prepareToPlay(44100.0, kBlock);
    p.visibleLayers = 2;
    p.loopEnabled = true;
    p.triggerMode = 0; // gate: every release stops, every press launches again
    for (int key = 60; key < 72; ++key)
        ProcessorProbe::setClip(p, key, 0, runOfNotes(40 + key % 7, 6, 60.0, 150.0));
    ProcessorProbe::setClip(p, 45, 1, runOfNotes(80, 3, 50.0, 80.0)); // a cascade target

    juce::AudioBuffer<float> audio(2, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    auto runBlocks = [&](int count, int from) {
        for (int b = from; b < from + count; ++b)
        {
            midi.clear();
            const int key = 60 + (b / 8) % 12;
            if (b % 8 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 17);
            if (b % 8 == 6)
                midi.addEvent(juce::MidiMessage::noteOff(1, key), 3);
            if (b % 5 == 0)
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, b % 2 ? 127 : 0), 9);
            p.processBlock(audio, midi);
            head.advance(kBlock, 44100.0);
        }
    };

    {
        // The first launches do allocate: the counter sees them.
        ScopedAllocationCount firstBlocks;
        runBlocks(10, 0);
        ASSERT_GT(firstBlocks.count(), 0);
    }

    runBlocks(790, 10); // warm-up: every key has launched, every list has grown
    ScopedAllocationCount steadyState;
    runBlocks(800, 800);
    EXPECT_EQ(steadyState.count(), 0);
}
