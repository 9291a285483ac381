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

    reset();
    prepared = true;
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

    call.active = true;
    for (int c = 0; c < channels; ++c)
    {
        call.input[c] = input[c];
        call.output[c] = output[c];
    }
    call.inputCount = inputCount;
    call.outputCount = outputCount;
    return runUntilFrame();
}

bool PhaseVocoder::processStep()
{
    if (!call.active)
        return true;
    if (call.stage >= 0)
    {
        if (frameStage(call.stage))
        {
            ++call.stage;
            return false;
        }
        call.stage = -1;
    }
    return runUntilFrame();
}

bool PhaseVocoder::runUntilFrame()
{
    const int interval = sizes.interval;
    while (call.produced < call.outputCount)
    {
        if (samplesSinceBlock < 0 || samplesSinceBlock >= interval)
        {
            startBlock(call.input, call.inputCount, call.outputCount, call.produced, call.fed);
            call.stage = 0;
            return false;
        }
        const int run = std::min(call.outputCount - call.produced, interval - static_cast<int>(samplesSinceBlock));
        windowed.fetchOutputRun(call.output, static_cast<std::size_t>(call.produced), static_cast<std::size_t>(run));
        windowed.advanceOutput(static_cast<std::size_t>(run));
        samplesSinceBlock += run;
        call.produced += run;
    }
    finishCall();
    return true;
}

