// Storage the audio thread plays from, grown ahead of time: each player can
// hold its own key's clip and every tail slot the largest clip of its layer,
// so that launching, retriggering and ending clips take no memory. What the
// audio thread lets go of waits in `retired` for the message thread.

#include "ClipXml.h"
#include "PluginProcessor.h"

namespace
{
// Room that holds more than twice what is needed, and this many events more,
// is given back.
constexpr size_t kSpareStorageEvents = 256;
bool tooLarge(size_t room, size_t needed) { return room > 2 * needed + kSpareStorageEvents; }

// What a player's lists hold room for (a commit may have given it a spare
// storage larger than its clip).
size_t roomOf(const KeyPlayState& s)
{
    return std::max({ s.events.capacity(), s.originalEvents.capacity(), s.sourceEventIndex.capacity(),
                      s.soundingNotes.capacity() > 0 ? s.soundingNotes.capacity() - 1 : 0 });
}

void exchangeStorage(KeyPlayState& a, KeyPlayState& b)
{
    a.events.swap(b.events);
    a.originalEvents.swap(b.originalEvents);
    a.soundingNotes.swap(b.soundingNotes);
    a.sourceEventIndex.swap(b.sourceEventIndex);
}

// A list given exactly the room its events need: the smaller list is made
// before the lock, and under it takes the events over and changes places.
struct SmallerList
{
    std::vector<NoteEvent>* list = nullptr;
    size_t events = 0;
    std::vector<NoteEvent> storage;
};
}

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

