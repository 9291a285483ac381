// The processors' housekeeping on the plug-in's own thread, as a host meets
// it: its message thread runs its loop and is never held while audio keys
// load on another thread or come back by undo, and a processor that a thread
// of the host's destroys, whatever its housekeeping was doing, waits for it
// and is gone.

#include "../support/AudioFixtures.h"
#include "../support/EngineDriver.h"
#include "../support/HostHousekeeping.h"
#include "../support/ProcessorProbe.h"

#include "ModifierPositions.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace juce
{
// The framework's message loop on Linux: dispatches what is pending, or
// returns false when nothing is.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
using Clock = std::chrono::steady_clock;

// Nanoseconds the calling thread has spent ready to run but not running (the
// machine busy with other threads), from the kernel's scheduler statistics;
// 0 where it keeps none.
int64_t nanosecondsKeptWaiting()
{
    std::ifstream stats("/proc/thread-self/schedstat");
    int64_t running = 0, waiting = 0;
    if (!(stats >> running >> waiting))
        return 0;
    return waiting;
}

// The message loop as a host runs it, beside a timer like an editor's: what
// is pending is dispatched, and the thread sleeps a millisecond when nothing
// is. Keeps the longest time a dispatch held the thread: its wall-clock time
// less the time the machine kept the thread from running, so that a busy
// machine does not count (nor do the loop's own sleeps, which it stretches)
// and a wait for a lock does.
class MessageLoop : private juce::Timer
{
public:
    MessageLoop() { startTimer(5); }
    ~MessageLoop() override { stopTimer(); }

    template <typename Done>
    void runUntil(Done&& done, double timeoutSeconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (!done() && Clock::now() < deadline)
        {
            const int64_t keptWaiting = nanosecondsKeptWaiting();
            const auto start = Clock::now();
            if (!juce::dispatchNextMessageOnSystemQueue(true))
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const double held = std::chrono::duration<double, std::milli>(Clock::now() - start).count()
                              - (double) (nanosecondsKeptWaiting() - keptWaiting) * 1.0e-6;
            longestMs = std::max(longestMs, held);
            ++dispatches;
        }
        ASSERT_TRUE(done()) << "not done within " << timeoutSeconds << " s";
    }

    double longestMs = 0.0;
    int dispatches = 0;
    int ticks = 0;

private:
    void timerCallback() override { ++ticks; }
};

// Two seconds of audio at 48 kHz on `count` keys from 60 up, rooted a fifth
// below each, so that every key has onsets to make; its own tone each.
std::vector<CopiedAudioEntry> audioKeys(int count, double seconds)
{
    std::vector<CopiedAudioEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({ 60 + i, sineAudio(180.0 + 7.0 * i, 48000.0, (int) (seconds * 48000.0), 60 + i - 7) });
    return entries;
}

juce::MemoryBlock stateWith(const std::vector<CopiedAudioEntry>& audio)
{
    PluginProcessor p;
    p.replaceKeys({}, {}, audio, 0);
    juce::MemoryBlock state;
    p.getStateInformation(state);
    return state;
}

// The longest a message may hold the message thread. Nothing of the
// plug-in's runs there, so what a message takes is the framework's dispatch
// and the machine's. Under the thread sanitizer its runtime's own work
// stops a thread now and then for milliseconds, even in the framework's
// empty timer dispatch, so the limit is ten times as long: still far below
// what one round of housekeeping on that thread would take.
#if defined(__SANITIZE_THREAD__)
constexpr double kLongestMessageMs = 100.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr double kLongestMessageMs = 100.0;
#else
constexpr double kLongestMessageMs = 10.0;
#endif
#else
constexpr double kLongestMessageMs = 10.0;
#endif

bool onsetsReady(PluginProcessor& p, int firstKey, int count)
{
    for (int key = firstKey; key < firstKey + count; ++key)
        if (ProcessorProbe::keyOnsets(p, key) == nullptr)
            return false;
    return true;
}
}

// A pause and a stop wait for the round that runs, which they ask to end
// early; no round runs while a pause lasts, one comes soon after it, and none
// after a stop.
TEST(HousekeepingThread, PausesAndStopsWaitForTheRoundThatRunsAndStartNone)
{
    const AutomaticHousekeeping automatic;
    std::atomic<bool> inRound { false }, sawStop { false };
    std::atomic<int> rounds { 0 };
    Housekeeping housekeeping([&](const std::atomic<bool>& stop, Housekeeping::Clock::time_point) {
        inRound = true;
        ++rounds;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!stop && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        sawStop = stop.load();
        inRound = false;
        return false;
    });
    auto waitFor = [](auto&& condition) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!condition() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    housekeeping.start(2);
    ASSERT_TRUE(waitFor([&] { return inRound.load(); }));
    {
        const Housekeeping::Pause pause(housekeeping);
        EXPECT_FALSE(inRound.load());
        EXPECT_TRUE(sawStop.load());
        const int during = rounds;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(rounds.load(), during);
        sawStop = false;
    }
    ASSERT_TRUE(waitFor([&] { return inRound.load(); }));
    housekeeping.stop();
    EXPECT_FALSE(inRound.load());
    EXPECT_TRUE(sawStop.load());
    const int after = rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rounds.load(), after);
    housekeeping.runNow(); // nothing once stopped
    EXPECT_EQ(rounds.load(), after);
}

