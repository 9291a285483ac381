#pragma once

// The voice that plays a base-layer key's audio, and the small calculations
// it is made of. The processor owns one voice per key and mixes them on the
// audio thread under its lock.

#include "PhaseVocoder.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// Source samples per output sample for audio recorded at `audioRate` played
// on a host at `hostRate` (zero audio rate: the host's, so 1).
double audioVoiceRate(double audioRate, double hostRate);

// Key velocity to level: 1-127 over 127; 0 and below count as 1, above 127 as 127.
int audioVoiceVelocity(int velocity);
float audioVoiceGain(int velocity);

// Fade steps added to the level per output sample: 2 ms in, 6 ms out.
float fadeInStep(double hostRate);
float releaseStep(double hostRate);

// A voice that plays to the end of its audio fades out over its last output
// samples: 3 ms of them (at least one), so that it ends in silence however
// its audio ends and wherever the shifter's output is at that point. The
// level of the output sample that has `remaining` output samples left, this
// one included.
int endFadeSamples(double hostRate);
float endFadeGain(double remaining, int fadeSamples);

// A looping position carried back into [start, end).
double wrapLoopPosition(double position, double start, double end);

// Linear interpolation of `samples` (count > 0) at `position`; both indices
// are clamped to the samples.
float interpolateSample(const float* samples, int count, double position);

// Linear interpolation at `position` as a voice reads its audio: sample j
// and the one after it, where the one after a looping voice's last sample
// ([start, end) when `loops`) is the loop's first; outside the audio, silence.
float readVoiceSource(const float* samples, int64_t count, double position, bool loops, int64_t start,
                      int64_t end);

struct AudioVoice
{
    bool active = false;
    int key = -1;
    double position = 0.0;     // read position in source samples
    double rate = 1.0;         // source samples per output sample
    float gain = 1.0f;         // velocity / 127
    float fadeGain = 0.0f;     // current fade level 0-1
    float fadeStep = 0.0f;     // added to fadeGain per output sample
    bool releasing = false;
    bool looping = false;
    int velocity = 0;
    int shifterSlot = -1;      // pitch shifter in use, -1 for none
    double outputSamplesPlayed = 0.0; // output samples the voice has made since it started
    double startSample = 0.0;
    double endSample = 0.0;
};

// The source position the voice's output has reached: its start plus the
// output samples it has made, at its rate, carried back into the loop when it
// loops. A shifted voice reads its source ahead of what it has put out (by
// its shifter's latency and lead); this is where the listener is.
double heardPosition(const AudioVoice& v, bool loops);

// One output sample's step of the voice's fade: fading in it stops at full
// level; fading out, false once the level reaches 0 (the voice has ended).
bool advanceFade(AudioVoice& v);

// How a transposed voice spreads its shifter's work over its mixing, in the
// vocoder's work units per run of kRun output samples. The shifter runs in
// runs of a fixed length on the voice's own time line, ahead of the mixing
// by a lead, so what it makes does not depend on how the host cuts its
// blocks; each run of mixing lets the voice do a share of work, so a frame's
// transform work is spread over most of a hop at any rate instead of landing
// in a few blocks.
struct ShifterPacing
{
    int hop = 0;
    int run = 32;
    int minimumLead = 0;   // samples: a frame's work at the steady pace, and a margin
    float steady = 0.0f;   // a hop's work over a hop, with room to spare
    int stagger = 1;       // runs by which voices pressed together start catching up one after another
    float runCost = 0.0f;  // a run without a frame, its input read
    float readCost = 0.0f; // a sample of input read
    PhaseVocoder::WorkCosts costs;
};
ShifterPacing shifterPacing(const PhaseVocoder::WorkCosts& costs, int hop);

// What a pitch shifter has made for its voice and the voice has not mixed
// yet, and where the voice is with its shifter's work.
struct ShiftedOutput
{
    static constexpr int kRun = 32;
    std::array<std::vector<float>, 2> ring;  // a whole number of runs each, sized by prepareToPlay
    std::array<std::vector<float>, 2> input; // the source of the run being made, kept until it is made
    int64_t made = 0;                        // samples the shifter has made for its voice
    int64_t mixed = 0;                       // samples of them mixed
    int lead = 0;
    float credit = 0.0f;                     // work units the voice may still do
    // A voice that starts from an onset made ahead of time mixes its first
    // `onsetLength` samples from `onset` (two channels) while its shifter is
    // reset, its input for the priming read and the shifter primed, work
    // spread over the onset at `catchUpPace`, until it has caught up.
    const float* onset[2] = { nullptr, nullptr };
    int onsetLength = 0;
    float catchUpPace = 0.0f;
    // A voice pressed when no onset is ready waits, silent, while its
    // shifter is reset, primed and makes its lead at `catchUpPace`, and then
    // plays from its start: `waited` output samples so far.
    bool waiting = false;
    int waited = 0;
    enum class Priming : uint8_t { toReset, resetting, reading, priming, done };
    Priming priming = Priming::done;
    int primed = 0;  // samples of the audio's start the shifter is primed with
    int read = 0;    // of them read into `input`
    // What the voice's runs are made with, each from the mixing position at
    // which it came into force: the run made for output sample m takes what
    // was in force `lead` samples before m (what was at the press, for the
    // first runs), so that it does not depend on when the shifter gets to it.
    struct RunSettings
    {
        int64_t from = 0;
        int semitones = 0;
        bool wraps = false; // reads wrap into the loop
    };
    static constexpr int kSettings = 8;
    std::array<RunSettings, kSettings> settings {};
    int settingsCount = 0;

    int capacity() const { return (int) ring[0].size(); }
};

// Notes settings in force from the mixing position `at` on (nothing when
// they are those in force already). With the list full, the oldest goes.
void noteRunSettings(ShiftedOutput& output, int64_t at, int semitones, bool wraps);
// The settings of the run made for output sample output.made, forgetting
// those no later run needs.
ShiftedOutput::RunSettings takeRunSettings(ShiftedOutput& output);

// The smallest lead of at least `minimum` samples that does the transform
// work at the same point of the hop as `lead`.
int leadAtLeast(int lead, int hop, int minimum);

// The lead that puts a new voice's hops furthest from those of the voices
// already shifting: `others` holds, for each of them, the samples from now
// until it next does its transform work. All in samples, modulo `hop`.
int spreadLead(const int* others, int count, int hop);

// Samples from now until a shifting voice next does its transform work.
int samplesUntilNextHop(const ShiftedOutput& output, int hop);
