// Pitch shifter cost: the shifter per second of stereo audio, its FFT against
// FFTW at the shifter's transform sizes, and the shifter against Rubber Band's
// real-time pitch shifter on the same input. Run a Release build.

#include "Fft.h"
#include "PitchShifter.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <rubberband/RubberBandStretcher.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// Samples per channel handed to each process call in the per-second benchmarks; the Rubber Band
// benchmark also passes it as its largest process size.
constexpr int blockSize = 512;
constexpr double pi = 3.14159265358979323846;

// The audio thread flushes denormals to zero; so does every measurement here.
class FlushDenormals
{
public:
    // Saves the SSE control word and ORs bits into it, so the other settings in the word stay as
    // they were; on builds without SSE both constructor and destructor do nothing.
    FlushDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        saved = _mm_getcsr();
        _mm_setcsr(saved | 0x8040u);
#endif
    }
    // Restores the saved word, so the setting lasts only as long as the object, which each
    // per-second benchmark holds for its whole body.
    ~FlushDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(saved);
#endif
    }
    // Copying is deleted so that no second object can restore the same saved word.
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned saved = 0;
};

// Ten seconds of a stereo chord of harmonic tones with a little noise: the
// kind of material a key's audio holds.
struct StereoInput
{
    // Length is ten seconds at the given rate, e.g. 441000 samples per channel at 44100 Hz. Each
    // of the three roots adds six harmonics at 1/(8h), which sum to 2.45/8 ≈ 0.306, so the chord
    // peaks below 0.92 before the ±0.01 noise and stays under full scale.
    explicit StereoInput(double sampleRate)
    {
        const auto length = static_cast<std::size_t>(sampleRate * 10.0);
        left.resize(length);
        right.resize(length);
        // A fixed seed gives the same noise on every run, and the left and right draws alternate
        // in that order.
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        const double roots[] = { 220.0, 277.18, 329.63 };
        for (std::size_t i = 0; i < length; ++i)
        {
            const double t = static_cast<double>(i) / sampleRate;
            double l = 0.0, r = 0.0;
            for (double root : roots)
                for (int h = 1; h <= 6; ++h)
                {
                    const double v = std::sin(2.0 * pi * root * h * t) / (h * 8.0);
                    l += v;
                    // The right channel takes even harmonics at 0.7, so the two channels differ.
                    r += v * (h % 2 == 0 ? 0.7 : 1.0);
                }
            left[i] = static_cast<float>(l) + noise(generator);
            right[i] = static_cast<float>(r) + noise(generator);
        }
    }
    std::vector<float> left, right;
};

// Rounds up, so one iteration covers a little more than a second: 44100 / 512 ≈ 86.13 gives 87
// blocks (44544 samples), and 48000 / 512 = 93.75 gives 94.
int blocksPerSecond(double sampleRate)
{
    return static_cast<int>(std::ceil(sampleRate / blockSize));
}

// range(0): sample rate, range(1): semitones, range(2): gain in dB on the
// input (quiet input takes the same time as loud input). One iteration is one
// second of stereo audio fed block by block as an audio voice feeds it.
void BM_ShifterPerAudioSecond(benchmark::State& state)
{
    const auto sampleRate = static_cast<double>(state.range(0));
    const auto semitones = static_cast<float>(state.range(1));
    StereoInput input(sampleRate);
    // Decibels to a linear factor: 0 dB gives 1, and -80 dB gives 10^-4.
    const auto gain = static_cast<float>(std::pow(10.0, static_cast<double>(state.range(2)) / 20.0));
    // The input is scaled in place before the shifter exists, so the measured loop does no extra
    // work for the gain.
    for (std::vector<float>* channel : { &input.left, &input.right })
        for (float& v : *channel)
            v *= gain;
    const FlushDenormals flush;

    PitchShifter shifter;
    // The shifter is prepared, seeded, reset and given its pitch before preroll, and all of this
    // runs before the timed loop.
    shifter.prepare(sampleRate);
    shifter.seedRandom(1);
    shifter.reset();
    shifter.setSemitones(semitones);
    // The latency is asked for at rate 1.0, and that many samples from the start of the input are
    // handed to preroll; reading in the loop then carries on right after them.
    const int latency = shifter.latencyForRate(1.0);
    const std::array<const float*, 2> prime = { input.left.data(), input.right.data() };
    shifter.preroll(prime.data(), latency);

    std::vector<float> outLeft(blockSize), outRight(blockSize);
    const std::array<float*, 2> out = { outLeft.data(), outRight.data() };
    auto position = static_cast<std::size_t>(latency);
    const int blocks = blocksPerSecond(sampleRate);

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // Wraps to the start when a whole block no longer fits, so the input is read
            // cyclically and never past its end.
            if (position + blockSize > input.left.size())
                position = 0;
            const std::array<const float*, 2> in = { input.left.data() + position, input.right.data() + position };
            // Each call gets a whole block in and asks for the same number of samples out.
            shifter.process(in.data(), blockSize, out.data(), blockSize);
            position += blockSize;
        }
        // Keeps the compiler from removing the writes to the output as unused.
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
}

