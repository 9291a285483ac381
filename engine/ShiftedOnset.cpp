/*
 * Renders, ahead of time, the start of a transposed voice, and holds the helpers that voices and
 * onsets share so both make the same samples. readVoiceInput and nextRunPosition produce the
 * shifter's input run by run, while shifterPrimingSamples and shiftedInputNeed size the priming.
 * catchUpWork, catchUpPace and shiftedOnsetLength pick the shortest onset over which a voice's
 * catch-up work stays within budget. makeShiftedOnset checks the inputs, then renderOnset resets
 * and primes the shifter and processes whole runs into the onset. KeyOnsets::samples totals the
 * floats held.
 */
#include "ShiftedOnset.h"

#include <algorithm>
#include <cmath>

void readVoiceInput(const AudioVoice& v, const KeyAudio& audio, double position, int first, int count, bool wrap,
                    float* const* into)
{
    const auto n = (int64_t) audio.audio.getNumSamples();
    const auto start = (int64_t) v.startSample;
    const auto end = (int64_t) v.endSample;
    const int channels = audio.audio.getNumChannels();
    // Output is always two channels; with mono audio, min(c, channels - 1) gives channel 0 for
    // both.
    for (int c = 0; c < 2; ++c)
    {
        const float* s = audio.audio.getReadPointer(std::min(c, channels - 1));
        float* in = into[c];
        for (int i = 0; i < count; ++i)
        {
            double at = position + (double) (first + i) * v.rate;
            if (wrap)
                at = wrapLoopPosition(at, v.startSample, v.endSample);
            in[i] = readVoiceSource(s, n, at, wrap, start, end);
        }
    }
}

double nextRunPosition(double position, double rate)
{
    // A run of output consumes rate × kRun source samples: with rate 0.5, a 64-sample run advances
    // the read position by 32.
    return position + rate * ShiftedOutput::kRun;
}

float shifterSemitones(int semitones)
{
    return (float) semitones;
}

int shifterPrimingSamples(const PitchShifter& shifter, double rate, int inputCapacity, int audioLength)
{
    // The latency is asked at rate 1.0 because the input is already resampled to the host's rate
    // before the shifter sees it.
    const int latency = shifter.latencyForRate(1.0);
    const int primed = std::min(inputCapacity, latency);
    // This gives 0 when the priming would reach the audio's end; for example, a latency of 1024 at
    // rate 1 against 1000 samples of audio.
    if (latency < 0 || primed < 1 || (double) primed * rate >= (double) audioLength)
        return 0;
    return primed;
}

int shiftedInputNeed(const PitchShifter& shifter, int inputCapacity)
{
    // The priming reads the shifter's latency at the host's rate, a run kRun
    // samples, whatever the audio's rate.
    return std::min(std::max(shifter.latencyForRate(1.0), ShiftedOutput::kRun), inputCapacity);
}

float catchUpWork(const ShifterPacing& pacing, int primed, int length)
{
    const auto& costs = pacing.costs;
    // This counts work up to two runs past the onset, rounding up: length 1000, run 64 and hop 256
    // give a target of 1128, 18 runs and 5 frames.
    const int64_t target = (int64_t) length + 2 * pacing.run;
    const auto runs = (float) ((target + pacing.run - 1) / pacing.run);
    const auto frames = (float) ((target + pacing.hop - 1) / pacing.hop);
    return costs.reset + (float) primed * pacing.readCost + costs.preroll + frames * costs.frame
           + runs * pacing.runCost;
}

float catchUpPace(const ShifterPacing& pacing, int primed, int length, int delay)
{
    // These are the runs left after two spare runs and the delay, never fewer than 1: length 1024
    // with run 64 and delay 10 gives 4.
    const int runs = std::max(length / pacing.run - 2 - delay, 1);
    return catchUpWork(pacing, primed, length) / (float) runs;
}

int shiftedOnsetLength(const ShifterPacing& pacing, int primed)
{
    // At most 30% more work than the voices do once they have caught up.
    constexpr float kCatchUpShare = 1.3f;
    if (pacing.hop < 1 || !(pacing.steady > 0.0f))
        return 0;
    const float runsPerHop = (float) pacing.hop / (float) pacing.run;
    // This is the steady cost per run, a frame shared over runsPerHop runs plus one run's cost:
    // with hop 256 and run 64 it is frame/4 + runCost.
    const float mean = (pacing.costs.frame + runsPerHop * pacing.runCost) / runsPerHop;
    // Eight voices pressed together start catching up staggered: on average
    // three and a half staggers after their press.
    const int delay = 7 * pacing.stagger / 2;
    // Lengths go up in steps of a run, from four runs to 64 hops. Fixed costs such as reset and
    // preroll spread over more runs as the length grows, so the first length that fits the budget
    // is the shortest.
    for (int length = 4 * pacing.run; length <= 64 * pacing.hop; length += pacing.run)
        if (catchUpPace(pacing, primed, length, delay) <= kCatchUpShare * mean)
            return length;
    return 0;
}

