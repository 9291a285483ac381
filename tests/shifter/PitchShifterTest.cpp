/*
 * Tests PitchShifter through its public calls: the analysis geometry chosen at each sample rate,
 * the latency it reports, its pitch ratios, silent output when unprepared, exact delay at zero
 * semitones, the effect of preroll, transposition and time stretching of sines, exact silence
 * after sound, and seeded repeatability. A rate argument is the number of input samples per output
 * sample. Tests call prepare before reset, setSemitones, preroll and process; outputs are judged
 * by peak frequency and RMS level from ShifterTestSignals.
 */
#include "PitchShifter.h"

#include "ShifterTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

using namespace shiftertest;

namespace {

// Despite its name, rate is the sample rate given to prepare. In the table, block is 0.12 s of
// samples, interval is block / 4 truncated, and fftSize is the smallest 2^k or 3 * 2^k not below
// block, for example 5292, 1323 and 6144 at 44100 Hz.
struct RateCase
{
    double rate;
    int block, interval, fftSize;
};

// Peak offset by the rule: half the length unless a value is strictly
// greater, then the first index of the maximum.
std::size_t ruleOffset(const std::vector<float>& window)
{
    // A window peaking at half, or tied there, gives half; only a strictly larger value elsewhere
    // moves the offset to the first index of the maximum.
    const std::size_t half = window.size() / 2;
    const auto largest = std::max_element(window.begin(), window.end());
    return *largest > window[half] ? static_cast<std::size_t>(largest - window.begin()) : half;
}

} // namespace

class ShifterGeometryByRate : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(ShifterGeometryByRate, SizesOffsetsAndLatencyFollowTheRules)
{
    const RateCase expected = GetParam();
    PitchShifter shifter;
    shifter.prepare(expected.rate);
    // A reference into the shifter, valid while shifter lives.
    const WindowedTransform& transform = shifter.phaseVocoder().transform();

    EXPECT_EQ(static_cast<int>(transform.blockSize()), expected.block);
    EXPECT_EQ(static_cast<int>(transform.intervalSize()), expected.interval);
    EXPECT_EQ(static_cast<int>(transform.fftSize()), expected.fftSize);

    // Analysis and synthesis offsets must both equal the rule's offset.
    const std::size_t offset = ruleOffset(transform.synthesisWindow());
    EXPECT_EQ(transform.analysisOffset(), offset);
    EXPECT_EQ(transform.synthesisOffset(), offset);

    // synthesis offset x rate + (block - analysis offset), single precision, truncated.
    for (double rate : { 1.0, 4.0, 1.0884353741496599, 0.5 })
    {
        // At 44100 Hz, with block 5292 and offset 2646, rate 4 gives 2646 * 4 + 2646 = 13230, the
        // value checked in LatencyAtTheCommonRates.
        const auto latency = static_cast<int>(static_cast<float>(offset) * static_cast<float>(rate)
                                              + static_cast<float>(static_cast<std::size_t>(expected.block) - offset));
        EXPECT_EQ(shifter.latencyForRate(rate), latency) << "rate " << rate;
    }
    // At rate 1 the offset cancels, so the latency equals the block length.
    EXPECT_EQ(shifter.latencyForRate(1.0), expected.block);
}

INSTANTIATE_TEST_SUITE_P(SampleRates, ShifterGeometryByRate,
                         ::testing::Values(RateCase{ 11025.0, 1323, 330, 1536 }, RateCase{ 22050.0, 2646, 661, 3072 },
                                           RateCase{ 32000.0, 3840, 960, 4096 }, RateCase{ 44100.0, 5292, 1323, 6144 },
                                           RateCase{ 48000.0, 5760, 1440, 6144 }, RateCase{ 88200.0, 10584, 2646, 12288 },
                                           RateCase{ 96000.0, 11520, 2880, 12288 },
                                           RateCase{ 176400.0, 21168, 5292, 24576 },
                                           RateCase{ 192000.0, 23040, 5760, 24576 }));

TEST(PitchShifterTest, LatencyAtTheCommonRates)
{
    PitchShifter shifter;
    // Before prepare there is no geometry, and the latency is zero.
    EXPECT_EQ(shifter.latencyForRate(1.0), 0); // unprepared
    shifter.prepare(44100.0);
    EXPECT_EQ(shifter.latencyForRate(1.0), 5292);
    EXPECT_EQ(shifter.latencyForRate(4.0), 13230);
    shifter.prepare(48000.0);
    EXPECT_EQ(shifter.latencyForRate(1.0), 5760);
    EXPECT_EQ(shifter.latencyForRate(4.0), 14400);
}

