/*
 * Resets and grows the engine's play state without giving back vector storage. KeyPlayState::reset
 * moves its four lists aside, restores the defaults, then empties the lists and moves them back.
 * UpperLayerState and TailList reuse that reset for their players and freed slots.
 * reservePlayStorage grows the lists ahead of a launch, and sanitizedAudioRate limits a stored
 * rate.
 */
#include "ClipModel.h"

#include <cmath>

double sanitizedAudioRate(double rate)
{
    // The negated test also catches NaN. For example, 500 becomes 1000 and -3 becomes 0.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return 0.0;
    return std::clamp(rate, kMinAudioRate, kMaxAudioRate);
}

void UpperLayerState::resetKeepingStorage()
{
    for (auto& p : players)
        p.reset();
    releaseOnKeyUp.fill(false);
    stepIndex.fill(0);
    stepTimeMs.fill(-1.0);
    monoStack.clear();
    tails.clear();
    monoKey = -1;
    lastLaunchedKey = -1;
    legatoPositionMs = -1.0;
}

void KeyPlayState::reset()
{
    auto keepEvents = std::move(events);
    auto keepOriginal = std::move(originalEvents);
    auto keepSounding = std::move(soundingNotes);
    auto keepIndex = std::move(sourceEventIndex);
    *this = KeyPlayState {};
    keepEvents.clear();
    keepOriginal.clear();
    keepSounding.clear();
    keepIndex.clear();
    events = std::move(keepEvents);
    originalEvents = std::move(keepOriginal);
    soundingNotes = std::move(keepSounding);
    sourceEventIndex = std::move(keepIndex);
}

void reservePlayStorage(KeyPlayState& s, size_t events, RetiredMemory* retired)
{
    growRetiring(s.events, events, retired);
    growRetiring(s.originalEvents, events, retired);
    growRetiring(s.sourceEventIndex, events, retired);
    // Every note-on of the clip at once, and the key's own note beside them.
    growRetiring(s.soundingNotes, events + 1, retired);
}

void TailList::append(const KeyPlayState& s)
{
    if (count < kCapacity)
        slots[count++] = s;
}

void TailList::removeFront()
{
    if (count == 0)
        return;
    // Swapping instead of copying carries the front player's lists to the last slot, where reset
    // empties them but keeps their storage.
    for (size_t i = 1; i < count; ++i)
        std::swap(slots[i - 1], slots[i]);
    slots[--count].reset();
}
