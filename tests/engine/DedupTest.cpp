/*
 * Tests MidiDedup, which merges repeated strikes of one note on one channel and lets only its last
 * note-off through, and BlockMidi, which collects a block's events in any order and reads them
 * back in time order. Each case is written as Msg values and packed into a BlockMidi by toBlock.
 * It is run through process with the block's absolute start, and the output MidiBuffer is unpacked
 * by fromBuffer for comparison. A MidiDedup keeps its counts between calls, so the blocks of one
 * case run in order on one instance, and silenceAll and clear act on those counts.
 */
#include "MidiDedup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One short MIDI message at an offset in its block.
struct Msg
{
    // Sample within the block; the tests also use offsets below zero and past the block's end,
    // which are read back at the block's nearest sample.
    int offset;
    std::vector<int> bytes;

    bool operator==(const Msg& o) const { return offset == o.offset && bytes == o.bytes; }
};

// Lets gtest print a mismatching Msg, with bytes in hex: noteOn(10, 60) prints "@10: 90 3c 64".
std::ostream& operator<<(std::ostream& os, const Msg& m)
{
    os << "@" << m.offset << ":";
    for (const int b : m.bytes)
        os << " " << std::hex << b << std::dec;
    return os;
}

// Channel is 1-based here: channel 2 gives status 0x91.
Msg noteOn(int offset, int note, int velocity = 100, int channel = 1)
{
    return { offset, { 0x90 | (channel - 1), note, velocity } };
}

Msg noteOff(int offset, int note, int channel = 1) { return { offset, { 0x80 | (channel - 1), note, 0 } }; }

// One block: where it starts (absolute sample), what the players emitted and
// what must come out.
struct Block
{
    // Needed because equal offsets in different blocks are different samples, as the third case
    // checks.
    int64_t start;
    std::vector<Msg> in;
    std::vector<Msg> out;
};

constexpr int kBlockLength = 512;

// Bytes are copied to uint8_t because add takes a raw byte pointer.
BlockMidi toBlock(const std::vector<Msg>& msgs)
{
    BlockMidi block;
    for (const auto& m : msgs)
    {
        std::vector<uint8_t> raw(m.bytes.begin(), m.bytes.end());
        block.add(raw.data(), (int) raw.size(), m.offset);
    }
    return block;
}

std::vector<Msg> fromBuffer(const juce::MidiBuffer& buffer)
{
    std::vector<Msg> msgs;
    for (const auto meta : buffer)
        msgs.push_back({ meta.samplePosition, std::vector<int>(meta.data, meta.data + meta.numBytes) });
    return msgs;
}

// The block length tells forEachInTimeOrder where to clamp samples outside the block.
std::vector<Msg> inTimeOrder(BlockMidi& block, int blockLength = kBlockLength)
{
    std::vector<Msg> msgs;
    block.forEachInTimeOrder(blockLength, [&](const uint8_t* data, int size, int sample) {
        msgs.push_back({ sample, std::vector<int>(data, data + size) });
    });
    return msgs;
}

// The same dedup instance runs every block, so a note struck in one block is still counted in the
// next.
void runBlocks(MidiDedup& dedup, const std::vector<Block>& blocks)
{
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        SCOPED_TRACE("block " + std::to_string(b));
        auto in = toBlock(blocks[b].in);
        juce::MidiBuffer result;
        dedup.process(in, kBlockLength, blocks[b].start, result);
        EXPECT_EQ(fromBuffer(result), blocks[b].out);
    }
}
}

