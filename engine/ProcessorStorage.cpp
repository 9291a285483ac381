// Storage the audio thread plays from, grown ahead of time: each player can
// hold its own key's clip and every tail slot the largest clip of its layer,
// so that launching, retriggering and ending clips take no memory. What the
// audio thread lets go of waits in `retired` for the housekeeping, which
// runs on the plug-in's own thread (Housekeeping.h).

#include "ClipXml.h"
#include "PluginProcessor.h"

#include <chrono>
#include <thread>

namespace
{
// Room that holds more than twice what is needed, and this many events more,
// is given back.
constexpr size_t kSpareStorageEvents = 256;
// The look for such room holds the lock for this many keys at a time, and
// leaves it free this long between two holds.
constexpr int kKeysPerHold = 64;
constexpr auto kFreeBetweenHolds = std::chrono::microseconds(20);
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

void PluginProcessor::releaseUnneededStorage(const std::atomic<bool>& stop)
{
    // Most ticks find no clip changed since the last look: they take no
    // memory for the lists below.
    uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        if (clipChanges == storageCheckedAtChanges)
            return;
        version = clipChanges;
    }

    // The look, half a layer of keys or a layer of one history entry at a
    // time: the lock is held for a few microseconds each time, however much
    // the histories hold. Between two holds the lock stays free for a moment,
    // so that a thread waiting for it (the audio thread) takes it, rather
    // than this look taking it again at once. Every change of a stored clip
    // or of the histories counts in clipChanges, so while it stays the same
    // what was seen still holds; a change leaves the look to a later round,
    // and so does a stop.
    bool firstHold = true;
    auto hold = [this, version, &stop, &firstHold](auto&& step) {
        if (!firstHold)
            std::this_thread::sleep_for(kFreeBetweenHolds);
        firstHold = false;
        if (stop)
            return false;
        std::lock_guard<std::mutex> lock(processorMutex);
        if (clipChanges != version)
            return false;
        step();
        return true;
    };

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
    std::array<std::array<uint32_t, kNumKeys>, kNumLayers> need {};
    std::array<size_t, kNumLayers> tailNeed {};
    std::array<bool, kNumLayers> tailsSmaller {};
    size_t scratchNeed = kRecordingReserveStart;
    bool scratchSmaller = false;

    auto atLeast = [](uint32_t& n, size_t events) { n = std::max(n, (uint32_t) events); };
    auto measureList = [&lists](std::vector<NoteEvent>& list) {
        if (lists.size() < lists.capacity() && tooLarge(list.capacity(), list.size()))
            lists.push_back({ &list, list.size(), {} });
    };
    for (int layer = 0; layer < kNumLayers; ++layer)
        for (int from = 0; from < kNumKeys; from += kKeysPerHold)
            if (!hold([&] {
                    for (int key = from; key < from + kKeysPerHold; ++key)
                    {
                        auto& clip = clipFor(key, layer);
                        need[(size_t) layer][(size_t) key] = (uint32_t) clip.events.size();
                        measureList(clip.events);
                    }
                }))
                return;

