#pragma once

#include "NoteEvent.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <optional>
#include <vector>

// What the MIDI export and the MIDI import share: the work record of one
// timed message, the pairing of note-ons with note-offs, note names, and
// bounded readers of meta events (a meta event cut off by the end of its
// track declares more bytes than it holds, and the framework's own readers
// would read past its end).

// One message at a time in ticks or in seconds, depending on the step.
struct TimedMidiEvent
{
    double timeSeconds = 0.0;
    juce::MidiMessage message;
};

// Inserts a note-off before every note-on whose key (note and channel) is
// still sounding from an earlier note-on, at the later note-on's time. The
// list must be in time order. Gives the same list as the framework's
// matched-pair update (which inserts the same note-offs) in linear time.
void insertMissingNoteOffs(std::vector<TimedMidiEvent>& events);

// "C3" for key 60, "C#3" for 61, "C-2" for 0: names by key modulo 12, then
// key / 12 - 2.
juce::String noteName(int key);

// The data bytes of a meta event, bounded by what the message really holds:
// a meta event cut off by the end of its track gives only the bytes it has.
struct MetaPayload
{
    const uint8_t* data = nullptr;
    size_t size = 0;
};
std::optional<MetaPayload> metaPayload(const juce::MidiMessage& m);

// The microseconds per quarter note of a set-tempo event that holds its three
// bytes; nothing for any other message.
std::optional<int> tempoMicroseconds(const juce::MidiMessage& m);

// The largest value the three bytes of a set-tempo event can hold.
constexpr int kMaxTempoMicroseconds = 0xFFFFFF;
