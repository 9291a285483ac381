// The link-bus reader: ring files, the header another process shares with
// the plug-in, the resync rule, reading with wrap-around, and the reader's
// place in the processor's lifecycle. Every case runs in a private temporary
// folder with the process's buses closed before and after it.

#include "EngineDriver.h"
#include "LinkBus.h"
#include "ProcessorProbe.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace mk::linkbus;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Stores v as four bytes with the least significant byte first, whatever the host's byte order;
// the header helpers below all use this little-endian layout.
void put32(std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (std::uint8_t) (v >> (8 * i));
}

// The low 32 bits go first and the high 32 bits four bytes later, so a 64-bit field keeps the same
// little-endian layout as put32.
void put64(std::uint8_t* at, std::uint64_t v)
{
    put32(at, (std::uint32_t) v);
    put32(at + 4, (std::uint32_t) (v >> 32));
}

// Reads eight bytes from the last to the first, shifting each into place, so the byte at the
// lowest address ends up least significant: the inverse of put64.
std::uint64_t get64(const std::uint8_t* at)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}

std::uint32_t get32(const std::uint8_t* at)
{
    return (std::uint32_t) at[0] | ((std::uint32_t) at[1] << 8) | ((std::uint32_t) at[2] << 16)
           | ((std::uint32_t) at[3] << 24);
}

// A ring as the plug-in initialises it: header fields, zero data.
Bytes freshRing()
{
    // The whole file is zeroed first, so every field not set below (the positions, readerActive,
    // reserved32) starts at 0, and so does all the sample data.
    Bytes ring(kFileBytes, 0);
    put32(ring.data() + offset::magic, kMagic);
    put32(ring.data() + offset::version, (std::uint32_t) kVersion);
    put32(ring.data() + offset::channels, (std::uint32_t) kChannels);
    put32(ring.data() + offset::capacity, (std::uint32_t) kCapacity);
    put64(ring.data() + offset::reserved64, ~(std::uint64_t) 0);
    return ring;
}

// Frame f of channel c holds c * 1e6 + (f mod capacity).
void fillPattern(std::uint8_t* ring)
{
    // Samples are stored channel after channel: channel c's frame i is at float index c *
    // kCapacity + i after the header. Each value stays below 2^24, for example 1 * 1000000 + 95999
    // = 1095999, so it is exact as a float and the tests can compare with EXPECT_EQ.
    auto* data = reinterpret_cast<float*>(ring + kHeaderBytes);
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kCapacity; ++i)
            data[(size_t) c * kCapacity + (size_t) i] = (float) (c * 1000000 + i);
}

// Gives the value the ring holds for an absolute frame count by reducing it modulo the capacity.
// For example, frame 104000 of channel 1 is at slot 8000 and holds 1008000.
float pattern(int channel, std::uint64_t frame)
{
    return (float) (channel * 1000000 + (int) (frame % (std::uint64_t) kCapacity));
}

// Reads the whole file into memory. When the file is missing, this yields whatever empty block the
// load leaves, which the cut-file test relies on when it compares two snapshots.
Bytes fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    const auto* p = static_cast<const std::uint8_t*>(block.getData());
    return Bytes(p, p + block.getSize());
}

