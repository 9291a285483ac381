#pragma once

// The first stretch of what a transposed voice plays, made ahead of time on
// the message thread. It depends only on the key's audio, its transposition
// and the rates, so a key press can play it at once while the voice's own
// shifter is primed and catches up a step of work per run of mixing; the
// shifter then takes over where the onset ends, with the same samples it
// would have made from the press.

#include "AudioVoice.h"
#include "ClipModel.h"
#include "PitchShifter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct ShiftedOnset
{
    KeyAudioRef audio;      // what it was made from, kept so that no other audio is taken for it
    double hostRate = 0.0;
    int inputCapacity = 0;  // the part of the voices' run input it depends on (shiftedInputNeed)
    int semitones = 0;
    bool looping = false;   // made reading the audio as a loop
    bool readsLoop = false; // the loop's start comes back within the onset: it differs with looping
    std::array<std::vector<float>, 2> samples;

    int length() const { return (int) samples[0].size(); }
    // Made from these samples at this rate: records of the same audio that
    // differ in their root note or tempo share their onsets.
    bool madeFrom(const KeyAudio& a) const
    {
        return audio->audio.storage() == a.audio.storage() && audio->sampleRate == a.sampleRate;
    }
};

// Where the next run of a shifted voice reads its source: `count` samples
// from `first`, after which the read position is `next` (before any loop
// wrap). `capacity` is the most the run's input buffer holds.
struct ShiftedRunInput
{
    int64_t first = 0;
    int count = 0;
    double next = 0.0;
};
ShiftedRunInput shiftedRunInput(double position, double rate, int capacity);

// Copies `count` source samples from `first` into two channels (wrapped into
// [start, end) when `wrap` is set, zeros outside the audio).
void gatherVoiceInput(const AudioVoice& v, const KeyAudio& audio, int64_t first, int count, bool wrap,
                      float* const* into);

// The pitch a shifted voice asks of its shifter: the transposition plus the
// rate's own pitch change.
float shifterSemitones(int semitones, double rate);

// Samples a voice primes its shifter with before its first output, 0 when
// it cannot be transposed (audio no longer than that, or no room).
int shifterPrimingSamples(const PitchShifter& shifter, double rate, int inputCapacity, int audioLength);

// The part of a run input of `inputCapacity` samples that a shifted voice at
// `rate` ever uses: neither its priming nor any run reads more. Voices and
// onsets whose capacities give the same need make the same samples, so an
// onset outlives a change of the host's block size, which sizes the input.
int shiftedInputNeed(const PitchShifter& shifter, double rate, int inputCapacity);

// Runs of mixing per step of a shifter's work while its voice plays its
// onset: every other run where hops are long enough for it, so that voices
// pressed together, which take consecutive shifters, share the runs out.
int onsetStepStride(int hop);

// Output samples an onset must cover so that a shifter starting from reset,
// with one step of work every onsetStepStride runs of mixing, has made them
// and `lead` samples more by the time the mixing reaches the onset's end;
// 0 when no length does (rates far below any host's).
int shiftedOnsetLength(int hop, int lead);

// Makes an onset of `length` samples as a voice pressed on a key with this
// audio plays it (from the audio's start to its end, untouched by the octave
// modifier while it plays), on `shifter` prepared for the host rate; null
// when such a voice plays untransposed.
std::shared_ptr<ShiftedOnset> makeShiftedOnset(PitchShifter& shifter, const KeyAudioRef& audio, int semitones,
                                               bool looping, double hostRate, int inputCapacity, int length);
