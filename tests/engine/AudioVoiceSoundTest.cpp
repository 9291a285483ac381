// What an audio key sounds like at the rates a studio uses: transposed audio
// stays a steady tone at its own speed and pitch whatever its rate and the
// host's, starts when its audio starts and is the same however the host cuts
// its blocks; a voice that plays to its audio's end fades into silence on
// both paths; and a loop's end leads into its start.

#include "AudioFixtures.h"
#include "EngineDriver.h"
#include "Fft.h"
#include "PitchMeasure.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
constexpr double kPi = 3.141592653589793;

std::string rates(double audioRate, double hostRate)
{
    return std::to_string((int) audioRate) + " Hz audio on a " + std::to_string((int) hostRate) + " Hz host";
}

// Plays `audio` on key 72 pressed at sample `pressAt` and held for `seconds`,
// on a host at `hostRate` in blocks of `blockSize`; the left channel from
// the host's first sample on.
std::vector<float> play(const KeyAudioRef& audio, double hostRate, int blockSize, int64_t pressAt, double seconds,
                        bool loop = false)
{
    EngineDriver d { hostRate, blockSize };
    auto& p = d.processor();
    p.loopEnabled = loop;
    ProcessorProbe::seedShifters(p, 7);
    ProcessorProbe::audio(p)[72] = audio;
    p.freeRetiredMemory(); // the housekeeping makes the key's onsets
    d.recordAudio();
    d.noteOn(pressAt, 72, 127);
    d.run(pressAt + (int64_t) (seconds * hostRate));
    return d.recordedAudio(0);
}

double rms(const std::vector<float>& s, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count && i < s.size(); ++i)
        sum += (double) s[i] * s[i];
    return std::sqrt(sum / (double) std::max<size_t>(count, 1));
}

double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The largest transform length (4 times a power of two times 1, 3 or 5) up to `most`.
size_t transformLengthUpTo(size_t most)
{
    size_t best = 4;
    for (size_t power = 4; power <= most; power *= 2)
        for (const size_t factor : { 1, 3, 5 })
            if (power * factor <= most)
                best = std::max(best, power * factor);
    return best;
}

// The energy of the samples [from, from + about 0.2 s) more than 20 Hz from
// their strongest tone, against all of it, in dB (through a Hann window).
double energyOffTheTone(const std::vector<float>& s, size_t from, double rate)
{
    const size_t n = transformLengthUpTo((size_t) (0.2 * rate));
    std::vector<float> windowed(n), re(n / 2), im(n / 2);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = s[from + i] * (float) (0.5 - 0.5 * std::cos(2.0 * kPi * (double) i / (double) n));
    RealInputFft fft;
    fft.setSize(n);
    fft.forward(windowed.data(), re.data(), im.data());

    // Bin k stands for (k + 0.5) / n of the rate.
    const auto frequencyOf = [&](size_t k) { return ((double) k + 0.5) * rate / (double) n; };
    std::vector<double> energy(n / 2);
    size_t peak = 0;
    for (size_t k = 0; k < n / 2; ++k)
    {
        energy[k] = (double) re[k] * re[k] + (double) im[k] * im[k];
        peak = energy[k] > energy[peak] ? k : peak;
    }
    double total = 0.0, tone = 0.0;
    for (size_t k = 0; k < n / 2; ++k)
    {
        total += energy[k];
        if (std::abs(frequencyOf(k) - frequencyOf(peak)) <= 20.0)
            tone += energy[k];
    }
    return 10.0 * std::log10(std::max(total - tone, 1e-30) / total);
}
}

