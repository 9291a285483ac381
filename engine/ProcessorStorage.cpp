// Storage the audio thread plays from, grown ahead of time: each player can
// hold its own key's clip and every tail slot the largest clip of its layer,
// so that launching, retriggering and ending clips take no memory. What the
// audio thread lets go of waits in `retired` for the message thread.

#include "ClipXml.h"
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

    auto& reserved = reservedPlayEvents[(size_t) layer][(size_t) key];
    reserved = std::max(reserved, (uint32_t) events);
    reservedTailEvents[(size_t) layer] = std::max(reservedTailEvents[(size_t) layer], events);
    reservedScratchEvents = std::max(reservedScratchEvents, events);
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
            auto& reserved = reservedPlayEvents[(size_t) layer][(size_t) key];
            reserved = std::max(reserved, (uint32_t) events);
            largestOnLayer = std::max(largestOnLayer, events);
        }
        for (auto& slot : tailsFor(layer).allSlots())
            reservePlayStorage(slot, largestOnLayer, retiredTo);
        reservedTailEvents[(size_t) layer] = std::max(reservedTailEvents[(size_t) layer], largestOnLayer);
        largest = std::max(largest, largestOnLayer);
    }
    quantizeScratch.reserve(largest, retiredTo);
    growRetiring(passScratch, largest, retiredTo);
    reservedScratchEvents = std::max(reservedScratchEvents, largest);
}

void PluginProcessor::preparePlayStorageForLoad(const LoadedLayers& layers, bool keepMissingUpper,
                                                PreparedPlayStorage& prepared)
{
    for (size_t layer = 0; layer < (size_t) kNumLayers; ++layer)
    {
        prepared.replaced[layer] = layer == 0 || layers.hasUpper[layer - 1] || !keepMissingUpper;
        if (!prepared.replaced[layer])
            continue;
        const auto& table = layer == 0 ? layers.clips : layers.upperClips[layer - 1];
        for (size_t key = 0; key < (size_t) kNumKeys; ++key)
            prepared.events[layer][key] = (uint32_t) table[key].events.size();
    }

    std::array<std::array<uint32_t, kNumKeys>, kNumLayers> reserved;
    std::array<size_t, kNumLayers> reservedTails {};
    size_t reservedScratch = 0;
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        reserved = reservedPlayEvents;
        reservedTails = reservedTailEvents;
        reservedScratch = reservedScratchEvents;
    }

    // The storage only grows, so what it held when it was read it still
    // holds when the load installs.
    size_t largest = 0;
    for (size_t layer = 0; layer < (size_t) kNumLayers; ++layer)
    {
        if (!prepared.replaced[layer])
            continue;
        size_t largestOnLayer = 0;
        for (size_t key = 0; key < (size_t) kNumKeys; ++key)
        {
            const uint32_t events = prepared.events[layer][key];
            largestOnLayer = std::max(largestOnLayer, (size_t) events);
            if (events <= reserved[layer][key])
                continue;
            prepared.players.push_back({ (int) layer, (int) key, {} });
            reservePlayStorage(prepared.players.back().storage, events);
        }
        if (largestOnLayer > reservedTails[layer])
        {
            prepared.tails.push_back({ (int) layer, largestOnLayer, {} });
            for (auto& slot : prepared.tails.back().slots)
                reservePlayStorage(slot, largestOnLayer);
        }
        largest = std::max(largest, largestOnLayer);
    }
    prepared.scratchEvents = largest;
    prepared.growScratch = largest > reservedScratch;
    if (prepared.growScratch)
    {
        prepared.quantizeScratch.reserve(largest);
        prepared.passScratch.reserve(largest);
    }
}

void PluginProcessor::installPreparedPlayStorage(PreparedPlayStorage& prepared)
{
    // The players and tails are reset: their lists are empty, and only their
    // storage changes places with the prepared one.
    auto exchangeStorage = [](KeyPlayState& a, KeyPlayState& b) {
        a.events.swap(b.events);
        a.originalEvents.swap(b.originalEvents);
        a.soundingNotes.swap(b.soundingNotes);
        a.sourceEventIndex.swap(b.sourceEventIndex);
    };
    for (auto& player : prepared.players)
    {
        const uint32_t events = prepared.events[(size_t) player.layer][(size_t) player.key];
        auto& reserved = reservedPlayEvents[(size_t) player.layer][(size_t) player.key];
        if (events <= reserved)
            continue;
        exchangeStorage(playerFor(player.key, player.layer), player.storage);
        reserved = events;
    }
    for (auto& tails : prepared.tails)
    {
        auto& reserved = reservedTailEvents[(size_t) tails.layer];
        if (tails.events <= reserved)
            continue;
        auto& slots = tailsFor(tails.layer).allSlots();
        for (size_t i = 0; i < slots.size(); ++i)
            exchangeStorage(slots[i], tails.slots[i]);
        reserved = tails.events;
    }
    if (prepared.growScratch && prepared.scratchEvents > reservedScratchEvents)
    {
        std::swap(quantizeScratch, prepared.quantizeScratch);
        passScratch.swap(prepared.passScratch);
        reservedScratchEvents = prepared.scratchEvents;
    }

    // Layers the load kept, and anything the preparation could not know,
    // grow here; what they give up is freed after the lock.
    size_t largest = 0;
    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        size_t largestOnLayer = 0;
        for (int key = 0; key < kNumKeys; ++key)
        {
            const size_t events = prepared.replaced[(size_t) layer] ? prepared.events[(size_t) layer][(size_t) key]
                                                                    : clipFor(key, layer).events.size();
            auto& reserved = reservedPlayEvents[(size_t) layer][(size_t) key];
            if (events > reserved)
            {
                reservePlayStorage(playerFor(key, layer), events, &retired);
                reserved = (uint32_t) events;
            }
            largestOnLayer = std::max(largestOnLayer, events);
        }
        if (largestOnLayer > reservedTailEvents[(size_t) layer])
        {
            for (auto& slot : tailsFor(layer).allSlots())
                reservePlayStorage(slot, largestOnLayer, &retired);
            reservedTailEvents[(size_t) layer] = largestOnLayer;
        }
        largest = std::max(largest, largestOnLayer);
    }
    if (largest > reservedScratchEvents)
    {
        quantizeScratch.reserve(largest, &retired);
        growRetiring(passScratch, largest, &retired);
        reservedScratchEvents = largest;
    }
}

void PluginProcessor::freeRetiredMemory()
{
    std::lock_guard<std::mutex> spareLock(retiredSpareMutex);
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        retired.swap(retiredSpare);
    }
    retiredSpare.freeAll();
    prepareOutputStorage();
    prepareSpareUndoItems();
    prepareRecordingStorage();
    prepareShiftedOnsets();
}

void PluginProcessor::prepareOutputStorage()
{
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        if (outputSpareReady)
            return;
    }
    juce::MidiBuffer fresh;
    fresh.ensureSize(kOutputResultBytes);
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        outputSpare.swapWith(fresh);
        outputSpareReady = true;
    }
    // What the host's buffer left behind is freed here, on the message thread.
}
