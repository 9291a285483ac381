#include "PhaseVocoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace shifter {

int fftSizeForBlock(int block)
{
    const int quarter = ((block + 1) / 2 + 1) / 2;
    int power = 1;
    while (power < quarter && power < 16)
        power *= 2;
    while (8 * power < quarter)
        power *= 2;
    int factor = (quarter + power - 1) / power;
    if (factor == 7)
        factor = 8;
    return 4 * power * std::max(factor, 1);
}

ShifterGeometry geometryForRate(double sampleRate)
{
    // Sizes are taken from the rate as a 32-bit float, each product cut to
    // whole samples. Rates outside any real host's range are held inside it.
    if (!(sampleRate >= 1000.0))
        sampleRate = sampleRate > 0.0 ? 1000.0 : 44100.0;
    sampleRate = std::min(sampleRate, 768000.0);
    const float rate = static_cast<float>(sampleRate);

    ShifterGeometry geometry;
    geometry.block = static_cast<int>(static_cast<double>(rate) * 0.12);
    geometry.interval = static_cast<int>(static_cast<double>(rate) * 0.03);
    geometry.fftSize = fftSizeForBlock(geometry.block);
    return geometry;
}

} // namespace shifter

namespace {

using Complex = std::complex<float>;

// Plain complex arithmetic (the library operators guard against infinities
// and NaNs through a slow path).
inline Complex mul(Complex a, Complex b)
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

// a * conj(b)
inline Complex mulConj(Complex a, Complex b)
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

// a / d, one scalar division per part.
inline Complex divide(Complex a, float d)
{
    return { a.real() / d, a.imag() / d };
}

inline float norm2(Complex a)
{
    return a.real() * a.real() + a.imag() * a.imag();
}

// Linear interpolation weights at a fractional bin; bins outside 0 .. bins-1
// count as 0.
struct BinWeights
{
    int lower = 0;
    float fraction = 0.0f;
    bool lowerValid = false, upperValid = false;
};

inline BinWeights weightsAt(float position, int bins)
{
    BinWeights w;
    if (!(position > -1.0f && position < static_cast<float>(bins)))
        return w;
    const float floorPos = std::floor(position);
    w.lower = static_cast<int>(floorPos);
    w.fraction = position - floorPos;
    w.lowerValid = w.lower >= 0;
    w.upperValid = w.lower + 1 < bins;
    return w;
}

template <typename Value, typename Get>
inline Value interpolate(const BinWeights& w, Get get)
{
    const Value a = w.lowerValid ? get(w.lower) : Value{};
    const Value b = w.upperValid ? get(w.lower + 1) : Value{};
    return a + (b - a) * w.fraction;
}

inline Complex inputAt(const SpectralBin* channelBins, float position, int bins)
{
    const BinWeights w = weightsAt(position, bins);
    return interpolate<Complex>(w, [channelBins](int j) { return channelBins[j].input; });
}

// Sums of squares below this count as silence.
constexpr float tiny = 1e-15f;

inline bool isNormal(float value)
{
    return value >= std::numeric_limits<float>::min() && value <= std::numeric_limits<float>::max();
}

// `phase` scaled to the magnitude sqrt(energy); when it has no direction
// (zero or not finite), `fallback` scaled so; zero when neither has one. The
// norm of a phase is a product of up to three spectra's magnitudes squared:
// where it falls below the normal float range or the energy ratio could
// overflow, the exact power-of-two rescaling takes over, so the result scales
// with the input's level however quiet it is.
inline Complex scaledToEnergy(Complex phase, Complex fallback, float energy)
{
    const float strength = norm2(phase);
    if (strength >= std::numeric_limits<float>::min() && energy <= strength * 0x1p126f)
        return phase * std::sqrt(energy / strength);
    // Bins mapped from outside the spectrum are all zero.
    if (phase == Complex{} && fallback == Complex{})
        return {};
    return shifter::scaledToEnergyBeyondNormalRange(phase, fallback, energy);
}

} // namespace

