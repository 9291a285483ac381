/*
 * Turns a clip's events into steps and answers questions about them. buildClipSteps walks the
 * events once, summing waits into absolute times and grouping note-ons; the other functions only
 * read the resulting ClipSteps. buildStepEvents rebuilds one step as standalone note-ons.
 * findStepAt and nextStepIndex choose a step by time or by direction, and sliceRange maps a step
 * onto samples of audio. The members are indices into the events, so buildStepEvents must be given
 * the events the steps were built from.
 */
#include "ClipSteps.h"

#include <algorithm>
#include <cmath>

void buildClipSteps(const std::vector<NoteEvent>& events, bool chordAware, ClipSteps& steps)
{
    steps.clear();
    double t = 0.0;
    for (size_t i = 0; i < events.size(); ++i)
    {
        // Each wait counts from the event before, so note-offs still add their wait before they
        // are skipped.
        t += events[i].waitMs;
        if (!events[i].isOn)
            continue;
        // The window is measured from the step's first note-on, not its latest member. Note-ons at
        // 0, 30 and 60 ms give one step of two and then a new step at 60.
        const bool joins = chordAware && !steps.empty() && t - steps.timesMs.back() < kStepChordWindowMs;
        if (!joins)
        {
            steps.firstMember.push_back((uint32_t) steps.members.size());
            steps.timesMs.push_back(t);
        }
        steps.members.push_back((uint32_t) i);
    }
}

void buildStepEvents(const std::vector<NoteEvent>& events, const ClipSteps& steps, int step,
                     std::vector<NoteEvent>& result, std::vector<uint32_t>& sourceIndex)
{
    result.clear();
    sourceIndex.clear();
    if (step < 0 || step >= steps.count())
        return;

    // Absolute times of the members, walked once over the clip.
    const uint32_t begin = steps.memberBegin(step), end = steps.memberEnd(step);
    double t = 0.0, previous = 0.0;
    size_t event = 0;
    for (uint32_t m = begin; m < end; ++m)
    {
        const uint32_t index = steps.members[m];
        // event carries over between members. Members are rising indices, since buildClipSteps
        // appended them in event order, so the clip is summed only once.
        for (; event <= index; ++event)
            t += events[event].waitMs;
        const auto& e = events[index];
        NoteEvent on;
        on.note = e.note;
        on.velocity = e.velocity;
        on.channel = e.channel;
        on.isOn = true;
        // Only gaps between members remain: members at 100 and 130 ms give waits 0 and 30.
        on.waitMs = m == begin ? 0.0 : std::max(t - previous, 0.0);
        previous = t;
        result.push_back(on);
        sourceIndex.push_back(index);
    }
}

int findStepAt(const ClipSteps& steps, double timeMs)
{
    int found = -1;
    // The loop stops at the first step starting after timeMs + 0.5 and keeps the one before it.
    // Steps at 0, 100 and 200 with timeMs 99.6 give 1.
    for (int i = 0; i < steps.count() && steps.timesMs[(size_t) i] <= timeMs + 0.5; ++i)
        found = i;
    return found;
}

int nextStepIndex(int current, int direction, int count)
{
    if (count <= 0 || current < 0)
        return 0;
    // C++ % keeps the sign of its left side, so stepping back from 0 among 4 gives -1, which
    // becomes 3.
    const int n = (current + direction) % count;
    return n < 0 ? n + count : n;
}

SliceRange sliceRange(const ClipSteps& steps, int step, double offsetMs, double audioRate, int sampleCount)
{
    SliceRange r;
    if (step < 0 || step >= steps.count() || sampleCount <= 0)
        return r;
    const double first = steps.timesMs.front();
    const double offset = offsetMs * 0.001;
    auto sampleAt = [&](int s, int low) {
        // Times count from the first step, so slice 0 starts at the offset. A step 250 ms after
        // the first, with no offset and a rate of 48000, starts at sample 12000.
        const double v = std::trunc(((steps.timesMs[(size_t) s] - first) * 0.001 + offset) * audioRate);
        return (int) std::clamp(v, (double) low, (double) sampleCount);
    };
    r.start = sampleAt(step, 0);
    // The next start is clamped from below to this slice's start, so end is never before start.
    r.end = step + 1 < steps.count() ? sampleAt(step + 1, r.start) : sampleCount;
    return r;
}