// In the second case, the strike at 20 while 60 sounds becomes a note-off and note-on at 20. The
// note-off at 30 is dropped because one holder remains, and the one at 40 is sent.
TEST(MidiDedupTest, CountsHoldersAcrossBlocks)
{
    const struct
    {
        const char* name;
        std::vector<Block> blocks;
    } cases[] = {
        { "two strikes at the same sample merge; only the last note-off is sent",
          { { 0, { noteOn(10, 60), noteOn(10, 60) }, { noteOn(10, 60) } },
            { 512, { noteOff(5, 60) }, {} },
            { 1024, { noteOff(7, 60) }, { noteOff(7, 60) } } } },
        { "a later strike re-strikes at its own offset; the first note-off is dropped",
          { { 0, { noteOn(10, 60, 90), noteOn(20, 60, 80), noteOff(30, 60), noteOff(40, 60) },
              { noteOn(10, 60, 90), noteOff(20, 60), noteOn(20, 60, 80), noteOff(40, 60) } } } },
        { "the same offset in two blocks is not the same sample",
          { { 0, { noteOn(10, 60) }, { noteOn(10, 60) } },
            { 512, { noteOn(10, 60) }, { noteOff(10, 60), noteOn(10, 60) } },
            { 1024, { noteOff(0, 60), noteOff(1, 60) }, { noteOff(1, 60) } } } },
        { "a note-off for a note that was never sent passes",
          { { 0, { noteOff(3, 61), noteOff(3, 61, 2) }, { noteOff(3, 61), noteOff(3, 61, 2) } } } },
        { "a note-on with velocity 0 is a note-off and passes unchanged",
          { { 0, { noteOn(0, 60), noteOn(0, 60), noteOn(5, 60, 0), noteOn(6, 60, 0), noteOn(7, 60, 0) },
              { noteOn(0, 60), noteOn(6, 60, 0), noteOn(7, 60, 0) } } } },
        { "channels are counted apart",
          { { 0, { noteOn(4, 60, 100, 1), noteOn(4, 60, 100, 2), noteOff(9, 60, 2), noteOff(12, 60, 1) },
              { noteOn(4, 60, 100, 1), noteOn(4, 60, 100, 2), noteOff(9, 60, 2), noteOff(12, 60, 1) } } } },
        { "controllers, pitch bend and aftertouch pass and are not counted",
          { { 0,
              { noteOn(1, 60), noteOn(1, 60), { 2, { 0xB0, 60, 64 } }, { 3, { 0xE0, 0, 64 } }, { 4, { 0xD0, 90 } },
                { 5, { 0xA0, 60, 70 } }, noteOff(6, 60), noteOff(7, 60) },
              { noteOn(1, 60), { 2, { 0xB0, 60, 64 } }, { 3, { 0xE0, 0, 64 } }, { 4, { 0xD0, 90 } },
                { 5, { 0xA0, 60, 70 } }, noteOff(7, 60) } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MidiDedup dedup;
        runBlocks(dedup, c.blocks);
        // Channel indices here are 0-based, unlike the 1-based helpers; every case must leave note
        // 60 uncounted on all sixteen.
        for (int ch = 0; ch < 16; ++ch)
            EXPECT_EQ(dedup.count(ch, 60), 0) << "channel index " << ch;
    }
}

TEST(MidiDedupTest, SilenceAllEndsEveryCountedNoteOnce)
{
    MidiDedup dedup;
    // Note 60 ends with two holders, 64 on channel 10 with one, and 67 with none, since its
    // note-off passed.
    runBlocks(dedup, { { 0,
                         { noteOn(0, 60), noteOn(0, 60), noteOn(3, 64, 100, 10), noteOn(5, 67), noteOff(6, 67) },
                         { noteOn(0, 60), noteOn(3, 64, 100, 10), noteOn(5, 67), noteOff(6, 67) } } });
    EXPECT_EQ(dedup.count(0, 60), 2);

    BlockMidi out;
    dedup.silenceAll(out);
    // One note-off per counted note, whatever its count, at sample 0; note 67 gets none.
    EXPECT_EQ(inTimeOrder(out), (std::vector<Msg> { noteOff(0, 60), noteOff(0, 64, 10) }));
    EXPECT_EQ(dedup.count(0, 60), 0);

    // The players' own late note-offs now pass unchanged.
    runBlocks(dedup, { { 512, { noteOff(1, 60), noteOff(2, 64, 10) }, { noteOff(1, 60), noteOff(2, 64, 10) } } });

    // A silenced note is counted afresh; silencing twice sends nothing more.
    runBlocks(dedup, { { 1024, { noteOn(0, 60) }, { noteOn(0, 60) } } });
    BlockMidi again;
    dedup.silenceAll(again);
    // Only the recount of 60 is ended. A second call right after finds no counts and writes
    // nothing.
    EXPECT_EQ(inTimeOrder(again), (std::vector<Msg> { noteOff(0, 60) }));
    BlockMidi nothing;
    dedup.silenceAll(nothing);
    EXPECT_TRUE(nothing.isEmpty());
}

TEST(MidiDedupTest, ClearForgetsCountsWithoutSending)
{
    MidiDedup dedup;
    runBlocks(dedup, { { 0, { noteOn(0, 60), noteOn(0, 60) }, { noteOn(0, 60) } } });
    // Counts are dropped and nothing is sent.
    dedup.clear();
    EXPECT_EQ(dedup.count(0, 60), 0);
    // With the old count of two gone, the new strike passes as a plain note-on and its note-off
    // ends it at once.
    runBlocks(dedup, { { 512, { noteOn(0, 60), noteOff(1, 60) }, { noteOn(0, 60), noteOff(1, 60) } } });
}

// The block's output is written in any order and read back in time order,
// events of one sample in the order they were written, as a juce::MidiBuffer
// orders them; samples outside the block are taken as its nearest sample.
TEST(BlockMidiTest, ReadsBackInTimeOrderKeepingTheOrderOfOneSample)
{
    // In the second case, events of one sample keep their write order, so the controller written
    // last at sample 3 is read after both note-ons. In the third, -4 and 600 clamp to 0 and 511.
    const struct
    {
        const char* name;
        std::vector<Msg> written;
        std::vector<Msg> read;
    } cases[] = {
        { "written in time order", { noteOn(0, 60), noteOn(0, 61), noteOff(7, 60) },
          { noteOn(0, 60), noteOn(0, 61), noteOff(7, 60) } },
        { "a layer's notes after those of the layer below",
          { noteOn(3, 60), noteOff(90, 60), noteOn(3, 72), noteOn(40, 73), noteOff(90, 72), { 3, { 0xB0, 64, 127 } } },
          { noteOn(3, 60), noteOn(3, 72), { 3, { 0xB0, 64, 127 } }, noteOn(40, 73), noteOff(90, 60), noteOff(90, 72) } },
        { "samples before and after the block",
          { noteOn(600, 60), noteOn(-4, 61), noteOn(511, 62), noteOn(0, 63) },
          { noteOn(0, 61), noteOn(0, 63), noteOn(511, 60), noteOn(511, 62) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto block = toBlock(c.written);
        EXPECT_EQ(inTimeOrder(block), c.read);
        // The second read must match, so reading leaves the block intact.
        EXPECT_EQ(inTimeOrder(block), c.read) << "read twice";
    }

    // A sysex message keeps its bytes.
    std::vector<uint8_t> sysex(300, 0x22);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    BlockMidi block;
    // The note-on is written first but sits at sample 9, so the sysex at sample 2 is read first.
    block.add(0x90, 60, 100, 9);
    block.add(sysex.data(), (int) sysex.size(), 2);
    const auto read = inTimeOrder(block);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].bytes, std::vector<int>(sysex.begin(), sysex.end()));
}

// Appending at the end lays the events out as the buffer's own addEvent does.
TEST(BlockMidiTest, AppendedEventsMatchTheBuffersOwnLayout)
{
    // A 35000-byte sysex, large enough to test a long event's layout.
    std::vector<uint8_t> sysex(70000 / 2, 0x33);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    const std::vector<Msg> events = { noteOn(0, 60), { 0, { 0xC0, 5 } }, noteOff(17, 60), { 200, { 0xE0, 0, 64 } } };
    juce::MidiBuffer added, appended;
    for (const auto& m : events)
    {
        std::vector<uint8_t> raw(m.bytes.begin(), m.bytes.end());
        added.addEvent(raw.data(), (int) raw.size(), m.offset);
        appendMidiEvent(appended, raw.data(), (int) raw.size(), m.offset);
    }
    added.addEvent(sysex.data(), (int) sysex.size(), 300);
    appendMidiEvent(appended, sysex.data(), (int) sysex.size(), 300);
    // Compares the buffers' raw storage byte for byte, not just the decoded events.
    EXPECT_TRUE(added.data == appended.data);
    // The four short events and the sysex.
    EXPECT_EQ(appended.getNumEvents(), 5);
}
