// A steady tone transposed by any whole number of semitones comes out at its
// exact pitch, and so does each note of a chord, however close its partials.

#include "PitchShifter.h"

#include "PitchMeasure.h"
#include "ShifterTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace shiftertest;

namespace {

// From 0.25 s, past the first frames, to 0.95 s.
constexpr double measureFrom = 0.25, measureTo = 0.95;

double transposed(double hz, int semitones)
{
    return hz * std::exp2(semitones / 12.0);
}

// The pitch error, in cents, of each tone of `hz` in `source` transposed by
// `semitones` through the shifter played as a voice plays it.
std::vector<double> centsOff(PitchShifter& shifter, const std::vector<float>& source, const std::vector<double>& hz,
                             int semitones, double rate, double stretchSeconds)
{
    shifter.seedRandom(1);
    const std::vector<float> output =
        playAsVoice(shifter, source, static_cast<float>(semitones), 1.0, 512, source.size());
    std::vector<double> errors;
    for (double tone : hz)
    {
        const double expected = transposed(tone, semitones);
        errors.push_back(pitchmeasure::cents(
            pitchmeasure::frequencyNear(output, static_cast<std::size_t>(measureFrom * rate),
                                        static_cast<std::size_t>(measureTo * rate), rate, expected, stretchSeconds),
            expected));
    }
    return errors;
}

const std::vector<double> tones = { 55.0, 73.42, 110.0, 155.56, 220.0, 311.13, 440.0, 622.25, 880.0, 1244.5, 1760.0 };

// The tone of `hz` transposed by `semitones` at `rate` is within a cent of
// its pitch; returns how far off it is.
double expectInTune(double rate, double hz, int semitones)
{
    SCOPED_TRACE(std::to_string(hz) + " Hz, " + std::to_string(semitones) + " semitones at " + std::to_string(rate)
                 + " Hz");
    PitchShifter shifter;
    shifter.prepare(rate);
    const std::vector<float> source = sine(hz, rate, static_cast<std::size_t>(measureTo * rate), 0.5f);
    const double off = centsOff(shifter, source, { hz }, semitones, rate, 0.1)[0];
    EXPECT_LT(std::fabs(off), 1.0);
    return std::fabs(off);
}

} // namespace

class SteadyTones : public ::testing::TestWithParam<double>
{
};

// Tones from 55 Hz to 1.76 kHz by every shift from -17 to +12 semitones,
// each on a tone that moves through the list from shift to shift (and from
// rate to rate) so that every tone meets shifts up and down, the next one up
// where the shift would take it below 40 Hz.
TEST_P(SteadyTones, ComeOutWithinACentOfTheirTransposedPitchByEveryShift)
{
    const double rate = GetParam();
    const auto turn = static_cast<std::size_t>(rate) % 7;
    double worst = 0.0;
    for (int semitones = -17; semitones <= 12; ++semitones)
    {
        auto t = (static_cast<std::size_t>(semitones + 17) * 4 + turn) % tones.size();
        while (transposed(tones[t], semitones) < 40.0)
            ++t;
        worst = std::max(worst, expectInTune(rate, tones[t], semitones));
    }
    RecordProperty("worstCents", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(SampleRates, SteadyTones, ::testing::Values(44100.0, 48000.0, 96000.0));

// 110, 220 and 440 Hz by the shifts that took them up to 30 cents off when
// the phases and the peaks were taken from the wrong frequencies.
TEST(TranspositionPitch, LowTonesByTheShiftsOnceFurthestOffAreInTune)
{
    for (double hz : { 110.0, 220.0, 440.0 })
        for (int semitones : { 1, 2, 6, 7, -13, -17, 12 })
            expectInTune(48000.0, hz, semitones);
}

class ChordNotes : public ::testing::TestWithParam<double>
{
};

// Three notes a third apart (a major triad) by every shift from -12 to +12:
// on 110 Hz their partials lie less than four bins apart and their main
// lobes overlap; on 220 Hz they stand apart.
TEST_P(ChordNotes, EachKeepItsPitchByEveryShift)
{
    const double rate = 48000.0, root = GetParam();
    const std::vector<double> notes = { root, transposed(root, 4), transposed(root, 7) };
    std::vector<float> chord(static_cast<std::size_t>(measureTo * rate), 0.0f);
    for (double hz : notes)
    {
        const std::vector<float> note = sine(hz, rate, chord.size(), 0.2f);
        for (std::size_t i = 0; i < chord.size(); ++i)
            chord[i] += note[i];
    }
    PitchShifter shifter;
    shifter.prepare(rate);
    for (int semitones = -12; semitones <= 12; ++semitones)
    {
        SCOPED_TRACE(std::to_string(semitones) + " semitones");
        // Stretches of 0.4 s tell notes 14 Hz apart.
        const std::vector<double> errors = centsOff(shifter, chord, notes, semitones, rate, 0.4);
        for (std::size_t n = 0; n < notes.size(); ++n)
            EXPECT_LT(std::fabs(errors[n]), 1.0) << "note " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Roots, ChordNotes, ::testing::Values(110.0, 220.0));