// Audio at 8 to 192 kHz on hosts at 22.05 to 192 kHz, a tone of 440 Hz
// transposed a fifth or an octave either way: the key's pitch, nothing but
// that tone, at one level throughout, the same in any blocks.
TEST(AudioVoiceSound, TransposedAudioAtAnyRateIsASteadyToneAtTheKeysPitch)
{
    struct Case { double audioRate, hostRate; int semitones; };
    const Case cases[] = {
        { 44100.0, 44100.0, 7 },   { 48000.0, 96000.0, -5 },  { 8000.0, 192000.0, 12 },  { 8000.0, 192000.0, -12 },
        { 8000.0, 22050.0, 12 },   { 22050.0, 192000.0, -12 }, { 44100.0, 192000.0, -12 }, { 44100.0, 192000.0, 12 },
        { 192000.0, 22050.0, 12 }, { 192000.0, 44100.0, -12 }, { 192000.0, 44100.0, 7 },  { 96000.0, 22050.0, -12 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(rates(c.audioRate, c.hostRate) + ", " + std::to_string(c.semitones) + " semitones");
        const auto audio = sineAudio(440.0, c.audioRate, (int) (1.2 * c.audioRate), 72 - c.semitones);
        const auto out = play(audio, c.hostRate, 64, 0, 1.0);
        const double expected = 440.0 * std::exp2(c.semitones / 12.0);

        // Four windows of 0.2 s from 0.1 s after the press.
        const auto window = (size_t) (0.2 * c.hostRate);
        double loudest = 0.0, quietest = 1e9;
        for (int w = 0; w < 4; ++w)
        {
            const auto from = (size_t) (0.1 * c.hostRate) + (size_t) w * window;
            // Within half a percent by the zero crossings of 0.2 s (the
            // pitch to a cent is checked below).
            EXPECT_NEAR(measuredFrequency(out, from, from + window, c.hostRate) / expected, 1.0, 0.005) << w;
            EXPECT_LT(energyOffTheTone(out, from, c.hostRate), -30.0) << "window " << w;
            loudest = std::max(loudest, rms(out, from, window));
            quietest = std::min(quietest, rms(out, from, window));
        }
        EXPECT_GT(quietest, 0.2);
        EXPECT_LT(decibels(loudest / quietest), 3.0);

        // However the host cuts its blocks.
        EXPECT_EQ(play(audio, c.hostRate, 997, 0, 1.0), out);
    }
}

// Tones from 55 Hz to 1.76 kHz on keys from 17 semitones below their root
// to 12 above (wherever the key's pitch is 40 Hz or more), at 44.1, 48 and
// 96 kHz, and 44.1 kHz audio on a 48 kHz host: every tone plays within a cent
// of its key's pitch. Every third shift at each rate, on a tone that moves
// through the list from shift to shift and from rate to rate.
TEST(AudioVoiceSound, SteadyTonesPlayWithinACentOfTheirKeysPitch)
{
    const double tones[] = { 55.0, 73.42, 110.0, 155.56, 220.0, 311.13, 440.0, 622.25, 880.0, 1244.5, 1760.0 };
    const size_t toneCount = sizeof(tones) / sizeof(tones[0]);
    struct Rates { double audio, host; };
    const Rates rateCases[] = { { 44100.0, 44100.0 }, { 48000.0, 48000.0 }, { 96000.0, 96000.0 }, { 44100.0, 48000.0 } };
    for (size_t r = 0; r < 4; ++r)
        for (int semitones = -17 + (int) r; semitones <= 12; semitones += 3)
        {
            const auto [audioRate, hostRate] = rateCases[r];
            size_t t = ((size_t) (semitones + 17) * 4 + r * 5) % toneCount;
            while (tones[t] * std::exp2(semitones / 12.0) < 40.0)
                ++t;
            SCOPED_TRACE(std::to_string(tones[t]) + " Hz, " + std::to_string(semitones) + " semitones, "
                         + rates(audioRate, hostRate));
            const auto audio = sineAudio(tones[t], audioRate, (int) (1.0 * audioRate), 72 - semitones);
            const auto out = play(audio, hostRate, 64, 0, 0.95);
            const double expected = tones[t] * std::exp2(semitones / 12.0);
            const double measured =
                pitchmeasure::frequencyNear(out, (size_t) (0.25 * hostRate), (size_t) (0.95 * hostRate), hostRate, expected);
            EXPECT_LT(std::abs(pitchmeasure::cents(measured, expected)), 1.0);
        }
}

// Audio whose tone starts after 0.3 s of silence: the voice's output is
// silent until shortly before then (the shifter's window reaches back) and
// has its full level shortly after, at any rates.
TEST(AudioVoiceSound, TransposedAudioStartsWhenItsAudioStarts)
{
    struct Case { double audioRate, hostRate; int semitones; };
    for (const auto& c : { Case { 44100.0, 44100.0, 7 }, Case { 8000.0, 192000.0, -12 }, Case { 22050.0, 192000.0, 5 },
                           Case { 192000.0, 22050.0, 12 }, Case { 192000.0, 44100.0, -7 }, Case { 44100.0, 96000.0, -12 } })
    {
        SCOPED_TRACE(rates(c.audioRate, c.hostRate) + ", " + std::to_string(c.semitones) + " semitones");
        const auto silence = (int) (0.3 * c.audioRate);
        const auto audio = makeKeyAudio((int) (1.0 * c.audioRate), c.audioRate, 72 - c.semitones, [&](int j) {
            return j < silence ? 0.0f : 0.5f * (float) std::sin(2.0 * kPi * 440.0 * (j - silence) / c.audioRate);
        });
        const int64_t press = 1000;
        for (const int blockSize : { 64, 500 })
        {
            SCOPED_TRACE(blockSize);
            const auto out = play(audio, c.hostRate, blockSize, press, 0.8);
            const auto ms = [&](double t) { return (size_t) press + (size_t) (t * 0.001 * c.hostRate); };
            const double steady = rms(out, ms(450), ms(650) - ms(450));
            ASSERT_GT(steady, 0.2);
            // Quiet until 70 ms before the tone starts; at half its level
            // from 30 ms after.
            EXPECT_LT(rms(out, ms(0), ms(230) - ms(0)), 0.03 * steady);
            EXPECT_GT(rms(out, ms(330), ms(340) - ms(330)), 0.5 * steady);
        }
    }
}

// A sine of amplitude 0.5 that plays to its end, untransposed and
// transposed, at the host's rate and another: the last sample it sounds is
// within 0.02 of silence and its last 30 ms never rise above the level it
// plays at before. Transposed, the shifter's frames that reach past the end
// of the audio make the output ripple a little there: no 10 ms of the last 30
// are louder than before by more than 0.25 dB, and no sample rises more than
// 0.5 dB above the largest before.
TEST(AudioVoiceSound, AVoiceThatPlaysToItsAudiosEndFadesOutAtTheEnd)
{
    struct Case { double audioRate, hostRate, seconds; int semitones; };
    const Case cases[] = {
        { 96000.0, 96000.0, 0.72, 7 },  { 48000.0, 48000.0, 0.72, 7 }, { 48000.0, 48000.0, 0.5, 7 },
        { 44100.0, 96000.0, 0.5, -5 },  { 48000.0, 48000.0, 0.72, 0 }, { 44100.0, 96000.0, 0.5, 0 },
        { 96000.0, 44100.0, 0.613, 0 }, { 22050.0, 192000.0, 0.4, 12 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(rates(c.audioRate, c.hostRate) + ", " + std::to_string(c.seconds) + " s, "
                     + std::to_string(c.semitones) + " semitones");
        const auto audio = sineAudio(440.0, c.audioRate, (int) (c.seconds * c.audioRate), 72 - c.semitones);
        const auto out = play(audio, c.hostRate, 128, 0, c.seconds + 0.2);
        const auto last = (size_t) (std::find_if(out.rbegin(), out.rend(), [](float s) { return s != 0.0f; }).base()
                                    - out.begin());
        ASSERT_GT(last, 0u);
        // It ends where its audio ends.
        EXPECT_NEAR((double) last / c.hostRate, c.seconds, 0.002);
        EXPECT_LT(std::abs(out[last - 1]), 0.02f);

        const auto steadyFrom = (size_t) (0.15 * c.hostRate), steadyTo = (size_t) ((c.seconds - 0.1) * c.hostRate);
        float peak = 0.0f;
        for (size_t i = steadyFrom; i < steadyTo; ++i)
            peak = std::max(peak, std::abs(out[i]));
        const double level = rms(out, steadyFrom, steadyTo - steadyFrom);
        const auto tenMs = (size_t) (0.01 * c.hostRate);
        for (size_t from = last - 3 * tenMs; from < last; from += tenMs)
            EXPECT_LT(decibels(rms(out, from, tenMs) / level), c.semitones == 0 ? 0.1 : 0.25)
                << (double) (last - from) / c.hostRate << " s before the end";
        for (size_t i = last - 3 * tenMs; i < last; ++i)
            ASSERT_LE(decibels(std::abs(out[i]) / peak), c.semitones == 0 ? 0.0 : 0.5)
                << (double) (last - i) / c.hostRate << " s before the end";
    }
}

// Audio of whole periods of a sine, looped at its own rate and at another:
// where the loop comes back to its start the output moves no more than the
// sine moves from one output sample to the next anywhere else.
TEST(AudioVoiceSound, AnUntransposedLoopLeadsFromItsEndIntoItsStart)
{
    struct Case { double audioRate, hostRate; int periods; };
    for (const auto& c : { Case { 44100.0, 48000.0, 3 }, Case { 44100.0, 44100.0, 1 }, Case { 48000.0, 44100.0, 5 },
                           Case { 44100.0, 96000.0, 2 }, Case { 22050.0, 192000.0, 4 } })
    {
        SCOPED_TRACE(rates(c.audioRate, c.hostRate));
        // 100 samples a period, so every loop ends on a whole period.
        const double frequency = c.audioRate / 100.0;
        const auto audio = sineAudio(frequency, c.audioRate, 100 * c.periods, 72);
        const auto out = play(audio, c.hostRate, 64, 0, 0.3, true);
        const double largestStep = 0.5 * 2.0 * kPi * frequency / c.hostRate;
        const auto fadedIn = (size_t) (0.003 * c.hostRate);
        for (size_t i = fadedIn; i + 1 < out.size(); ++i)
            ASSERT_LE(std::abs(out[i + 1] - out[i]), 1.001 * largestStep) << "at " << i;
    }
}