void writeFile(const juce::File& file, const Bytes& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

// Buses are numbered from 1 while the registry is indexed from 0. The pointer is the start of the
// shared mapping, so writes through it act like the writer process and reach the file itself.
std::uint8_t* mapped(int bus)
{
    return linkBusRegistry()[(size_t) bus - 1].header;
}

std::uint64_t readPosition(int bus)
{
    return get64(mapped(bus) + offset::readPosition);
}

void setWritePosition(int bus, std::uint64_t frames)
{
    put64(mapped(bus) + offset::writePosition, frames);
}

void setReadPosition(int bus, std::uint64_t frames)
{
    put64(mapped(bus) + offset::readPosition, frames);
}

std::uint32_t readerActive(int bus)
{
    return get32(mapped(bus) + offset::readerActive);
}

// Closes every bus before and after each case because the bus registry belongs to the process and
// would otherwise carry mappings from one case into the next.
class LinkBus : public ::testing::Test
{
protected:
    void SetUp() override { closeAllBuses(); }
    void TearDown() override { closeAllBuses(); }

    // Supplies the temporary folder that the bus folder is expected to lie in, as the Prepare test
    // checks.
    TempFolders folders;
};

// Describes one corrupt ring: the channel and capacity words written into the header, and how many
// bytes of the ring the reader is given.
struct BadHeader
{
    const char* name;
    std::int32_t channels;
    std::int32_t capacity;
    std::size_t size;
};

// The capacity 2^32 - 1 case is stored through an int32 cast, so the header word gets all bits
// set. The last three cases keep a valid header but hand over fewer bytes than a whole file, only
// the header, or less than a header.
const BadHeader badHeaders[] = {
    { "capacity 0", 2, 0, kFileBytes },
    { "capacity 96001", 2, 96001, kFileBytes },
    { "capacity 2^32 - 1", 2, (std::int32_t) 0xFFFFFFFFu, kFileBytes },
    { "1 channel", 1, 96000, kFileBytes },
    { "3 channels", 3, 96000, kFileBytes },
    { "file one byte short", 2, 96000, kFileBytes - 1 },
    { "header only", 2, 96000, kHeaderBytes },
    { "truncated header", 2, 96000, 20 },
};
} // namespace

// --- the resync rule and the read plan ----------------------------------------------