void PhaseVocoder::finishCall()
{
    storeRest(call.input, call.inputCount, call.fed);
    moveInputOffsetBack(call.inputCount);
    const bool preroll = call.preroll;
    call = Call {};
    if (preroll)
        finishPreroll();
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

bool PhaseVocoder::frameStage(int stage)
{
    // Stages of about equal cost: both channels' analysis of a frame, the
    // spectral steps a channel or a quarter of the bins at a time, then each
    // channel's synthesis.
    constexpr int lockStages = 4;
    constexpr int firstLock = 6;
    static_assert(firstLock + lockStages + 2 == stagesPerFrame);
    switch (stage)
    {
    case 0:
        if (analysePrevious)
            for (std::size_t c = 0; c < channels; ++c)
                analyseInto(c, static_cast<std::size_t>(sizes.interval), &SpectralBin::previous);
        break;
    case 1:
        if (hasNewInput)
            for (std::size_t c = 0; c < channels; ++c)
                analyseInto(c, 0, &SpectralBin::input);
        break;
    case 2:
        if (hasNewInput)
            rotate();
        break;
    case 3:
        peaksFound = 0;
        if (transposing)
            findSpectralPeaks();
        mapStep();
        break;
    case 4:
    case 5:
        predict(stage - 4);
        break;
    case firstLock + lockStages:
        if (hasNewInput)
            for (SpectralBin& bin : spectralBins)
                bin.previous = bin.input;
        synthesise(0);
        break;
    case firstLock + lockStages + 1:
        synthesise(1);
        return false;
    default:
    {
        const int quarter = stage - firstLock;
        lockPhases(bins * quarter / lockStages, bins * (quarter + 1) / lockStages);
        break;
    }
    }
    return true;
}

void PhaseVocoder::synthesise(int channel)
{
    const auto binCount = static_cast<std::size_t>(bins);
    const auto c = static_cast<std::size_t>(channel);
    float* re = windowed.spectrumRe(c);
    float* im = windowed.spectrumIm(c);
    const SpectralBin* channelBins = spectralBins.data() + c * binCount;
    for (std::size_t k = 0; k < binCount; ++k)
    {
        re[k] = channelBins[k].output.real();
        im[k] = channelBins[k].output.imag();
    }
    windowed.overlapAddChannel(c);
}

void PhaseVocoder::analyseInto(std::size_t c, std::size_t back, std::complex<float> SpectralBin::*field)
{
    const auto binCount = static_cast<std::size_t>(bins);
    windowed.transformInputChannel(c, back);
    const float* re = windowed.spectrumRe(c);
    const float* im = windowed.spectrumIm(c);
    SpectralBin* channelBins = spectralBins.data() + c * binCount;
    for (std::size_t k = 0; k < binCount; ++k)
        channelBins[k].*field = { re[k], im[k] };
}

//==============================================================================
void PhaseVocoder::rotate()
{
    const auto binCount = static_cast<std::size_t>(bins);
    for (int c = 0; c < channels; ++c)
    {
        SpectralBin* channelBins = spectralBins.data() + static_cast<std::size_t>(c) * binCount;
        for (std::size_t k = 0; k < binCount; ++k)
        {
            channelBins[k].output = mul(channelBins[k].output, rotation[k]);
            channelBins[k].previous = mul(channelBins[k].previous, rotation[k]);
        }
    }
}

void PhaseVocoder::findSpectralPeaks()
{
    const auto binCount = static_cast<std::size_t>(bins);
    std::fill(binEnergy.begin(), binEnergy.end(), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        SpectralBin* channelBins = spectralBins.data() + static_cast<std::size_t>(c) * binCount;
        for (std::size_t k = 0; k < binCount; ++k)
        {
            channelBins[k].energy = norm2(channelBins[k].input);
            binEnergy[k] += channelBins[k].energy;
        }
    }
    smoothedEnergy = binEnergy;
    shifter::smoothEnergy(smoothedEnergy.data(), binCount,
                          shifter::smoothingCoefficient(static_cast<std::size_t>(sizes.fftSize),
                                                        static_cast<std::size_t>(sizes.interval)));
    peaksFound = shifter::findPeaks(binEnergy.data(), smoothedEnergy.data(), binCount,
                                    static_cast<std::size_t>(sizes.fftSize), ratio, cutoff, peakList.data(),
                                    peakList.size());
}

void PhaseVocoder::mapStep()
{
    if (!transposing)
        for (SpectralBin& bin : spectralBins)
            bin.energy = norm2(bin.input);
    shifter::mapBins(peakList.data(), transposing ? peaksFound : 0, static_cast<std::size_t>(bins), binMap.data());
}

void PhaseVocoder::predict(int channel)
{
    const auto binCount = static_cast<std::size_t>(bins);
    SpectralBin* channelBins = spectralBins.data() + static_cast<std::size_t>(channel) * binCount;
    PhasePrediction* channelPredictions = predictions.data() + static_cast<std::size_t>(channel) * binCount;

    for (std::size_t k = 0; k < binCount; ++k)
    {
        const BinMapping& map = binMap[k];
        const BinWeights w = weightsAt(map.sourceBin, bins);
        const float energy =
            interpolate<float>(w, [channelBins](int j) { return channelBins[j].energy; }) * std::max(map.gradient, 0.0f);
        const float oldEnergy = channelPredictions[k].energy;
        const Complex x = interpolate<Complex>(w, [channelBins](int j) { return channelBins[j].input; });
        channelPredictions[k] = { energy, x };
        const Complex p = interpolate<Complex>(w, [channelBins](int j) { return channelBins[j].previous; });

        // The rotated previous output advanced by the mapped input's phase
        // change over one hop; a bin silent in both blocks has none.
        const float norm = std::max(energy, oldEnergy);
        channelBins[k].output =
            isNormal(norm) ? divide(mul(channelBins[k].output, mulConj(x, p)), norm) : Complex{};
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
        if (k >= 1)
        {
            const Complex x = inputAt(refBins, binMap[kk].sourceBin - tauLower, binCount);
            a += mul(refBins[kk - 1].output, mulConj(c, x));
        }
        if (k >= reach)
        {
            const Complex x = inputAt(refBins, binMap[kk].sourceBin - static_cast<float>(reach) * tauLower, binCount);
            a += mul(refBins[kk - static_cast<std::size_t>(reach)].output, mulConj(c, x));
        }
        if (k < binCount - 1)
        {
            const Complex c1 = refPredictions[kk + 1].input;
            const Complex x = inputAt(refBins, binMap[kk + 1].sourceBin - tauUpper, binCount);
            a += mul(refBins[kk + 1].output, std::conj(mulConj(c1, x)));
        }
        if (k < binCount - reach)
        {
            const auto up = kk + static_cast<std::size_t>(reach);
            const Complex cP = refPredictions[up].input;
            const Complex x = inputAt(refBins, binMap[up].sourceBin - static_cast<float>(reach) * tauUpper, binCount);
            a += mul(refBins[up].output, std::conj(mulConj(cP, x)));
        }

        // The neighbours give the phase; a bin whose neighbours give none
        // keeps its own.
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

    const int block = sizes.block;
    const int interval = sizes.interval;
    const int span = block + interval;
    const int synthesisOffset = static_cast<int>(windowed.synthesisOffset());
    count = std::max(count, 0);

    // The history (all but the last `ahead` samples, at most the last span of
    // them) fills the input ring right-aligned behind zeros; the `ahead`
    // samples after it are processed as the pre-roll block's input.
    const int ahead = std::max(static_cast<int>(windowed.analysisOffset()) + count - block, 0);
    const int history = count - ahead;
    const int used = std::min(history, span);
    float energy = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        std::fill(scratch.begin(), scratch.begin() + (span - used), 0.0f);
        std::copy(input[c] + (history - used), input[c] + history, scratch.begin() + (span - used));
        for (int i = span - used; i < span; ++i)
            energy += scratch[static_cast<std::size_t>(i)] * scratch[static_cast<std::size_t>(i)];
        windowed.storeInput(static_cast<std::size_t>(c), static_cast<std::size_t>(span), scratch.data());
    }
    windowed.advanceInput(static_cast<std::size_t>(span));
    if (energy >= tiny)
    {
        silentSamples = 0;
        silentOutputSamples = 0;
        hadSignal = true;
    }

    // The pre-roll block stretches as a block whose input hop is interval * a.
    prerollPending = true;
    const float a = synthesisOffset > 0 ? static_cast<float>(ahead) / static_cast<float>(synthesisOffset) : 0.0f;
    prerollStretch = static_cast<float>(interval) / std::max(static_cast<float>(interval) * a, 1.0f);

    const float* in[channels] = { input[0] + history, input[1] + history };
    float* out[channels] = { prerollOutput.data(), prerollOutput.data() + synthesisOffset };
    if (!beginProcess(in, ahead, out, synthesisOffset))
    {
        call.preroll = true;
        return false;
    }
    finishPreroll();
    return true;
}

void PhaseVocoder::finishPreroll()
{
    // What the shifter produced ahead of the audio's start comes back
    // negated and mirrored, so the output starts smoothly at the audio's start.
    const int synthesisOffset = static_cast<int>(windowed.synthesisOffset());
    for (int c = 0; c < channels; ++c)
    {
        float* samples = prerollOutput.data() + static_cast<std::size_t>(c * synthesisOffset);
        std::reverse(samples, samples + synthesisOffset);
        for (int i = 0; i < synthesisOffset; ++i)
            samples[i] = -samples[i];
        windowed.addNormalisedOutput(static_cast<std::size_t>(c), samples, static_cast<std::size_t>(synthesisOffset));
    }
}
