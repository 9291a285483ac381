#pragma once

#include "NoteEvent.h"

#include <array>

// Key-snap and key detection as pure functions: snapping a note to a learned
// scale, and finding the key's root from how long each pitch class sounds.

// One flag per pitch class (note number mod 12, 0 = C).
using PitchClassSet = std::array<bool, 12>;
// Time per pitch class, in any unit.
using PitchClassHistogram = std::array<double, 12>;

// Scale degree 0-6 of a pitch class `semitones` above the root (taken mod 12):
// C, C#/Db, D, ... of a major scale on the root give 0, 1, 1, 2, 2, 3, 3, 4,
// 5, 5, 6, 6.
int scaleDegree(int semitones);

// The note to send for `note`: the nearest note (within 0-127) whose pitch
// class is in the scale. Between two equally near scale notes the upper one
// wins only when it has the note's own degree and the lower one does not.
// An empty scale returns the note unchanged, even outside 0-127; otherwise
// the note is clamped to 0-127 first.
int snapNoteToScale(int note, const PitchClassSet& scale, int root);

// Adds how long each note-on of a clip sounds to the histogram: the waits up
// to its note-off (same note and channel), or to the end of the clip when it
// has none; a length not above 0, and a note-on that ends the clip, count 1.
// Returns whether the list holds a note-on.
bool addNoteDurations(const std::vector<NoteEvent>& events, PitchClassHistogram& histogram);

// Correlation of the histogram, rotated to each candidate root, with the
// major and the minor key profile. Returns the root whose better correlation
// is highest (the first of equal ones); `currentRoot` when no root correlates
// at all (a histogram without variation).
int bestKeyRoot(const PitchClassHistogram& histogram, int currentRoot);