namespace {

// Work units per item of each kind of piece: about a nanosecond each on a
// current desktop core, measured at 44.1 to 192 kHz where the spectra no
// longer fit the nearest caches. Only their proportions matter: they cut
// the work into pieces of about equal cost and let a voice spread it evenly.
constexpr float kWindowCost = 0.65f;     // a windowed sample
constexpr float kPassCost = 0.75f;       // a complex value in one transform pass
constexpr float kKeepCost = 2.4f;        // a bin of one channel's spectrum kept or copied back
constexpr float kRotateCost = 9.5f;      // a bin turned: both channels rotated, or its transposed turn
constexpr float kEnergyCost = 2.8f;      // a bin's energies
constexpr float kSmoothCost = 4.1f;      // a bin of one smoothing pass
constexpr float kPeakCost = 2.0f;        // a bin searched for peaks
constexpr float kMapCost = 4.5f;         // a bin mapped
constexpr float kPredictCost = 13.0f;    // a bin of one channel predicted
constexpr float kLockCost = 50.0f;       // a bin phase-locked
constexpr float kKeepInputCost = 2.6f;   // a bin of both channels' input kept
constexpr float kProductsCost = 0.85f;   // a window product
constexpr float kOverlapCost = 0.75f;    // a sample overlap-added
constexpr float kClearCost = 0.3f;       // a float cleared
constexpr float kResetSampleCost = 0.7f; // a window product of the reset
constexpr float kClearBinCost = 4.5f;    // a spectral bin cleared
constexpr float kHistoryCost = 1.9f;     // a sample of history stored
constexpr float kSquareCost = 1.0f;      // a sample's square added up
constexpr float kFoldCost = 3.5f;        // a pre-roll sample folded back
constexpr float kOutputCost = 4.0f;      // an output sample of both channels read out
constexpr float kInputCost = 1.5f;       // an input sample of both channels taken in

// Bins more than 63 dB below the frame's loudest (in energy) belong to no
// peak: the window's side lobes that stand above the smoothed energy, 25 bins
// and more from the main lobe, lie 66 dB and more below it.
constexpr float kPeakFloor = 5e-7f;

} // namespace

//==============================================================================
PhaseVocoder::PhaseVocoder()
{
    std::uint32_t seed = 5489u;
    try
    {
        std::random_device device;
        seed = device();
    }
    catch (...)
    {
        seed = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
    }
    random.seed(seed);
}


void PhaseVocoder::prepare(double rate)
{
    sizes = shifter::geometryForRate(rate);
    const auto block = static_cast<std::size_t>(sizes.block);
    const auto interval = static_cast<std::size_t>(sizes.interval);

    windowed.configure(channels, block, interval, static_cast<std::size_t>(sizes.fftSize));
    windowed.setHopAndWindow(std::max<std::size_t>(block / 4, 1), shifter::WindowShape::confinedGaussian);
    windowed.reset(1.0f);
    windowed.setHopAndWindow(interval, shifter::WindowShape::kaiser);
    windowed.reset(0.1f);

    bins = sizes.fftSize / 2;
    const auto binCount = static_cast<std::size_t>(bins);
    spectralBins.assign(channels * binCount, SpectralBin{});
    peakList.assign(std::max<std::size_t>(binCount / 2, 1), SpectralPeak{});
    peaksFound = 0;
    binEnergy.assign(binCount, 0.0f);
    smoothedEnergy.assign(binCount, 0.0f);
    binMap.assign(binCount, BinMapping{});
    predictions.assign(channels * binCount, PhasePrediction{});
    scratch.assign(block + interval, 0.0f);
    prerollOutput.assign(windowed.synthesisOffset() * channels, 0.0f);

    // Nominal phase advance of each bin over one hop.
    rotation.resize(binCount);
    const double step = 6.283185307179586 * static_cast<double>(interval) / static_cast<double>(sizes.fftSize);
    for (std::size_t k = 0; k < binCount; ++k)
    {
        const double phase = step * (static_cast<double>(k) + 0.5);
        rotation[k] = { static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)) };
    }
    binTurns.assign(binCount, Complex{ 1.0f, 0.0f });
    binPeaks.assign(binCount, -1);
    peakLobe = shifter::mainLobeHalfWidth(block, interval, static_cast<std::size_t>(sizes.fftSize));

    buildPlans();
    reset();
    prepared = true;
}

void PhaseVocoder::addPieces(std::vector<Piece>& plan, Op op, int channel, int part, std::size_t items,
                             float costPerItem, bool descending)
{
    const float total = static_cast<float>(items) * costPerItem;
    const auto count = std::min(static_cast<std::size_t>(std::max(std::ceil(total / kMaxPieceCost), 1.0f)),
                                std::max<std::size_t>(items, 1));
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t piece = descending ? count - 1 - i : i;
        Piece p;
        p.op = op;
        p.channel = static_cast<std::uint8_t>(channel);
        p.part = static_cast<std::uint16_t>(part);
        p.from = static_cast<std::uint32_t>(items * piece / count);
        p.to = static_cast<std::uint32_t>(items * (piece + 1) / count);
        p.cost = static_cast<float>(p.to - p.from) * costPerItem;
        plan.push_back(p);
    }
}

