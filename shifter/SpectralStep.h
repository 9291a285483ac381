#pragma once

// Steps of the per-block spectral work of the phase vocoder that stand on
// their own: frequency mapping, energy smoothing, peak picking and the map
// from output bins to fractional input bins. Frequencies are in bins of the
// half-bin transform: bin k stands for (k + 0.5) / fftSize cycles per sample.

#include <complex>
#include <cstddef>
#include <cstdint>

struct SpectralBin
{
    std::complex<float> input, previous, output;
    float energy = 0.0f;
};

struct SpectralPeak
{
    float inputBin = 0.0f, outputBin = 0.0f;
};

struct BinMapping
{
    float sourceBin = 0.0f, gradient = 1.0f;
};

struct PhasePrediction
{
    float energy = 0.0f;
    std::complex<float> input;
};

namespace shifter {

// f (cycles per sample) scaled by the ratio up to the tonal cutoff, shifted by
// a constant above it.
float mapFrequency(float frequency, float pitchRatio, float tonalCutoff);

// Smoothing coefficient for a transform of fftSize with hop interval.
float smoothingCoefficient(std::size_t fftSize, std::size_t interval);

// Two smoothing steps, each a one-pole pass from the highest bin down and one
// from bin 0 up, the filter state carrying over (starts at 0). In place.
void smoothEnergy(float* smoothed, std::size_t bins, float lambda);

// The frequency, in fractional bins, that the phase advance of bin k from
// `previous` to `input` over a hop gives (summed over the channels: the
// loudest channel counts most), within half a turn of the bin's nominal
// advance, that is within fftSize / (2 hop) bins of k. This is where a steady
// sinusoid whose main lobe holds the bin lies. False, and `bin` untouched,
// when the bin is silent in either spectrum. hopOverFft = hop / fftSize.
bool advanceFrequency(const SpectralBin* spectra, std::size_t channels, std::size_t bins, std::size_t k,
                      double hopOverFft, float& bin);

// Runs of bins whose energy exceeds the smoothed energy and a floor; each run
// becomes a peak whose output bin is the mapped frequency. A peak lies at the
// frequency of its strongest bin's phase advance (advanceFrequency) when the
// spectra of a hop before are known, kept within that bin's neighbours and
// the run, else at the run's energy centroid. Returns the count.
std::size_t findPeaks(const float* energy, const float* smoothed, std::size_t bins, std::size_t fftSize,
                      float pitchRatio, float tonalCutoff, SpectralPeak* peaks, std::size_t capacity);

// The same search over consecutive ranges of bins: start(), optionally
// withFloor() and withAdvance(), scan() of each range in order, then
// finish(); `count` peaks are found.
struct PeakSearch
{
    std::size_t fftSize = 0;
    float pitchRatio = 1.0f, tonalCutoff = 1.0f;
    SpectralPeak* peaks = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
    float floor = 0.0f;
    const SpectralBin* spectra = nullptr;
    std::size_t channels = 0, bins = 0;
    double hopOverFft = 0.0;
    bool inRun = false;
    float sum = 0.0f, weighted = 0.0f;
    std::size_t first = 0, last = 0, strongest = 0;
    float strongestEnergy = 0.0f;

    void start(std::size_t size, float ratio, float cutoff, SpectralPeak* list, std::size_t room);
    // Bins whose energy is below `level` belong to no peak.
    void withFloor(float level) { floor = level; }
    // The spectra (channels x bins, channel after channel) whose phase
    // advance over hopOverFft x fftSize samples places the peaks.
    void withAdvance(const SpectralBin* binsOfChannels, std::size_t channelCount, std::size_t binCount, double hop);
    void scan(const float* energy, const float* smoothed, std::size_t from, std::size_t to);
    void finish();

private:
    void endRun();
};

// Two smoothing steps of smoothEnergy cut into its four passes, each over
// consecutive ranges: pass 0 and 2 from the top down (the range's highest
// bin first, ranges from the top), 1 and 3 from bin 0 up. `state` starts at
// 0 and carries over.
void smoothEnergyPass(float* smoothed, int pass, std::size_t from, std::size_t to, float lambda, float& state);

// mapBins for the output bins [from, to) alone: the same values there.
void mapBins(const SpectralPeak* peaks, std::size_t peakCount, std::size_t bins, BinMapping* mapping,
             std::size_t from, std::size_t to);

// Maps every output bin to a fractional source bin: peaks move by their own
// offset, the bins between two peaks follow a smoothstep between their
// offsets. No peaks: every bin maps to itself.
void mapBins(const SpectralPeak* peaks, std::size_t peakCount, std::size_t bins, BinMapping* mapping);

// e^(2 pi i turns): the fraction of a turn is taken in double precision and
// the phasor from polynomials good to about 5e-7, so that it is as exact
// for hundreds of turns as for a fraction of one.
std::complex<float> unitPhasor(double turns);

// The turn that output bins [from, to) take over a hop on top of the phase
// advance of the input they are mapped from. A bin's phase advances by hop x
// its frequency, so an output bin k carrying the advance of source bin s
// turns by hop x (k - s) / fftSize more. A bin whose source lies within
// `lobe` bins of a peak's input bin carries that peak's sinusoid (the
// nearest peak's) and turns as the peak does, by hop x (outputBin -
// inputBin) / fftSize, so that all of the sinusoid moves to the peak's
// transposed frequency; `peakOf` receives that peak's index, or -1. The peaks
// are in increasing order; hopOverFft = hop / fftSize.
void phaseTurns(const BinMapping* mapping, const SpectralPeak* peaks, std::size_t peakCount, float lobe,
                std::size_t from, std::size_t to, double hopOverFft, std::complex<float>* turns,
                std::int32_t* peakOf);

// Half the width of the analysis window's main lobe, in bins: a steady
// sinusoid's energy lies within it.
float mainLobeHalfWidth(std::size_t block, std::size_t hop, std::size_t fftSize);

// `value` times the power of two that brings its larger part into [1, 2):
// exact, so whatever is computed from the result rounds as it would at any
// level, without underflow or overflow. False (and `scaled` untouched) for
// zero, infinite and NaN values.
bool scaledToUnitRange(std::complex<float> value, std::complex<float>& scaled);

// `phase` scaled to the magnitude sqrt(energy) through scaledToUnitRange, so
// that a phase of any size, denormals included, gives what exact arithmetic
// would round to; `fallback` in its place when the phase is zero or not
// finite; zero when neither has a direction.
std::complex<float> scaledToEnergyBeyondNormalRange(std::complex<float> phase, std::complex<float> fallback,
                                                    float energy);

} // namespace shifter
