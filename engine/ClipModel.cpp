#include "ClipModel.h"

#include <cmath>

double sanitizedAudioRate(double rate)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        return 0.0;
    return std::clamp(rate, kMinAudioRate, kMaxAudioRate);
}

void UpperLayerState::resetKeepingStorage()
{
    auto keepTails = std::move(tails);
    auto keepStack = std::move(monoStack);
    *this = UpperLayerState {};
    keepTails.clear();
    keepStack.clear();
    tails = std::move(keepTails);
    monoStack = std::move(keepStack);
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
