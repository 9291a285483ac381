#pragma once

#include "ClipBuilder.h"

#include <algorithm>
#include <cstdint>
#include <random>

// Deterministic choices for random playing: the generator's output is fixed
// by the standard, and only plain modulo is taken from it.
struct Dice
{
    std::mt19937 engine;
    explicit Dice(uint32_t seed) : engine(seed) {}
    int below(int n) { return (int) (engine() % (uint32_t) n); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool percent(int p) { return below(1000) < p * 10; }
    bool permille(int p) { return below(1000) < p; }
};

// A clip of one of the shapes that matter for stopping notes: one note, a
// chord, a run at a tempo with a tail, or a pitch struck again while it sounds.
inline KeyClip randomClip(Dice& dice)
{
    const int note = dice.between(40, 90);
    switch (dice.below(4))
    {
        case 0: return clipAt({ { 0, note, true }, { (double) dice.between(20, 900), note, false } });
        case 1:
            return clipAt({ { 0, note, true },
                            { 10, note + 4, true },
                            { 20, note + 7, true },
                            { 600, note, false },
                            { 610, note + 4, false },
                            { 620, note + 7, false } });
        case 2:
        {
            const double bpms[] = { 90.0, 120.0, 150.0 };
            return runOfNotes(note, dice.between(2, 8), dice.between(60, 300), dice.between(40, 400),
                              bpms[dice.below(3)], dice.between(0, 300));
        }
        default:
            return clipAt({ { 0, note, true }, { 50, note, true }, { 120, note, false }, { 300, note, false }, { 310, note + 1, true },
                            { 500, note + 1, false } });
    }
}

// A random clip as the editor and documents make them: no event waits a
// negative time (runs whose notes overlap are written that way by the
// helper that builds them), so that a saved state reads back as it was.
inline KeyClip storableClip(Dice& dice)
{
    auto clip = randomClip(dice);
    for (auto& e : clip.events)
        e.waitMs = std::max(0.0, e.waitMs);
    updateClipStats(clip);
    return clip;
}
