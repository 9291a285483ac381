#include "LinkBus.h"

#include "FileReplacement.h"
#include "Folders.h"
#include "MappingGuard.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace mk::linkbus
{
namespace
{
std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
           | ((std::uint32_t) p[3] << 24);
}

std::uint64_t littleEndian64(const std::uint8_t* p)
{
    return (std::uint64_t) littleEndian32(p) | ((std::uint64_t) littleEndian32(p + 4) << 32);
}

// A header word shared with other processes. The mapping starts on a page
// boundary and every word lies at a multiple of its size; the file's little-
// endian order is the native order of every platform the plug-in builds for.
template <typename T>
std::atomic<T>& sharedWord(std::uint8_t* header, std::size_t at)
{
    static_assert(std::atomic<T>::is_always_lock_free && sizeof(std::atomic<T>) == sizeof(T));
    return *reinterpret_cast<std::atomic<T>*>(header + at);
}

constexpr std::uint32_t kClaimedMagic = 0xFFFFFFFFu; // a process is initialising the header
// How long a header that another process is initialising is waited for.
// Writing a header takes that process microseconds: a header still not
// valid after this was left by a process that died while initialising it,
// or holds a word of no ring at all.
constexpr int kInitialisationWaitMs = 40;

std::atomic<std::uint32_t>& magicWord(std::uint8_t* header)
{
    return sharedWord<std::uint32_t>(header, offset::magic);
}

bool hasValidMagic(std::uint8_t* header)
{
    return magicWord(header).load(std::memory_order_acquire) == kMagic;
}

// Writes the fields of a fresh header and publishes them by storing the
// magic last; the caller holds the claim.
void writeFreshHeader(std::uint8_t* header)
{
    sharedWord<std::int32_t>(header, offset::version).store(kVersion, std::memory_order_relaxed);
    sharedWord<std::int32_t>(header, offset::channels).store(kChannels, std::memory_order_relaxed);
    sharedWord<std::int32_t>(header, offset::capacity).store(kCapacity, std::memory_order_relaxed);
    sharedWord<std::uint64_t>(header, offset::writePosition).store(0, std::memory_order_relaxed);
    sharedWord<std::uint64_t>(header, offset::readPosition).store(0, std::memory_order_relaxed);
    sharedWord<std::uint64_t>(header, offset::reserved64).store(~(std::uint64_t) 0, std::memory_order_relaxed);
    sharedWord<std::uint32_t>(header, offset::reserved32).store(0, std::memory_order_relaxed);
    sharedWord<std::uint32_t>(header, offset::readerActive).store(0, std::memory_order_relaxed);
    magicWord(header).store(kMagic, std::memory_order_release);
}

// Several processes may open the same file at once: the one that claims a
// zero magic writes the header. True when the header is valid now; false
// when another process holds the claim or the word holds something else.
bool initialiseHeader(std::uint8_t* header)
{
    if (hasValidMagic(header))
        return true;
    std::uint32_t expected = 0;
    if (!magicWord(header).compare_exchange_strong(expected, kClaimedMagic, std::memory_order_acq_rel))
        return false;
    writeFreshHeader(header);
    return true;
}

// A header that did not become valid while it was waited for is written
// afresh, so that the bus works again. Processes that waited for the same
// file write the same fields.
void reinitialiseHeader(std::uint8_t* header)
{
    if (!hasValidMagic(header))
        writeFreshHeader(header);
}

// A regular file (not a link that could lead elsewhere) of the ring's size.
bool isRingFile(const juce::File& file)
{
    return file.existsAsFile() && !file.isSymbolicLink() && file.getSize() == (juce::int64) kFileBytes;
}

// Writes a file of zero bytes beside the target and renames it over the
// target, so that nothing is ever written through whatever the name held,
// and a ring cut short by a full disk never takes the name.
bool writeEmptyRing(const juce::File& file)
{
    const juce::MemoryBlock zeros(kFileBytes, true);
    return mk::platform::replaceFileContents(file, zeros);
}

static_assert(kNumBuses <= mk::platform::kMappingGuards);

// Whether the bus still maps the ring file at its name, readable.
bool mapsItsFile(const Bus& entry, int bus, const juce::File& file)
{
    return !mk::platform::mappingLost(bus - 1) && isRingFile(file) && file.getFileIdentifier() == entry.fileId;
}

// The file the bus maps was cut short, removed or replaced: the ring file at
// the bus's name is mapped over the old mapping, at the same address, so
// every instance that reads the bus follows without a pointer changing.
// True when its header is still to become valid.
bool remapBus(Bus& entry, int bus, const juce::File& file)
{
    busFolder().createDirectory();
    if (!isRingFile(file) && !writeEmptyRing(file))
        return false;
    if (!mk::platform::remapInPlace(bus - 1, file))
        return false;
    entry.fileId = file.getFileIdentifier();
    entry.reader = nullptr;
    return !initialiseHeader(entry.header);
}

// Opens bus 1-16 (or maps its file again) without waiting for its header:
// true when the bus is open and its header is still to become valid.
bool openWithoutWaiting(int bus)
{
    Bus& entry = linkBusRegistry()[(std::size_t) bus - 1];
    const std::lock_guard<std::mutex> lock(entry.openMutex);
    const juce::File file = busFile(bus);
    if (entry.open.load(std::memory_order_acquire))
        return !mapsItsFile(entry, bus, file) && remapBus(entry, bus, file);

    busFolder().createDirectory(); // a failure shows when the file is written
    if (!isRingFile(file) && !writeEmptyRing(file))
        return false;

    auto mapping = std::make_unique<juce::MemoryMappedFile>(file, juce::MemoryMappedFile::readWrite, false);
    if (mapping->getData() == nullptr || mapping->getSize() < kFileBytes)
        return false;

    auto* header = static_cast<std::uint8_t*>(mapping->getData());
    mk::platform::guardMapping(bus - 1, header, mapping->getSize());
    const bool pending = !initialiseHeader(header);
    entry.header = header;
    entry.size = mapping->getSize();
    entry.mapping = std::move(mapping);
    entry.fileId = file.getFileIdentifier();
    entry.reader = nullptr;
    entry.open.store(true, std::memory_order_release);
    return pending;
}

// Opens buses `first` to `last`. Headers that another process is
// initialising are waited for together, a short while and without any lock
// held; those still not valid then are written afresh.
void openBuses(int first, int last)
{
    std::array<bool, kNumBuses> pending {};
    bool anyPending = false;
    for (int bus = first; bus <= last; ++bus)
        anyPending |= pending[(std::size_t) bus - 1] = openWithoutWaiting(bus);

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kInitialisationWaitMs;
    while (anyPending && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Thread::sleep(1);
        anyPending = false;
        for (int bus = first; bus <= last; ++bus)
        {
            auto& waiting = pending[(std::size_t) bus - 1];
            waiting = waiting && !hasValidMagic(linkBusRegistry()[(std::size_t) bus - 1].header);
            anyPending |= waiting;
        }
    }

    for (int bus = first; bus <= last; ++bus)
        if (pending[(std::size_t) bus - 1])
        {
            Bus& entry = linkBusRegistry()[(std::size_t) bus - 1];
            const std::lock_guard<std::mutex> lock(entry.openMutex);
            if (entry.open.load(std::memory_order_acquire))
                reinitialiseHeader(entry.header);
        }
}

Bus* openEntry(int bus)
{
    if (bus < 1 || bus > kNumBuses)
        return nullptr;
    Bus& entry = linkBusRegistry()[(std::size_t) bus - 1];
    return entry.open.load(std::memory_order_acquire) ? &entry : nullptr;
}

void skipToWriteLocked(Bus& entry)
{
    const auto write = sharedWord<std::uint64_t>(entry.header, offset::writePosition).load(std::memory_order_acquire);
    sharedWord<std::uint64_t>(entry.header, offset::readPosition).store(write, std::memory_order_release);
}
} // namespace