// The same input through Rubber Band's real-time stretcher at the same pitch
// scale. range(2): 0 for its default (R2) engine, 1 for the R3 engine.
void BM_RubberBandPerAudioSecond(benchmark::State& state)
{
    const auto sampleRate = static_cast<double>(state.range(0));
    const auto semitones = static_cast<double>(state.range(1));
    const bool finer = state.range(2) != 0;
    const StereoInput input(sampleRate);
    const FlushDenormals flush;

    using Stretcher = RubberBand::RubberBandStretcher;
    // Real-time mode only, plus the R3 engine when the third argument is nonzero.
    Stretcher::Options options = Stretcher::OptionProcessRealTime;
    if (finer)
        options |= Stretcher::OptionEngineFiner;
    // Time ratio 1.0, pitch scale 2^(semitones/12): +7 gives about 1.498, and -12 gives 0.5.
    Stretcher stretcher(static_cast<std::size_t>(sampleRate), 2, options, 1.0, std::pow(2.0, semitones / 12.0));
    stretcher.setMaxProcessSize(blockSize);

    // Output space for retrieval; each retrieve asks for at most 8192 samples per channel.
    std::vector<float> outLeft(8192), outRight(8192);
    float* out[2] = { outLeft.data(), outRight.data() };
    // Unlike the shifter, the stretcher gets no preroll and starts reading at the top of the
    // input.
    std::size_t position = 0;
    const int blocks = blocksPerSecond(sampleRate);

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            if (position + blockSize > input.left.size())
                position = 0;
            const float* in[2] = { input.left.data() + position, input.right.data() + position };
            // The stream is never marked final, so the stretcher keeps its state across every
            // iteration.
            stretcher.process(in, blockSize, false);
            position += blockSize;
            // Drains everything available after each block, so the cost of producing output is
            // counted with the input that caused it.
            for (int available = stretcher.available(); available > 0; available = stretcher.available())
                stretcher.retrieve(out, static_cast<std::size_t>(std::min(available, 8192)));
        }
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
}

// Seeded by the size, so both transforms get the same values in [-1, 1) at a given size, and every
// run gets the same values.
std::vector<float> randomFrame(std::size_t size)
{
    std::mt19937 generator(static_cast<unsigned>(size));
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> values(size);
    for (float& v : values)
        v = distribution(generator);
    return values;
}

// range(0): transform size N (real samples).
void BM_OurFftForward(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    RealInputFft fft;
    fft.setSize(n);
    const std::vector<float> frame = randomFrame(n);
    // re and im each hold n/2 values; this is the space forward writes to.
    std::vector<float> re(n / 2), im(n / 2);
    for (auto _ : state)
    {
        fft.forward(frame.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
        benchmark::ClobberMemory();
    }
}

// FFTW's real transform of size n in either direction, planned with
// FFTW_MEASURE (its best plan on this machine).
class FftwRealPlan
{
public:
    // Buffers come from fftwf_malloc, and the complex side holds n/2 + 1 bins. FFTW_MEASURE
    // planning writes to both arrays, so callers fill them only after construction.
    FftwRealPlan(std::size_t size, bool forward)
        : frame(static_cast<float*>(fftwf_malloc(sizeof(float) * size))),
          bins(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1))))
    {
        plan = forward ? fftwf_plan_dft_r2c_1d(static_cast<int>(size), frame, bins, FFTW_MEASURE)
                       : fftwf_plan_dft_c2r_1d(static_cast<int>(size), bins, frame, FFTW_MEASURE);
    }
    // The plan is destroyed before the arrays it refers to are freed.
    ~FftwRealPlan()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(bins);
        fftwf_free(frame);
    }
    FftwRealPlan(const FftwRealPlan&) = delete;
    FftwRealPlan& operator=(const FftwRealPlan&) = delete;

    // Runs on the arrays given at planning; callers reach them through the public pointers.
    void execute() { fftwf_execute(plan); }

    float* frame;
    fftwf_complex* bins;