void PhaseVocoder::buildPlans()
{
    const auto block = static_cast<std::size_t>(sizes.block);
    const auto binCount = static_cast<std::size_t>(bins);
    const auto half = static_cast<float>(sizes.fftSize / 2);
    const auto transformSteps = static_cast<int>(windowed.transformSteps());
    const auto synthesisSteps = static_cast<int>(windowed.synthesisSteps());

    // A frame: the analyses, the spectral steps a range of bins at a time,
    // then each channel's synthesis.
    framePlan.clear();
    const auto analysis = [&](Op window, Op transform, Op keep) {
        for (int c = 0; c < channels; ++c)
        {
            addPieces(framePlan, window, c, 0, block, kWindowCost);
            for (int s = 0; s < transformSteps; ++s)
                addPieces(framePlan, transform, c, s, 1, half * kPassCost);
            addPieces(framePlan, keep, c, 0, binCount, kKeepCost);
        }
    };
    analysis(Op::windowPrevious, Op::transformPrevious, Op::keepPreviousSpectrum);
    analysis(Op::windowInput, Op::transformInput, Op::keepInputSpectrum);
    addPieces(framePlan, Op::energy, 0, 0, binCount, kEnergyCost);
    for (int pass = 0; pass < 4; ++pass)
        addPieces(framePlan, Op::smooth, 0, pass, binCount, kSmoothCost, pass % 2 == 0);
    addPieces(framePlan, Op::peaks, 0, 0, binCount, kPeakCost);
    addPieces(framePlan, Op::map, 0, 0, binCount, kMapCost);
    addPieces(framePlan, Op::rotate, 0, 0, binCount, kRotateCost);
    for (int c = 0; c < channels; ++c)
        addPieces(framePlan, Op::predict, c, 0, binCount, kPredictCost);
    addPieces(framePlan, Op::lock, 0, 0, binCount, kLockCost);
    addPieces(framePlan, Op::keepInput, 0, 0, binCount, kKeepInputCost);
    addPieces(framePlan, Op::products, 0, 0, block, kProductsCost);
    for (int c = 0; c < channels; ++c)
    {
        addPieces(framePlan, Op::spectrum, c, 0, binCount, kKeepCost);
        for (int s = 0; s < synthesisSteps; ++s)
            addPieces(framePlan, Op::synthesise, c, s, 1, half * kPassCost);
        addPieces(framePlan, Op::overlapAdd, c, 0, block, kOverlapCost);
    }

    resetPlan.clear();
    addPieces(resetPlan, Op::resetTransform, 0, 0, windowed.resetPartLength(0), kClearCost);
    for (int part = 1; part < WindowedTransform::resetParts; ++part)
        addPieces(resetPlan, Op::resetTransform, 0, part, windowed.resetPartLength(part),
                  part + 1 == WindowedTransform::resetParts ? 2.0f * kResetSampleCost : kResetSampleCost, part == 2);
    addPieces(resetPlan, Op::clearBins, 0, 0, spectralBins.size(), kClearBinCost);

    const auto span = static_cast<std::size_t>(sizes.block + sizes.interval);
    const auto synthesisOffset = windowed.synthesisOffset();
    historyPlan.clear();
    foldPlan.clear();
    for (int c = 0; c < channels; ++c)
    {
        addPieces(historyPlan, Op::history, c, 0, span, kHistoryCost);
        addPieces(foldPlan, Op::fold, c, 0, synthesisOffset, kFoldCost);
    }
    // The sum of squares of the input after the history, for the pre-roll's
    // call: as a voice primes it, half a block.
    for (int c = 0; c < channels; ++c)
        addPieces(historyPlan, Op::aheadEnergy, c, 0, synthesisOffset, kSquareCost);

    const auto sum = [](const std::vector<Piece>& plan) {
        float total = 0.0f;
        for (const Piece& p : plan)
            total += p.cost;
        return total;
    };
    largestPiece = 0.0f;
    for (const auto* plan : { &framePlan, &resetPlan, &historyPlan, &foldPlan })
        for (const Piece& p : *plan)
            largestPiece = std::max(largestPiece, p.cost);
    costs.frame = sum(framePlan);
    costs.reset = sum(resetPlan);
    costs.run = static_cast<float>(kRunCostSamples) * (kOutputCost + kInputCost);
    // The pre-roll's history, its two frames over synthesisOffset samples of
    // input and output, and its output folded back.
    costs.preroll = sum(historyPlan) + 2.0f * costs.frame
                    + static_cast<float>(synthesisOffset) * (kOutputCost + 2.0f * kInputCost) + sum(foldPlan);
}

void PhaseVocoder::reset()
{
    call = Call {};
    if (sizes.block == 0)
        return;
    windowed.reset(0.1f);
    previousInputOffset = -1;
    clearSpectralBins();
    silentSamples = 0;
    silentOutputSamples = 0;
    prerollPending = false;
    samplesSinceBlock = -1;
    hasNewInput = false;
}

bool PhaseVocoder::beginReset()
{
    if (!prepared)
    {
        reset();
        return true;
    }
    call = Call {};
    previousInputOffset = -1;
    silentSamples = 0;
    silentOutputSamples = 0;
    prerollPending = false;
    samplesSinceBlock = -1;
    hasNewInput = false;
    call.job = Job::reset;
    return false;
}

void PhaseVocoder::setPitchRatio(float newRatio, float newCutoff)
{
    ratio = newRatio;
    cutoff = newCutoff;
}

int PhaseVocoder::latencyForRate(double rate) const
{
    if (!prepared)
        return 0;
    const float latency = static_cast<float>(windowed.synthesisOffset()) * static_cast<float>(rate)
                          + static_cast<float>(windowed.blockSize() - windowed.analysisOffset());
    if (!(latency > 0.0f))
        return 0;
    if (latency >= 2147483520.0f)
        return INT_MAX;
    return static_cast<int>(latency);
}

