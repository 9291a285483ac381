#include "ShiftedOnset.h"

#include <algorithm>
#include <cmath>

ShiftedRunInput shiftedRunInput(double position, double rate, int capacity)
{
    ShiftedRunInput run;
    run.next = position + rate * ShiftedOutput::kRun;
    run.first = (int64_t) std::floor(position);
    run.count = (int) std::clamp<int64_t>((int64_t) std::floor(run.next) - run.first, 1, (int64_t) capacity);
    return run;
}

void gatherVoiceInput(const AudioVoice& v, const KeyAudio& audio, int64_t first, int count, bool wrap,
                      float* const* into)
{
    const auto n = (int64_t) audio.audio.getNumSamples();
    const auto start = (int64_t) v.startSample;
    const auto loopLength = (int64_t) v.endSample - start;
    const int channels = audio.audio.getNumChannels();
    for (int c = 0; c < 2; ++c)
    {
        const float* s = audio.audio.getReadPointer(std::min(c, channels - 1));
        float* in = into[c];
        for (int j = 0; j < count; ++j)
        {
            int64_t index = first + j;
            if (wrap && loopLength > 0 && index >= (int64_t) v.endSample)
                index = start + (index - start) % loopLength;
            in[j] = index >= 0 && index < n ? s[index] : 0.0f;
        }
    }
}

float shifterSemitones(int semitones, double rate)
{
    return (float) semitones + (float) (12.0 * std::log2(rate));
}

int shifterPrimingSamples(const PitchShifter& shifter, double rate, int inputCapacity, int audioLength)
{
    const int latency = shifter.latencyForRate(rate);
    const int primed = std::min(inputCapacity, latency);
    if (latency < 0 || primed < 1 || primed >= audioLength)
        return 0;
    return primed;
}

int shiftedInputNeed(const PitchShifter& shifter, double rate, int inputCapacity)
{
    // A run reads floor(p + rate x kRun) - floor(p) samples from position p.
    const double longestRun = std::floor(rate * ShiftedOutput::kRun) + 1.0;
    const double need = std::max((double) shifter.latencyForRate(rate), longestRun);
    return need < (double) inputCapacity ? (int) need : inputCapacity;
}

int onsetStepStride(int hop)
{
    // At 40 kHz and above; below, a step every other run would need onsets
    // of half a second and more.
    return hop >= 1200 ? 2 : 1;
}

int shiftedOnsetLength(int hop, int lead)
{
    if (hop < 1)
        return 0;
    // Steps of work: the reset, the start of the priming, its two frames,
    // then every frame of the runs up to the onset's end and the lead beyond
    // it (each up to stagesPerFrame steps), and a spare.
    constexpr int run = ShiftedOutput::kRun;
    constexpr int frame = PhaseVocoder::stagesPerFrame;
    const int stride = onsetStepStride(hop);
    for (int length = run; length <= 1 << 16; length += run)
    {
        const int frames = (length + lead + hop - 1) / hop + 1;
        if (length / (run * stride) >= 2 + 2 * frame + frames * frame + 2)
            return length;
    }
    return 0;
}

namespace
{
// Plays the onset into `into` as a shifted voice plays from its press;
// true when it read the audio's end within it.
bool renderOnset(PitchShifter& shifter, const KeyAudio& audio, int semitones, bool looping, double hostRate,
                 int inputCapacity, int primed, std::array<std::vector<float>, 2>& into)
{
    AudioVoice v;
    v.rate = audioVoiceRate(audio.sampleRate, hostRate);
    v.startSample = 0.0;
    v.endSample = audio.audio.getNumSamples();
    v.looping = looping;

    std::array<std::vector<float>, 2> input;
    for (auto& channel : input)
        channel.assign((size_t) inputCapacity, 0.0f);
    float* in[2] = { input[0].data(), input[1].data() };

    shifter.setSemitones(shifterSemitones(semitones, v.rate));
    shifter.reset();
    gatherVoiceInput(v, audio, 0, primed, false, in);
    shifter.preroll(in, primed);

    bool readEnd = primed >= v.endSample;
    double position = primed;
    const int length = (int) into[0].size();
    for (int at = 0; at < length; at += ShiftedOutput::kRun)
    {
        shifter.setSemitones(shifterSemitones(semitones, v.rate));
        const auto run = shiftedRunInput(position, v.rate, inputCapacity);
        readEnd = readEnd || run.first + run.count > (int64_t) v.endSample;
        gatherVoiceInput(v, audio, run.first, run.count, looping, in);
        position = looping ? wrapLoopPosition(run.next, v.startSample, v.endSample) : run.next;
        float* out[2] = { into[0].data() + at, into[1].data() + at };
        shifter.process(in, run.count, out, ShiftedOutput::kRun);
    }
    return readEnd;
}
}

std::shared_ptr<ShiftedOnset> makeShiftedOnset(PitchShifter& shifter, const KeyAudioRef& audio, int semitones,
                                               bool looping, double hostRate, int inputCapacity, int length)
{
    if (!hasAudio(audio) || semitones == 0 || length < ShiftedOutput::kRun || !shifter.isPrepared())
        return nullptr;
    const double rate = audioVoiceRate(audio->sampleRate, hostRate);
    const int n = audio->audio.getNumSamples();
    const int primed = shifterPrimingSamples(shifter, rate, inputCapacity, n);
    if (primed < 1)
        return nullptr;
    looping = looping && n >= 2;
    const juce::ScopedNoDenormals noDenormals; // as on the audio thread, so the samples are the same

    auto onset = std::make_shared<ShiftedOnset>();
    onset->audio = audio;
    onset->hostRate = hostRate;
    onset->inputCapacity = shiftedInputNeed(shifter, rate, inputCapacity);
    onset->semitones = semitones;
    onset->looping = looping;
    length = length / ShiftedOutput::kRun * ShiftedOutput::kRun;
    for (auto& channel : onset->samples)
        channel.assign((size_t) length, 0.0f);
    onset->readsLoop = renderOnset(shifter, *audio, semitones, looping, hostRate, inputCapacity, primed,
                                   onset->samples);
    return onset;
}
