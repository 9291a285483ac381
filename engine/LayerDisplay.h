#pragma once

#include "ClipModel.h"

#include <array>
#include <cstdint>

// What the editor's refresh copies out of the processor for one layer in a
// single hold of the processor's lock: a fixed-size record, so that filling
// it never allocates.
struct LayerDisplay
{
    static constexpr int kMaxPlayheads = 512;
    static constexpr int kMaxSoundingNotes = 1024;

    struct KeyRevision
    {
        int32_t noteCount = 0;    // note-ons of the key's clip (0 for a modifier key of the focused layer)
        uint32_t changeCount = 0; // bumped by every change of the key's clip
        int32_t eventCount = 0;   // events of the clip, so a copy can be sized before the lock is taken
    };

    struct Playhead
    {
        int32_t key = 0;
        double positionMs = 0.0;
    };

    struct SoundingEvent
    {
        int32_t key = 0;
        int32_t eventIndex = 0;
    };

    std::array<KeyRevision, kNumKeys> keys {};
    std::array<bool, kNumKeys> active {};  // clip playing or still sounding
    std::array<Playhead, kMaxPlayheads> playheads {};
    int32_t numPlayheads = 0;              // beyond the capacity, the rest is left out
    std::array<SoundingEvent, kMaxSoundingNotes> sounding {};
    int32_t numSounding = 0;
};