void PhaseVocoder::clearSpectralBins()
{
    std::fill(spectralBins.begin(), spectralBins.end(), SpectralBin{});
}

//==============================================================================
void PhaseVocoder::process(const float* const* input, int inputCount, float* const* output, int outputCount)
{
    if (beginProcess(input, inputCount, output, outputCount))
        return;
    while (!processStep())
    {
    }
}

bool PhaseVocoder::beginProcess(const float* const* input, int inputCount, float* const* output, int outputCount)
{
    call = Call {};
    return startCall(input, inputCount, output, outputCount);
}

bool PhaseVocoder::startCall(const float* const* input, int inputCount, float* const* output, int outputCount,
                             const float* knownEnergy)
{
    inputCount = std::max(inputCount, 0);
    outputCount = std::max(outputCount, 0);
    if (!prepared)
    {
        for (int c = 0; c < channels; ++c)
            std::fill(output[c], output[c] + outputCount, 0.0f);
        return true;
    }

    const int block = sizes.block;

    float energy = 0.0f;
    if (knownEnergy != nullptr)
        energy = *knownEnergy;
    else
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < inputCount; ++i)
                energy += input[c][i] * input[c][i];

    // Silent input passes straight through once two blocks of it went in and
    // two blocks of output were made since: the output lags the input by more
    // than the input count shows when more input than output is consumed, and
    // the last frames holding sound must have been read out.
    const auto twoBlocks = 2 * static_cast<std::int64_t>(block);
    if (energy >= tiny)
    {
        hadSignal = true;
        silentSamples = 0;
        silentOutputSamples = 0;
    }
    else if (silentSamples >= twoBlocks && silentOutputSamples >= twoBlocks)
    {
        if (hadSignal)
        {
            hadSignal = false;
            samplesSinceBlock = -1;
            clearSpectralBins();
        }
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < outputCount; ++i)
                output[c][i] = inputCount > 0 ? input[c][i % inputCount] : 0.0f;
        storeRest(input, inputCount, 0);
        moveInputOffsetBack(inputCount);
        return true;
    }
    else
    {
        silentSamples += inputCount;
        silentOutputSamples += outputCount;
    }

    call.job = Job::call;
    call.piece = framePlan.size();
    for (int c = 0; c < channels; ++c)
    {
        call.input[c] = input[c];
        call.output[c] = output[c];
    }
    call.inputCount = inputCount;
    call.outputCount = outputCount;
    call.produced = 0;
    call.fed = 0;
    return runUntilFrame();
}

bool PhaseVocoder::pieceApplies(const Piece& piece) const
{
    switch (piece.op)
    {
    case Op::windowPrevious:
    case Op::transformPrevious:
    case Op::keepPreviousSpectrum:
        return analysePrevious;
    case Op::windowInput:
    case Op::transformInput:
    case Op::keepInputSpectrum:
    case Op::rotate:
    case Op::keepInput:
        return hasNewInput;
    case Op::smooth:
    case Op::peaks:
        return transposing;
    default:
        return true;
    }
}

const std::vector<PhaseVocoder::Piece>& PhaseVocoder::planOf(Job job) const
{
    switch (job)
    {
    case Job::reset:
        return resetPlan;
    case Job::history:
        return historyPlan;
    case Job::fold:
        return foldPlan;
    default:
        return framePlan;
    }
}

float PhaseVocoder::nextStepCost() const
{
    if (call.job == Job::none)
        return 0.0f;
    const auto& plan = planOf(call.job);
    std::size_t next = call.piece;
    if (call.job == Job::call)
        while (next < plan.size() && !pieceApplies(plan[next]))
            ++next;
    if (call.job != Job::call)
        return next < plan.size() ? plan[next].cost : 0.0f;
    // A step with no piece left reads out the output up to the next frame or
    // the call's end, a chunk at a time; after a frame's last piece the same
    // step reads out a run's worth.
    const int rest = call.outputCount - call.produced;
    if (next >= plan.size())
        return static_cast<float>(std::min(rest, kReadOutChunk)) * kOutputCost;
    std::size_t after = next + 1;
    while (after < plan.size() && !pieceApplies(plan[after]))
        ++after;
    const bool readsOut = after >= plan.size() && rest <= kRunCostSamples;
    return plan[next].cost + (readsOut ? static_cast<float>(rest) * kOutputCost : 0.0f);
}

bool PhaseVocoder::processStep()
{
    if (call.job == Job::none)
        return true;
    if (call.job != Job::call)
        return stepJob();

    const std::size_t count = framePlan.size();
    while (call.piece < count && !pieceApplies(framePlan[call.piece]))
        ++call.piece;
    if (call.piece < count)
    {
        runPiece(framePlan[call.piece++]);
        while (call.piece < count && !pieceApplies(framePlan[call.piece]))
            ++call.piece;
        // More than a run to read out takes steps of its own.
        if (call.piece < count || call.outputCount - call.produced > kRunCostSamples)
            return false;
    }
    return runUntilFrame();
}

