// A transposition must not depend on the input's level: identical channels
// stay identical at any level, scaling the input scales the output, and
// silence or near-silence never divides by zero.

#include "PitchShifter.h"

#include "ShifterTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace shiftertest;

namespace {

constexpr double sampleRate = 44100.0;
constexpr std::size_t materialLength = 30000;

// Harmonic tones (ten partials falling as 1 / n) on the given roots, scaled
// so that the largest absolute sample is `peak`.
std::vector<float> harmonicTones(const std::vector<double>& roots, double peak)
{
    std::vector<double> values(materialLength, 0.0);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        for (double root : roots)
            for (int h = 1; h <= 10; ++h)
                values[i] += std::sin(2.0 * pi * root * h * t + 0.3 * h) / h;
    }
    double largest = 0.0;
    for (double v : values)
        largest = std::max(largest, std::fabs(v));
    std::vector<float> scaled(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        scaled[i] = static_cast<float>(values[i] * peak / largest);
    return scaled;
}

double fromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Energy of a - b relative to the energy of b, in dB (-300 when equal).
double differenceDb(const std::vector<float>& a, const std::vector<float>& b)
{
    double difference = 0.0, reference = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        difference += d * d;
        reference += static_cast<double>(b[i]) * static_cast<double>(b[i]);
    }
    return difference == 0.0 ? -300.0 : 10.0 * std::log10(difference / reference);
}

StereoSignal scaled(const StereoSignal& signal, double gain)
{
    StereoSignal result(signal);
    for (std::vector<float>* channel : { &result.left, &result.right })
        for (float& v : *channel)
            v = static_cast<float>(static_cast<double>(v) * gain);
    return result;
}

StereoSignal transpose(const StereoSignal& source, float semitones, double rate)
{
    PitchShifter shifter;
    shifter.prepare(sampleRate);
    shifter.seedRandom(7);
    return playStereoAsVoice(shifter, source, semitones, rate, 512, materialLength);
}

struct Material
{
    const char* name;
    std::vector<double> roots;
};

const Material tone{ "tone", { 220.0 } };
const Material chord{ "chord", { 220.0, 277.18, 329.63 } };

// The material on the left; on the right half of it plus a tone of its own,
// so that the louder channel changes from bin to bin.
StereoSignal differentChannels(const Material& material)
{
    StereoSignal signal{ harmonicTones(material.roots, fromDb(-7.0)), harmonicTones({ 246.94 }, 0.2) };
    for (std::size_t i = 0; i < signal.right.size(); ++i)
        signal.right[i] += 0.5f * signal.left[i];
    return signal;
}

} // namespace

struct IdenticalChannelsCase
{
    double peakDb;
    const Material* material;
    float semitones;
};

void PrintTo(const IdenticalChannelsCase& c, std::ostream* out)
{
    *out << c.material->name << " at " << c.peakDb << " dBFS, " << c.semitones << " semitones";
}

class IdenticalChannels : public ::testing::TestWithParam<IdenticalChannelsCase>
{
};

TEST_P(IdenticalChannels, StayIdenticalAtAnyLevel)
{
    const IdenticalChannelsCase c = GetParam();
    const std::vector<float> source = harmonicTones(c.material->roots, fromDb(c.peakDb));
    const StereoSignal output = transpose({ source, source }, c.semitones, 1.0);

    const double leftMinusRight = differenceDb(output.right, output.left);
    RecordProperty("leftMinusRightDb", std::to_string(leftMinusRight));
    EXPECT_LE(leftMinusRight, -120.0);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, IdenticalChannels,
    ::testing::Values(IdenticalChannelsCase{ 0.0, &tone, 7.0f }, IdenticalChannelsCase{ -7.0, &tone, 7.0f },
                      IdenticalChannelsCase{ -47.0, &tone, 7.0f }, IdenticalChannelsCase{ -67.0, &tone, 7.0f },
                      IdenticalChannelsCase{ -87.0, &tone, 7.0f }, IdenticalChannelsCase{ -100.0, &tone, 7.0f },
                      IdenticalChannelsCase{ -7.0, &chord, -5.0f }, IdenticalChannelsCase{ -47.0, &chord, -5.0f },
                      IdenticalChannelsCase{ -87.0, &chord, -5.0f }, IdenticalChannelsCase{ -100.0, &chord, -5.0f }));

struct ScaledInputCase
{
    const Material* material;
    float semitones;
    double rate;
};

void PrintTo(const ScaledInputCase& c, std::ostream* out)
{
    *out << c.material->name << ", " << c.semitones << " semitones, rate " << c.rate;
}

class ScaledInput : public ::testing::TestWithParam<ScaledInputCase>
{
};

// Scaling by a power of two changes no rounding, so the output must scale
// with it all but exactly: a threshold in absolute units would show up as a
// difference far above the -120 dB allowed for bins that leave the normal
// float range.
TEST_P(ScaledInput, ByAPowerOfTwoScalesTheOutputAllButExactly)
{
    const ScaledInputCase c = GetParam();
    const StereoSignal source = differentChannels(*c.material);
    const StereoSignal reference = transpose(source, c.semitones, c.rate);

    for (int exponent : { -1, -4, -7, -10, -14 })
    {
        const double gain = std::ldexp(1.0, exponent);
        const StereoSignal output = transpose(scaled(source, gain), c.semitones, c.rate);
        const StereoSignal expected = scaled(reference, gain);
        EXPECT_LE(differenceDb(output.left, expected.left), -120.0) << "gain 2^" << exponent;
        EXPECT_LE(differenceDb(output.right, expected.right), -120.0) << "gain 2^" << exponent;
    }
}

