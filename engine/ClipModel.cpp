#include "ClipModel.h"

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