bool PhaseVocoder::stepJob()
{
    const auto& plan = planOf(call.job);
    if (call.piece < plan.size())
        runPiece(plan[call.piece++]);
    if (call.piece < plan.size())
        return false;
    switch (call.job)
    {
    case Job::reset:
        call = Call {};
        return true;
    case Job::history:
        startPrerollCall();
        return call.job == Job::none;
    default:
        call = Call {};
        return true;
    }
}

bool PhaseVocoder::runUntilFrame()
{
    const int interval = sizes.interval;
    int chunk = kReadOutChunk;
    while (call.produced < call.outputCount)
    {
        if (samplesSinceBlock < 0 || samplesSinceBlock >= interval)
        {
            startBlock(call.input, call.inputCount, call.outputCount, call.produced, call.fed);
            call.piece = 0;
            return false;
        }
        // Long calls (the pre-roll's) read out a piece at a time.
        if (chunk == 0)
            return false;
        const int run = std::min({ call.outputCount - call.produced, interval - static_cast<int>(samplesSinceBlock),
                                   chunk });
        chunk -= run;
        windowed.fetchOutputRun(call.output, static_cast<std::size_t>(call.produced), static_cast<std::size_t>(run));
        windowed.advanceOutput(static_cast<std::size_t>(run));
        samplesSinceBlock += run;
        call.produced += run;
    }
    finishCall();
    return call.job == Job::none;
}

void PhaseVocoder::finishCall()
{
    storeRest(call.input, call.inputCount, call.fed);
    moveInputOffsetBack(call.inputCount);
    if (call.preroll)
    {
        call.job = Job::fold;
        call.piece = 0;
        return;
    }
    call = Call {};
}

// The stored input offset moves back by each call's input. Any input hop
// beyond the floor behaves the same (stretch at most 0.5, previous frame
// analysed), so long silent or output-less stretches cannot overflow it.
void PhaseVocoder::moveInputOffsetBack(int inputCount)
{
    const std::int64_t floor = -4 * static_cast<std::int64_t>(sizes.block + sizes.interval);
    previousInputOffset =
        static_cast<int>(std::max<std::int64_t>(static_cast<std::int64_t>(previousInputOffset) - inputCount, floor));
}

void PhaseVocoder::storeRest(const float* const* input, int inputCount, int alreadyFed)
{
    const int span = sizes.block + sizes.interval;
    const int count = std::min(std::max(inputCount - alreadyFed, 0), span);
    if (count == 0)
        return;
    for (int c = 0; c < channels; ++c)
        windowed.storeInput(static_cast<std::size_t>(c), static_cast<std::size_t>(count),
                            input[c] + (inputCount - count));
    windowed.advanceInput(static_cast<std::size_t>(count));
}

void PhaseVocoder::startBlock(const float* const* input, int inputCount, int outputCount, int outputIndex,
                              int& fed)
{
    const int block = sizes.block;
    const int interval = sizes.interval;

    samplesSinceBlock = 0;
    const float position = static_cast<float>(outputIndex) * static_cast<float>(inputCount)
                           / static_cast<float>(outputCount);
    const int f = std::min(std::max(static_cast<int>(std::lround(position)), fed), inputCount);
    const int inputHop = f - previousInputOffset;
    previousInputOffset = f;

    const int feed = std::min(f - fed, block + interval);
    if (feed > 0)
    {
        for (int c = 0; c < channels; ++c)
            windowed.storeInput(static_cast<std::size_t>(c), static_cast<std::size_t>(feed), input[c] + (f - feed));
        windowed.advanceInput(static_cast<std::size_t>(feed));
    }
    fed = f;

    hasNewInput = prerollPending || inputHop > 0;
    analysePrevious = hasNewInput && (prerollPending || std::abs(inputHop - interval) > 1);
    transposing = ratio != 1.0f;
    stretch = prerollPending ? prerollStretch
                             : static_cast<float>(interval) / static_cast<float>(inputHop < 2 ? 1 : inputHop);
    prerollPending = false;
}