    // What undo and redo can put back, the audio thread must be able to
    // play without taking memory.
    size_t entries = 0;
    if (!hold([&] { entries = historyEntries(); }))
        return;
    for (size_t i = 0; i < entries; ++i)
    {
        bool snapshot = false;
        if (!hold([&] {
                auto& entry = historyEntry(i);
                for (auto& item : entry.items)
                {
                    if (isValidKey(item.key) && item.layer >= 0 && item.layer < kNumLayers)
                        atLeast(need[(size_t) item.layer][(size_t) item.key], item.clip.events.size());
                    measureList(item.clip.events);
                }
                snapshot = entry.snapshot != nullptr;
            }))
            return;
        if (!snapshot)
            continue;
        for (int layer = 0; layer < kNumLayers; ++layer)
            if (!hold([&] {
                    const auto& taken = *historyEntry(i).snapshot;
                    const auto& clips = layer == 0 ? taken.clips : taken.upperClips[(size_t) layer - 1];
                    for (int key = 0; key < kNumKeys; ++key)
                        atLeast(need[(size_t) layer][(size_t) key], clips[(size_t) key].events.size());
                }))
                return;
    }

    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        for (int key = 0; key < kNumKeys; ++key)
            tailNeed[(size_t) layer] = std::max(tailNeed[(size_t) layer], (size_t) need[(size_t) layer][(size_t) key]);
        scratchNeed = std::max(scratchNeed, tailNeed[(size_t) layer]);
        for (int from = 0; from < kNumKeys; from += kKeysPerHold)
            if (!hold([&] {
                    for (int key = from; key < from + kKeysPerHold; ++key)
                    {
                        const uint32_t needed = need[(size_t) layer][(size_t) key];
                        if (tooLarge(roomOf(playerFor(key, layer)), needed))
                            players.push_back({ layer, key, needed, {} });
                    }
                }))
                return;
        if (!hold([&] {
                size_t tailRoom = 0;
                for (const auto& slot : tailsFor(layer).allSlots())
                    tailRoom = std::max(tailRoom, roomOf(slot));
                tailsSmaller[(size_t) layer] = tooLarge(tailRoom, tailNeed[(size_t) layer]);
            }))
            return;
    }
    bool nothingToDo = false;
    if (!hold([&] {
            scratchSmaller = tooLarge(std::max(quantizeScratch.times.capacity(), passScratch.capacity()), scratchNeed);
            nothingToDo = players.empty() && lists.empty() && !scratchSmaller
                       && std::none_of(tailsSmaller.begin(), tailsSmaller.end(), [](bool b) { return b; });
            if (nothingToDo)
                storageCheckedAtChanges = version;
        }))
        return;
    if (nothingToDo)
        return;

    // The smaller storage, made outside the lock.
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

    // The clips' events are copied into it a part at a time.
    constexpr size_t kEventsPerHold = 1024;
    for (auto& list : lists)
        while (list.storage.size() < list.events)
            if (!hold([&] {
                    const size_t from = list.storage.size();
                    const size_t to = std::min(list.events, from + kEventsPerHold);
                    if (list.list->size() != list.events)
                        list.events = from; // changed unseen: left as it is
                    else
                        list.storage.insert(list.storage.end(), list.list->begin() + (std::ptrdiff_t) from,
                                            list.list->begin() + (std::ptrdiff_t) to);
                }))
                return;

    // Under the lock the smaller storage only changes places with the
    // larger, which is freed when this returns. A silent player's lists are
    // copied over when they hold a few events; one that sounds, holds a step
    // or holds more keeps its storage for now.
    std::lock_guard<std::mutex> lock(processorMutex);
    if (clipChanges != version)
        return;
    storageCheckedAtChanges = version;
    for (auto& list : lists)
        if (list.storage.size() == list.list->size())
            list.list->swap(list.storage);
    for (auto& player : players)
    {
        auto& s = playerFor(player.key, player.layer);
        const size_t held = std::max({ s.events.size(), s.originalEvents.size(), s.sourceEventIndex.size() });
        if (s.isActive() || s.stepFrozen || held > std::min((size_t) player.events, kEventsPerHold))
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
    housekeeping.runNow();
}

bool PluginProcessor::tendStorage(const std::atomic<bool>& stop, Housekeeping::Clock::time_point until)
{
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        retired.swap(retiredSpare);
    }
    retiredSpare.freeAll();
    {
        std::vector<std::shared_ptr<void>> replaced;
        {
            std::lock_guard<std::mutex> lock(discardedMutex);
            replaced.swap(discarded);
        }
    }
    if (stop)
        return true;
    releaseUnneededStorage(stop);
    releaseRecordingStorage();
    prepareOutputStorage();
    prepareSpareUndoItems();
    prepareRecordingStorage();
    return prepareShiftedOnsets(stop, until);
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
