#include "MidiDedup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One short MIDI message at an offset in its block.
struct Msg
{
    int offset;
    std::vector<int> bytes;

    bool operator==(const Msg& o) const { return offset == o.offset && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Msg& m)
{
    os << "@" << m.offset << ":";
    for (const int b : m.bytes)
        os << " " << std::hex << b << std::dec;
    return os;
}

Msg noteOn(int offset, int note, int velocity = 100, int channel = 1)
{
    return { offset, { 0x90 | (channel - 1), note, velocity } };
}

Msg noteOff(int offset, int note, int channel = 1) { return { offset, { 0x80 | (channel - 1), note, 0 } }; }

// One block: where it starts (absolute sample), what the players emitted and
// what must come out.
struct Block
{
    int64_t start;
    std::vector<Msg> in;
    std::vector<Msg> out;
};

juce::MidiBuffer toBuffer(const std::vector<Msg>& msgs)
{
    juce::MidiBuffer buffer;
    for (const auto& m : msgs)
    {
        std::vector<juce::uint8> raw(m.bytes.begin(), m.bytes.end());
        buffer.addEvent(raw.data(), (int) raw.size(), m.offset);
    }
    return buffer;
}

std::vector<Msg> fromBuffer(const juce::MidiBuffer& buffer)
{
    std::vector<Msg> msgs;
    for (const auto meta : buffer)
        msgs.push_back({ meta.samplePosition, std::vector<int>(meta.data, meta.data + meta.numBytes) });
    return msgs;
}

void runBlocks(MidiDedup& dedup, const std::vector<Block>& blocks)
{
    juce::MidiBuffer result;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        SCOPED_TRACE("block " + std::to_string(b));
        dedup.process(toBuffer(blocks[b].in), blocks[b].start, result);
        EXPECT_EQ(fromBuffer(result), blocks[b].out);
    }
}
}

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
        for (int ch = 0; ch < 16; ++ch)
            EXPECT_EQ(dedup.count(ch, 60), 0) << "channel index " << ch;
    }
}

TEST(MidiDedupTest, SilenceAllEndsEveryCountedNoteOnce)
{
    MidiDedup dedup;
    runBlocks(dedup, { { 0,
                         { noteOn(0, 60), noteOn(0, 60), noteOn(3, 64, 100, 10), noteOn(5, 67), noteOff(6, 67) },
                         { noteOn(0, 60), noteOn(3, 64, 100, 10), noteOn(5, 67), noteOff(6, 67) } } });
    EXPECT_EQ(dedup.count(0, 60), 2);

    juce::MidiBuffer out;
    dedup.silenceAll(out);
    EXPECT_EQ(fromBuffer(out), (std::vector<Msg> { noteOff(0, 60), noteOff(0, 64, 10) }));
    EXPECT_EQ(dedup.count(0, 60), 0);

    // The players' own late note-offs now pass unchanged.
    runBlocks(dedup, { { 512, { noteOff(1, 60), noteOff(2, 64, 10) }, { noteOff(1, 60), noteOff(2, 64, 10) } } });

    // A silenced note is counted afresh; silencing twice sends nothing more.
    runBlocks(dedup, { { 1024, { noteOn(0, 60) }, { noteOn(0, 60) } } });
    juce::MidiBuffer again;
    dedup.silenceAll(again);
    EXPECT_EQ(fromBuffer(again), (std::vector<Msg> { noteOff(0, 60) }));
    juce::MidiBuffer nothing;
    dedup.silenceAll(nothing);
    EXPECT_TRUE(nothing.isEmpty());
}

TEST(MidiDedupTest, ClearForgetsCountsWithoutSending)
{
    MidiDedup dedup;
    runBlocks(dedup, { { 0, { noteOn(0, 60), noteOn(0, 60) }, { noteOn(0, 60) } } });
    dedup.clear();
    EXPECT_EQ(dedup.count(0, 60), 0);
    runBlocks(dedup, { { 512, { noteOn(0, 60), noteOff(1, 60) }, { noteOn(0, 60), noteOff(1, 60) } } });
}