// --- pure pieces ------------------------------------------------------------------

bool decodeHeader(const std::uint8_t* bytes, std::size_t size, Header& header)
{
    if (bytes == nullptr || size < kHeaderBytes)
        return false;
    header.magic = littleEndian32(bytes + offset::magic);
    header.version = (std::int32_t) littleEndian32(bytes + offset::version);
    header.channels = (std::int32_t) littleEndian32(bytes + offset::channels);
    header.capacity = (std::int32_t) littleEndian32(bytes + offset::capacity);
    header.writePosition = littleEndian64(bytes + offset::writePosition);
    header.readPosition = littleEndian64(bytes + offset::readPosition);
    header.readerActive = littleEndian32(bytes + offset::readerActive);
    return true;
}

bool isReadable(const Header& header, std::size_t size)
{
    // The reader knows one ring: any other shape, whatever it claims, is refused.
    return header.channels == kChannels && header.capacity == kCapacity && size >= kFileBytes;
}

bool headerIsReadable(const std::uint8_t* bytes, std::size_t size)
{
    Header header;
    return decodeHeader(bytes, size, header) && isReadable(header, size);
}

ReadPlan planRead(std::uint64_t writePosition, std::uint64_t readPosition, std::uint32_t capacity, int blockLength,
                  int bufferLength)
{
    ReadPlan plan;
    plan.readPosition = readPosition;
    if (capacity < 1)
        return plan;

    // Overrun, or the read position ahead of the writer: keep the newest
    // `capacity` frames (all of them while fewer were written).
    if (writePosition - readPosition > capacity)
    {
        plan.readPosition = writePosition - std::min<std::uint64_t>(writePosition, capacity);
        plan.resynced = true;
    }

    const std::uint64_t available = writePosition - plan.readPosition; // at most capacity now
    const std::uint64_t wanted = (std::uint64_t) std::max(0, std::min(blockLength, bufferLength));
    plan.count = (int) std::min(available, wanted);
    if (plan.count < 1)
    {
        plan.count = 0;
        return plan;
    }
    plan.start = (int) (plan.readPosition % capacity);
    plan.first = std::min((int) capacity - plan.start, plan.count);
    plan.rest = plan.count - plan.first;
    return plan;
}

