#pragma once

#include <cstdint>
#include <vector>

// Clip events and clips: plain values with no framework dependency, so the
// pure algorithms over them build and test on their own.

// One recorded MIDI event of a clip. `waitMs` is the time since the previous
// event (for the first: since the clip's start), at the clip's own tempo.
struct NoteEvent
{
    int32_t note = 0;
    int32_t velocity = 0;
    int32_t channel = 1;
    bool isOn = false;
    double waitMs = 0.0;
};

// Two lists are equal when every event matches field by field.
bool operator==(const NoteEvent& a, const NoteEvent& b);
inline bool operator!=(const NoteEvent& a, const NoteEvent& b) { return !(a == b); }

// The clip held by one key on one layer.
struct KeyClip
{
    std::vector<NoteEvent> events;
    int32_t noteOnCount = 0;
    bool singleNote = false;
    bool chord = false;
    double bpm = 120.0;
    double tailMs = 0.0;

    bool empty() const { return events.empty(); }
    // Sum of all waits plus the tail.
    double lengthMs() const;
};

// Recomputes noteOnCount, singleNote and chord from the event list. A chord is
// two or more note-ons, all before the first note-off, at most 50 ms apart.
void updateClipStats(KeyClip& clip);

// Sum of the waits of a list: the time of its last event.
double totalWaitMs(const std::vector<NoteEvent>& events);
