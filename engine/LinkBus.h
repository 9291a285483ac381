#pragma once

// Link buses: rings of stereo audio in memory-mapped files that another
// program writes and the plug-in reads. The process keeps 16 of them, opened
// by the first prepareToPlay and mapped until the module is unloaded; a
// processor attaches as the reader of one bus and every audio block consumes
// what the writer put into it since the previous block.
//
// The ring file's header is another process's data: nothing is read from the
// data area unless the header describes exactly the ring this file holds (two
// channels of 96000 frames), checked again on every read, and every index
// stays inside the mapping.
//
// The file itself belongs to the other program too, which may cut it short,
// remove it or put another file in its place while it is mapped. A read of a
// page that a shortened file no longer has would fault and end the host, so
// a bus reads through a guarded mapping: such a fault turns the whole
// mapping into zeros, which no read takes for a ring, and the bus reads
// nothing more. A removed or replaced file stays mapped as it was (the
// system keeps it while it is mapped), though it no longer has the bus's
// name. The next prepareToPlay maps the ring file at the bus's name again,
// in place, when the mapping was lost or no longer shows that file. The
// audio thread makes no system call for any of this.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mk::linkbus
{
constexpr int kNumBuses = 16;

// The ring file, little-endian: a 56-byte header, then channel 0's ring and
// channel 1's ring of 32-bit floats; frame f of a channel lies at index
// f modulo the capacity.
constexpr std::uint32_t kMagic = 0x4D4C4B31; // "MLK1" read big-endian; stored last
constexpr std::int32_t kVersion = 1;
constexpr std::int32_t kChannels = 2;
constexpr std::int32_t kCapacity = 96000;
constexpr std::size_t kHeaderBytes = 56;
constexpr std::size_t kFileBytes = kHeaderBytes + sizeof(float) * (std::size_t) kChannels * (std::size_t) kCapacity;

// Byte offsets of the header's fields.
namespace offset
{
constexpr std::size_t magic = 0;          // uint32
constexpr std::size_t version = 4;        // int32
constexpr std::size_t channels = 8;       // int32
constexpr std::size_t capacity = 12;      // int32, frames per channel
constexpr std::size_t writePosition = 16; // uint64, frames written so far (the writer advances it)
constexpr std::size_t readPosition = 24;  // uint64, frames consumed so far (the reader advances it)
constexpr std::size_t reserved64 = 32;    // uint64, all ones at initialisation
constexpr std::size_t reserved32 = 40;    // uint32, 0 at initialisation
constexpr std::size_t readerActive = 44;  // uint32, 1 while a reader is attached
} // namespace offset

struct Header
{
    std::uint32_t magic = 0;
    std::int32_t version = 0;
    std::int32_t channels = 0;
    std::int32_t capacity = 0;
    std::uint64_t writePosition = 0;
    std::uint64_t readPosition = 0;
    std::uint32_t readerActive = 0;
};

// --- pure pieces ------------------------------------------------------------------

// The header fields from raw bytes; false when fewer than the header's bytes.
bool decodeHeader(const std::uint8_t* bytes, std::size_t size, Header& header);

// Whether a ring with this header can be read from `size` mapped bytes: two
// channels of 96000 frames, the data area inside the mapping.
bool isReadable(const Header& header, std::size_t size);

// Both at once, straight from raw bytes (the whole mapping).
bool headerIsReadable(const std::uint8_t* bytes, std::size_t size);

// What one block reads: the read position after a resync (when the writer
// has overrun the reader or the read position lies ahead of the writer, it
// moves to w - min(w, capacity), which cannot wrap below 0), then `count`
// frames starting at ring index `start`, `first` of them up to the ring's
// end and `rest` from its beginning.
struct ReadPlan
{
    std::uint64_t readPosition = 0;
    bool resynced = false;
    int count = 0;
    int start = 0;
    int first = 0;
    int rest = 0;
};

ReadPlan planRead(std::uint64_t writePosition, std::uint64_t readPosition, std::uint32_t capacity, int blockLength,
                  int bufferLength);

// Reads up to `blockLength` frames of the ring mapped at `mapping` (`size`
// bytes) into the start of `destination` (at most its first two channels)
// and advances the read position. Returns the frames copied; 0, and nothing
// read or written, when the header is not readable. Real-time safe.
int readRing(std::uint8_t* mapping, std::size_t size, juce::AudioBuffer<float>& destination, int blockLength);

// --- the process's buses ---------------------------------------------------------

struct Bus
{
    std::atomic<bool> open { false };          // mapped and usable; read without the mutex
    std::unique_ptr<juce::MemoryMappedFile> mapping;
    std::uint8_t* header = nullptr;             // start of the mapping (the same while the bus is open)
    std::size_t size = 0;                       // bytes mapped
    std::mutex openMutex;                       // serialises opening, attaching and detaching
    const void* reader = nullptr;               // the processor that last set reader-active (openMutex)
    juce::uint64 fileId = 0;                    // identifier of the file mapped (openMutex)
};

// The 16 buses (index = bus - 1), built on first use.
std::array<Bus, kNumBuses>& linkBusRegistry();

// "QuillmarshSounds" / "MotifKeeperLink" in the temporary folder, and the
// ring file of bus 1-16 in it.
juce::File busFolder();
juce::File busFile(int bus);

// Opens a bus (1-16) unless it is open: creates or replaces its ring file
// when it is not a regular file of the ring's size, maps it and initialises
// a header that is not yet valid. A header that another process claimed for
// its initialisation is waited for a few tens of milliseconds (the buses
// that openAllBuses opens, all together); one still not valid then, because
// that process died while initialising it or the file holds another word
// there, is written afresh. A bus that fails stays closed and is tried
// again by the next call. An open bus whose mapping was lost, or whose name
// no longer holds the ring file it mapped, maps the ring file there again at
// the same address (created or replaced as on opening). Message thread
// (prepareToPlay, without the processor's lock).
void openBus(int bus);
void openAllBuses();
bool isOpen(int bus);

// Read position := write position of an open bus.
void skipToWrite(int bus);

// Makes `reader` the reader of an open bus: skips to the writer and sets
// reader-active. detachReader clears reader-active only when `reader` is the
// one that set it last, so that one instance letting go does not mark the
// bus unread while another instance reads it.
void attachReader(int bus, const void* reader);
void detachReader(int bus, const void* reader);

// Per-block read of an open bus into `destination` (readRing). Audio thread.
int readBus(int bus, juce::AudioBuffer<float>& destination, int blockLength);

// Unmaps every bus, as unloading the module does. For tests, which need each
// case to start from closed buses in a private folder; never while a
// processor may read.
void closeAllBuses();
} // namespace mk::linkbus
