#pragma once

// Short-time Fourier transform phase vocoder: input collects in a ring, every
// `interval` output samples the newest block of input is analysed, its
// spectrum is remapped to the new pitch with phase prediction and phase
// locking, synthesised and overlap-added into an output ring that the output
// is read from. The ratio of input consumed to output produced time-stretches.
//
// Audio thread only; no locks. Nothing allocates after prepare().

#include "SpectralStep.h"
#include "WindowedTransform.h"

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

// Sizes derived from a sample rate.
struct ShifterGeometry
{
    int block = 0;      // window length: 0.12 s
    int interval = 0;   // hop between frames: 0.03 s
    int fftSize = 0;    // 4 x power of two x small factor, at least block
};

namespace shifter {

// FFT size for a window length: a power of two times 1, 3 or 5 (times 4).
int fftSizeForBlock(int block);
ShifterGeometry geometryForRate(double sampleRate);

} // namespace shifter

class PhaseVocoder
{
public:
    static constexpr int channels = 2;

    PhaseVocoder();

    // Sizes everything for the sample rate (allocates) and resets.
    void prepare(double sampleRate);
    bool isPrepared() const { return prepared; }

    // Clears the signal state; the pitch ratio and the generator stay.
    void reset();

    void setPitchRatio(float ratio, float cutoff);
    float pitchRatio() const { return ratio; }
    float tonalCutoff() const { return cutoff; }

    // Input samples to prime before the first output for a playback rate.
    int latencyForRate(double rate) const;

    // Consumes inputCount samples per channel and produces exactly
    // outputCount samples per channel.
    void process(const float* const* input, int inputCount, float* const* output, int outputCount);

    // process() reading input[c] + start and writing output + c * stride.
    void processPreroll(const float* const* input, int start, int inputCount, float* output, int stride,
                        int outputCount);

    // Primes a freshly reset shifter with the first `count` samples of a
    // voice's audio so that the output starts at the audio's start.
    void preroll(const float* const* input, int count);

    void seedRandom(std::uint32_t seed) { random.seed(seed); }

    const WindowedTransform& transform() const { return windowed; }

private:
    void clearSpectralBins();
    void storeRest(const float* const* input, int inputCount, int alreadyFed);
    void startBlock(const float* const* input, int inputCount, int outputCount, int outputIndex, int& fed);
    // Analyses the frame ending `back` samples before the newest input of
    // every channel into the given field of its spectral bins.
    void analyseInto(std::size_t back, std::complex<float> SpectralBin::*field);
    void spectralSteps();
    void rotate();
    void findSpectralPeaks();
    void mapStep();
    void predict(int channel);
    void lockPhases();
    float randomIn(float lo, float hi);

    std::int64_t samplesSinceBlock = -1;
    bool hasNewInput = false;
    bool analysePrevious = false;
    bool transposing = false;
    float stretch = 1.0f;
    std::int64_t silentSamples = 0;
    std::int64_t silentOutputSamples = 0;   // output produced over the same silent calls
    bool hadSignal = true;
    float ratio = 1.0f;
    float cutoff = 0.5f;
    WindowedTransform windowed;
    std::vector<float> scratch;
    std::vector<float> prerollOutput;
    int bins = 0;
    int previousInputOffset = -1;
    bool prerollPending = false;
    float prerollStretch = 1.0f;

    std::vector<SpectralBin> spectralBins;        // channels x bins
    std::vector<SpectralPeak> peakList;           // room for bins / 2
    std::size_t peaksFound = 0;
    std::vector<float> binEnergy, smoothedEnergy; // bins each
    std::vector<BinMapping> binMap;               // bins
    std::vector<PhasePrediction> predictions;     // channels x bins
    std::vector<std::complex<float>> rotation;    // per-bin phase advance over one hop

    std::mt19937 random;
    bool prepared = false;
    ShifterGeometry sizes;
};
