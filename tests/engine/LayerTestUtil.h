#pragma once

#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Helpers shared by the modifier, layer, query, undo and soak tests.
namespace layertest
{
inline int countOns(const std::vector<TimedMidi>& out, int note)
{
    return (int) std::count_if(out.begin(), out.end(), [note](const TimedMidi& e) { return e.isNoteOn() && e.note() == note; });
}

inline int countOffs(const std::vector<TimedMidi>& out, int note)
{
    return (int) std::count_if(out.begin(), out.end(), [note](const TimedMidi& e) { return e.isNoteOff() && e.note() == note; });
}

// A clip of one long note: keeps sounding until its key is released.
inline KeyClip oneNote(int note, double lengthMs = 5000.0) { return clipAt({ { 0, note, true }, { lengthMs, note, false } }); }

// A sequence that keeps playing through a test: `count` notes from `first`, 250 ms apart.
inline KeyClip longRun(int first, int count = 16) { return runOfNotes(first, count, 250.0, 200.0); }

// A sequence of two overlapping notes whose first note lasts `lengthMs`.
inline KeyClip heldPair(int first, int second, double lengthMs = 3000.0)
{
    return clipAt({ { 0, first, true }, { 100, second, true }, { lengthMs, first, false }, { lengthMs + 100, second, false } });
}

inline std::string describe(const std::vector<std::pair<int, int>>& notes)
{
    std::string s;
    for (const auto& [ch, n] : notes)
        s += "(" + std::to_string(ch) + "," + std::to_string(n) + ") ";
    return s;
}

// Presses a modifier position on the host keyboard (base 48 unless moved).
inline void pressModifier(EngineDriver& d, int position, int base = 48) { d.noteOn(d.now(), base + position); }
inline void releaseModifier(EngineDriver& d, int position, int base = 48) { d.noteOff(d.now(), base + position); }
inline void toggleModifier(PluginProcessor& p, int position) { p.requestModifierToggle(position); }

inline bool anyPlayerActive(PluginProcessor& p)
{
    for (int l = 0; l < kNumLayers; ++l)
        if (!p.getActiveKeys(l).empty())
            return true;
    return false;
}

// Runs on for a while; then nothing may play or sound any more.
inline ::testing::AssertionResult silentAfter(EngineDriver& d, double ms)
{
    d.runMs(ms);
    if (anyPlayerActive(d.processor()))
        return ::testing::AssertionFailure() << "a player is still active";
    if (!d.hangingNotes().empty())
        return ::testing::AssertionFailure() << "notes left on: " << describe(d.hangingNotes());
    return ::testing::AssertionSuccess();
}
}