void PhaseVocoder::runPiece(const Piece& piece)
{
    const std::size_t c = piece.channel, from = piece.from, to = piece.to;
    const auto interval = static_cast<std::size_t>(sizes.interval);
    switch (piece.op)
    {
    case Op::windowPrevious:
        windowed.windowInput(c, interval, from, to);
        break;
    case Op::windowInput:
        windowed.windowInput(c, 0, from, to);
        break;
    case Op::transformPrevious:
    case Op::transformInput:
        windowed.transformStep(c, piece.part);
        break;
    case Op::keepPreviousSpectrum:
        keepSpectrum(c, &SpectralBin::previous, from, to);
        break;
    case Op::keepInputSpectrum:
        keepSpectrum(c, &SpectralBin::input, from, to);
        break;
    case Op::rotate:
        rotate(from, to);
        break;
    case Op::energy:
        binEnergies(from, to);
        break;
    case Op::smooth:
        smooth(piece.part, from, to);
        break;
    case Op::peaks:
        if (from == 0)
        {
            peakSearch.start(static_cast<std::size_t>(sizes.fftSize), ratio, cutoff, peakList.data(), peakList.size());
            peakSearch.withFloor(loudestBinEnergy * kPeakFloor);
            // The spectra of a hop before are those of the previous frame
            // until the store step, when there is new input.
            if (hasNewInput)
                peakSearch.withAdvance(spectralBins.data(), channels, static_cast<std::size_t>(bins),
                                       static_cast<double>(sizes.interval) / static_cast<double>(sizes.fftSize));
        }
        peakSearch.scan(binEnergy.data(), smoothedEnergy.data(), from, to);
        if (to == static_cast<std::size_t>(bins))
        {
            peakSearch.finish();
            peaksFound = peakSearch.count;
        }
        break;
    case Op::map:
        mapStep(from, to);
        break;
    case Op::predict:
        predict(static_cast<int>(c), from, to);
        break;
    case Op::lock:
        lockPhases(static_cast<int>(from), static_cast<int>(to));
        break;
    case Op::keepInput:
        for (std::size_t ch = 0; ch < channels; ++ch)
        {
            SpectralBin* channelBins = spectralBins.data() + ch * static_cast<std::size_t>(bins);
            for (std::size_t k = from; k < to; ++k)
                channelBins[k].previous = channelBins[k].input;
        }
        break;
    case Op::products:
        windowed.accumulateWindowProducts(from, to);
        break;
    case Op::spectrum:
        copySpectrum(c, from, to);
        break;
    case Op::synthesise:
        windowed.synthesisStep(c, piece.part);
        break;
    case Op::overlapAdd:
        windowed.overlapAdd(c, from, to);
        break;
    case Op::resetTransform:
        windowed.resetPart(piece.part, from, to, 0.1f);
        break;
    case Op::clearBins:
        std::fill(spectralBins.begin() + static_cast<long>(from), spectralBins.begin() + static_cast<long>(to),
                  SpectralBin {});
        break;
    case Op::history:
    {
        // Zeros, then the history right-aligned: the last `used` samples.
        const auto span = static_cast<std::size_t>(sizes.block + sizes.interval);
        const auto used = static_cast<std::size_t>(call.used);
        const float* source = call.prerollInput[c] + (call.history - call.used);
        for (std::size_t i = from; i < to; ++i)
        {
            const float value = i < span - used ? 0.0f : source[i - (span - used)];
            if (i >= span - used)
                call.energy += value * value;
            scratch[i] = value;
        }
        windowed.storeInput(c, from, to - from, scratch.data() + from);
        break;
    }
    case Op::aheadEnergy:
    {
        // Pieces cover the usual pre-roll; the last one takes any more.
        const auto ahead = static_cast<std::size_t>(call.ahead);
        const bool last = to == windowed.synthesisOffset();
        const float* source = call.prerollInput[c] + call.history;
        for (std::size_t i = from; i < (last ? ahead : std::min(to, ahead)); ++i)
            call.aheadEnergy += source[i] * source[i];
        break;
    }
    case Op::fold:
    {
        // What the shifter produced ahead of the audio's start comes back
        // negated and mirrored, so the output starts smoothly at the audio's start.
        const std::size_t synthesisOffset = windowed.synthesisOffset();
        float* samples = prerollOutput.data() + c * synthesisOffset;
        if (from == 0)
        {
            std::reverse(samples, samples + synthesisOffset);
            for (std::size_t i = 0; i < synthesisOffset; ++i)
                samples[i] = -samples[i];
        }
        windowed.addNormalisedOutput(c, from, samples + from, to - from);
        break;
    }
    }
}

void PhaseVocoder::keepSpectrum(std::size_t c, std::complex<float> SpectralBin::*field, std::size_t from,
                                std::size_t to)
{
    const float* re = windowed.spectrumRe(c);
    const float* im = windowed.spectrumIm(c);
    SpectralBin* channelBins = spectralBins.data() + c * static_cast<std::size_t>(bins);
    for (std::size_t k = from; k < to; ++k)
        channelBins[k].*field = { re[k], im[k] };
}

void PhaseVocoder::copySpectrum(std::size_t c, std::size_t from, std::size_t to)
{
    float* re = windowed.spectrumRe(c);
    float* im = windowed.spectrumIm(c);
    const SpectralBin* channelBins = spectralBins.data() + c * static_cast<std::size_t>(bins);
    for (std::size_t k = from; k < to; ++k)
    {
        re[k] = channelBins[k].output.real();
        im[k] = channelBins[k].output.imag();
    }
}

//==============================================================================
void PhaseVocoder::rotate(std::size_t from, std::size_t to)
{
    // Transposed, each bin turns as its map and the peaks ask (predict()
    // applies it); untransposed, the previous output and input spectra are
    // rotated by each bin's nominal advance over the hop.
    if (transposing)
    {
        shifter::phaseTurns(binMap.data(), peakList.data(), peaksFound, peakLobe, from, to,
                            static_cast<double>(sizes.interval) / static_cast<double>(sizes.fftSize), binTurns.data(),
                            binPeaks.data());
        return;
    }
    const auto binCount = static_cast<std::size_t>(bins);
    for (int c = 0; c < channels; ++c)
    {
        SpectralBin* channelBins = spectralBins.data() + static_cast<std::size_t>(c) * binCount;
        for (std::size_t k = from; k < to; ++k)
        {
            channelBins[k].output = mul(channelBins[k].output, rotation[k]);
            channelBins[k].previous = mul(channelBins[k].previous, rotation[k]);
        }
    }
}

