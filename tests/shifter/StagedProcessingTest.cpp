// The shifter's work cut into steps: the same output as whole calls, with
// other shifters' steps in between, each step a small piece of a frame's
// work; resets and pre-rolls in steps leave the shifter as whole ones do.

#include "PitchShifter.h"

#include "ShifterTestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using namespace shiftertest;

namespace {

constexpr int kRun = 32;

struct Voice
{
    PitchShifter shifter;
    std::vector<float> left, right;
    std::size_t position = 0;
    std::vector<float> outLeft = std::vector<float>(kRun), outRight = std::vector<float>(kRun);
    StereoSignal made;

    Voice(const std::vector<float>& l, const std::vector<float>& r, float semitones, double rate) : left(l), right(r)
    {
        shifter.prepare(44100.0);
        shifter.seedRandom(7);
        shifter.reset();
        shifter.setSemitones(semitones);
        const int latency = shifter.latencyForRate(rate);
        const std::array<const float*, 2> prime = { left.data(), right.data() };
        shifter.preroll(prime.data(), latency);
        position = (std::size_t) latency;
    }

    // Starts the next run of kRun output samples fed `inputs` input samples
    // (from the signal's start again once it runs out).
    bool begin(int inputs)
    {
        if (position + (std::size_t) inputs > left.size())
            position = 0;
        const std::array<const float*, 2> in = { left.data() + position, right.data() + position };
        const std::array<float*, 2> out = { outLeft.data(), outRight.data() };
        position += (std::size_t) inputs;
        return shifter.phaseVocoder().beginProcess(in.data(), inputs, out.data(), kRun);
    }

    void keep()
    {
        made.left.insert(made.left.end(), outLeft.begin(), outLeft.end());
        made.right.insert(made.right.end(), outRight.begin(), outRight.end());
    }
};

} // namespace

TEST(StagedProcessing, StepsInterleavedWithOtherShiftersGiveTheOutputOfWholeCalls)
{
    const std::vector<float> tone = sine(440.0, 44100.0, 60000, 0.5f);
    const std::vector<float> other = noise(60000, 0.3f, 3);
    // Ratios of input to output: as played, stretched (both frames analysed)
    // and strongly stretched (random phase-locking times).
    for (const double rate : { 1.0, 0.7, 1.0 / 3.0 })
    {
        Voice whole(tone, other, 7.0f, rate), stepped(tone, other, 7.0f, rate), between(other, tone, -5.0f, 1.3);
        int frames = 0;
        for (int run = 0; run < 1200; ++run)
        {
            const int inputs = (int) std::lround(rate * kRun * (run + 1)) - (int) std::lround(rate * kRun * run);
            const std::array<const float*, 2> in = { whole.left.data() + whole.position,
                                                     whole.right.data() + whole.position };
            const std::array<float*, 2> out = { whole.outLeft.data(), whole.outRight.data() };
            whole.position += (std::size_t) inputs;
            whole.shifter.process(in.data(), inputs, out.data(), kRun);
            whole.keep();

            // The other shifter runs whole calls of its own between the steps.
            auto& vocoder = stepped.shifter.phaseVocoder();
            const auto& costs = vocoder.workCosts();
            int steps = 0;
            float frameCost = 0.0f;
            for (bool done = stepped.begin(inputs); !done; done = vocoder.processStep())
            {
                ASSERT_TRUE(vocoder.isProcessing());
                const float cost = vocoder.nextStepCost();
                ASSERT_GT(cost, 0.0f);
                ASSERT_LE(cost, PhaseVocoder::kMaxPieceCost + costs.run) << run;
                frameCost += cost;
                ++steps;
                if (between.begin(42))
                    continue;
                while (!between.shifter.phaseVocoder().processStep())
                {
                }
            }
            stepped.keep();
            EXPECT_FALSE(vocoder.isProcessing());
            EXPECT_EQ(vocoder.nextStepCost(), 0.0f);
            EXPECT_LE(frameCost, costs.frame + costs.run) << run;
            // A frame's work is cut into many small pieces.
            EXPECT_TRUE(steps == 0 || steps > 40) << run;
            frames += steps > 0 ? 1 : 0;
        }
        EXPECT_EQ(stepped.made.left, whole.made.left) << rate;
        EXPECT_EQ(stepped.made.right, whole.made.right) << rate;
        EXPECT_GT(rms(whole.made.left, 20000, 10000), 0.1) << rate;
        // One frame every 1323 output samples.
        EXPECT_NEAR(frames, 1200 * kRun / 1323, 1) << rate;
    }
}

