#include "PitchShifter.h"

#include <cmath>

PitchShifter::PitchShifter() : vocoder(std::make_unique<PhaseVocoder>()) {}

PitchShifter::~PitchShifter() = default;

void PitchShifter::prepare(double sampleRate)
{
    vocoder->prepare(sampleRate);
}

void PitchShifter::setSemitones(float semitones)
{
    // Far beyond any key distance; keeps the ratio finite and above zero.
    if (!(semitones >= -480.0f))
        semitones = semitones != semitones ? 0.0f : -480.0f;
    if (semitones > 480.0f)
        semitones = 480.0f;
    vocoder->setPitchRatio(std::exp2(semitones * 0.083333336f), 1.0f);
}
