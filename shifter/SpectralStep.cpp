#include "SpectralStep.h"

#include "Windows.h"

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

void PeakSearch::withAdvance(const SpectralBin* binsOfChannels, std::size_t channelCount, std::size_t binCount,
                             double hop)
{
    spectra = binsOfChannels;
    channels = channelCount;
    bins = binCount;
    hopOverFft = hop;
}

void PeakSearch::scan(const float* energy, const float* smoothed, std::size_t from, std::size_t to)
{
    for (std::size_t k = from; k < to; ++k)
    {
        if (smoothed[k] < energy[k] && energy[k] >= floor)
        {
            if (!inRun)
            {
                inRun = true;
                sum = weighted = 0.0f;
                first = strongest = k;
                strongestEnergy = energy[k];
            }
            sum += energy[k];
            weighted += energy[k] * static_cast<float>(k);
            last = k;
            if (energy[k] > strongestEnergy)
            {
                strongest = k;
                strongestEnergy = energy[k];
            }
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
    float centre = weighted / sum;
    float advanced = 0.0f;
    if (spectra != nullptr && advanceFrequency(spectra, channels, bins, strongest, hopOverFft, advanced))
    {
        // Within the strongest bin's neighbours and half a bin of the run, so
        // that peaks stay in order however noisy the bins are.
        const auto at = static_cast<float>(strongest);
        const float lo = std::max(at - 1.0f, static_cast<float>(first) - 0.5f);
        const float hi = std::min(at + 1.0f, static_cast<float>(last) + 0.5f);
        centre = std::min(std::max(advanced, lo), hi);
    }
    const float output = size * mapFrequency((centre + 0.5f) / size, pitchRatio, tonalCutoff) - 0.5f;
    peaks[count++] = { centre, output };
}

bool advanceFrequency(const SpectralBin* spectra, std::size_t channels, std::size_t bins, std::size_t k,
                      double hopOverFft, float& bin)
{
    // In double precision: the products of any two floats are exact there,
    // so the result is the same at any level.
    double re = 0.0, im = 0.0;
    for (std::size_t c = 0; c < channels; ++c)
    {
        const SpectralBin& b = spectra[c * bins + k];
        const double inRe = b.input.real(), inIm = b.input.imag();
        const double wasRe = b.previous.real(), wasIm = b.previous.imag();
        re += inRe * wasRe + inIm * wasIm;
        im += inIm * wasRe - inRe * wasIm;
    }
    if (re == 0.0 && im == 0.0)
        return false;
    // The advance in turns less the bin's nominal advance, within half a turn.
    const double nominal = hopOverFft * (static_cast<double>(k) + 0.5);
    double deviation = std::atan2(im, re) / 6.283185307179586 - (nominal - std::floor(nominal));
    deviation -= std::nearbyint(deviation);
    bin = static_cast<float>(static_cast<double>(k) + deviation / hopOverFft);
    return true;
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

namespace {

// The part of `turns` after the nearest whole turn, within half a turn
// (adding and taking away 1.5 x 2^52 rounds to an integer); 0 for values
// too large to have a fraction.
inline float turnFraction(double turns)
{
    if (!(std::fabs(turns) < 0x1p50))
        return 0.0f;
    return static_cast<float>(turns - ((turns + 0x1.8p52) - 0x1.8p52));
}

// e^(2 pi i fraction) for a fraction within half a turn: polynomials of
// half its angle, squared, good to about 5e-7. No branch, so that a loop
// of them runs several at a time.
inline std::complex<float> phasorOfFraction(float fraction)
{
    const float x = 3.14159265f * fraction;
    const float x2 = x * x;
    const float sine = x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f
                                  + x2 * (1.0f / 362880.0f + x2 * (-1.0f / 39916800.0f))))));
    const float cosine = 1.0f + x2 * (-0.5f + x2 * (1.0f / 24.0f + x2 * (-1.0f / 720.0f + x2 * (1.0f / 40320.0f
                                  + x2 * (-1.0f / 3628800.0f + x2 * (1.0f / 479001600.0f))))));
    return { cosine * cosine - sine * sine, 2.0f * cosine * sine };
}

} // namespace

std::complex<float> unitPhasor(double turns)
{
    return phasorOfFraction(turnFraction(turns));
}

void phaseTurns(const BinMapping* mapping, const SpectralPeak* peaks, std::size_t peakCount, float lobe,
                std::size_t from, std::size_t to, double hopOverFft, std::complex<float>* turns,
                std::int32_t* peakOf)
{
    if (from >= to)
        return;
    // Peaks [0, next) lie at or below the source bin, [next, count) above it.
    const float firstSource = mapping[from].sourceBin;
    auto next = static_cast<std::size_t>(
        std::upper_bound(peaks, peaks + peakCount, firstSource,
                         [](float source, const SpectralPeak& peak) { return source < peak.inputBin; })
        - peaks);
    // Each bin's fraction of a turn first, then all the phasors at once.
    for (std::size_t k = from; k < to; ++k)
    {
        const float source = mapping[k].sourceBin;
        while (next < peakCount && peaks[next].inputBin <= source)
            ++next;
        while (next > 0 && peaks[next - 1].inputBin > source)
            --next;
        std::size_t nearest = peakCount;
        float distance = lobe;
        if (next > 0 && source - peaks[next - 1].inputBin <= distance)
        {
            nearest = next - 1;
            distance = source - peaks[nearest].inputBin;
        }
        if (next < peakCount && peaks[next].inputBin - source < distance)
            nearest = next;
        // In double precision, where these differences are exact.
        double offset = static_cast<double>(k) - static_cast<double>(source);
        peakOf[k] = -1;
        if (nearest < peakCount)
        {
            offset = static_cast<double>(peaks[nearest].outputBin) - static_cast<double>(peaks[nearest].inputBin);
            peakOf[k] = static_cast<std::int32_t>(nearest);
        }
        turns[k] = { turnFraction(hopOverFft * offset), 0.0f };
    }
    for (std::size_t k = from; k < to; ++k)
        turns[k] = phasorOfFraction(turns[k].real());
}

float mainLobeHalfWidth(std::size_t block, std::size_t hop, std::size_t fftSize)
{
    // The Kaiser window's transform first falls to zero where
    // (pi x block x f)^2 = beta^2 + pi^2.
    const double beta = kaiserBeta(block, hop);
    const double pi = 3.141592653589793;
    return static_cast<float>(std::sqrt(beta * beta + pi * pi) / pi * static_cast<double>(fftSize)
                              / static_cast<double>(std::max<std::size_t>(block, 1)));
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
