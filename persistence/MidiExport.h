#pragma once

#include "PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <set>
#include <vector>

// Clips leave the plug-in as a standard MIDI file: format 1, 960 ticks per
// quarter note, one track per clip in ascending key order. Each track starts
// with the clip's tempo, a track name ("Motif Keeper " + note name) and, when
// several clips travel together, a text "MK:" + the clip's key minus the
// first clip's key, which the import reads back to keep the spacing.

constexpr int kExportTicksPerQuarter = 960;

// Copies of the clips of `keys` (ascending) on `layer`, each passed through
// the input quantisation as it would play (humanising seed 0) with its
// statistics recomputed; keys without events are left out. The key field is
// the clip's key. The stored clips are not changed.
std::vector<KeyedClip> clipsForExport(PluginProcessor& processor, const std::set<int>& keys, int layer);

// The file's tracks for clips in ascending key order, times in ticks (real
// numbers until writing). Nothing when there is no clip or an event would lie
// beyond the largest time a file can hold.
std::optional<juce::MidiFile> buildExportMidiFile(const std::vector<KeyedClip>& clips);

// The bytes of that file; nothing in the same cases.
std::optional<juce::MemoryBlock> exportMidiBytes(const std::vector<KeyedClip>& clips);

// "MotifKeeper_C3.mid" for one clip on key 60, "MotifKeeper_3_clips.mid" for three.
juce::String exportFileName(const std::vector<KeyedClip>& clips);

// Replaces the file with the bytes, whole (mk::platform::replaceFileContents);
// false, an older file of that name left as it was, when they could not all
// be written.
bool writeExportFile(const juce::File& file, const juce::MemoryBlock& bytes);

// What the editor calls when a drag of `keys` on `layer` leaves the window:
// writes the clips of those keys as one MIDI file in the temporary folder and
// returns it, ready for the operating system's file drag. An empty File when
// no key holds a clip or the file could not be written; then no drag starts.
juce::File exportKeysAsMidiFile(PluginProcessor& processor, const std::set<int>& keys, int layer);
