#pragma once

// The pitch of a steady tone to a hundredth of a cent: its phase is followed
// from one short stretch to the next around the frequency it should have,
// and the slope of that phase gives how far it is off.

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace pitchmeasure {

// Frequency of the tone near `expectedHz` in samples [from, to): the
// samples are turned down by the expected frequency, summed over stretches
// of `stretchSeconds` through a Blackman-Harris window (which keeps tones
// more than 4 / stretchSeconds Hz away out), a stretch every 50 ms; the
// least-squares slope of the unwrapped phase of those sums is the offset.
inline double frequencyNear(const std::vector<float>& samples, std::size_t from, std::size_t to, double sampleRate,
                            double expectedHz, double stretchSeconds = 0.1)
{
    constexpr double twoPi = 6.283185307179586;
    const auto stretch = static_cast<std::size_t>(stretchSeconds * sampleRate);
    const auto step = static_cast<std::size_t>(0.05 * sampleRate);
    std::vector<double> window(stretch);
    for (std::size_t n = 0; n < stretch; ++n)
    {
        const double x = twoPi * (static_cast<double>(n) + 0.5) / static_cast<double>(stretch);
        window[n] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) - 0.01168 * std::cos(3.0 * x);
    }
    std::vector<double> times, phases;
    double previous = 0.0, unwrapped = 0.0;
    for (std::size_t start = from; start + stretch <= to && start + stretch <= samples.size(); start += step)
    {
        std::complex<double> sum;
        for (std::size_t n = 0; n < stretch; ++n)
        {
            const double turns = expectedHz * static_cast<double>(start + n) / sampleRate;
            sum += window[n] * static_cast<double>(samples[start + n])
                   * std::polar(1.0, -twoPi * (turns - std::floor(turns)));
        }
        const double phase = std::arg(sum);
        if (phases.empty())
            unwrapped = phase;
        else
            unwrapped += std::remainder(phase - previous, twoPi);
        previous = phase;
        times.push_back((static_cast<double>(start) + 0.5 * static_cast<double>(stretch)) / sampleRate);
        phases.push_back(unwrapped);
    }
    if (times.size() < 2)
        return 0.0;
    double meanTime = 0.0, meanPhase = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i)
    {
        meanTime += times[i];
        meanPhase += phases[i];
    }
    meanTime /= static_cast<double>(times.size());
    meanPhase /= static_cast<double>(times.size());
    double covariance = 0.0, variance = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i)
    {
        covariance += (times[i] - meanTime) * (phases[i] - meanPhase);
        variance += (times[i] - meanTime) * (times[i] - meanTime);
    }
    return expectedHz + covariance / variance / twoPi;
}

// How far `frequency` is from `expected`, in cents.
inline double cents(double frequency, double expected)
{
    return 1200.0 * std::log2(frequency / expected);
}

} // namespace pitchmeasure
