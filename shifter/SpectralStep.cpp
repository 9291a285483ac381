#include "SpectralStep.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace shifter {

namespace {

// Float bin position to an index clamped to [lo, hi]; NaN gives lo.
std::size_t clampIndex(float value, std::size_t lo, std::size_t hi)
{
    if (!(value > static_cast<float>(lo)))
        return lo;
    if (!(value < static_cast<float>(hi)))
        return hi;
    return static_cast<std::size_t>(value);
}

} // namespace

float mapFrequency(float frequency, float pitchRatio, float tonalCutoff)
{
    if (frequency <= tonalCutoff)
        return frequency * pitchRatio;
    return frequency + (pitchRatio - 1.0f) * tonalCutoff;
}

float smoothingCoefficient(std::size_t fftSize, std::size_t interval)
{
    const float overlap = static_cast<float>(fftSize) / static_cast<float>(interval == 0 ? 1 : interval);
    return 1.0f / (0.5f * overlap + 1.0f);
}

void smoothEnergy(float* smoothed, std::size_t bins, float lambda)
{
    float state = 0.0f;
    for (int step = 0; step < 2; ++step)
    {
        for (std::size_t k = bins; k-- > 0;)
        {
            state += (smoothed[k] - state) * lambda;
            smoothed[k] = state;
        }
        for (std::size_t k = 0; k < bins; ++k)
        {
            state += (smoothed[k] - state) * lambda;
            smoothed[k] = state;
        }
    }
}

std::size_t findPeaks(const float* energy, const float* smoothed, std::size_t bins, std::size_t fftSize,
                      float pitchRatio, float tonalCutoff, SpectralPeak* peaks, std::size_t capacity)
{
    const float size = static_cast<float>(fftSize);
    std::size_t count = 0;
    for (std::size_t k = 0; k < bins; ++k)
    {
        if (!(smoothed[k] < energy[k]))
            continue;
        float sum = 0.0f, weighted = 0.0f;
        std::size_t j = k;
        for (; j < bins && smoothed[j] < energy[j]; ++j)
        {
            sum += energy[j];
            weighted += energy[j] * static_cast<float>(j);
        }
        // j ends the run; the search goes on after it.
        k = j;
        if (count >= capacity)
            continue;
        const float centre = weighted / sum;
        const float output = size * mapFrequency((centre + 0.5f) / size, pitchRatio, tonalCutoff) - 0.5f;
        peaks[count++] = { centre, output };
    }
    return count;
}

void mapBins(const SpectralPeak* peaks, std::size_t peakCount, std::size_t bins, BinMapping* mapping)
{
    if (peakCount == 0)
    {
        for (std::size_t k = 0; k < bins; ++k)
            mapping[k] = { static_cast<float>(k), 1.0f };
        return;
    }

    const SpectralPeak& first = peaks[0];
    const float firstOffset = first.inputBin - first.outputBin;
    const std::size_t belowEnd = clampIndex(std::ceil(first.outputBin), 0, bins);
    for (std::size_t k = 0; k < belowEnd; ++k)
        mapping[k] = { static_cast<float>(k) + firstOffset, 1.0f };

    for (std::size_t p = 1; p < peakCount; ++p)
    {
        const SpectralPeak& a = peaks[p - 1];
        const SpectralPeak& b = peaks[p];
        const float offsetA = a.inputBin - a.outputBin;
        const float offsetB = b.inputBin - b.outputBin;
        const float span = b.outputBin - a.outputBin;
        const std::size_t from = clampIndex(std::ceil(a.outputBin), 0, bins);
        const std::size_t to = clampIndex(std::ceil(b.outputBin), 0, bins);
        for (std::size_t k = from; k < to; ++k)
        {
            const float u = (static_cast<float>(k) - a.outputBin) / span;
            mapping[k].sourceBin = static_cast<float>(k) + offsetA + (offsetB - offsetA) * u * u * (3.0f - 2.0f * u);
            mapping[k].gradient = 1.0f + 6.0f * u * (1.0f - u) * (offsetB - offsetA) / span;
        }
    }

    const SpectralPeak& last = peaks[peakCount - 1];
    const float lastOffset = last.inputBin - last.outputBin;
    for (std::size_t k = clampIndex(std::trunc(last.outputBin), 0, bins); k < bins; ++k)
        mapping[k] = { static_cast<float>(k) + lastOffset, 1.0f };
}

bool scaledToUnitRange(std::complex<float> value, std::complex<float>& scaled)
{
    float re = value.real(), im = value.imag();
    const float finite = std::numeric_limits<float>::max();
    if (!(std::fabs(re) <= finite && std::fabs(im) <= finite))
        return false;
    float largest = std::max(std::fabs(re), std::fabs(im));
    if (largest == 0.0f)
        return false;
    // Far-out values first come within 2^96 of 1 (denormals included); the
    // power of two that remains is built from the exponent bits.
    const float step = largest < 0x1p-96f ? 0x1p96f : largest > 0x1p96f ? 0x1p-96f : 1.0f;
    re *= step;
    im *= step;
    largest *= step;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &largest, sizeof bits);
    const int exponent = static_cast<int>(bits >> 23) - 127;
    const std::uint32_t factorBits = static_cast<std::uint32_t>(127 - exponent) << 23;
    float factor = 0.0f;
    std::memcpy(&factor, &factorBits, sizeof factor);
    scaled = { re * factor, im * factor };
    return true;
}

std::complex<float> scaledToEnergyBeyondNormalRange(std::complex<float> phase, std::complex<float> fallback,
                                                    float energy)
{
    std::complex<float> unit;
    if (!scaledToUnitRange(phase, unit) && !scaledToUnitRange(fallback, unit))
        return {};
    // The norm as the vocoder takes it (std::norm may round differently).
    const float strength = unit.real() * unit.real() + unit.imag() * unit.imag();
    return unit * std::sqrt(energy / strength);
}

} // namespace shifter
