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
    // piece of a frame's work, each processStep() one piece and, after the
    // last, what follows it up to the next frame. Both return true once the
    // call is complete; until then the input and output buffers must stay as
    // they are and nothing else may be asked of the vocoder but further steps
    // (a reset abandons the call). The output is the same as process() gives.
    // A frame's work is cut into pieces of about kMaxPieceCost work units or
    // less (a transform's pass, one piece, takes more at high rates: about
    // 9000 at 192 kHz), so that the work of any rate can be spread evenly
    // over a hop.
    bool beginProcess(const float* const* input, int inputCount, float* const* output, int outputCount);
    bool processStep();
    bool isProcessing() const { return call.job != Job::none; }
    // Drops the call, pre-roll or reset in progress; only a reset or a
    // pre-roll after a reset may follow.
    void abandon() { call = Call {}; }
    // Work units of the next processStep() (0 when there is none).
    float nextStepCost() const;

    // Work units (about a nanosecond each on a current desktop core) of the
    // kinds of work a voice asks of its shifter.
    struct WorkCosts
    {
        float frame = 0.0f;   // one frame's transform work, at most
        float reset = 0.0f;   // a reset
        float preroll = 0.0f; // a pre-roll, its two frames included
        float run = 0.0f;     // the rest of a call of kRunCostSamples output samples
    };
    static constexpr int kRunCostSamples = 32;
    // Output samples a step reads out at most.
    static constexpr int kReadOutChunk = 512;
    static constexpr float kMaxPieceCost = 4000.0f;
    const WorkCosts& workCosts() const { return costs; }
    // The costliest piece of any work.
    float largestPieceCost() const { return largestPiece; }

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
    // reset() cut into steps the same way; true once it is complete.
    bool beginReset();

    void seedRandom(std::uint32_t seed) { random.seed(seed); }

    const WindowedTransform& transform() const { return windowed; }

private:
    // What processStep() goes on with.
    enum class Job : std::uint8_t { none, reset, history, call, fold };
    // The kinds of piece work is cut into.
    enum class Op : std::uint8_t
    {
        // A frame's work, in this order.
        windowPrevious, transformPrevious, keepPreviousSpectrum, windowInput, transformInput, keepInputSpectrum,
        energy, smooth, peaks, map, rotate, predict, lock, keepInput, spectrum, products, synthesise, overlapAdd,
        // A reset's.
        resetTransform, clearBins,
        // A pre-roll's history and the folding back of its output.
        history, aheadEnergy, fold
    };
    struct Piece
    {
        Op op = Op::rotate;
        std::uint8_t channel = 0;
        std::uint16_t part = 0; // transform step, smoothing pass or reset part
        std::uint32_t from = 0, to = 0;
        float cost = 0.0f;
    };
    void buildPlans();
    // Appends pieces of `op` covering [0, items) at `costPerItem` each, no
    // piece above kMaxPieceCost; descending pieces run from the top down.
    static void addPieces(std::vector<Piece>& plan, Op op, int channel, int part, std::size_t items,
                          float costPerItem, bool descending = false);
    bool pieceApplies(const Piece& piece) const;
    void runPiece(const Piece& piece);
    const std::vector<Piece>& planOf(Job job) const;
    // Runs the next piece of the current reset, history or fold; true once
    // that job is done.
    bool stepJob();

    void clearSpectralBins();
    void storeRest(const float* const* input, int inputCount, int alreadyFed);
    void moveInputOffsetBack(int inputCount);
    // Produces output until the call ends (true) or a frame is due.
    bool runUntilFrame();
    // beginProcess() without clearing the call's other fields; `energy`, when
    // given, is the input's sum of squares as beginProcess() adds it up.
    bool startCall(const float* const* input, int inputCount, float* const* output, int outputCount,
                   const float* energy = nullptr);
    void finishCall();
    void startPrerollCall();
    void startBlock(const float* const* input, int inputCount, int outputCount, int outputIndex, int& fed);
    void keepSpectrum(std::size_t c, std::complex<float> SpectralBin::*field, std::size_t from, std::size_t to);
    void rotate(std::size_t from, std::size_t to);
    void binEnergies(std::size_t from, std::size_t to);
    void smooth(int pass, std::size_t from, std::size_t to);
    void mapStep(std::size_t from, std::size_t to);
    void predict(int channel, std::size_t from, std::size_t to);
    void lockPhases(int fromBin, int toBin);
    void copySpectrum(std::size_t c, std::size_t from, std::size_t to);
    float randomIn(float lo, float hi);

    // The call in progress.
    struct Call
    {
        Job job = Job::none;
        std::size_t piece = 0;  // next piece of the job's plan
        const float* input[channels] = {};
        float* output[channels] = {};
        int inputCount = 0, outputCount = 0;
        int produced = 0;   // output samples written
        int fed = 0;        // input samples stored
        bool preroll = false; // the pre-roll's call: its output is folded back when it ends
        // The pre-roll: its input, how much of it is history, and the
        // history's sum of squares as it is added up.
        const float* prerollInput[channels] = {};
        int history = 0, used = 0, ahead = 0;
        float energy = 0.0f, aheadEnergy = 0.0f;
    };
    Call call;
    std::vector<Piece> framePlan, resetPlan, historyPlan, foldPlan;
    WorkCosts costs;
    float largestPiece = 0.0f;
    float smoothState = 0.0f;
    float loudestBinEnergy = 0.0f; // of the frame's summed bin energies
    shifter::PeakSearch peakSearch;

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
    std::vector<std::complex<float>> binTurns;    // per-bin turn of a transposed hop: shifter::phaseTurns
    std::vector<std::int32_t> binPeaks;           // per-bin peak whose sinusoid it carries, or -1
    float peakLobe = 2.0f;                        // main lobe half-width in bins

    std::mt19937 random;
    bool prepared = false;
    ShifterGeometry sizes;
};
