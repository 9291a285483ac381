// Storage the audio thread plays from, grown ahead of time: each player can
// hold its own key's clip and every tail slot the largest clip of its layer,
// so that launching, retriggering and ending clips take no memory. What the
// audio thread lets go of waits in `retired` for the message thread.

#include "PluginProcessor.h"

void PluginProcessor::preparePlayStorageFor(int key, int layer, RetiredMemory* retiredTo)
{
    if (!isValidKey(key))
        return;
    const size_t events = clipFor(key, layer).events.size();
    reservePlayStorage(playerFor(key, layer), events, retiredTo);
    for (auto& slot : tailsFor(layer).allSlots())
        reservePlayStorage(slot, events, retiredTo);
    quantizeScratch.reserve(events, retiredTo);
    growRetiring(passScratch, events, retiredTo);
}

void PluginProcessor::preparePlayStorage(RetiredMemory* retiredTo)
{
    size_t largest = 0;
    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        size_t largestOnLayer = 0;
        for (int key = 0; key < kNumKeys; ++key)
        {
            const size_t events = clipFor(key, layer).events.size();
            reservePlayStorage(playerFor(key, layer), events, retiredTo);
            largestOnLayer = std::max(largestOnLayer, events);
        }
        for (auto& slot : tailsFor(layer).allSlots())
            reservePlayStorage(slot, largestOnLayer, retiredTo);
        largest = std::max(largest, largestOnLayer);
    }
    quantizeScratch.reserve(largest, retiredTo);
    growRetiring(passScratch, largest, retiredTo);
}

void PluginProcessor::freeRetiredMemory()
{
    std::lock_guard<std::mutex> spareLock(retiredSpareMutex);
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        retired.swap(retiredSpare);
    }
    retiredSpare.freeAll();
}
