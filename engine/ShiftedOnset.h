#pragma once

// The first stretch of what a transposed voice plays, made ahead of time by
// the housekeeping. It depends only on the key's audio, its transposition
// and the rates, so a key press can play it at once while the voice's own
// shifter is primed and catches up a step of work per run of mixing; the
// shifter then takes over where the onset ends, with the same samples it
// would have made from the press.

#include "AudioVoice.h"
#include "ClipModel.h"
#include "PitchShifter.h"

#include <array>
#include <atomic>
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

// The onsets of one key's transposed voices, made for the key's audio at one
// host's rate: one for each shift of the octave modifier (-12, 0, +12), not
// looping and looping (null where such a voice plays untransposed). They
// belong with the audio on the key: an undo entry that keeps the key's audio
// keeps them too, so that undo and redo put both back at once.
struct KeyOnsets
{
    static constexpr int kCount = 6;
    KeyAudioRef audio; // what they were made for, on their key
    double hostRate = 0.0;
    int inputCapacity = 0; // shiftedInputNeed
    int length = 0;
    std::array<std::shared_ptr<const ShiftedOnset>, kCount> onsets;

    // The place of an octave shift (-12, 0, +12) and loop setting.
    static int index(int octaveShift, bool looping)
    {
        return (octaveShift < 0 ? 0 : octaveShift == 0 ? 1 : 2) * 2 + (looping ? 1 : 0);
    }
    // The floats its onsets hold (an onset that two places share counts once).
    int64_t samples() const;
};
using KeyOnsetsRef = std::shared_ptr<const KeyOnsets>;

// A transposed voice reads its audio at the host's rate, by linear
// interpolation as the direct path does, so that its shifter only
// transposes and works on audio at the rate it was made for, whatever the
// audio's own rate: `count` samples from the source position `position`
// on, one every v.rate source samples, into two channels (the loop's start
// follows its end when `wrap` is set, silence outside the audio). Sample i
// is read at position + (first + i) * rate, so that input read in parts is
// what it is read at once.
void readVoiceInput(const AudioVoice& v, const KeyAudio& audio, double position, int first, int count, bool wrap,
                    float* const* into);

// The read position after a run of output that started at `position`.
double nextRunPosition(double position, double rate);

// The pitch a transposed voice asks of its shifter, in semitones.
float shifterSemitones(int semitones);

// Samples of the audio's start, at the host's rate, that a voice primes its
// shifter with before its first output (the shifter's latency); 0 when it
// cannot be transposed: the audio plays no longer than that, or there is no
// room.
int shifterPrimingSamples(const PitchShifter& shifter, double rate, int inputCapacity, int audioLength);

// The part of a run input of `inputCapacity` samples that a transposed
// voice ever uses: neither its priming nor any run reads more. Voices and
// onsets whose capacities give the same need make the same samples, so an
// onset outlives a change of the host's block size.
int shiftedInputNeed(const PitchShifter& shifter, int inputCapacity);

// Work units a voice that starts from an onset of `length` samples does
// before the onset ends: the shifter's reset, reading the priming's input,
// the priming, and every run and frame up to two runs past the onset's end;
// and the pace, per run of mixing, that spreads them over the onset from
// `delay` runs after its start with two runs to spare. From there the
// voice's steady pace, which leaves room to spare, takes it on to its lead
// while every frame is done in time.
float catchUpWork(const ShifterPacing& pacing, int primed, int length);
float catchUpPace(const ShifterPacing& pacing, int primed, int length, int delay);

// Output samples an onset must cover so that voices pressed together catch
// up at no more than 30% more work than they do once they have: about a
// quarter of a second at any rate. 0 when no length does.
int shiftedOnsetLength(const ShifterPacing& pacing, int primed);

// Makes an onset of `length` samples as a voice pressed on a key with this
// audio plays it (from the audio's start to its end, untouched by the octave
// modifier while it plays), on `shifter` prepared for the host rate; null
// when such a voice plays untransposed, or when `stop` is set before it is
// made (it is looked at between runs).
std::shared_ptr<ShiftedOnset> makeShiftedOnset(PitchShifter& shifter, const KeyAudioRef& audio, int semitones,
                                               bool looping, double hostRate, int inputCapacity, int length,
                                               const std::atomic<bool>* stop = nullptr);
