#pragma once

#include "NoteEvent.h"

#include <cstddef>
#include <vector>

// Folding a recording's take into a loop of fixed length: every note-on,
// taken to the input grid, lands at its time modulo the loop; every note
// keeps its length but ends at the loop's end at the latest. A pure function
// without framework dependencies; the scratch lists keep their storage.

struct LoopFoldScratch
{
    struct Open
    {
        int note;
        int channel;
        double takeMs;   // when the note began in the take
        double loopMs;   // where it begins in the loop
    };
    std::vector<double> times;
    std::vector<Open> open;
    std::vector<size_t> order;
    std::vector<NoteEvent> rebuilt;

    void reserve(size_t events);
};

// The take (waits from the take's start) folded into a loop of `loopMs`.
// Note-ons move to `gridMs` (no grid when not above 0) by `amountPercent` as
// input quantisation does; a note-off without a note-on is dropped; a note
// still open ends `nowMs` into the take (at least 0.001 ms after its start).
// Empty when the loop has no length or the take no events.
void foldTakeIntoLoop(const std::vector<NoteEvent>& take, double loopMs, double gridMs, int amountPercent,
                      double nowMs, std::vector<NoteEvent>& result, LoopFoldScratch& scratch);
