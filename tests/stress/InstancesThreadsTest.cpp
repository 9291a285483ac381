// Several instances in one process, as a host runs them: two play on audio
// threads of their own and read the link bus that another program writes,
// while the message thread prepares and releases a third.

#include "../support/ClipBuilder.h"
#include "../support/EngineDriver.h"
#include "../support/TempFolders.h"

#include "LinkBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace mk::linkbus;

namespace
{
std::atomic<std::uint64_t>& headerWord(std::size_t at)
{
    return *reinterpret_cast<std::atomic<std::uint64_t>*>(linkBusRegistry()[0].header + at);
}

// The other program: writes frames of a ramp into bus 1 and publishes them,
// never more than the ring holds in all, so that no frame is written twice.
void writeLinkBus(const std::atomic<bool>& stop)
{
    auto* rings = reinterpret_cast<float*>(linkBusRegistry()[0].header + kHeaderBytes);
    for (std::uint64_t written = 0; written + 300 <= (std::uint64_t) kCapacity && !stop;)
    {
        for (int c = 0; c < kChannels; ++c)
            for (std::uint64_t f = written; f < written + 300; ++f)
                rings[(std::size_t) c * kCapacity + f] = (float) f;
        written += 300;
        headerWord(offset::writePosition).store(written, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void play(EngineDriver& d, int blocks, unsigned seed)
{
    auto& p = d.processor();
    std::vector<KeyedClip> clips;
    for (int key = 36; key <= 96; key += 2)
        clips.push_back({ key, runOfNotes(key, 3, 50.0, 40.0) });
    p.replaceKeys(clips, {}, {}, 0);
    std::mt19937 dice(seed);
    for (int i = 0; i < blocks; ++i)
    {
        const int key = 36 + (int) (dice() % 61);
        d.noteOn(d.now(), key);
        d.noteOff(d.now() + 1000, key);
        d.block();
    }
}
} // namespace

TEST(InstancesThreads, TwoInstancesPlayOnTheirOwnThreadsBesideTheWriterOfTheirLinkBus)
{
    TempFolders folders;
    closeAllBuses(); // the buses open anew in the private folder
    {
        EngineDriver first(48000.0, 128), second(44100.0, 256);
        std::atomic<bool> stop { false };
        std::thread writer([&stop] { writeLinkBus(stop); });
        std::thread firstAudio([&first] { play(first, 800, 1); });
        std::thread secondAudio([&second] { play(second, 600, 2); });

        for (int round = 0; round < 4; ++round)
        {
            PluginProcessor third;
            third.setRateAndBufferSizeDetails(96000.0, 64);
            third.prepareToPlay(96000.0, 64);
            third.releaseResources();
        }
        firstAudio.join();
        secondAudio.join();
        stop = true;
        writer.join();

        // What is left on the bus is read by the next blocks, to the last frame.
        for (int i = 0; i < 1000 && headerWord(offset::readPosition) < headerWord(offset::writePosition); ++i)
            first.block();
        EXPECT_EQ(headerWord(offset::readPosition).load(), headerWord(offset::writePosition).load());
    }
    closeAllBuses();
}
