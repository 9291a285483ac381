#pragma once

#include "MidiClipFile.h"
#include "PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <optional>
#include <vector>

// Files dropped on a key become clips: ".alc" clip files one clip each, every
// other file as a standard MIDI file (format 0, 1 or 2, plain or inside a
// RIFF container) one clip per track that plays notes, or one merged clip
// when at most one track does. Import only reads; it never changes the
// processor. Every reader here is a function over bytes as well, so it can be
// driven by a fuzzer; none of them trusts a length the input declares.

// A MIDI file larger than this is not read. Such a file already holds over a
// million events, and the framework's reader keeps each in an allocation of
// its own (a 4 MB file of notes takes about 300 MB and a second to read).
constexpr size_t kMaxMidiFileBytes = size_t(4) << 20;

// The clips of the given files, in file order and within a file in track
// order. The key field is the clip's offset from the drop key (never
// negative): files stack side by side, each starting on the key after the
// highest key of the file before it. Files that cannot be read, or hold no
// note events, give nothing and do not stop the others.
std::vector<KeyedClip> importClipFiles(const juce::StringArray& paths);

// The clips of one file with their own offsets (the key field; -1 where the
// file names none).
std::vector<KeyedClip> clipFileToClips(const juce::File& file);

// The whole content of a file when it is a readable file of at most `cap`
// bytes.
std::optional<juce::MemoryBlock> readFileCapped(const juce::File& file, size_t cap);

// --- MIDI files ---------------------------------------------------------------------
// The clips of a MIDI file's bytes, as `midiFileToClips` gives them; nothing
// unless the framework's reader accepts the whole file.
std::vector<KeyedClip> midiBytesToClips(const void* data, size_t size);

// The clips of a read file with their offsets (-1 for none). A note-on that
// repeats a sounding note is preceded by a note-off, as the reader's matched
// pairs would. Each track's times go through its own tempo events when it
// has any, otherwise through those of the whole file.
std::vector<KeyedClip> midiFileToClips(const juce::MidiFile& file);

// One clip from note events with times in seconds: sorted stably by time,
// tempo `bpm` clamped to 1..999, waits in milliseconds from the clip start,
// and a tail up to `lastTime` when that lies after the last event.
KeyClip eventsToKeyClip(std::vector<TimedMidiEvent> events, double bpm, double lastTime);

// Key offsets read from a file, and the start of each further file of a drop,
// stop growing here: far past every key (an offset above 127 lands on none),
// and far from overflowing when added to each other and to a key.
constexpr int kMaxKeyOffset = 1 << 24;

// The key offset of the first text-type meta event starting with "MK:" (case
// as written), at most kMaxKeyOffset; -1 when the track has none or its
// offset is negative, which counts as none.
int readOffsetText(const juce::MidiMessageSequence& track);