int readRing(std::uint8_t* mapping, std::size_t size, juce::AudioBuffer<float>& destination, int blockLength)
{
    if (blockLength < 1 || mapping == nullptr || size < kHeaderBytes)
        return 0;
    // Checked on every read: the writer may rewrite its header at any time,
    // and the positions move under other readers, so every word of the
    // header is read as the atomic it is shared as.
    Header header;
    header.channels = sharedWord<std::int32_t>(mapping, offset::channels).load(std::memory_order_relaxed);
    header.capacity = sharedWord<std::int32_t>(mapping, offset::capacity).load(std::memory_order_relaxed);
    if (!isReadable(header, size))
        return 0;

    auto& readWord = sharedWord<std::uint64_t>(mapping, offset::readPosition);
    const auto write = sharedWord<std::uint64_t>(mapping, offset::writePosition).load(std::memory_order_acquire);
    const auto read = readWord.load(std::memory_order_relaxed);
    const ReadPlan plan =
        planRead(write, read, (std::uint32_t) kCapacity, blockLength, destination.getNumSamples());
    if (plan.resynced)
        readWord.store(plan.readPosition, std::memory_order_release);
    if (plan.count < 1)
        return 0;

    const auto* rings = reinterpret_cast<const float*>(mapping + kHeaderBytes);
    const int channels = std::min(destination.getNumChannels(), (int) kChannels);
    for (int c = 0; c < channels; ++c)
    {
        const float* ring = rings + (std::size_t) c * (std::size_t) kCapacity;
        float* out = destination.getWritePointer(c);
        std::memcpy(out, ring + plan.start, sizeof(float) * (std::size_t) plan.first);
        if (plan.rest > 0)
            std::memcpy(out + plan.first, ring, sizeof(float) * (std::size_t) plan.rest);
    }
    readWord.store(plan.readPosition + (std::uint64_t) plan.count, std::memory_order_release);
    return plan.count;
}

// --- the process's buses ---------------------------------------------------------

std::array<Bus, kNumBuses>& linkBusRegistry()
{
    struct Registry
    {
        Registry()
        {
#if JUCE_CHECK_MEMORY_LEAKS
            // The framework counts live mappings in a static of its own; made
            // here, it outlives the registry, which unmaps every bus when the
            // module is unloaded, and sees no mapping left.
            const juce::LeakedObjectDetector<juce::MemoryMappedFile> counterFirst;
#endif
        }
        ~Registry()
        {
            for (int bus = 1; bus <= kNumBuses; ++bus)
            {
                mk::platform::unguardMapping(bus - 1);
                buses[(std::size_t) bus - 1].mapping.reset();
            }
            mk::platform::releaseMappingGuards();
        }
        std::array<Bus, kNumBuses> buses;
    };
    static Registry registry;
    return registry.buses;
}

juce::File busFolder()
{
    return mk::platform::temporaryFolder().getChildFile("QuillmarshSounds").getChildFile("MotifKeeperLink");
}

juce::File busFile(int bus)
{
    return busFolder().getChildFile("bus_" + juce::String(bus) + ".ring");
}

void openBus(int bus)
{
    if (bus >= 1 && bus <= kNumBuses)
        openBuses(bus, bus);
}

void openAllBuses()
{
    openBuses(1, kNumBuses);
}

bool isOpen(int bus)
{
    return openEntry(bus) != nullptr;
}

void skipToWrite(int bus)
{
    if (Bus* entry = openEntry(bus))
    {
        const std::lock_guard<std::mutex> lock(entry->openMutex);
        skipToWriteLocked(*entry);
    }
}

void attachReader(int bus, const void* reader)
{
    Bus* entry = openEntry(bus);
    if (entry == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(entry->openMutex);
    skipToWriteLocked(*entry);
    sharedWord<std::uint32_t>(entry->header, offset::readerActive).store(1, std::memory_order_release);
    entry->reader = reader;
}

void detachReader(int bus, const void* reader)
{
    Bus* entry = openEntry(bus);
    if (entry == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(entry->openMutex);
    if (entry->reader != reader)
        return;
    sharedWord<std::uint32_t>(entry->header, offset::readerActive).store(0, std::memory_order_release);
    entry->reader = nullptr;
}

int readBus(int bus, juce::AudioBuffer<float>& destination, int blockLength)
{
    Bus* entry = openEntry(bus);
    return entry != nullptr ? readRing(entry->header, entry->size, destination, blockLength) : 0;
}

void closeAllBuses()
{
    for (int bus = 1; bus <= kNumBuses; ++bus)
    {
        Bus& entry = linkBusRegistry()[(std::size_t) bus - 1];
        const std::lock_guard<std::mutex> lock(entry.openMutex);
        entry.open.store(false, std::memory_order_release);
        mk::platform::unguardMapping(bus - 1);
        entry.mapping.reset();
        entry.fileId = 0;
        entry.header = nullptr;
        entry.size = 0;
        entry.reader = nullptr;
    }
}
} // namespace mk::linkbus
