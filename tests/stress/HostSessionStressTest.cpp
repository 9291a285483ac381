#include "StressPlaying.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace stress;

namespace
{
constexpr double kRates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
constexpr int kFixedSizes[] = { 1, 2, 3, 17, 64, 128, 480, 512, 1024, 4096 };

// A host's block sizes for one session: fixed, or random from 1 to the
// largest, which the processor is prepared with.
struct Session
{
    double rate;
    int largest;
    bool varying;
};

Session randomSession(Dice& dice)
{
    Session s { kRates[dice.below(5)], 4096, dice.percent(40) };
    if (!s.varying)
        s.largest = kFixedSizes[dice.below(10)];
    return s;
}

// A performance of `sessions` sessions. Each prepares the processor as a host
// does (released, then prepared for a rate and the largest block) and plays
// random input for about a second, in blocks of its sizes, with at most
// `maxBlocks` blocks; keys may stay held from one session into the next.
// Every fourth session changes the play style, after a quiet session that
// lets everything end.
std::vector<Step> writeHostPerformance(uint32_t seed, int sessions, int maxBlocks)
{
    PerformanceWriter w(seed);
    w.add("four layers", [](EngineDriver& d) { d.processor().setVisibleLayers(4); });
    w.fillClips(40);
    w.randomPlayStyle();

    for (int session = 0; session < sessions; ++session)
    {
        if (session % 4 == 3)
        {
            w.releaseEverything(512);
            w.add("quiet", [](EngineDriver& d) {
                d.processor().loopEnabled = false;
                for (int i = 0; i < 400 && anyKeyActive(d.processor()); ++i)
                    d.block(512);
            });
            w.randomPlayStyle();
        }
        const auto s = randomSession(w.dice);
        w.prepare(s.rate, s.largest);
        const int64_t length = (int64_t) s.rate;
        // About sixty events per session whatever its block sizes.
        const int64_t gap = std::max<int64_t>(1, std::min<int64_t>(length, (int64_t) maxBlocks * s.largest) / 60);
        int64_t played = 0, nextEvent = w.dice.below((int) gap);
        for (int blocks = 0; blocks < maxBlocks && played < length; ++blocks)
        {
            const int size = s.varying ? (w.dice.percent(50) ? w.dice.between(1, 64) : w.dice.between(1, s.largest)) : s.largest;
            int events = 0;
            for (; nextEvent < played + size; nextEvent += 1 + w.dice.below((int) (2 * gap)))
                ++events;
            w.randomInput(events, size);
            if (w.dice.percent(2))
                w.toggle(w.dice.percent(60) ? w.dice.between(ModifierPositions::kStepBackward, ModifierPositions::kStepForward)
                                            : w.dice.below(12));
            if (w.dice.percent(2))
                w.randomLiveChange();
            if (w.dice.permille(3))
                w.add("all notes off", [](EngineDriver& d) { d.processor().allNotesOffRequest = true; });
            w.block(size);
            played += size;
        }
        if (w.dice.percent(60))
            w.releaseEverything(s.largest);
    }
    w.prepare(44100.0, 512);
    w.finish(512);
    return w.steps;
}
}

// Sessions at every sample rate a host offers, in blocks of 1 to 4096
// samples, fixed or changing from block to block, with the processor prepared
// again between them; random playing across every key and layer, the
// modifier octave (step keys, the record key, layer and octave keys), play
// styles, edits, undo and redo. Once everything is released and the clips
// have run out, nothing sounds. MK_STRESS_SECONDS=n plays on with further
// seeds for n seconds; MK_STRESS_SEED sets the first seed.
TEST(HostSessionStress, RandomSessionsAtEveryRateAndBlockSizeEndSilent)
{
    const double soak = soakSeconds();
    const auto start = std::chrono::steady_clock::now();
    const char* firstSeed = std::getenv("MK_STRESS_SEED");
    const uint32_t first = firstSeed != nullptr ? (uint32_t) std::atol(firstSeed) : 1u;
    for (uint32_t seed = first;; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EngineDriver d(44100.0, 4096);
        play(d, writeHostPerformance(seed, 12, 1500));
        EXPECT_TRUE(endsSilent(d));

        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (soak > 0.0 ? elapsed >= soak : seed >= first + 5)
            break;
    }
}

