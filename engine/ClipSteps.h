#pragma once

#include "NoteEvent.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A clip's steps: its note-ons grouped into single notes or chords, each with
// the absolute time of its first note-on. Pure functions without framework
// dependencies; the storage of a ClipSteps is reused from build to build.

// A note-on less than this many ms after the first note-on of the step before
// it joins that step (with chord-aware stepping).
constexpr double kStepChordWindowMs = 50.0;

struct ClipSteps
{
    std::vector<uint32_t> members; // event indices of all steps, step after step
    std::vector<uint32_t> firstMember; // where each step's members begin in `members`
    std::vector<double> timesMs; // absolute time of each step

    int count() const { return (int) timesMs.size(); }
    bool empty() const { return timesMs.empty(); }
    uint32_t memberBegin(int step) const { return firstMember[(size_t) step]; }
    uint32_t memberEnd(int step) const
    {
        return step + 1 < count() ? firstMember[(size_t) step + 1] : (uint32_t) members.size();
    }
    void clear()
    {
        members.clear();
        firstMember.clear();
        timesMs.clear();
    }
    void reserve(size_t events)
    {
        members.reserve(events);
        firstMember.reserve(events);
        timesMs.reserve(events);
    }
};

// Groups the note-ons of `events` into steps: with `chordAware` a note-on
// joins the last step while it comes less than kStepChordWindowMs after that
// step's first note-on; otherwise every note-on is a step of its own.
void buildClipSteps(const std::vector<NoteEvent>& events, bool chordAware, ClipSteps& steps);

// One step as events to play: its note-ons in order, the first with wait 0,
// each later one with the time since the member before it (never below 0).
// The event index behind each goes into `sourceIndex`.
void buildStepEvents(const std::vector<NoteEvent>& events, const ClipSteps& steps, int step,
                     std::vector<NoteEvent>& result, std::vector<uint32_t>& sourceIndex);

// The last step that starts at most half a millisecond after `timeMs`; -1
// when the first step starts later (or there is none).
int findStepAt(const ClipSteps& steps, double timeMs);

// The step after `current` in `direction` (+1 or -1) among `count` steps,
// wrapping at both ends; 0 when no step was played yet (current below 0).
int nextStepIndex(int current, int direction, int count);

// The samples of a key's audio that slice `step` plays: from where the step
// starts, measured from the first step, to where the next one starts (the
// last slice runs to the end), both moved by `offsetMs`.
struct SliceRange
{
    int start = 0;
    int end = 0;
};
SliceRange sliceRange(const ClipSteps& steps, int step, double offsetMs, double audioRate, int sampleCount);
