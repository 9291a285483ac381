#pragma once

#include "EngineDriver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How a host cuts the samples into blocks: a fixed size, or sizes that vary
// from block to block.
struct BlockPlan
{
    std::string name;
    // The size of the next block, given how many blocks came before it.
    std::function<int(int64_t blockIndex)> nextSize;
    // The largest block the plan asks for (what the processor is prepared with).
    int largest = 512;

    static BlockPlan fixed(int size);
    // Sizes drawn from a seeded generator between `smallest` and `largest`,
    // small and large sizes alike often.
    static BlockPlan varying(uint32_t seed, int smallest = 1, int largest = 4096);
};

// A performance written down as what the musician and the editor do at
// absolute sample positions: the clips and settings it starts from, host
// MIDI, and changes from the editor. It is played through a fresh processor
// with a block plan and yields the MIDI that came out, with absolute times.
//
// A change from the editor lands between blocks: the performance ends a
// block at its sample, so that every plan sees it at the same place. Host
// MIDI needs no such help: the engine must place it by its own sample.
class ScriptedPerformance
{
public:
    explicit ScriptedPerformance(double sampleRate = 44100.0) : rate(sampleRate) {}

    double sampleRate() const { return rate; }
    int64_t ms(double milliseconds) const;

    // Run once on the fresh driver before the first block (clips, settings,
    // the transport). Several set-ups run in the order they were given.
    ScriptedPerformance& setUp(std::function<void(EngineDriver&)> step);

    // Host MIDI at absolute sample positions.
    ScriptedPerformance& press(int64_t at, int note, int velocity = 100, int channel = 1);
    ScriptedPerformance& release(int64_t at, int note, int channel = 1);
    ScriptedPerformance& hold(int64_t from, int64_t to, int note, int velocity = 100, int channel = 1);
    ScriptedPerformance& send(int64_t at, const juce::MidiMessage& message);

    // A change from the editor (a setting, a request) before the block that
    // starts at `at`.
    ScriptedPerformance& edit(int64_t at, std::function<void(EngineDriver&)> change);

    // The performance runs until this sample (at least past its last event).
    ScriptedPerformance& until(int64_t end);

    // Plays the performance through a fresh processor; `atEnd`, when given,
    // sees the driver after the last block.
    std::vector<TimedMidi> play(const BlockPlan& plan,
                                const std::function<void(EngineDriver&)>& atEnd = nullptr) const;

private:
    struct Edit
    {
        int64_t at;
        std::function<void(EngineDriver&)> change;
    };

    double rate;
    std::vector<std::function<void(EngineDriver&)>> setUps;
    std::vector<TimedMidi> midi;
    std::vector<Edit> edits;
    int64_t end = 0;
};

// The first place where two outputs differ, as text for a failure message,
// or an empty string when they agree. An event of `actual` may lie up to
// `tolerance` samples from its twin in `expected`.
std::string firstDifference(const std::vector<TimedMidi>& expected, const std::vector<TimedMidi>& actual,
                            int tolerance = 0);

// One event as text: "4410 on 1/74 v100".
std::string describeEvent(const TimedMidi& e);
