#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// Makes the plug-in's MIDI output look like one instrument when several
// players sound the same note: per channel and note it outputCounts the holders
// across blocks, merges note-ons struck at the same sample, re-strikes a note
// that a second holder starts later, and lets only the last note-off through.
class MidiDedup
{
public:
    // Runs over one block's output. `blockStart` is the absolute sample
    // position of the block's first sample; `result` is cleared and filled.
    void process(const juce::MidiBuffer& output, int64_t blockStart, juce::MidiBuffer& result);

    // Forgets every count without sending anything.
    void clear();

    // Adds a note-off at offset 0 for every counted note, then forgets them.
    void silenceAll(juce::MidiBuffer& out);

    int count(int channelIndex, int note) const { return outputCounts[(size_t) channelIndex][(size_t) note]; }

private:
    std::array<std::array<int32_t, 128>, 16> outputCounts {};
    std::array<std::array<int64_t, 128>, 16> lastNoteOnSample {};
};
