/*
 * Equality, total length and clip statistics, the latter found in one pass by summing waits into
 * absolute times.
 */
#include "NoteEvent.h"

bool operator==(const NoteEvent& a, const NoteEvent& b)
{
    return a.note == b.note && a.velocity == b.velocity && a.channel == b.channel && a.isOn == b.isOn
        && a.waitMs == b.waitMs;
}

double totalWaitMs(const std::vector<NoteEvent>& events)
{
    double t = 0.0;
    for (const auto& e : events)
        t += e.waitMs;
    return t;
}

double KeyClip::lengthMs() const { return totalWaitMs(events) + tailMs; }

void updateClipStats(KeyClip& clip)
{
    int32_t count = 0;
    double first = -1.0, last = 0.0, t = 0.0;
    bool sawOff = false, onAfterOff = false;

    for (const auto& e : clip.events)
    {
        t += e.waitMs;
        if (e.isOn)
        {
            ++count;
            if (first < 0.0)
                first = t;
            last = t;
            if (sawOff)
                onAfterOff = true;
        }
        else
        {
            sawOff = true;
        }
    }

    clip.noteOnCount = count;
    clip.singleNote = count == 1;
    // Ons at 0, 20 and 45 ms before any off form a chord; one more at 60 ms spreads them beyond 50
    // ms, and an on after an off never qualifies.
    clip.chord = count >= 2 && !onAfterOff && last - first <= 50.0;
}
