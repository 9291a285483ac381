#pragma once

#include <cstddef>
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

// Visits every note-on, from the last to the first, with the note-off that
// ends it: the first later note-off of its note and channel. Calls
// visit(on, off, onMsToEnd, offMsToEnd): the two indices (`off` is the list's
// size when no note-off follows) and how long before the list's last event
// each comes (0 for a missing note-off: the list's end). Linear in the
// events, where looking ahead from every note-on is not; takes no memory
// from the heap.
template <typename Visit>
void forEachNoteOnWithItsEnd(const std::vector<NoteEvent>& events, Visit&& visit)
{
    constexpr size_t kSlots = 16 * 128;
    struct NextOff
    {
        size_t index;
        double msToEnd;
    };
    auto slotOf = [](const NoteEvent& e) {
        const auto channel = (size_t) (e.channel < 1 ? 0 : e.channel > 16 ? 15 : e.channel - 1);
        return channel * 128 + (size_t) (e.note < 0 ? 0 : e.note > 127 ? 127 : e.note);
    };
    // Only the slots the list uses are set, so a short list costs little.
    NextOff next[kSlots];
    for (const auto& e : events)
        next[slotOf(e)] = { events.size(), 0.0 };
    double msToEnd = 0.0; // from event i to the last event
    for (size_t i = events.size(); i-- > 0;)
    {
        const auto& e = events[i];
        auto& n = next[slotOf(e)];
        if (e.isOn)
            visit(i, n.index, msToEnd, n.msToEnd);
        else
            n = { i, msToEnd };
        msToEnd += e.waitMs;
    }
}
