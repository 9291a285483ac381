#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The MIDI that one audio block emits. Events are kept in the order they are
// added and read back in time order; adding one costs the same whatever came
// before it (nothing is searched or moved), and putting them in time order is
// one pass over the events and the block's samples. Events of one sample keep
// the order in which they were added, as a juce::MidiBuffer keeps them.
//
// The storage is made ahead of time on the message thread (`reserve`); a
// block that adds more events or bytes than it holds grows it there and
// then, which takes memory on the audio thread.
class BlockMidi
{
public:
    // Room for `events` events holding `bytes` bytes of data together, put in
    // time order over blocks of up to `samples` samples.
    void reserve(size_t events, size_t bytes, int samples);
    bool holds(size_t events, size_t bytes, int samples) const;

    void clear();
    bool isEmpty() const { return added.empty(); }
    size_t size() const { return added.size(); }

    // A message of `size` bytes (as a juce::MidiBuffer stores it) at a sample
    // of the block.
    void add(const uint8_t* data, int size, int sample);
    // A three-byte message.
    void add(uint8_t status, uint8_t data1, uint8_t data2, int sample);
    // Every event of `other`, in the order they were added to it.
    void addAll(const BlockMidi& other);

    // Visits the events in time order as visit(data, size, sample), for a
    // block of `blockLength` samples: a sample outside the block is taken as
    // its nearest sample inside it, so that every event reaches the host
    // inside the block and in order.
    template <typename Visit>
    void forEachInTimeOrder(int blockLength, Visit&& visit)
    {
        const int last = blockLength > 0 ? blockLength - 1 : 0;
        if (!putInTimeOrder(last))
        {
            for (const auto& e : added)
                visit(bytes.data() + e.start, (int) e.size, clampSample(e.sample, last));
            return;
        }
        for (const uint32_t i : order)
        {
            const auto& e = added[i];
            visit(bytes.data() + e.start, (int) e.size, clampSample(e.sample, last));
        }
    }

private:
    struct Event
    {
        int32_t sample;
        uint32_t start; // into `bytes`
        uint32_t size;
    };

    static int clampSample(int sample, int last) { return sample < 0 ? 0 : (sample > last ? last : sample); }
    // Fills `order` with the events' indices in time order; false when they
    // were added in time order already (and `order` is not used).
    bool putInTimeOrder(int last);

    std::vector<Event> added;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> order;
    std::vector<uint32_t> startOfSample; // per sample, counting where its events go
    int latestSample = 0;
    bool addedInOrder = true;
};

// Kinds of message, from the bytes a juce::MidiBuffer stores: a note-on or
// note-off of three bytes, and a note-on (with a velocity above 0).
inline bool isNoteMessage(const uint8_t* data, int size) { return size >= 3 && (data[0] & 0xE0) == 0x80; }
inline bool isNoteOnMessage(const uint8_t* data, int size)
{
    return isNoteMessage(data, size) && (data[0] & 0xF0) == 0x90 && data[2] > 0;
}

// The block's input in time order, read where it lies: the host's events and
// layer 0's on-screen events (those from sample 0 on), the host's first at one
// sample.
class BlockInput
{
public:
    BlockInput(const juce::MidiBuffer& host, const juce::MidiBuffer& onScreen)
        : hostAt(host.cbegin()), hostEnd(host.cend()), screenAt(onScreen.findNextSamplePosition(0)),
          screenEnd(onScreen.cend())
    {
    }

    bool atEnd() const { return hostAt == hostEnd && screenAt == screenEnd; }
    juce::MidiMessageMetadata current() const { return fromHost() ? *hostAt : *screenAt; }
    void advance()
    {
        if (fromHost())
            ++hostAt;
        else
            ++screenAt;
    }
    // The current event is the host's.
    bool fromHost() const
    {
        return screenAt == screenEnd
               || (hostAt != hostEnd && (*hostAt).samplePosition <= (*screenAt).samplePosition);
    }

private:
    juce::MidiBufferIterator hostAt, hostEnd, screenAt, screenEnd;
};

// Appends an event to a juce::MidiBuffer whose events all lie at or before
// `sample`, at its end and in the buffer's own layout, without searching the
// buffer for the place (as addEvent does). Grows the buffer only when its
// storage is full.
void appendMidiEvent(juce::MidiBuffer& buffer, const uint8_t* data, int size, int sample);