void PluginProcessor::releaseUnneededStorage()
{
    // Most ticks find no clip changed since the last look: they take no
    // memory for the lists below.
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        if (clipChanges == storageCheckedAtChanges)
            return;
    }
    struct SmallerPlayer
    {
        int layer;
        int key;
        uint32_t events;
        KeyPlayState storage;
    };
    std::vector<SmallerPlayer> players;
    std::vector<SmallerList> lists;
    players.reserve((size_t) kNumLayers * kNumKeys);
    lists.reserve((size_t) kNumLayers * kNumKeys + 2 * UndoHistory::kCapacity * 4);
    std::array<size_t, kNumLayers> tailNeed {};
    std::array<bool, kNumLayers> tailsSmaller {};
    size_t scratchNeed = kRecordingReserveStart;
    bool scratchSmaller = false;
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        if (clipChanges == storageCheckedAtChanges)
            return;
        storageCheckedAtChanges = clipChanges;

        std::array<std::array<uint32_t, kNumKeys>, kNumLayers> need {};
        auto atLeast = [](uint32_t& n, size_t events) { n = std::max(n, (uint32_t) events); };
        auto measureList = [&lists](std::vector<NoteEvent>& list) {
            if (tooLarge(list.capacity(), list.size()))
                lists.push_back({ &list, list.size(), {} });
        };
        for (int layer = 0; layer < kNumLayers; ++layer)
            for (int key = 0; key < kNumKeys; ++key)
            {
                auto& clip = clipFor(key, layer);
                need[(size_t) layer][(size_t) key] = (uint32_t) clip.events.size();
                measureList(clip.events);
            }
        // What undo and redo can put back, the audio thread must be able to
        // play without taking memory.
        for (auto* history : { &undoHistory, &redoHistory })
            for (size_t i = 0; i < history->size(); ++i)
            {
                auto& entry = (*history)[i];
                for (auto& item : entry.items)
                {
                    if (isValidKey(item.key) && item.layer >= 0 && item.layer < kNumLayers)
                        atLeast(need[(size_t) item.layer][(size_t) item.key], item.clip.events.size());
                    if (lists.size() < lists.capacity())
                        measureList(item.clip.events);
                }
                if (entry.snapshot == nullptr)
                    continue;
                for (int key = 0; key < kNumKeys; ++key)
                {
                    atLeast(need[0][(size_t) key], entry.snapshot->clips[(size_t) key].events.size());
                    for (int layer = 1; layer < kNumLayers; ++layer)
                        atLeast(need[(size_t) layer][(size_t) key],
                                entry.snapshot->upperClips[(size_t) layer - 1][(size_t) key].events.size());
                }
            }
        for (int layer = 0; layer < kNumLayers; ++layer)
        {
            for (int key = 0; key < kNumKeys; ++key)
            {
                const uint32_t needed = need[(size_t) layer][(size_t) key];
                tailNeed[(size_t) layer] = std::max(tailNeed[(size_t) layer], (size_t) needed);
                if (tooLarge(roomOf(playerFor(key, layer)), needed))
                    players.push_back({ layer, key, needed, {} });
            }
            size_t tailRoom = 0;
            for (const auto& slot : tailsFor(layer).allSlots())
                tailRoom = std::max(tailRoom, roomOf(slot));
            tailsSmaller[(size_t) layer] = tooLarge(tailRoom, tailNeed[(size_t) layer]);
            scratchNeed = std::max(scratchNeed, tailNeed[(size_t) layer]);
        }
        scratchSmaller = tooLarge(std::max(quantizeScratch.times.capacity(), passScratch.capacity()), scratchNeed);
    }
    if (players.empty() && lists.empty() && !scratchSmaller
        && std::none_of(tailsSmaller.begin(), tailsSmaller.end(), [](bool b) { return b; }))
        return;

    // The smaller storage, made outside the lock; under it, it changes
    // places with the larger, which is freed when this returns.
    for (auto& player : players)
        reservePlayStorage(player.storage, player.events);
    for (auto& list : lists)
        list.storage.reserve(list.events);
    std::array<std::array<KeyPlayState, TailList::kCapacity>, kNumLayers> tailStorage {};
    for (int layer = 0; layer < kNumLayers; ++layer)
        if (tailsSmaller[(size_t) layer])
            for (auto& slot : tailStorage[(size_t) layer])
                reservePlayStorage(slot, tailNeed[(size_t) layer]);
    QuantizeScratch quantize;
    std::vector<NoteEvent> pass;
    if (scratchSmaller)
    {
        quantize.reserve(scratchNeed);
        pass.reserve(scratchNeed);
    }

    std::lock_guard<std::mutex> lock(processorMutex);
    // A clip changed meanwhile: measured again in the next round.
    if (clipChanges != storageCheckedAtChanges)
    {
        storageCheckedAtChanges = ~uint64_t(0);
        return;
    }
    for (auto& list : lists)
    {
        list.storage.assign(list.list->begin(), list.list->end());
        list.list->swap(list.storage);
    }
    for (auto& player : players)
    {
        auto& s = playerFor(player.key, player.layer);
        // A player that sounds or holds a step keeps its storage for now.
        if (s.isActive() || s.stepFrozen || s.events.size() > player.events || s.originalEvents.size() > player.events
            || s.sourceEventIndex.size() > player.events)
            continue;
        player.storage.events.assign(s.events.begin(), s.events.end());
        player.storage.originalEvents.assign(s.originalEvents.begin(), s.originalEvents.end());
        player.storage.sourceEventIndex.assign(s.sourceEventIndex.begin(), s.sourceEventIndex.end());
        exchangeStorage(s, player.storage);
        reservedPlayEvents[(size_t) player.layer][(size_t) player.key] = player.events;
    }
    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        auto& tails = tailsFor(layer);
        if (!tailsSmaller[(size_t) layer] || !tails.empty())
            continue;
        auto& slots = tails.allSlots();
        for (size_t i = 0; i < slots.size(); ++i)
            exchangeStorage(slots[i], tailStorage[(size_t) layer][i]);
        reservedTailEvents[(size_t) layer] = tailNeed[(size_t) layer];
    }
    if (scratchSmaller)
    {
        std::swap(quantizeScratch, quantize);
        passScratch.swap(pass);
        reservedScratchEvents = scratchNeed;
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
    releaseUnneededStorage();
    releaseRecordingStorage();
    prepareOutputStorage();
    prepareSpareUndoItems();
    prepareRecordingStorage();
    prepareShiftedOnsets();
}

void PluginProcessor::prepareOutputStorage()
{
    size_t missing = 0;
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        missing = (size_t) std::count(outputSpareReady.begin(), outputSpareReady.end(), false);
    }
    if (missing == 0)
        return;
    std::array<juce::MidiBuffer, kOutputSpares> fresh;
    for (size_t i = 0; i < missing; ++i)
        fresh[i].ensureSize(kOutputResultBytes);
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        size_t next = 0;
        for (size_t i = 0; i < kOutputSpares && next < missing; ++i)
            if (!outputSpareReady[i])
            {
                outputSpares[i].swapWith(fresh[next++]);
                outputSpareReady[i] = true;
            }
    }
    // What the host's buffer left behind is freed here, off the audio thread.
}