// Sixteen audio keys load on a thread of the host's while the housekeeping
// makes their onsets, and twelve keys' audio leaves by an edit and comes
// back by the undo key on the audio thread, again and again: no message holds
// the message thread for 10 ms (kLongestMessageMs).
TEST(HousekeepingThread, TheMessageLoopIsNeverHeldWhileAudioKeysLoadOrComeBackByUndo)
{
    const auto sixteen = stateWith(audioKeys(16, 2.0));
    const AutomaticHousekeeping automatic;
    EngineDriver d { 48000.0, 64 };
    auto& p = d.processor();
    MessageLoop loop;

    std::atomic<bool> loaded { false };
    std::thread host([&] {
        for (int i = 0; i < 2; ++i)
            p.setStateInformation(sixteen.getData(), (int) sixteen.getSize());
        loaded = true;
    });
    loop.runUntil([&] { return loaded.load() && onsetsReady(p, 60, 16); }, 300.0);
    host.join();
    const double whileLoading = loop.longestMs;

    std::vector<int> twelve;
    for (int key = 60; key < 72; ++key)
        twelve.push_back(key);
    p.replaceKeys({}, twelve, {}, 0);
    std::atomic<bool> undone { false };
    std::thread audio([&] {
        const int undo = 48 + ModifierPositions::kUndo, redo = 48 + ModifierPositions::kRedo;
        for (int round = 0; round < 6; ++round)
        {
            d.noteOn(d.now(), round % 2 == 0 ? undo : redo);
            d.block();
            d.noteOff(d.now(), round % 2 == 0 ? undo : redo);
            for (const int key : twelve)
                d.noteOn(d.now(), key);
            d.runMs(50.0);
            for (const int key : twelve)
                d.noteOff(d.now(), key);
            d.runMs(50.0);
        }
        undone = true;
    });
    loop.runUntil([&] { return undone.load(); }, 300.0);
    audio.join();

    ::testing::Test::RecordProperty("longest message while loading, us", (int) (whileLoading * 1000.0));
    ::testing::Test::RecordProperty("longest message in all, us", (int) (loop.longestMs * 1000.0));
    EXPECT_LT(whileLoading, kLongestMessageMs);
    EXPECT_LT(loop.longestMs, kLongestMessageMs);
    EXPECT_GT(loop.ticks, 100);
    EXPECT_GT(loop.dispatches, 100);
    EXPECT_GT(ProcessorProbe::housekeepingRounds(p), 0);
}

// A host's thread makes processors, loads a state with audio into each,
// takes audio away by an edit and brings it back by the undo key, sometimes
// releases its resources, and destroys it at once or a moment later, while
// the message loop runs, another instance lives on and the housekeeping
// makes onsets, frees and tends: every destruction waits for the round that
// runs for its processor, and no round starts after.
TEST(HousekeepingThread, ProcessorsDestroyedFromAHostThreadWaitForTheirHousekeeping)
{
    const auto state = stateWith(audioKeys(2, 0.3));
    const AutomaticHousekeeping automatic;
    PluginProcessor another; // keeps the housekeeping thread going
    MessageLoop loop;
    constexpr int kCycles = 200;
    std::atomic<int> cycles { 0 };
    std::thread host([&] {
        std::mt19937 dice(5);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        const int undo = 48 + ModifierPositions::kUndo;
        for (int cycle = 0; cycle < kCycles; ++cycle)
        {
            auto p = std::make_unique<PluginProcessor>();
            p->setRateAndBufferSizeDetails(48000.0, 64);
            p->prepareToPlay(48000.0, 64);
            p->setStateInformation(state.getData(), (int) state.getSize());
            if (dice() % 2 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(dice() % 25));
            p->replaceKeys({}, { 60 }, {}, 0);
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, undo, (juce::uint8) 100), 0);
            p->processBlock(buffer, midi);
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, 61, (juce::uint8) 100), 3);
            p->processBlock(buffer, midi);
            if (dice() % 3 == 0)
                p->releaseResources();
            if (dice() % 2 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(dice() % 25));
            p.reset();
            ++cycles;
        }
    });
    loop.runUntil([&] { return cycles.load() == kCycles; }, 900.0);
    host.join();
    EXPECT_EQ(cycles.load(), kCycles);
}
