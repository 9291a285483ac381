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

// A looping position carried back into [start, end).
double wrapLoopPosition(double position, double start, double end);

// Linear interpolation of `samples` (count > 0) at `position`; both indices
// are clamped to the samples.
float interpolateSample(const float* samples, int count, double position);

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

// What a pitch shifter has made for its voice and the voice has not mixed
// yet. The shifter runs in runs of a fixed length on the voice's own time
// line, so what it makes does not depend on how the host cuts its blocks,
// and it starts each run `lead` samples ahead of the mixing. A run that
// holds a hop carries the transform work of a frame; that work goes in
// steps, one per run of mixing, so the lead is at least kMinimumLead: a
// frame's steps are done before its run is mixed. Different leads put the
// frames of voices that started together into different stretches of time.
struct ShiftedOutput
{
    static constexpr int kRun = 32;
    static constexpr int kMinimumLead = (PhaseVocoder::stagesPerFrame + 1) * kRun;
    std::array<std::vector<float>, 2> ring;  // a whole number of runs each, sized by prepareToPlay
    std::array<std::vector<float>, 2> input; // the source of the run being made, kept until it is made
    int64_t made = 0;                        // samples the shifter has made for its voice
    int64_t mixed = 0;                       // samples of them mixed
    int lead = 0;
    // A voice that starts from an onset made ahead of time mixes its first
    // `onsetLength` samples from `onset` (two channels) while its shifter is
    // reset and primed a step per run, then catches up; `primed` is false
    // until the priming is done.
    const float* onset[2] = { nullptr, nullptr };
    int onsetLength = 0;
    bool resetPending = false;
    bool primed = true;

    int capacity() const { return (int) ring[0].size(); }
};

// The smallest lead of at least `minimum` samples that does the transform
// work at the same point of the hop as `lead`.
int leadAtLeast(int lead, int hop, int minimum);

// The lead that puts a new voice's hops furthest from those of the voices
// already shifting: `others` holds, for each of them, the samples from now
// until it next does its transform work. All in samples, modulo `hop`.
int spreadLead(const int* others, int count, int hop);

// Samples from now until a shifting voice next does its transform work.
int samplesUntilNextHop(const ShiftedOutput& output, int hop);