TEST_P(ScaledInput, ByAnyGainDownTo1e4ScalesTheOutput)
{
    const ScaledInputCase c = GetParam();
    const StereoSignal source = differentChannels(*c.material);
    const StereoSignal reference = transpose(source, c.semitones, c.rate);

    for (double gain : { 0.1, 0.01, 1e-3, 1e-4 })
    {
        const StereoSignal output = transpose(scaled(source, gain), c.semitones, c.rate);
        const StereoSignal expected = scaled(reference, gain);
        const double error =
            std::max(differenceDb(output.left, expected.left), differenceDb(output.right, expected.right));
        RecordProperty("errorDbAtGain" + std::to_string(gain), std::to_string(error));
        EXPECT_LE(error, -60.0) << "gain " << gain;
    }
}

INSTANTIATE_TEST_SUITE_P(Materials, ScaledInput,
                         ::testing::Values(ScaledInputCase{ &chord, -12.0f, 1.0 },
                                           ScaledInputCase{ &tone, 3.0f, 1.0884353741496599 },
                                           ScaledInputCase{ &tone, 7.0f, 1.0884353741496599 }));

// Silence and near-silence: no division by zero (the sanitizer build checks
// every float division of the shifter), every output sample finite, and
// silence in gives exact silence out.
struct QuietInputCase
{
    const char* name;
    std::function<float(std::size_t)> sample; // input sample at a position
    int samplesPerCall;                       // input and output samples of each call
    float largestOutput;                      // bound on every output sample
};

void PrintTo(const QuietInputCase& c, std::ostream* out)
{
    *out << c.name;
}

class QuietInput : public ::testing::TestWithParam<QuietInputCase>
{
};

TEST_P(QuietInput, GivesFiniteQuietOutputAndEndsInSilence)
{
    const QuietInputCase c = GetParam();
    const std::size_t length = 40000;
    std::vector<float> input(length);
    for (std::size_t i = 0; i < length; ++i)
        input[i] = c.sample(i);

    for (float semitones : { 0.0f, 7.0f, -12.0f, 36.0f })
    {
        PitchShifter shifter;
        shifter.prepare(sampleRate);
        shifter.seedRandom(9);
        shifter.reset();
        shifter.setSemitones(semitones);
        const int latency = shifter.latencyForRate(1.0);
        const std::array<const float*, 2> prime = { input.data(), input.data() };
        shifter.preroll(prime.data(), latency);

        // After the input, as much silence again: the shifter falls back
        // into its silent pass-through and outputs exact zeros.
        const auto count = static_cast<std::size_t>(c.samplesPerCall);
        const std::vector<float> zeros(count, 0.0f);
        std::vector<float> left(count), right(count);
        const std::array<float*, 2> out = { left.data(), right.data() };
        for (std::size_t position = static_cast<std::size_t>(latency); position < 2 * length; position += count)
        {
            const float* in = position + count <= length ? input.data() + position : zeros.data();
            const std::array<const float*, 2> channels = { in, in };
            shifter.process(channels.data(), c.samplesPerCall, out.data(), c.samplesPerCall);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_TRUE(std::fabs(left[i]) <= c.largestOutput && std::fabs(right[i]) <= c.largestOutput)
                    << semitones << " semitones, at " << position + i << ": " << left[i] << ", " << right[i];
        }
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << semitones << " semitones, last call, sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, QuietInput,
    ::testing::Values(
        QuietInputCase{ "all zero", [](std::size_t) { return 0.0f; }, 512, 0.0f },
        QuietInputCase{ "one full-scale sample", [](std::size_t i) { return i == 6000 ? 1.0f : 0.0f; }, 512, 1.0f },
        QuietInputCase{ "one smallest denormal sample",
                        [](std::size_t i) { return i == 6000 ? std::numeric_limits<float>::denorm_min() : 0.0f; },
                        512, 1e-30f },
        QuietInputCase{ "denormals throughout",
                        [](std::size_t i) { return (i % 2 == 0 ? 1.0f : -1.0f) * 3e-39f * static_cast<float>(i % 7); },
                        512, 1e-30f },
        QuietInputCase{ "smallest normal level throughout",
                        [](std::size_t i) {
                            return static_cast<float>(std::sin(0.05 * static_cast<double>(i)))
                                   * std::numeric_limits<float>::min() * 4.0f;
                        },
                        512, 1e-30f },
        QuietInputCase{ "a tone just above the silence test",
                        [](std::size_t i) {
                            return 1e-8f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
                        },
                        512, 1e-7f },
        QuietInputCase{ "one sample per call", [](std::size_t i) { return i == 6000 ? 0.5f : 0.0f; }, 1, 1.0f }));