private:
    fftwf_plan plan = nullptr;
};

void BM_FftwForward(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    FftwRealPlan fftw(n, true);
    const std::vector<float> values = randomFrame(n);
    // Copied in after the plan exists, because measuring overwrote the frame.
    std::memcpy(fftw.frame, values.data(), sizeof(float) * n);
    for (auto _ : state)
    {
        fftw.execute();
        benchmark::DoNotOptimize(fftw.bins);
        benchmark::ClobberMemory();
    }
}

// Inverse transforms: both copy their spectrum in first (FFTW's complex-to-real
// transform overwrites its input).
void BM_OurFftInverse(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    RealInputFft fft;
    fft.setSize(n);
    const std::vector<float> values = randomFrame(n);
    std::vector<float> re(n / 2), im(n / 2), frame(n);
    for (auto _ : state)
    {
        // Each pass refills both halves from the same values, so every call transforms the same
        // spectrum: the first n/2 values go to re and the next n/2 to im.
        std::memcpy(re.data(), values.data(), sizeof(float) * n / 2);
        std::memcpy(im.data(), values.data() + n / 2, sizeof(float) * n / 2);
        fft.inverse(re.data(), im.data(), frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

void BM_FftwInverse(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    FftwRealPlan fftw(n, false);
    // n + 2 floats are the n/2 + 1 complex bins as interleaved pairs, e.g. 4098 floats for 2049
    // bins at n = 4096.
    const std::vector<float> values = randomFrame(n + 2);
    for (auto _ : state)
    {
        std::memcpy(fftw.bins, values.data(), sizeof(float) * (n + 2));
        fftw.execute();
        benchmark::DoNotOptimize(fftw.frame);
        benchmark::ClobberMemory();
    }
}

// Five runs: each rate with +7 and -12 semitones at 0 dB, plus one run at 44100 Hz and +7 with
// input at -80 dB.
void shifterCases(benchmark::internal::Benchmark* b)
{
    for (long rate : { 44100L, 48000L })
        for (long semitones : { 7L, -12L })
            b->Args({ rate, semitones, 0L });
    b->Args({ 44100L, 7L, -80L });
}

// Eight runs: the shifter's four 0 dB rate and pitch pairs, once on each engine.
void rubberBandCases(benchmark::internal::Benchmark* b)
{
    for (long engine : { 0L, 1L })
        for (long rate : { 44100L, 48000L })
            for (long semitones : { 7L, -12L })
                b->Args({ rate, semitones, engine });
}

// Four of the sizes are three times a power of two (3072 = 3 × 1024 up to 24576 = 3 × 8192), and
// 4096 is a power of two.
void fftSizes(benchmark::internal::Benchmark* b)
{
    for (long size : { 3072L, 4096L, 6144L, 12288L, 24576L })
        b->Arg(size);
}

} // namespace

// ArgNames labels the three arguments in the report, and the results are given in milliseconds per
// second of audio.
BENCHMARK(BM_ShifterPerAudioSecond)
    ->Apply(shifterCases)
    ->ArgNames({ "rate", "semitones", "gainDb" })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RubberBandPerAudioSecond)
    ->Apply(rubberBandCases)
    ->ArgNames({ "rate", "semitones", "finer" })
    ->Unit(benchmark::kMillisecond);
// The FFT benchmarks report microseconds per single transform.
BENCHMARK(BM_OurFftForward)->Apply(fftSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftwForward)->Apply(fftSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurFftInverse)->Apply(fftSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftwInverse)->Apply(fftSizes)->Unit(benchmark::kMicrosecond);