void PhaseVocoder::binEnergies(std::size_t from, std::size_t to)
{
    // Each channel's energy; transposing, their sum too, which the peak
    // search compares with its smoothed copy.
    const auto binCount = static_cast<std::size_t>(bins);
    if (from == 0)
    {
        peaksFound = 0;
        smoothState = 0.0f;
        loudestBinEnergy = 0.0f;
    }
    for (std::size_t k = from; k < to; ++k)
    {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
        {
            SpectralBin& bin = spectralBins[c * binCount + k];
            bin.energy = norm2(bin.input);
            sum += bin.energy;
        }
        if (transposing)
        {
            binEnergy[k] = smoothedEnergy[k] = sum;
            loudestBinEnergy = std::max(loudestBinEnergy, sum);
        }
    }
}

void PhaseVocoder::smooth(int pass, std::size_t from, std::size_t to)
{
    const float lambda = shifter::smoothingCoefficient(static_cast<std::size_t>(sizes.fftSize),
                                                       static_cast<std::size_t>(sizes.interval));
    shifter::smoothEnergyPass(smoothedEnergy.data(), pass, from, to, lambda, smoothState);
}

void PhaseVocoder::mapStep(std::size_t from, std::size_t to)
{
    shifter::mapBins(peakList.data(), transposing ? peaksFound : 0, static_cast<std::size_t>(bins), binMap.data(),
                     from, to);
}

void PhaseVocoder::predict(int channel, std::size_t from, std::size_t to)
{
    const auto binCount = static_cast<std::size_t>(bins);
    SpectralBin* channelBins = spectralBins.data() + static_cast<std::size_t>(channel) * binCount;
    PhasePrediction* channelPredictions = predictions.data() + static_cast<std::size_t>(channel) * binCount;
    const bool turning = transposing && hasNewInput;

    for (std::size_t k = from; k < to; ++k)
    {
        const BinMapping& map = binMap[k];
        const BinWeights w = weightsAt(map.sourceBin, bins);
        const float energy =
            interpolate<float>(w, [channelBins](int j) { return channelBins[j].energy; }) * std::max(map.gradient, 0.0f);
        const float oldEnergy = channelPredictions[k].energy;
        const Complex x = interpolate<Complex>(w, [channelBins](int j) { return channelBins[j].input; });
        channelPredictions[k] = { energy, x };
        const Complex p = interpolate<Complex>(w, [channelBins](int j) { return channelBins[j].previous; });

        // The previous output advanced by the mapped input's phase change
        // over one hop and turned from the input's frequency to its own;
        // untransposed, both spectra were rotated by each bin's nominal
        // advance instead. A bin silent in both blocks has none.
        const float norm = std::max(energy, oldEnergy);
        const Complex advance = turning ? mul(binTurns[k], mulConj(x, p)) : mulConj(x, p);
        channelBins[k].output = isNormal(norm) ? divide(mul(channelBins[k].output, advance), norm) : Complex{};
    }
}

float PhaseVocoder::randomIn(float lo, float hi)
{
    const float unit = static_cast<float>(random() >> 8) * (1.0f / 16777216.0f);
    const float value = lo + (hi - lo) * unit;
    return value < hi ? value : lo;
}

