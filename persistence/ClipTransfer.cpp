#include "ClipTransfer.h"

#include <algorithm>
#include <cmath>

namespace
{
// Position of an event on the merged timeline.
struct MergeTimelineEntry
{
    double timeMs = 0.0;
    int32_t origin = 0; // 0: already on the target, 1: incoming
    NoteEvent event;
};

// A wait as a timeline step: a wait that is not a finite positive number
// (never stored, but a clip can come from a file) adds nothing, so the times
// stay ordered and finite.
double usableWait(double waitMs) { return std::isfinite(waitMs) && waitMs > 0.0 ? waitMs : 0.0; }

// Appends a clip's events at their running times (waits x ratio); returns the end time.
double appendTimeline(std::vector<MergeTimelineEntry>& timeline, const KeyClip& clip, double ratio, int32_t origin)
{
    double t = 0.0;
    for (const auto& e : clip.events)
    {
        t += usableWait(e.waitMs) * ratio;
        timeline.push_back({ t, origin, e });
    }
    return t;
}

int clampNote(int64_t note) { return (int) std::clamp<int64_t>(note, 0, kNumKeys - 1); }
}

int clampKeyDistance(int64_t distance)
{
    return (int) std::clamp<int64_t>(distance, -kMaxKeyDistance, kMaxKeyDistance);
}

void transposeClip(KeyClip& clip, int semitones)
{
    for (auto& e : clip.events)
        e.note = clampNote((int64_t) e.note + semitones);
    updateClipStats(clip);
}

void scaleClipTime(KeyClip& clip, double factor)
{
    for (auto& e : clip.events)
        e.waitMs *= factor;
    clip.tailMs *= factor;
    updateClipStats(clip);
}

void mergeKeyClip(KeyClip& target, const KeyClip& source)
{
    if (source.events.empty())
        return;
    if (target.events.empty())
    {
        target = source;
        return;
    }

    const double ratio = source.bpm > 0.0 && target.bpm > 0.0 ? source.bpm / target.bpm : 1.0;
    const double usableRatio = std::isfinite(ratio) && ratio > 0.0 ? ratio : 1.0;

    std::vector<MergeTimelineEntry> timeline;
    timeline.reserve(target.events.size() + source.events.size());
    const double targetEnd = appendTimeline(timeline, target, 1.0, 0);
    const double sourceEnd = appendTimeline(timeline, source, usableRatio, 1);
    std::stable_sort(timeline.begin(), timeline.end(), [](const MergeTimelineEntry& a, const MergeTimelineEntry& b) {
        if (a.timeMs != b.timeMs)
            return a.timeMs < b.timeMs;
        return a.origin < b.origin;
    });

    target.events.clear();
    double previous = 0.0;
    for (const auto& entry : timeline)
    {
        auto e = entry.event;
        e.waitMs = entry.timeMs - previous;
        previous = entry.timeMs;
        target.events.push_back(e);
    }

    const double sourceTail = usableWait(source.tailMs) * usableRatio + sourceEnd;
    const double targetTail = usableWait(target.tailMs) + targetEnd;
    target.tailMs = std::max(0.0, std::max(sourceTail, targetTail) - previous);
    updateClipStats(target);
}

KeyAudioRef shiftedKeyAudio(const KeyAudioRef& audio, int sourceKey, int distance, bool transpose)
{
    if (audio == nullptr || distance == 0)
        return audio;
    if (transpose && audio->rootNote >= 0)
        return audio;

    const int64_t root = audio->rootNote >= 0 ? audio->rootNote : sourceKey;
    auto shifted = std::make_shared<KeyAudio>(*audio);
    shifted->rootNote = clampNote(transpose ? root : root + distance);
    return shifted;
}
