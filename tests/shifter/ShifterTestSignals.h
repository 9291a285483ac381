#pragma once

// Signals and measurements shared by the pitch shifter tests.

#include "PitchShifter.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace shiftertest {

constexpr double pi = 3.14159265358979323846;

inline std::vector<float> sine(double frequency, double sampleRate, std::size_t length, float amplitude)
{
    std::vector<float> values(length);
    for (std::size_t i = 0; i < length; ++i)
        values[i] = amplitude * static_cast<float>(std::sin(2.0 * pi * frequency * static_cast<double>(i) / sampleRate));
    return values;
}

inline std::vector<float> noise(std::size_t length, float amplitude, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> values(length);
    for (float& v : values)
        v = distribution(generator);
    return values;
}

inline double rms(const std::vector<float>& x, std::size_t from, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i)
        sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return std::sqrt(sum / static_cast<double>(length));
}

// Frequency of the strongest component between 40 Hz and 4 kHz: a Hann-windowed
// DFT scanned in 4 Hz steps (inside the main lobe for 16384 samples at up to
// 48 kHz), then refined by ternary search.
inline double peakFrequency(const std::vector<float>& x, std::size_t from, std::size_t length, double sampleRate)
{
    std::vector<double> windowed(length);
    for (std::size_t n = 0; n < length; ++n)
        windowed[n] = static_cast<double>(x[from + n])
                      * (0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(n) / static_cast<double>(length)));
    const auto magnitude = [&](double frequency) {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi * frequency / sampleRate);
        std::complex<double> phasor(1.0, 0.0), sum;
        for (double v : windowed)
        {
            sum += v * phasor;
            phasor *= step;
        }
        return std::abs(sum);
    };
    double best = 0.0, bestFrequency = 0.0;
    for (double f = 40.0; f < 4000.0; f += 4.0)
    {
        const double m = magnitude(f);
        if (m > best)
        {
            best = m;
            bestFrequency = f;
        }
    }
    double lo = bestFrequency - 4.0, hi = bestFrequency + 4.0;
    for (int i = 0; i < 40; ++i)
    {
        const double a = lo + (hi - lo) / 3.0, b = hi - (hi - lo) / 3.0;
        if (magnitude(a) < magnitude(b))
            lo = a;
        else
            hi = b;
    }
    return 0.5 * (lo + hi);
}

struct StereoSignal
{
    std::vector<float> left, right;
};

// Plays a stereo source through a shifter the way an audio voice does: reset,
// transposition, pre-roll with the latency for the rate, then blocks of
// `blockSize` output samples fed with the nearest integer to rate x blockSize
// input samples. Returns `outputLength` samples of both channels.
inline StereoSignal playStereoAsVoice(PitchShifter& shifter, const StereoSignal& source, float semitones, double rate,
                                      int blockSize, std::size_t outputLength)
{
    shifter.reset();
    shifter.setSemitones(semitones);
    const auto latency = static_cast<std::size_t>(shifter.latencyForRate(rate));
    StereoSignal padded(source);
    const std::size_t paddedLength =
        source.left.size() + latency + static_cast<std::size_t>(4 * blockSize * (rate + 1.0));
    padded.left.resize(paddedLength, 0.0f);
    padded.right.resize(paddedLength, 0.0f);

    const std::array<const float*, 2> prime = { padded.left.data(), padded.right.data() };
    shifter.preroll(prime.data(), static_cast<int>(latency));

    StereoSignal output;
    std::vector<float> left(static_cast<std::size_t>(blockSize)), right(left.size());
    std::size_t position = latency;
    const auto inputCount = static_cast<int>(std::lround(rate * blockSize));
    while (output.left.size() < outputLength)
    {
        if (position + static_cast<std::size_t>(inputCount) > padded.left.size())
        {
            padded.left.resize(position + static_cast<std::size_t>(inputCount), 0.0f);
            padded.right.resize(padded.left.size(), 0.0f);
        }
        const std::array<const float*, 2> in = { padded.left.data() + position, padded.right.data() + position };
        const std::array<float*, 2> out = { left.data(), right.data() };
        shifter.process(in.data(), inputCount, out.data(), blockSize);
        position += static_cast<std::size_t>(inputCount);
        output.left.insert(output.left.end(), left.begin(), left.end());
        output.right.insert(output.right.end(), right.begin(), right.end());
    }
    output.left.resize(outputLength);
    output.right.resize(outputLength);
    return output;
}

// The same with `source` on both channels; returns channel 0.
inline std::vector<float> playAsVoice(PitchShifter& shifter, const std::vector<float>& source, float semitones,
                                      double rate, int blockSize, std::size_t outputLength)
{
    return playStereoAsVoice(shifter, { source, source }, semitones, rate, blockSize, outputLength).left;
}

} // namespace shiftertest