void PhaseVocoder::lockPhases(int fromBin, int toBin)
{
    // A transposed hop's bins that carry a peak's sinusoid take their phase
    // from neighbours that carry the same one: another sinusoid's bins turn
    // at another frequency and would pull them off their own.
    const bool byPeak = transposing && hasNewInput;
    const std::int32_t* peakOf = binPeaks.data();
    const auto joins = [byPeak, peakOf](std::size_t k, std::size_t neighbour) {
        return !byPeak || peakOf[k] < 0 || peakOf[neighbour] == peakOf[k];
    };
    const int binCount = bins;
    const int reach = static_cast<int>(std::lround(static_cast<float>(sizes.fftSize) / static_cast<float>(sizes.interval)));
    const float t = stretch <= 0.5f ? 0.5f : stretch;
    const bool randomTimes = t > 2.0f;
    const auto stride = static_cast<std::size_t>(binCount);

    for (int k = fromBin; k < toBin; ++k)
    {
        const auto kk = static_cast<std::size_t>(k);
        int ref = 0;
        for (int c = 1; c < channels; ++c)
            if (predictions[static_cast<std::size_t>(c) * stride + kk].energy
                > predictions[static_cast<std::size_t>(ref) * stride + kk].energy)
                ref = c;

        SpectralBin* refBins = spectralBins.data() + static_cast<std::size_t>(ref) * stride;
        const PhasePrediction* refPredictions = predictions.data() + static_cast<std::size_t>(ref) * stride;
        const Complex c = refPredictions[kk].input;

        float tauLower = t, tauUpper = t;
        if (randomTimes)
        {
            tauLower = randomIn(4.0f - t, t);
            tauUpper = randomIn(4.0f - t, t);
        }

        Complex a{};
        bool joined = false;
        if (k >= 1 && joins(kk, kk - 1))
        {
            joined = true;
            const Complex x = inputAt(refBins, binMap[kk].sourceBin - tauLower, binCount);
            a += mul(refBins[kk - 1].output, mulConj(c, x));
        }
        if (k >= reach && joins(kk, kk - static_cast<std::size_t>(reach)))
        {
            joined = true;
            const Complex x = inputAt(refBins, binMap[kk].sourceBin - static_cast<float>(reach) * tauLower, binCount);
            a += mul(refBins[kk - static_cast<std::size_t>(reach)].output, mulConj(c, x));
        }
        if (k < binCount - 1 && joins(kk, kk + 1))
        {
            joined = true;
            const Complex c1 = refPredictions[kk + 1].input;
            const Complex x = inputAt(refBins, binMap[kk + 1].sourceBin - tauUpper, binCount);
            a += mul(refBins[kk + 1].output, std::conj(mulConj(c1, x)));
        }
        if (k < binCount - reach && joins(kk, kk + static_cast<std::size_t>(reach)))
        {
            joined = true;
            const auto up = kk + static_cast<std::size_t>(reach);
            const Complex cP = refPredictions[up].input;
            const Complex x = inputAt(refBins, binMap[up].sourceBin - static_cast<float>(reach) * tauUpper, binCount);
            a += mul(refBins[up].output, std::conj(mulConj(cP, x)));
        }

        // The neighbours give the phase; a bin whose neighbours give none
        // keeps its own, and one with no neighbour of its own sinusoid its
        // prediction.
        if (!joined && byPeak)
            a = refBins[kk].output;
        const Complex refOutput = scaledToEnergy(a, c, refPredictions[kk].energy);
        refBins[kk].output = refOutput;

        // Other channels keep their phase difference to the reference.
        for (int ch = 0; ch < channels; ++ch)
        {
            if (ch == ref)
                continue;
            const std::size_t index = static_cast<std::size_t>(ch) * stride + kk;
            const Complex own = predictions[index].input;
            spectralBins[index].output =
                scaledToEnergy(mul(refOutput, mulConj(own, c)), own, predictions[index].energy);
        }
    }
}


//==============================================================================
void PhaseVocoder::processPreroll(const float* const* input, int start, int inputCount, float* output, int stride,
                                  int outputCount)
{
    const float* in[channels] = { input[0] + start, input[1] + start };
    float* out[channels] = { output, output + stride };
    process(in, inputCount, out, outputCount);
}

void PhaseVocoder::preroll(const float* const* input, int count)
{
    if (beginPreroll(input, count))
        return;
    while (!processStep())
    {
    }
}

bool PhaseVocoder::beginPreroll(const float* const* input, int count)
{
    call = Call {};
    if (!prepared)
        return true;

    // The history (all but the last `ahead` samples, at most the last span of
    // them) fills the input ring right-aligned behind zeros; the `ahead`
    // samples after it are processed as the pre-roll block's input.
    const int span = sizes.block + sizes.interval;
    count = std::max(count, 0);
    call.ahead = std::max(static_cast<int>(windowed.analysisOffset()) + count - sizes.block, 0);
    call.history = count - call.ahead;
    call.used = std::min(call.history, span);
    for (int c = 0; c < channels; ++c)
        call.prerollInput[c] = input[c];
    call.job = Job::history;
    return false;
}

void PhaseVocoder::startPrerollCall()
{
    const int interval = sizes.interval;
    const int synthesisOffset = static_cast<int>(windowed.synthesisOffset());
    windowed.advanceInput(static_cast<std::size_t>(sizes.block + interval));
    if (call.energy >= tiny)
    {
        silentSamples = 0;
        silentOutputSamples = 0;
        hadSignal = true;
    }

    // The pre-roll block stretches as a block whose input hop is interval * a.
    prerollPending = true;
    const float a =
        synthesisOffset > 0 ? static_cast<float>(call.ahead) / static_cast<float>(synthesisOffset) : 0.0f;
    prerollStretch = static_cast<float>(interval) / std::max(static_cast<float>(interval) * a, 1.0f);

    const float* in[channels] = { call.prerollInput[0] + call.history, call.prerollInput[1] + call.history };
    float* out[channels] = { prerollOutput.data(), prerollOutput.data() + synthesisOffset };
    call.preroll = true;
    const float energy = call.aheadEnergy;
    if (startCall(in, call.ahead, out, synthesisOffset, &energy) && call.job != Job::fold)
    {
        // Done at once without a call (silence passing through): fold it back.
        call.job = Job::fold;
        call.piece = 0;
    }
}
