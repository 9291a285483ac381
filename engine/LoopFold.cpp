/*
 * Walks the take once, summing waits into take times, and pushes each kept event with its loop
 * time into the parallel result and scratch.times; scratch.open holds note-ons still waiting for
 * their note-off, and both lists finally go to rebuildEventsFromTimes.
 */
#include "LoopFold.h"

#include "Quantize.h"

#include <algorithm>
#include <cmath>

void LoopFoldScratch::reserve(size_t events)
{
    times.reserve(events);
    open.reserve(events);
    order.reserve(events);
    rebuilt.reserve(events);
}

void foldTakeIntoLoop(const std::vector<NoteEvent>& take, double loopMs, double gridMs, int amountPercent,
                      double nowMs, std::vector<NoteEvent>& result, LoopFoldScratch& scratch)
{
    result.clear();
    scratch.times.clear();
    scratch.open.clear();
    if (loopMs <= 0.0 || take.empty())
        return;

    double t = 0.0;
    for (const auto& e : take)
    {
        t += e.waitMs;
        if (e.isOn)
        {
            double folded = std::fmod(quantizeTime(t, gridMs, e.note, e.channel, 0, amountPercent), loopMs);
            // fmod keeps the sign of a negative quantised time, so for example -50 in a 1000 ms
            // loop becomes 950.
            if (folded < 0.0)
                folded += loopMs;
            result.push_back(e);
            scratch.times.push_back(folded);
            scratch.open.push_back({ e.note, e.channel, t, folded });
            continue;
        }
        const auto it = std::find_if(scratch.open.begin(), scratch.open.end(), [&e](const LoopFoldScratch::Open& o) {
            return o.note == e.note && o.channel == e.channel;
        });
        if (it == scratch.open.end())
            continue;
        result.push_back(e);
        // The note keeps its take length, counted from its loop start and capped at the loop's
        // end: on at 900, off at 1300 and a 1000 ms loop give 900 + 400, capped to 1000.
        scratch.times.push_back(std::min(loopMs, std::max(t - it->takeMs, 0.0) + it->loopMs));
        scratch.open.erase(it);
    }
    for (const auto& o : scratch.open)
    {
        NoteEvent off;
        off.note = o.note;
        off.channel = o.channel;
        off.velocity = 0;
        off.isOn = false;
        result.push_back(off);
        scratch.times.push_back(std::min(loopMs, std::max(nowMs - o.takeMs, 0.001) + o.loopMs));
    }
    rebuildEventsFromTimes(result, scratch.times, scratch.order, scratch.rebuilt);
}