TEST(PitchShifterTest, OctavesAreExactRatios)
{
    PitchShifter shifter;
    EXPECT_EQ(shifter.pitchRatio(), 1.0f);
    shifter.setSemitones(12.0f);
    // 2^(12/12) must come out as exactly 2, not merely close to it.
    EXPECT_EQ(shifter.pitchRatio(), 2.0f);
    shifter.setSemitones(-12.0f);
    EXPECT_EQ(shifter.pitchRatio(), 0.5f);
    shifter.setSemitones(0.0f);
    EXPECT_EQ(shifter.pitchRatio(), 1.0f);
    shifter.setSemitones(7.0f);
    // 2^(7/12) is about 1.4983071, a fifth up.
    EXPECT_NEAR(shifter.pitchRatio(), 1.4983071f, 1e-6f);
}

TEST(PitchShifterTest, UnpreparedShifterOutputsSilence)
{
    PitchShifter shifter;
    // The output buffers start at 1.0, so the test can tell that process wrote zeros into them.
    std::vector<float> in(64, 0.5f), left(64, 1.0f), right(64, 1.0f);
    const std::array<const float*, 2> input = { in.data(), in.data() };
    const std::array<float*, 2> output = { left.data(), right.data() };
    shifter.preroll(input.data(), 64);
    shifter.process(input.data(), 64, output.data(), 64);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
}

// At 0 semitones and one input sample per output sample the shifter returns
// its input delayed by exactly the latency, whatever the block sizes.
class ZeroSemitones : public ::testing::TestWithParam<double>
{
};

