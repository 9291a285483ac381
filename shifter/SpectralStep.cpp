#include "SpectralStep.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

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
    for (int pass = 0; pass < 4; ++pass)
        smoothEnergyPass(smoothed, pass, 0, bins, lambda, state);
}

void smoothEnergyPass(float* smoothed, int pass, std::size_t from, std::size_t to, float lambda, float& state)
{
    if (pass % 2 == 0)
    {
        for (std::size_t k = to; k-- > from;)
        {
            state += (smoothed[k] - state) * lambda;
            smoothed[k] = state;
        }
        return;
    }
    for (std::size_t k = from; k < to; ++k)
    {
        state += (smoothed[k] - state) * lambda;
        smoothed[k] = state;
    }
}

std::size_t findPeaks(const float* energy, const float* smoothed, std::size_t bins, std::size_t fftSize,
                      float pitchRatio, float tonalCutoff, SpectralPeak* peaks, std::size_t capacity)
{
    PeakSearch search;
    search.start(fftSize, pitchRatio, tonalCutoff, peaks, capacity);
    search.scan(energy, smoothed, 0, bins);
    search.finish();
    return search.count;
}

void PeakSearch::start(std::size_t size, float ratio, float cutoff, SpectralPeak* list, std::size_t room)
{
    *this = PeakSearch {};
    fftSize = size;
    pitchRatio = ratio;
    tonalCutoff = cutoff;
    peaks = list;
    capacity = room;
}

void PeakSearch::scan(const float* energy, const float* smoothed, std::size_t from, std::size_t to)
{
    for (std::size_t k = from; k < to; ++k)
    {
        if (smoothed[k] < energy[k])
        {
            if (!inRun)
            {
                inRun = true;
                sum = weighted = 0.0f;
            }
            sum += energy[k];
            weighted += energy[k] * static_cast<float>(k);
        }
        else if (inRun)
        {
            // This bin ends the run; the search goes on after it.
            endRun();
        }
    }
}

void PeakSearch::finish()
{
    if (inRun)
        endRun();
}

void PeakSearch::endRun()
{
    inRun = false;
    if (count >= capacity)
        return;
    const float size = static_cast<float>(fftSize);
    const float centre = weighted / sum;
    const float output = size * mapFrequency((centre + 0.5f) / size, pitchRatio, tonalCutoff) - 0.5f;
    peaks[count++] = { centre, output };
}

void mapBins(const SpectralPeak* peaks, std::size_t peakCount, std::size_t bins, BinMapping* mapping)
{
    mapBins(peaks, peakCount, bins, mapping, 0, bins);
}

void mapBins(const SpectralPeak* peaks, std::size_t peakCount, std::size_t bins, BinMapping* mapping,
             std::size_t from, std::size_t to)
{
    // Each part of the map is written over its bins within [from, to), in the
    // order the whole map writes them, so later parts win where they overlap.
    to = std::min(to, bins);
    const auto within = [from, to](std::size_t lo, std::size_t hi) {
        return std::pair<std::size_t, std::size_t> { std::max(lo, from), std::min(hi, to) };
    };
    if (peakCount == 0)
    {
        for (std::size_t k = from; k < to; ++k)
            mapping[k] = { static_cast<float>(k), 1.0f };
        return;
    }

    const SpectralPeak& first = peaks[0];
    const float firstOffset = first.inputBin - first.outputBin;
    const auto below = within(0, clampIndex(std::ceil(first.outputBin), 0, bins));
    for (std::size_t k = below.first; k < below.second; ++k)
        mapping[k] = { static_cast<float>(k) + firstOffset, 1.0f };

    // Output bins grow with the peaks' input bins, so the stretches between
    // peaks follow each other: those that end at or before `from` write
    // nothing here and are skipped.
    const SpectralPeak* firstEndingAfter =
        std::upper_bound(peaks + 1, peaks + peakCount, from, [bins](std::size_t bin, const SpectralPeak& peak) {
            return bin < clampIndex(std::ceil(peak.outputBin), 0, bins);
        });
    for (auto p = static_cast<std::size_t>(firstEndingAfter - peaks); p < peakCount; ++p)
    {
        const SpectralPeak& a = peaks[p - 1];
        if (clampIndex(std::ceil(a.outputBin), 0, bins) >= to)
            break;
        const SpectralPeak& b = peaks[p];
        const float offsetA = a.inputBin - a.outputBin;
        const float offsetB = b.inputBin - b.outputBin;
        const float span = b.outputBin - a.outputBin;
        const auto between = within(clampIndex(std::ceil(a.outputBin), 0, bins), clampIndex(std::ceil(b.outputBin), 0, bins));
        for (std::size_t k = between.first; k < between.second; ++k)
        {
            const float u = (static_cast<float>(k) - a.outputBin) / span;
            mapping[k].sourceBin = static_cast<float>(k) + offsetA + (offsetB - offsetA) * u * u * (3.0f - 2.0f * u);
            mapping[k].gradient = 1.0f + 6.0f * u * (1.0f - u) * (offsetB - offsetA) / span;
        }
    }

    const SpectralPeak& last = peaks[peakCount - 1];
    const float lastOffset = last.inputBin - last.outputBin;
    const auto above = within(clampIndex(std::trunc(last.outputBin), 0, bins), bins);
    for (std::size_t k = above.first; k < above.second; ++k)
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
