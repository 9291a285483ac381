#pragma once

// Whole-semitone pitch shifter used by the per-key audio voices. A handle that
// owns one PhaseVocoder on the heap. Everything but construction runs on the
// audio thread (prepare while the processor holds its lock in prepareToPlay);
// nothing allocates after prepare().

#include "PhaseVocoder.h"

#include <cstdint>
#include <memory>

class PitchShifter
{
public:
    PitchShifter();
    ~PitchShifter();
    PitchShifter(const PitchShifter&) = delete;
    PitchShifter& operator=(const PitchShifter&) = delete;

    // Two channels, block 0.12 s and interval 0.03 s of the sample rate.
    void prepare(double sampleRate);
    bool isPrepared() const { return vocoder->isPrepared(); }
    void reset() { vocoder->reset(); }

    // Pitch ratio 2^(semitones / 12) in single precision; every frequency is
    // scaled by it.
    void setSemitones(float semitones);
    float pitchRatio() const { return vocoder->pitchRatio(); }

    // Input samples a voice feeds before its first output at a playback rate
    // (source samples per output sample); 0 while unprepared.
    int latencyForRate(double rate) const { return vocoder->latencyForRate(rate); }

    // Two channel pointers each; produces exactly outputCount samples.
    void process(const float* const* input, int inputCount, float* const* output, int outputCount)
    {
        vocoder->process(input, inputCount, output, outputCount);
    }

    // Primes the freshly reset shifter with the first `count` samples of the
    // voice's audio (count = latencyForRate(rate) when the audio is long enough).
    void preroll(const float* const* input, int count) { vocoder->preroll(input, count); }

    // Makes the random source deterministic (it is seeded nondeterministically
    // at construction).
    void seedRandom(std::uint32_t seed) { vocoder->seedRandom(seed); }

    PhaseVocoder& phaseVocoder() { return *vocoder; }
    const PhaseVocoder& phaseVocoder() const { return *vocoder; }

private:
    std::unique_ptr<PhaseVocoder> vocoder;
};
