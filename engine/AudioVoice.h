#pragma once

// The voice that plays a base-layer key's audio, and the small calculations
// it is made of. The processor owns one voice per key and mixes them on the
// audio thread under its lock.

#include <array>
#include <cmath>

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
    double outputSamplesPlayed = 0.0; // output made through the shifter
    double startSample = 0.0;
    double endSample = 0.0;
};

// Output of a pitch shifter waiting to be mixed: the shifter runs in runs of
// a fixed length on the voice's own time line, so what it makes does not
// depend on how the host cuts its blocks.
struct ShiftedRun
{
    static constexpr int kLength = 32;
    std::array<std::array<float, kLength>, 2> samples {};
    int next = kLength; // first sample not yet mixed; kLength: empty
};
