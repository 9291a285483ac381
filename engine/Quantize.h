#pragma once

#include "NoteEvent.h"
#include "RetiredMemory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Timing operations on clip event lists (waits in milliseconds since the
// previous event): quantising towards a grid, humanising away from it,
// fitting a list to a length and finding a playback position inside it.
// Pure functions without framework dependencies. Humanising is
// deterministic: the randomness is a hash of the seed and of each note.
//
// `amountPercent` is the quantise amount, clamped to -100..100: positive
// values pull note-ons towards the grid (100 = exactly on it), negative values
// push them away from it and scatter them at random.

// Working lists of the operations below. Passing one that is kept and
// reserved for the longest list lets them run without allocating.
struct QuantizeScratch
{
    std::vector<double> times, newTimes, weights, keptTimes;
    std::vector<size_t> group, order;
    std::vector<size_t> noteEnds; // per note-on, the index of the note-off that ends it
    std::vector<NoteEvent> rebuilt, kept;
    std::vector<NoteEvent> open; // note and channel of the notes still open

    // Room for lists of up to `events` events; replaced storage goes to
    // `retired` when given.
    void reserve(size_t events, RetiredMemory* retired = nullptr);
};

// The new time of one note-on at time `t` on a grid of `gridMs` (no change
// when the grid is not above 0).
double quantizeTime(double t, double gridMs, int note, int channel, uint64_t seed, int amountPercent);

// Quantises or humanises every note-on of a list; note-offs move with their
// note-ons. While humanising, the list's first note-on keeps its time and
// note-ons within 50 ms of each other move together as a chord.
void quantizeEventList(std::vector<NoteEvent>& events, double gridMs, uint64_t seed, int amountPercent);
void quantizeEventList(std::vector<NoteEvent>& events, double gridMs, uint64_t seed, int amountPercent,
                       QuantizeScratch& scratch);

// Rebuilds the list in the order of the new absolute times `times` (one per
// event), stable, a note-off before a note-on at equal times.
void rebuildEventsFromTimes(std::vector<NoteEvent>& events, const std::vector<double>& times);
void rebuildEventsFromTimes(std::vector<NoteEvent>& events, const std::vector<double>& times,
                            QuantizeScratch& scratch);
// The same with the caller's storage for the work (the lists keep it).
void rebuildEventsFromTimes(std::vector<NoteEvent>& events, const std::vector<double>& times,
                            std::vector<size_t>& order, std::vector<NoteEvent>& rebuilt);

// Fits a list to `lengthMs`: drops note-ons after it, ends notes that are
// still open at it and drops note-offs that end no kept note.
void trimEventsToLength(std::vector<NoteEvent>& events, double lengthMs);
void trimEventsToLength(std::vector<NoteEvent>& events, double lengthMs, QuantizeScratch& scratch);

// Finds playback position `positionMs` inside a list. On success `cursor` is
// the next event to play, `samplesToNext` the samples until it (at
// `samplesPerMs`) and `sounding` the indices of the note-ons that sound at the
// position, in the order they started. Fails (with `sounding` empty) for a
// position not above 0 or not before the list's end, and for lists of fewer
// than two events.
bool seekEvents(const std::vector<NoteEvent>& events, double positionMs, double samplesPerMs, uint64_t& cursor,
                double& samplesToNext, std::vector<int>& sounding);