TEST(LinkBusPlan, ResyncKeepsTheNewestRingAndAReadTakesWhatIsThere)
{
    // planRead's inputs are the writer's and reader's absolute frame counts, a block size and a
    // buffer size. Its outputs are the reader position after any resync, the frame count to copy,
    // the ring slot to start from, and how that count splits before (first) and after (rest) the
    // ring's end.
    struct Case
    {
        const char* name;
        std::uint64_t write, read;
        int block, buffer;
        std::uint64_t readAfterResync;
        bool resynced;
        int count, start, first, rest;
    };
    // Worked cases with a capacity of 96000. When the writer is more than one ring ahead, or the
    // reader is past the writer, the position jumps to max(0, write - 96000), for example 200000 -
    // 96000 = 104000 at slot 8000. A lag of exactly 96000 is not resynced. At the wrap, 96412 -
    // 95900 = 512 frames split into 96000 - 95900 = 100 and 412.
    const Case cases[] = {
        { "writer overran the reader", 200000, 0, 512, 512, 104000, true, 512, 8000, 512, 0 },
        { "read position ahead of the writer", 200000, 300000, 512, 512, 104000, true, 512, 8000, 512, 0 },
        { "ahead of a writer that wrote less than a ring", 50, 1000, 512, 512, 0, true, 50, 0, 50, 0 },
        { "ahead of a writer that wrote nothing", 0, 5, 512, 512, 0, true, 0, 0, 0, 0 },
        { "a short read", 100, 0, 512, 512, 0, false, 100, 0, 100, 0 },
        { "nothing new", 777, 777, 512, 512, 777, false, 0, 0, 0, 0 },
        { "exactly one ring behind", 96000, 0, 512, 512, 0, false, 512, 0, 512, 0 },
        { "the wrap at 96000", 96412, 95900, 512, 512, 95900, false, 512, 95900, 100, 412 },
        { "a buffer shorter than the block", 5000, 0, 512, 256, 0, false, 256, 0, 256, 0 },
        { "a block of 0", 5000, 0, 0, 512, 0, false, 0, 0, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ReadPlan plan = planRead(c.write, c.read, 96000, c.block, c.buffer);
        EXPECT_EQ(plan.readPosition, c.readAfterResync);
        EXPECT_EQ(plan.resynced, c.resynced);
        EXPECT_EQ(plan.count, c.count);
        // start, first and rest are only checked when something is read, because the cases leave
        // them unspecified for an empty read.
        if (c.count > 0)
        {
            EXPECT_EQ(plan.start, c.start);
            EXPECT_EQ(plan.first, c.first);
            EXPECT_EQ(plan.rest, c.rest);
        }
    }
    // A capacity of 0 must read nothing rather than divide by zero or resync; 500 frames written
    // does not change that.
    EXPECT_EQ(planRead(500, 0, 0, 512, 512).count, 0); // no ring, nothing to read
}

// --- the header from raw bytes ------------------------------------------------------------

TEST(LinkBusHeader, OnlyTheRingOfTwoChannelsOf96000FramesIsReadable)
{
    const Bytes ring = freshRing();
    EXPECT_TRUE(headerIsReadable(ring.data(), ring.size()));
    Header header;
    ASSERT_TRUE(decodeHeader(ring.data(), ring.size(), header));
    EXPECT_EQ(header.magic, kMagic);
    EXPECT_EQ(header.version, 1);
    EXPECT_EQ(header.channels, 2);
    EXPECT_EQ(header.capacity, 96000);

    for (const BadHeader& bad : badHeaders)
    {
        // Each bad case is cut to its own size, at most a whole ring. Channel and capacity are
        // only rewritten when the slice still holds a full header, so the short cases are rejected
        // for their size alone.
        Bytes bytes(ring.begin(), ring.begin() + (std::ptrdiff_t) std::min(bad.size, ring.size()));
        if (bytes.size() >= kHeaderBytes)
        {
            put32(bytes.data() + offset::channels, (std::uint32_t) bad.channels);
            put32(bytes.data() + offset::capacity, (std::uint32_t) bad.capacity);
        }
        EXPECT_FALSE(headerIsReadable(bytes.data(), bytes.size())) << bad.name;
    }
    // A null pointer must be rejected even when the size claims a whole file.
    EXPECT_FALSE(headerIsReadable(nullptr, kFileBytes));
}

// --- reading a mapped ring ----------------------------------------------------------------

TEST(LinkBusRead, CopiesAcrossTheEndOfTheRingAndAdvancesTheReadPosition)
{
    Bytes ring = freshRing();
    fillPattern(ring.data());
    // The reader is 512 frames behind and 100 frames short of the ring's end, so the copy must
    // wrap from slot 95999 to slot 0.
    put64(ring.data() + offset::writePosition, 96412);
    put64(ring.data() + offset::readPosition, 95900);
    juce::AudioBuffer<float> buffer(2, 512);

    ASSERT_EQ(readRing(ring.data(), ring.size(), buffer, 512), 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(buffer.getSample(c, i), pattern(c, 95900 + (std::uint64_t) i)) << c << ", " << i;
    // Sample 99 is frame 95999, the last slot. Sample 100 is frame 96000, which wraps to slot 0,
    // whose channel-0 value is 0.
    EXPECT_EQ(buffer.getSample(0, 99), 95999.0f);
    EXPECT_EQ(buffer.getSample(0, 100), 0.0f);
    EXPECT_EQ(get64(ring.data() + offset::readPosition), 96412u);
}

TEST(LinkBusRead, ResyncsThenReadsAndReadsShortWhenLittleIsThere)
{
    Bytes ring = freshRing();
    fillPattern(ring.data());
    juce::AudioBuffer<float> buffer(2, 512);

    put64(ring.data() + offset::writePosition, 200000);
    // The writer is 200000 frames ahead of a reader at 0. The reader resyncs to 104000 and reads
    // 512 frames, ending at 104512.
    ASSERT_EQ(readRing(ring.data(), ring.size(), buffer, 512), 512);
    EXPECT_EQ(get64(ring.data() + offset::readPosition), 104512u);
    EXPECT_EQ(buffer.getSample(1, 0), pattern(1, 104000));

    put64(ring.data() + offset::writePosition, 104612);
    buffer.clear();
    // Only 104612 - 104512 = 100 frames are new, so the read is short and returns 100.
    ASSERT_EQ(readRing(ring.data(), ring.size(), buffer, 512), 100);
    EXPECT_EQ(get64(ring.data() + offset::readPosition), 104612u);
    EXPECT_EQ(buffer.getSample(0, 99), pattern(0, 104611));
    EXPECT_EQ(buffer.getSample(0, 100), 0.0f); // the rest of the buffer is not written

    // A one-channel buffer takes channel 0 only.
    juce::AudioBuffer<float> mono(1, 64);
    put64(ring.data() + offset::writePosition, 104700);
    // 88 frames are available, but the mono buffer holds 64, so 64 are read, starting where the
    // last read ended.
    EXPECT_EQ(readRing(ring.data(), ring.size(), mono, 64), 64);
    EXPECT_EQ(mono.getSample(0, 0), pattern(0, 104612));
}

// Each bad ring lies in a buffer of exactly its own size, so that a read
// outside it shows under the address sanitizer.
TEST(LinkBusRead, ABadHeaderReadsNothingAndLeavesThePositions)
{
    for (const BadHeader& bad : badHeaders)
    {
        SCOPED_TRACE(bad.name);
        Bytes ring = freshRing();
        put64(ring.data() + offset::writePosition, 200000);
        put64(ring.data() + offset::readPosition, 1);
        put32(ring.data() + offset::channels, (std::uint32_t) bad.channels);
        put32(ring.data() + offset::capacity, (std::uint32_t) bad.capacity);
        // The copy is only bad.size bytes long. A read beyond the slice would be outside the
        // vector, and any write the reader made (such as a resync of the read position) would show
        // as a difference from before.
        const Bytes before(ring.begin(), ring.begin() + (std::ptrdiff_t) bad.size);
        Bytes bytes(before);

        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        EXPECT_EQ(readRing(bytes.data(), bytes.size(), buffer, 512), 0);
        EXPECT_EQ(bytes, before);
        // The buffer was cleared, so a magnitude of 0 shows the reader wrote no samples into it.
        EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
    }

    // A header that turns bad after a good read stops the reading.
    Bytes ring = freshRing();
    put64(ring.data() + offset::writePosition, 1000);
    juce::AudioBuffer<float> buffer(2, 512);
    // With 1000 frames written and the reader at 0, a full block of 512 is read first.
    EXPECT_EQ(readRing(ring.data(), ring.size(), buffer, 512), 512);
    put32(ring.data() + offset::capacity, 96001);
    // The header is checked again on every read, so the now-bad capacity stops this read. The
    // position stays at the 512 the good read left.
    EXPECT_EQ(readRing(ring.data(), ring.size(), buffer, 512), 0);
    EXPECT_EQ(get64(ring.data() + offset::readPosition), 512u);
}

// --- opening the ring files --------------------------------------------------------------

TEST_F(LinkBus, PrepareCreatesSixteenRingFilesWithAFreshHeader)
{
    EngineDriver driver;
    const Bytes fresh = freshRing();
    const Bytes expectedHeader(fresh.begin(), fresh.begin() + (std::ptrdiff_t) kHeaderBytes);
    for (int bus = 1; bus <= kNumBuses; ++bus)
    {
        SCOPED_TRACE(bus);
        // Ring files are named bus_<n>.ring inside the bus folder, and busFile must build the same
        // path.
        const juce::File file = busFolder().getChildFile("bus_" + juce::String(bus) + ".ring");
        EXPECT_EQ(file, busFile(bus));
        EXPECT_TRUE(isOpen(bus));
        const Bytes bytes = fileBytes(file);
        // 768056 bytes in all, of which 2 channels × 96000 frames × 4-byte floats make 768000.
        ASSERT_EQ(bytes.size(), 768056u);
        Bytes header(bytes.begin(), bytes.begin() + (std::ptrdiff_t) kHeaderBytes);
        // Only bus 1 is marked as having an active reader. Its flag is cleared in the copy so the
        // rest of the header can be compared with a fresh ring.
        if (bus == 1)
        {
            EXPECT_EQ(get32(header.data() + offset::readerActive), 1u); // this processor reads bus 1
            put32(header.data() + offset::readerActive, 0);
        }
        EXPECT_EQ(header, expectedHeader);
        EXPECT_TRUE(std::all_of(bytes.begin() + (std::ptrdiff_t) kHeaderBytes, bytes.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(busFolder(), folders.temp().getChildFile("QuillmarshSounds").getChildFile("MotifKeeperLink"));
}

TEST_F(LinkBus, AWrongSizedFileIsReplacedAndAValidHeaderIsKept)
{
    // One byte short of a ring and full of junk, so opening must rewrite this file as a fresh
    // ring.
    writeFile(busFile(3), Bytes(768055, 0xAB));

    Bytes kept = freshRing();
    // The header is otherwise readable, but version 7, the nonzero reserved words and a set
    // readerActive all appear in it. The test expects the whole file back byte for byte, so
    // opening a valid ring changes none of these.
    put32(kept.data() + offset::version, 7);
    put64(kept.data() + offset::writePosition, 1234);
    put64(kept.data() + offset::readPosition, 77);
    put64(kept.data() + offset::reserved64, 42);
    put32(kept.data() + offset::reserved32, 9);
    put32(kept.data() + offset::readerActive, 1);
    fillPattern(kept.data());
    writeFile(busFile(4), kept);

    Bytes first = kept;
    put64(first.data() + offset::writePosition, 5000);
    put64(first.data() + offset::readPosition, 10);
    // Bus 1 starts with readerActive clear and its reader behind the writer, so the changes
    // opening makes to it can be seen.
    put32(first.data() + offset::readerActive, 0);
    writeFile(busFile(1), first);

    EngineDriver driver;
    const Bytes replaced = fileBytes(busFile(3));
    ASSERT_EQ(replaced.size(), kFileBytes);
    EXPECT_TRUE(headerIsReadable(replaced.data(), replaced.size()));
    EXPECT_EQ(get64(replaced.data() + offset::writePosition), 0u);

    EXPECT_EQ(fileBytes(busFile(4)), kept);

    // Bus 1 keeps its header too; the reader attaches at the writer's position.
    Bytes attached = first;
    // The reader attaches at the writer's position, 5000, and marks itself active. Every other
    // byte of bus 1's file stays as written.
    put64(attached.data() + offset::readPosition, 5000);
    put32(attached.data() + offset::readerActive, 1);
    EXPECT_EQ(fileBytes(busFile(1)), attached);
}

TEST_F(LinkBus, ALinkInPlaceOfARingFileIsReplacedNotWrittenThrough)
{
    const juce::File elsewhere = folders.root().getChildFile("someone-elses-file");
    const Bytes theirs(kFileBytes, 0x5A);
    writeFile(elsewhere, theirs);
    busFolder().createDirectory();
    // POSIX symlink returns 0 on success. The ring file's path now names someone else's file.
    ASSERT_EQ(symlink(elsewhere.getFullPathName().toRawUTF8(), busFile(2).getFullPathName().toRawUTF8()), 0);

    EngineDriver driver;
    EXPECT_TRUE(isOpen(2));
    // The linked-to file is unchanged and the bus file becomes a plain ring file, so opening
    // replaced the link instead of mapping through it.
    EXPECT_EQ(fileBytes(elsewhere), theirs);
    EXPECT_FALSE(busFile(2).isSymbolicLink());
    const Bytes ring = fileBytes(busFile(2));
    EXPECT_TRUE(headerIsReadable(ring.data(), ring.size()));
}

// Headers that never became valid: the claim a process leaves when it dies
// while initialising, and words of no ring at all. Every bus waits for them
// a short while and then writes its header afresh, so the buses work again.
TEST_F(LinkBus, HeadersThatNeverBecameValidAreInitialisedAfresh)
{
    const std::uint32_t stuckWords[] = { 0xFFFFFFFFu, 0x12345678u, 0x314B4C4Du, 1u };
    for (int bus = 1; bus <= kNumBuses; ++bus)
    {
        Bytes stuck(kFileBytes, 0);
        // The four words are assigned by bus modulo 4, and each goes with a capacity of 5 and
        // nonzero positions that the fresh header must reset.
        put32(stuck.data() + offset::magic, stuckWords[(size_t) bus % std::size(stuckWords)]);
        put32(stuck.data() + offset::capacity, 5);
        put64(stuck.data() + offset::writePosition, 300);
        put64(stuck.data() + offset::readPosition, 900);
        writeFile(busFile(bus), stuck);
    }

    EngineDriver driver(44100.0, 512);
    const Bytes fresh = freshRing();
    for (int bus = 1; bus <= kNumBuses; ++bus)
    {
        SCOPED_TRACE(bus);
        ASSERT_TRUE(isOpen(bus));
        Bytes header(mapped(bus), mapped(bus) + kHeaderBytes);
        EXPECT_EQ(get32(header.data() + offset::readerActive), bus == 1 ? 1u : 0u);
        put32(header.data() + offset::readerActive, 0);
        // After readerActive is cleared, each header must match a fresh one, including positions
        // reset to 0.
        EXPECT_TRUE(std::equal(header.begin(), header.end(), fresh.begin()));
    }
    fillPattern(mapped(1));
    // A reader starting at 0 takes one 512-frame block of the 700 frames written, so the read
    // position ends at 512.
    setWritePosition(1, 700);
    driver.block();
    EXPECT_EQ(readPosition(1), 512u);
    EXPECT_EQ(ProcessorProbe::linkBuffer(driver.processor()).getSample(1, 511), pattern(1, 511));
}

// Another process that holds the claim and finishes its header while the
// bus waits keeps what it wrote.
TEST_F(LinkBus, AHeaderAnotherProcessFinishesWhileWaitedForIsKept)
{
    Bytes claimed(kFileBytes, 0);
    put32(claimed.data() + offset::magic, 0xFFFFFFFFu);
    writeFile(busFile(5), claimed);

    // Plays a second process. It waits until bus 5 is mapped, which happens while the bus still
    // waits for the claimed header.
    std::thread otherProcess([] {
        while (!isOpen(5))
            std::this_thread::yield();
        auto* header = mapped(5);
        Bytes theirs = freshRing();
        put64(theirs.data() + offset::writePosition, 4321);
        // Every header byte except the first four (the magic) is written first, with a write
        // position of 4321 to tell this header apart from a fresh one.
        std::copy(theirs.begin() + 4, theirs.begin() + (std::ptrdiff_t) kHeaderBytes, header + 4);
        // The magic goes in last with a release store, so a reader that sees it also sees the rest
        // of the header.
        reinterpret_cast<std::atomic<std::uint32_t>*>(header)->store(kMagic, std::memory_order_release);
    });
    EngineDriver driver(44100.0, 512);
    // The driver's constructor returns only after bus 5 is done waiting. The join then makes sure
    // the thread has finished before the check.
    otherProcess.join();
    EXPECT_EQ(get64(mapped(5) + offset::writePosition), 4321u);
}

TEST_F(LinkBus, ABusThatCannotBeCreatedStaysClosedAndIsTriedAgain)
{
    // A file where the folder should be.
    const juce::File blocker = busFolder().getParentDirectory();
    // A file put where the bus folder's parent should be makes creating the folder fail, so no bus
    // can open.
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));

    EngineDriver driver(44100.0, 256);
    EXPECT_FALSE(isOpen(1));
    driver.block(); // reading a closed bus does nothing

    ASSERT_TRUE(blocker.deleteFile());
    // Once the blocker is gone, calling prepareToPlay again retries opening, and this time every
    // bus opens and bus 1 is claimed as read.
    driver.processor().prepareToPlay(44100.0, 256);
    EXPECT_TRUE(isOpen(1));
    EXPECT_TRUE(isOpen(16));
    EXPECT_EQ(readerActive(1), 1u);
}

// --- the reader in the processor's lifecycle ------------------------------------------------

TEST_F(LinkBus, EachBlockConsumesWhatTheWriterAddedIntoTheLinkBuffer)
{
    EngineDriver driver(44100.0, 512);
    fillPattern(mapped(1));

    // The same resync as in the plan test: 200000 - 96000 = 104000, plus one block of 512.
    setWritePosition(1, 200000);
    driver.block();
    EXPECT_EQ(readPosition(1), 104512u);

    setWritePosition(1, 104612);
    driver.block();
    EXPECT_EQ(readPosition(1), 104612u);
    auto& buffer = ProcessorProbe::linkBuffer(driver.processor());
    EXPECT_EQ(buffer.getSample(0, 0), pattern(0, 104512));
    EXPECT_EQ(buffer.getSample(1, 99), pattern(1, 104611));

    // The positions are moved back so the next block spans the ring's end. Sample 100 of channel 1
    // is frame 96000, which wraps to slot 0 and holds 1000000.
    setReadPosition(1, 95900);
    setWritePosition(1, 96412);
    driver.block();
    EXPECT_EQ(readPosition(1), 96412u);
    EXPECT_EQ(buffer.getSample(1, 99), pattern(1, 95999));
    EXPECT_EQ(buffer.getSample(1, 100), pattern(1, 0));

    driver.block(); // nothing new
    EXPECT_EQ(readPosition(1), 96412u);
}

TEST_F(LinkBus, ABadHeaderOnTheReadBusIsNeverRead)
{
    for (const BadHeader& bad : badHeaders)
    {
        // A file shorter than a ring is rewritten as a fresh ring when the bus opens, so only
        // full-sized files keep their bad header long enough to test reading.
        if (bad.size != kFileBytes)
            continue; // a short file is replaced when the bus opens
        SCOPED_TRACE(bad.name);
        // Each case needs bus 1 to be opened anew, so it sees the file just written; the fixture
        // closes the buses only around the whole test.
        closeAllBuses();
        Bytes ring = freshRing();
        put32(ring.data() + offset::channels, (std::uint32_t) bad.channels);
        put32(ring.data() + offset::capacity, (std::uint32_t) bad.capacity);
        writeFile(busFile(1), ring);

        EngineDriver driver(44100.0, 512);
        setWritePosition(1, 200000);
        driver.block();
        driver.block();
        // With the writer 200000 ahead, any read would have resynced the position to at least
        // 104000, so 0 shows that neither block read anything.
        EXPECT_EQ(readPosition(1), 0u);
        // The bad capacity is still in the file, so a full-sized file with a bad header is neither
        // rewritten nor read.
        EXPECT_EQ(get32(mapped(1) + offset::capacity), (std::uint32_t) bad.capacity);
    }
}

TEST_F(LinkBus, PreparingTwiceLeavesTheBusesOpenOnce)
{
    EngineDriver driver(44100.0, 512);
    std::vector<std::uint8_t*> headers;
    for (const Bus& bus : linkBusRegistry())
        headers.push_back(bus.header);
    // The byte is written through the mapping, and it is then read back from the file, which shows
    // the mapping is shared with the file.
    mapped(7)[kHeaderBytes] = 0x11; // a mark in bus 7's data

    setWritePosition(1, 3000);
    // Preparing again with a different rate and block size keeps the existing mappings. It only
    // moves the reader to the writer's 3000 and resizes the link buffer to 128 samples.
    driver.processor().prepareToPlay(48000.0, 128);
    for (int bus = 1; bus <= kNumBuses; ++bus)
        EXPECT_EQ(linkBusRegistry()[(size_t) bus - 1].header, headers[(size_t) bus - 1]) << bus;
    EXPECT_EQ(fileBytes(busFile(7))[kHeaderBytes], 0x11);
    EXPECT_EQ(readPosition(1), 3000u);
    EXPECT_EQ(ProcessorProbe::linkBuffer(driver.processor()).getNumSamples(), 128);
}

TEST_F(LinkBus, ReaderActiveIsClearedOnlyByTheInstanceThatSetItLast)
{
    auto first = std::make_unique<EngineDriver>();
    EXPECT_EQ(readerActive(1), 1u);
    first->processor().releaseResources();
    EXPECT_EQ(readerActive(1), 0u);

    // The first instance takes the flag again, then the second takes it over. From then on only
    // the second instance's release or destruction clears it.
    first->processor().prepareToPlay(44100.0, 512);
    auto second = std::make_unique<EngineDriver>();
    EXPECT_EQ(readerActive(1), 1u);
    first->processor().releaseResources();
    EXPECT_EQ(readerActive(1), 1u); // the second instance still reads
    first.reset();
    EXPECT_EQ(readerActive(1), 1u);
    second->processor().releaseResources();
    EXPECT_EQ(readerActive(1), 0u);

    second->processor().prepareToPlay(44100.0, 512);
    EXPECT_EQ(readerActive(1), 1u);
    // Destroying an instance that still holds the flag clears it, just as releaseResources does.
    second.reset(); // the destructor lets go too
    EXPECT_EQ(readerActive(1), 0u);
    // Mappings belong to the process-wide registry, not to an instance, so the buses stay open
    // after the last instance goes.
    EXPECT_TRUE(isOpen(1)); // the buses stay mapped
}

// --- a ring file changed under the reader ---------------------------------------------------

// Another program cuts the ring file of the read bus short, removes it or
// puts another file in its place, between two reads. A read of a cut file's
// missing pages would fault and end the host: instead the bus reads nothing
// more, quietly, and writes to no file. The next prepareToPlay maps the ring
// file at the bus's name again, and the bus reads that.
TEST_F(LinkBus, ARingFileCutRemovedOrReplacedUnderTheReaderIsLeftQuietlyUntilThePlugInIsPreparedAgain)
{
    // Returns a change that truncates the file to the given size with POSIX truncate, while the
    // old mapping still covers the full length.
    auto cutTo = [](std::size_t size) {
        return [size](const juce::File& f) { ASSERT_EQ(::truncate(f.getFullPathName().toRawUTF8(), (off_t) size), 0); };
    };
    struct Case
    {
        const char* name;
        std::function<void(const juce::File&)> change;
        bool remains;               // a file is left at the bus's name
        std::uint64_t writtenAfter; // the write position of the ring read after preparing again
    };
    const Case cases[] = {
        { "cut by a page", cutTo(kFileBytes - 4096), true, 0 },
        { "cut to its header", cutTo(kHeaderBytes), true, 0 },
        { "emptied", cutTo(0), true, 0 },
        { "removed", [](const juce::File& f) { ASSERT_TRUE(f.deleteFile()); }, false, 0 },
        { "replaced",
          [](const juce::File& f) {
              Bytes ring = freshRing();
              put64(ring.data() + offset::writePosition, 5000);
              fillPattern(ring.data());
              writeFile(f, ring); // written beside it and renamed over it
          },
          true, 5000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts with closed buses, so the driver maps a fresh ring for bus 1 before the
        // change is made.
        closeAllBuses();
        EngineDriver driver(44100.0, 512);
        auto& buffer = ProcessorProbe::linkBuffer(driver.processor());
        fillPattern(mapped(1));
        setReadPosition(1, 95100);
        // 500 frames are available and the block is 512, so this block reads exactly 500 and stops
        // at 95600.
        setWritePosition(1, 95600);
        driver.block();
        ASSERT_EQ(readPosition(1), 95600u);
        // The next read crosses the end of the ring: it touches the file's last page.
        setWritePosition(1, 96100);

        const juce::File file = busFile(1);
        c.change(file);
        // The snapshot is taken after the change. For the removed file both snapshots are empty,
        // so the later comparison also shows that no file is recreated.
        const Bytes changed = fileBytes(file);
        driver.block();
        driver.block();
        juce::AudioBuffer<float> scratch(2, 512);
        // A direct read of bus 1 must also return 0, so the bus stays out of use and is not read
        // again on a later call.
        EXPECT_EQ(readBus(1, scratch, 512), 0) << "nothing more to read";
        EXPECT_EQ(file.existsAsFile(), c.remains);
        EXPECT_EQ(fileBytes(file), changed) << "no file is written";

        // Preparing again maps whatever is at the bus's name. A cut, emptied or missing file comes
        // back as a fresh full-sized ring with the writer at 0, and the replacing file keeps its
        // writer at 5000.
        driver.processor().prepareToPlay(44100.0, 512);
        ASSERT_TRUE(isOpen(1));
        Bytes ring = fileBytes(file);
        ASSERT_EQ(ring.size(), kFileBytes);
        EXPECT_EQ(get32(ring.data() + offset::readerActive), 1u);
        const std::uint64_t from = get64(ring.data() + offset::readPosition);
        EXPECT_EQ(from, c.writtenAfter) << "the reader starts at the writer";
        fillPattern(mapped(1));
        // Three hundred new frames from the attach point should be read in one block, advancing
        // the read position in the file at the bus's name.
        setWritePosition(1, from + 300);
        driver.block();
        ring = fileBytes(file);
        EXPECT_EQ(get64(ring.data() + offset::readPosition), from + 300) << "the file at the bus's name is read";
        EXPECT_EQ(buffer.getSample(1, 0), pattern(1, from));
    }
}
