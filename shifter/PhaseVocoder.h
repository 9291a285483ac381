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

    // The same work as process(), cut into steps so that it can be spread
    // over several calls: beginProcess() does everything up to the first
    // stage of a frame's transform work, each processStep() one such stage
    // and what follows it up to the next. Both return true once the call is
    // complete; until then the input and output buffers must stay as they
    // are and nothing else may be asked of the vocoder but further steps (a
    // reset abandons the call). The output is the same as process() gives.
    bool beginProcess(const float* const* input, int inputCount, float* const* output, int outputCount);
    bool processStep();
    bool isProcessing() const { return call.active; }

    // Steps a frame's transform work takes at most.
    static constexpr int stagesPerFrame = 12;

    // process() reading input[c] + start and writing output + c * stride.
    void processPreroll(const float* const* input, int start, int inputCount, float* output, int stride,
                        int outputCount);

    // Primes a freshly reset shifter with the first `count` samples of a
    // voice's audio so that the output starts at the audio's start.
    void preroll(const float* const* input, int count);
    // The same cut into steps as beginProcess() and processStep() cut a
    // call: true once the pre-roll is complete, else processStep() goes on
    // with it (the input must stay as it is until then).
    bool beginPreroll(const float* const* input, int count);

    void seedRandom(std::uint32_t seed) { random.seed(seed); }

    const WindowedTransform& transform() const { return windowed; }

private:
    void clearSpectralBins();
    void storeRest(const float* const* input, int inputCount, int alreadyFed);
    void moveInputOffsetBack(int inputCount);
    // Produces output until the call ends (true) or a frame is due.
    bool runUntilFrame();
    void finishCall();
    void finishPreroll();
    void startBlock(const float* const* input, int inputCount, int outputCount, int outputIndex, int& fed);
    // One stage of the frame started by startBlock; false after the last.
    bool frameStage(int stage);
    // Analyses the frame ending `back` samples before the newest input of
    // channel c into the given field of its spectral bins.
    void analyseInto(std::size_t c, std::size_t back, std::complex<float> SpectralBin::*field);
    void rotate();
    void findSpectralPeaks();
    void mapStep();
    void predict(int channel);
    void lockPhases(int fromBin, int toBin);
    void synthesise(int channel);
    float randomIn(float lo, float hi);

    // The call in progress.
    struct Call
    {
        bool active = false;
        const float* input[channels] = {};
        float* output[channels] = {};
        int inputCount = 0, outputCount = 0;
        int produced = 0;   // output samples written
        int fed = 0;        // input samples stored
        int stage = -1;     // next stage of the frame in progress, -1 for none
        bool preroll = false; // the pre-roll's call: its output is folded back when it ends
    };
    Call call;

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
