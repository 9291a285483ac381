/*
 * Collects one block's MIDI events into flat storage and returns them in time order. Each add
 * copies a message's bytes onto one shared byte list and records its sample, offset and size; it
 * also notes when a sample comes earlier than one already added. Only in that case does
 * putInTimeOrder build a list of event indices sorted by clamped sample. clear empties the events
 * and bytes but keeps their storage for the next block. appendMidiEvent writes one event onto the
 * end of a juce::MidiBuffer's storage in its header-then-bytes layout.
 */
#include "BlockMidi.h"

#include <algorithm>
#include <cstring>

namespace
{
// A juce::MidiBuffer stores each event as its sample (32 bits), its size in
// bytes (16 bits) and its bytes.
constexpr size_t kEventHeaderBytes = sizeof(int32_t) + sizeof(uint16_t);
}

void BlockMidi::reserve(size_t events, size_t byteCount, int samples)
{
    added.reserve(events);
    order.reserve(events);
    bytes.reserve(byteCount);
    // putInTimeOrder needs one entry per sample of the block plus one. A block of 0 samples still
    // needs 2.
    startOfSample.reserve((size_t) std::max(samples, 1) + 1);
}

bool BlockMidi::holds(size_t events, size_t byteCount, int samples) const
{
    return added.capacity() >= events && order.capacity() >= events && bytes.capacity() >= byteCount
           && startOfSample.capacity() >= (size_t) std::max(samples, 1) + 1;
}

void BlockMidi::clear()
{
    // order and startOfSample are left as they are, because putInTimeOrder overwrites both before
    // they are read.
    added.clear();
    bytes.clear();
    latestSample = 0;
    addedInOrder = true;
}

void BlockMidi::add(const uint8_t* data, int size, int sample)
{
    if (size <= 0)
        return;
    // The first event never counts as out of order. For samples 5 then 3, the 3 clears
    // addedInOrder, so the counting sort will run.
    if (!added.empty() && sample < latestSample)
        addedInOrder = false;
    latestSample = std::max(latestSample, sample);
    // The offset is taken before the bytes are inserted, so it points at this message's first
    // byte.
    added.push_back({ sample, (uint32_t) bytes.size(), (uint32_t) size });
    bytes.insert(bytes.end(), data, data + size);
}

void BlockMidi::add(uint8_t status, uint8_t data1, uint8_t data2, int sample)
{
    const uint8_t message[3] = { status, data1, data2 };
    add(message, 3, sample);
}

void BlockMidi::addAll(const BlockMidi& other)
{
    for (const auto& e : other.added)
        add(other.bytes.data() + e.start, (int) e.size, e.sample);
}

// A counting sort by sample: one pass counts the events of each sample, one
// turns the counts into where each sample's events start, one places them.
bool BlockMidi::putInTimeOrder(int last)
{
    if (addedInOrder)
        return false;
    // Slot s + 1 counts sample s, so after the prefix sums slot s holds the first place for sample
    // s. For samples 2, 0, 2 with last 2, the counts [0,1,0,2] become [0,1,1,3], and order ends as
    // [1,0,2].
    startOfSample.assign((size_t) last + 2, 0);
    for (const auto& e : added)
        ++startOfSample[(size_t) clampSample(e.sample, last) + 1];
    for (size_t s = 1; s < startOfSample.size(); ++s)
        startOfSample[s] += startOfSample[s - 1];
    order.resize(added.size());
    // Events are walked in the order they were added and each slot is bumped after use, so events
    // of one sample keep that order.
    for (uint32_t i = 0; i < (uint32_t) added.size(); ++i)
        order[startOfSample[(size_t) clampSample(added[i].sample, last)]++] = i;
    return true;
}

void appendMidiEvent(juce::MidiBuffer& buffer, const uint8_t* data, int size, int sample)
{
    // The size field is 16 bits, so a longer message is dropped like an empty one.
    if (size <= 0 || size > 0xFFFF)
        return;
    auto& storage = buffer.data;
    const int at = storage.size();
    storage.resize(at + (int) kEventHeaderBytes + size);
    auto* d = storage.begin() + at;
    // Events follow one another byte for byte, so an event's header has no alignment and must be
    // written unaligned.
    juce::writeUnaligned<int32_t>(d, sample);
    juce::writeUnaligned<uint16_t>(d + sizeof(int32_t), (uint16_t) size);
    std::memcpy(d + kEventHeaderBytes, data, (size_t) size);
}
