// Following the host's tempo and position. Launch delays, waits between
// events, loop passes and speed changes are timed in samples at the tempo of
// the moment; while the tempo holds and the transport runs on, that is exact.
// When the tempo changes, the position jumps (a loop region, a relocation) or
// the transport stops, what is still to come is re-anchored here, at the
// first sample of the block that reports it, so that it keeps to the grid in
// the host's beats.

#include "PluginProcessor.h"
#include "Rounding.h"

#include <cmath>

namespace
{
// A grid point at or before `now` (and not before sample 0) of the grid
// through `origin` with steps of `step` samples; `origin` itself when there is
// no grid.
double gridPointNear(double origin, double now, double step)
{
    if (!(step > 0.0))
        return origin;
    double point = origin + std::floor((now - origin) / step) * step;
    if (point < 0.0)
        point += std::ceil(-point / step) * step;
    return point;
}
}

void PluginProcessor::followHostTiming(double previousBpm, bool positionReported, double sr)
{
    const double bpm = positiveOr120(hostBpm);
    const double samplesPerBeat = 60.0 / bpm * sr;

    if (!hostPlaying && wasPlaying)
        carryGridOverStop(previousBpm, sr);

    // A host position away from where the last block's tempo would have taken
    // it by more than the rounding of the positions hosts report (the grid
    // allowance: many report in ticks) is a jump. The running grid then moves
    // by the least amount that puts it back on the host's grid (the later
    // point when two are as near, within rounding). Within the rounding what
    // plays keeps to the samples: were it moved by the rounding of each
    // block's position, it would jitter by up to a tick block after block.
    bool jumped = false;
    double shiftBeats = 0.0;
    if (hostPlaying && wasPlaying && positionReported && hostPositionExpected)
    {
        const double drift = ppqPosition - expectedPpq;
        jumped = std::abs(drift) > gridAllowanceBeats(samplesPerBeat);
        const double grid = launchGridBeats();
        if (jumped && grid > 0.0 && ppqOrigin >= 0.0)
        {
            const double steps = -drift / grid;
            shiftBeats = (steps - std::ceil(steps - 0.5 - 1e-9)) * grid;
        }
    }

    const double ratio = previousBpm / bpm;
    if (ratio != 1.0 || jumped)
        retimeWaits(ratio, shiftBeats * samplesPerBeat, sr);
}

void PluginProcessor::carryGridOverStop(double previousBpm, double sr)
{
    const double grid = launchGridBeats();
    if (!hostPositionExpected || !(grid > 0.0) || !(sr > 0.0))
        return;
    // The grid of launches and speed changes while the transport ran, placed
    // by where the host would be now had it played on.
    const double samplesPerBeat = 60.0 / previousBpm * sr;
    const double now = (double) getSampleClock();
    const double origin = now - (expectedPpq - std::max(ppqOrigin, 0.0)) * samplesPerBeat;
    freeRunOrigin = gridPointNear(origin, now, grid * samplesPerBeat);
}

void PluginProcessor::retimeWaits(double ratio, double shift, double sr)
{
    const double now = (double) getSampleClock();
    auto retime = [now, ratio, shift](double x) { return now + (x - now) * ratio + shift; };
    auto retimePlayer = [&](KeyPlayState& s) {
        if (!s.playing)
            return;
        s.samplesToNext = std::max((s.samplesToNext + s.fraction) * ratio + shift, 0.0);
        s.fraction = 0.0;
        s.loopStart = retime(s.loopStart);
        if (s.startSample >= 0.0)
            s.startSample = retime(s.startSample);
    };
    for (auto& s : players)
        retimePlayer(s);
    for (auto& s : tails)
        retimePlayer(s);
    for (auto& layer : upperLayers)
    {
        for (auto& s : layer.players)
            retimePlayer(s);
        for (auto& s : layer.tails)
            retimePlayer(s);
    }

    if (launchPending)
        scheduledLaunchSample = retime(scheduledLaunchSample);
    if (freeRunOrigin >= 0.0)
        freeRunOrigin = gridPointNear(retime(freeRunOrigin), now, launchGridSamples(sr));
    // A waiting speed change finds its grid point again, in the host's beats
    // while the transport plays, on the carried grid when it is stopped.
    pendingSpeedSample = -1;
}
