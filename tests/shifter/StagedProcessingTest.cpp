// The shifter's work cut into steps: the same output as whole calls, with
// other shifters' steps in between, and never more than a frame's worth of
// steps per frame.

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

    // Starts the next run of kRun output samples fed `inputs` input samples.
    bool begin(int inputs)
    {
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
            int steps = 0;
            for (bool done = stepped.begin(inputs); !done; done = stepped.shifter.phaseVocoder().processStep())
            {
                ASSERT_TRUE(stepped.shifter.phaseVocoder().isProcessing());
                ++steps;
                if (between.begin(42))
                    continue;
                while (!between.shifter.phaseVocoder().processStep())
                {
                }
            }
            stepped.keep();
            EXPECT_FALSE(stepped.shifter.phaseVocoder().isProcessing());
            EXPECT_LE(steps, PhaseVocoder::stagesPerFrame) << run;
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