namespace
{
// Plays the onset into `into` as a shifted voice plays from its press;
// true when it read the audio's end within it. Leaves off when `stop` is set.
bool renderOnset(PitchShifter& shifter, const KeyAudio& audio, int semitones, bool looping, double hostRate,
                 int primed, std::array<std::vector<float>, 2>& into, const std::atomic<bool>* stop)
{
    AudioVoice v;
    v.rate = audioVoiceRate(audio.sampleRate, hostRate);
    v.startSample = 0.0;
    v.endSample = audio.audio.getNumSamples();
    v.looping = looping;

    std::array<std::vector<float>, 2> input;
    for (auto& channel : input)
        channel.assign((size_t) std::max(primed, ShiftedOutput::kRun), 0.0f);
    float* in[2] = { input[0].data(), input[1].data() };

    shifter.setSemitones(shifterSemitones(semitones));
    shifter.reset();
    // The priming never wraps; shifterPrimingSamples has ensured it ends before the audio does.
    readVoiceInput(v, audio, 0.0, 0, primed, false, in);
    shifter.preroll(in, primed);

    double position = (double) primed * v.rate;
    bool readEnd = position >= v.endSample - 1.0;
    const int length = (int) into[0].size();
    for (int at = 0; at < length; at += ShiftedOutput::kRun)
    {
        if (stop != nullptr && *stop)
            break;
        shifter.setSemitones(shifterSemitones(semitones));
        const double next = nextRunPosition(position, v.rate);
        // This is tested on the unwrapped position, so a loop that passes its end is recorded even
        // though the position then wraps back.
        readEnd = readEnd || next >= v.endSample - 1.0;
        readVoiceInput(v, audio, position, 0, ShiftedOutput::kRun, looping, in);
        position = looping ? wrapLoopPosition(next, v.startSample, v.endSample) : next;
        float* out[2] = { into[0].data() + at, into[1].data() + at };
        shifter.process(in, ShiftedOutput::kRun, out, ShiftedOutput::kRun);
    }
    return readEnd;
}
}

std::shared_ptr<ShiftedOnset> makeShiftedOnset(PitchShifter& shifter, const KeyAudioRef& audio, int semitones,
                                               bool looping, double hostRate, int inputCapacity, int length,
                                               const std::atomic<bool>* stop)
{
    // Returns null for no audio, no transposition, a length shorter than one run, or an unprepared
    // shifter.
    if (!hasAudio(audio) || semitones == 0 || length < ShiftedOutput::kRun || !shifter.isPrepared())
        return nullptr;
    const double rate = audioVoiceRate(audio->sampleRate, hostRate);
    const int n = audio->audio.getNumSamples();
    const int primed = shifterPrimingSamples(shifter, rate, inputCapacity, n);
    if (primed < 1)
        return nullptr;
    // Audio shorter than two samples is read as not looping.
    looping = looping && n >= 2;
    const juce::ScopedNoDenormals noDenormals; // as on the audio thread, so the samples are the same

    auto onset = std::make_shared<ShiftedOnset>();
    onset->audio = audio;
    onset->hostRate = hostRate;
    onset->inputCapacity = shiftedInputNeed(shifter, inputCapacity);
    onset->semitones = semitones;
    onset->looping = looping;
    // The length is rounded down to whole runs, because rendering writes full runs only: 1000 with
    // a run of 64 becomes 960.
    length = length / ShiftedOutput::kRun * ShiftedOutput::kRun;
    for (auto& channel : onset->samples)
        channel.assign((size_t) length, 0.0f);
    onset->readsLoop = renderOnset(shifter, *audio, semitones, looping, hostRate, primed, onset->samples, stop);
    // A render cut short by `stop` is incomplete, so it is thrown away.
    if (stop != nullptr && *stop)
        return nullptr;
    return onset;
}

int64_t KeyOnsets::samples() const
{
    int64_t total = 0;
    for (size_t i = 0; i < onsets.size(); ++i)
    {
        const auto& onset = onsets[i];
        // An onset that also sits at an earlier place is skipped, so shared storage counts once;
        // each counted onset adds two channels of length() floats.
        if (onset == nullptr || std::find(onsets.begin(), onsets.begin() + (std::ptrdiff_t) i, onset) != onsets.begin() + (std::ptrdiff_t) i)
            continue;
        total += 2 * (int64_t) onset->length();
    }
    return total;
}
