#pragma once

#include "BlockMidi.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// Makes the plug-in's MIDI output look like one instrument when several
// players sound the same note: per channel and note it counts the holders
// across blocks, merges note-ons struck at the same sample, re-strikes a note
// that a second holder starts later, and lets only the last note-off through.
class MidiDedup
{
public:
    // Runs over one block's output in time order and appends the result to
    // `result` (whose events must lie at or before the block's first sample),
    // in one pass. `blockStart` is the absolute sample position of the
    // block's first sample.
    void process(BlockMidi& output, int blockLength, int64_t blockStart, juce::MidiBuffer& result);

    // Forgets every count without sending anything.
    void clear();

    // Adds a note-off at offset 0 for every counted note, then forgets them.
    void silenceAll(BlockMidi& out);

    int count(int channelIndex, int note) const { return outputCounts[(size_t) channelIndex][(size_t) note]; }

private:
    std::array<std::array<int32_t, 128>, 16> outputCounts {};
    std::array<std::array<int64_t, 128>, 16> lastNoteOnSample {};
};