TEST(StagedProcessing, AResetAbandonsACallInProgress)
{
    const std::vector<float> tone = sine(440.0, 44100.0, 60000, 0.5f);
    Voice abandoned(tone, tone, 3.0f, 1.0), fresh(tone, tone, 3.0f, 1.0);
    // Runs up to the first whose frame work is cut into steps.
    while (abandoned.begin(kRun))
    {
    }
    ASSERT_TRUE(abandoned.shifter.phaseVocoder().isProcessing());
    abandoned.shifter.reset();
    EXPECT_FALSE(abandoned.shifter.phaseVocoder().isProcessing());
    EXPECT_TRUE(abandoned.shifter.phaseVocoder().processStep());

    // Started again, it plays as one that never began.
    for (Voice* v : { &abandoned, &fresh })
    {
        v->shifter.reset();
        v->position = 0;
        const std::array<const float*, 2> prime = { v->left.data(), v->right.data() };
        v->shifter.preroll(prime.data(), v->shifter.latencyForRate(1.0));
        v->position = (std::size_t) v->shifter.latencyForRate(1.0);
        for (int run = 0; run < 200; ++run)
        {
            if (!v->begin(kRun))
                while (!v->shifter.phaseVocoder().processStep())
                {
                }
            v->keep();
        }
    }
    EXPECT_EQ(abandoned.made.left, fresh.made.left);
}

TEST(StagedProcessing, AResetAndAPrimingInStepsLeaveTheShifterAsWholeOnesDo)
{
    const std::vector<float> tone = sine(440.0, 96000.0, 200000, 0.5f);
    const std::vector<float> other = noise(200000, 0.3f, 5);
    std::array<StereoSignal, 2> made;
    for (int stepped = 0; stepped < 2; ++stepped)
    {
        PitchShifter shifter;
        shifter.prepare(96000.0);
        shifter.seedRandom(3);
        shifter.setSemitones(-5.0f);
        auto& vocoder = shifter.phaseVocoder();
        // Some sound first, so that the reset has something to clear.
        std::vector<float> left(kRun), right(kRun);
        const std::array<float*, 2> out = { left.data(), right.data() };
        for (int run = 0; run < 600; ++run)
        {
            const std::array<const float*, 2> in = { other.data() + run * kRun, tone.data() + run * kRun };
            shifter.process(in.data(), kRun, out.data(), kRun);
        }

        const int latency = shifter.latencyForRate(1.0);
        const std::array<const float*, 2> prime = { tone.data(), other.data() };
        if (stepped == 1)
        {
            int steps = 0;
            for (bool done = vocoder.beginReset(); !done; done = vocoder.processStep())
                ++steps;
            EXPECT_GT(steps, 10);
            // Small pieces: at most a transform's pass, less than twice the
            // pieces' usual size at this rate.
            EXPECT_LT(vocoder.largestPieceCost(), 2.0f * PhaseVocoder::kMaxPieceCost);
            for (bool done = vocoder.beginPreroll(prime.data(), latency); !done; done = vocoder.processStep())
                ASSERT_LE(vocoder.nextStepCost(), vocoder.largestPieceCost() + vocoder.workCosts().run);
        }
        else
        {
            shifter.reset();
            shifter.preroll(prime.data(), latency);
        }
        for (int run = 0; run < 400; ++run)
        {
            const auto at = (std::size_t) (latency + run * kRun);
            const std::array<const float*, 2> in = { tone.data() + at, other.data() + at };
            shifter.process(in.data(), kRun, out.data(), kRun);
            made[(std::size_t) stepped].left.insert(made[(std::size_t) stepped].left.end(), left.begin(), left.end());
            made[(std::size_t) stepped].right.insert(made[(std::size_t) stepped].right.end(), right.begin(), right.end());
        }
    }
    EXPECT_EQ(made[1].left, made[0].left);
    EXPECT_EQ(made[1].right, made[0].right);
    EXPECT_GT(rms(made[0].left, 6000, 6000), 0.1);
}