TEST_P(ZeroSemitones, ReturnsTheInputDelayedByTheLatency)
{
    const double sampleRate = GetParam();
    PitchShifter shifter;
    shifter.prepare(sampleRate);
    shifter.reset();
    shifter.setSemitones(0.0f);
    const auto latency = static_cast<std::size_t>(shifter.latencyForRate(1.0));

    // The extra latency samples leave 0.6 s of delayed input to compare.
    const std::size_t length = static_cast<std::size_t>(sampleRate * 0.6) + latency;
    // Noise plus half the sine on the left and the sine alone on the right keep the channels
    // different, so a mix-up between them would show.
    std::vector<float> left = noise(length, 0.4f, 11), right = sine(440.0, sampleRate, length, 0.5f);
    for (std::size_t i = 0; i < length; ++i)
        left[i] += right[i] * 0.5f;

    std::vector<float> outLeft(length), outRight(length);
    // The call sizes include 1 and 2, the 44100 Hz interval of 1323, and 4096; each is cut at the
    // end by the min below.
    const int sizes[] = { 512, 1, 77, 4096, 300, 1323, 2, 999 };
    std::size_t position = 0;
    for (int call = 0; position < length; ++call)
    {
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(sizes[call % 8]), length - position);
        const std::array<const float*, 2> in = { left.data() + position, right.data() + position };
        const std::array<float*, 2> out = { outLeft.data() + position, outRight.data() + position };
        shifter.process(in.data(), static_cast<int>(count), out.data(), static_cast<int>(count));
        position += count;
    }

    double worstLeft = 0.0, worstRight = 0.0;
    for (std::size_t t = 0; t < length; ++t)
    {
        // Before the latency has passed, the output must be zero.
        const float expectedLeft = t >= latency ? left[t - latency] : 0.0f;
        const float expectedRight = t >= latency ? right[t - latency] : 0.0f;
        worstLeft = std::max(worstLeft, static_cast<double>(std::fabs(outLeft[t] - expectedLeft)));
        worstRight = std::max(worstRight, static_cast<double>(std::fabs(outRight[t] - expectedRight)));
    }
    EXPECT_LT(worstLeft, 1e-5);
    EXPECT_LT(worstRight, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(SampleRates, ZeroSemitones, ::testing::Values(44100.0, 48000.0, 22050.0, 11025.0));

TEST(PitchShifterTest, PrerollLinesTheOutputUpWithTheAudioStart)
{
    const double sampleRate = 44100.0;
    PitchShifter shifter;
    shifter.prepare(sampleRate);
    const std::vector<float> source = sine(440.0, sampleRate, 44100, 0.5f);
    // Output index t is compared directly with source[t], so at rate 1 and 0 semitones
    // playAsVoice's output is aligned with the audio start.
    const std::vector<float> output = playAsVoice(shifter, source, 0.0f, 1.0, 512, 30000);

    const std::size_t interval = shifter.phaseVocoder().transform().intervalSize();
    // The first hop fades in from a tenth of the steady normalisation; from
    // the first hop on the output is the audio itself.
    for (std::size_t t = 0; t < output.size(); ++t)
        ASSERT_NEAR(output[t], source[t], t < interval ? 0.02f : 1e-5f) << t;
}

struct TranspositionCase
{
    double sampleRate;
    float semitones;
    double expectedHz;
};

class SineTransposition : public ::testing::TestWithParam<TranspositionCase>
{
};

// Loud (-6 dBFS) and quiet (-80 dBFS) tones alike.
constexpr float toneAmplitudes[] = { 0.5f, 1e-4f };

TEST_P(SineTransposition, PeakMovesToTheTransposedPitchAtTheSameLevel)
{
    const TranspositionCase c = GetParam();
    for (float amplitude : toneAmplitudes)
    {
        SCOPED_TRACE(amplitude);
        PitchShifter shifter;
        shifter.prepare(c.sampleRate);
        shifter.seedRandom(1);
        // Measured after the attack, over 16384 samples.
        const auto from = static_cast<std::size_t>(c.sampleRate * 0.3), length = std::size_t{ 16384 };
        const std::vector<float> source = sine(440.0, c.sampleRate, from + length, amplitude);
        const std::vector<float> output = playAsVoice(shifter, source, c.semitones, 1.0, 512, from + length);

        // 659.2551 Hz is 440 * 2^(7/12); the tolerance is 0.5 %.
        EXPECT_NEAR(peakFrequency(output, from, length, c.sampleRate), c.expectedHz, c.expectedHz * 0.005);
        // The level must stay within 1 dB of the input RMS.
        const double levelDb = 20.0 * std::log10(rms(output, from, length) / rms(source, from, length));
        EXPECT_NEAR(levelDb, 0.0, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Intervals, SineTransposition,
                         ::testing::Values(TranspositionCase{ 44100.0, 12.0f, 880.0 },
                                           TranspositionCase{ 44100.0, -12.0f, 220.0 },
                                           TranspositionCase{ 44100.0, 7.0f, 659.2551 },
                                           TranspositionCase{ 48000.0, 12.0f, 880.0 },
                                           TranspositionCase{ 48000.0, -12.0f, 220.0 },
                                           TranspositionCase{ 48000.0, 7.0f, 659.2551 }));

// Feeding more or fewer input samples than output samples stretches time and
// keeps the pitch.
class TimeStretch : public ::testing::TestWithParam<double>
{
};

TEST_P(TimeStretch, KeepsPitchAndLevel)
{
    const double sampleRate = 44100.0, rate = GetParam();
    for (float amplitude : toneAmplitudes)
    {
        SCOPED_TRACE(amplitude);
        PitchShifter shifter;
        shifter.prepare(sampleRate);
        shifter.seedRandom(2);
        // 13230 samples is 0.3 s at 44100 Hz.
        const std::size_t from = 13230, length = 16384;
        const std::vector<float> source =
            sine(440.0, sampleRate, static_cast<std::size_t>(static_cast<double>(from + length) * rate), amplitude);
        const std::vector<float> output = playAsVoice(shifter, source, 0.0f, rate, 512, from + length);

        EXPECT_NEAR(peakFrequency(output, from, length, sampleRate), 440.0, 440.0 * 0.005);
        // A sine of amplitude a has RMS a / sqrt(2).
        EXPECT_NEAR(20.0 * std::log10(rms(output, from, length) / (amplitude / std::sqrt(2.0))), 0.0, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TimeStretch, ::testing::Values(2.0, 0.75, 1.0884353741496599));

TEST(PitchShifterTest, SilenceInGivesSilenceOut)
{
    PitchShifter shifter;
    shifter.prepare(44100.0);
    shifter.setSemitones(7.0f);
    const std::vector<float> zeros(20000, 0.0f);
    const std::array<const float*, 2> prime = { zeros.data(), zeros.data() };
    // Prerolling latency samples of zeros starts the shifter in steady state.
    shifter.preroll(prime.data(), shifter.latencyForRate(1.0));

    // Long enough to go through the processing path and then the silent
    // pass-through (after two blocks of silence).
    std::vector<float> left(512), right(512);
    const std::array<float*, 2> out = { left.data(), right.data() };
    for (int call = 0; call < 60; ++call)
    {
        // The prerolled zeros are reused as input; 60 calls of 512 samples pass well beyond two
        // 44100 Hz blocks of 5292.
        shifter.process(prime.data(), 512, out.data(), 512);
        for (std::size_t i = 0; i < 512; ++i)
            ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << "call " << call << " sample " << i;
    }
}

TEST(PitchShifterTest, SoundEndsInExactSilenceAndComesBackAfterIt)
{
    const double sampleRate = 44100.0;
    PitchShifter shifter;
    shifter.prepare(sampleRate);
    shifter.seedRandom(3);
    shifter.reset();
    shifter.setSemitones(12.0f);

    // A second of tone, 0.8 s of near-silence (far below audibility), a second of tone.
    const std::vector<float> tone = sine(440.0, sampleRate, 44100, 0.5f);
    std::vector<float> input(tone);
    // 35280 samples is 0.8 s at 44100 Hz.
    const std::vector<float> hush = noise(35280, 1e-10f, 5);
    input.insert(input.end(), hush.begin(), hush.end());
    input.insert(input.end(), tone.begin(), tone.end());

    std::vector<float> output(input.size()), right(input.size());
    // Calls of 441 samples (10 ms) divide the 123480 input samples exactly, so no call reads past
    // the end.
    for (std::size_t position = 0; position < input.size(); position += 441)
    {
        const std::array<const float*, 2> in = { input.data() + position, input.data() + position };
        const std::array<float*, 2> out = { output.data() + position, right.data() + position };
        shifter.process(in.data(), 441, out.data(), 441);
    }

    // Once two blocks of silence went in, the near-silent input passes unchanged.
    const std::size_t block = shifter.phaseVocoder().transform().blockSize();
    // Start of the comparison: two blocks after the tone ends, plus one call of slack.
    const std::size_t quietFrom = 44100 + 2 * block + 441;
    // The comparison is exact, not within a tolerance.
    for (std::size_t t = quietFrom; t < 44100 + 35280; ++t)
        ASSERT_EQ(output[t], input[t]) << t;

    // The tone after the silence is transposed again.
    const std::size_t from = 44100 + 35280 + 2 * block;
    // 880 Hz is 440 Hz one octave up, from the 12 semitones set above.
    EXPECT_NEAR(peakFrequency(output, from, 16384, sampleRate), 880.0, 880.0 * 0.005);
    EXPECT_NEAR(20.0 * std::log10(rms(output, from, 16384) / rms(tone, 0, 16384)), 0.0, 1.0);
}

// Sound followed by silence: the silent pass-through must not start while the
// output still holds sound, also when several input samples go in per output
// sample (the output then lags further behind the input).
class SoundBeforeSilence : public ::testing::TestWithParam<double>
{
};

TEST_P(SoundBeforeSilence, FadesOutInsteadOfBeingCut)
{
    const double sampleRate = 44100.0, rate = GetParam();
    PitchShifter shifter;
    shifter.prepare(sampleRate);
    shifter.seedRandom(4);
    const auto toneLength = static_cast<std::size_t>(0.4 * sampleRate * rate);
    // 440 * rate cycles at rate * 44100 Hz is the same number of cycles per sample at every rate;
    // the tone is 0.4 s of output long.
    std::vector<float> source = sine(440.0 * rate, sampleRate * rate, toneLength, 0.5f);
    // Twice the tone's length of silence follows, for the fade and the pass-through.
    source.resize(toneLength * 3, 0.0f);
    const std::vector<float> output = playAsVoice(shifter, source, 7.0f, rate, 256, 44100);

    // A 659 Hz tone at 0.5 moves at most 0.047 per sample; cutting it jumps.
    double largestStep = 0.0;
    // The first 0.1 s is skipped, so the fade-in is not counted.
    for (std::size_t t = 4410; t + 1 < output.size(); ++t)
        largestStep = std::max(largestStep, static_cast<double>(std::fabs(output[t + 1] - output[t])));
    // 0.06 leaves a margin above the 0.047 a clean tone can move in one sample.
    EXPECT_LT(largestStep, 0.06);
    // Long after the tone the silence passes through exactly.
    for (std::size_t t = 40000; t < output.size(); ++t)
        ASSERT_EQ(output[t], 0.0f) << t;
}

INSTANTIATE_TEST_SUITE_P(Rates, SoundBeforeSilence, ::testing::Values(1.0, 2.5, 4.0));

TEST(PitchShifterTest, SeedMakesStrongStretchingRepeatable)
{
    // A third of an input sample per output sample: stretch 3, where the
    // phase locking draws random time factors.
    const std::vector<float> source = sine(440.0, 44100.0, 44100, 0.5f);
    const auto run = [&source](std::uint32_t seed) {
        PitchShifter shifter;
        shifter.prepare(44100.0);
        shifter.seedRandom(seed);
        // Five semitones at a third of an input sample per output sample.
        return playAsVoice(shifter, source, 5.0f, 1.0 / 3.0, 512, 20000);
    };
    // Seed 42 twice must match sample for sample, and seed 43 must differ from it.
    const std::vector<float> first = run(42), again = run(42), other = run(43);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
}
