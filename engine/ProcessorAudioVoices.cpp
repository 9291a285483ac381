// Per-key audio voices: a base-layer key's audio played with velocity, fades
// and loops, transposed through the pitch shifters when the key is not the
// audio's root.
//
// The voices are mixed stretch by stretch with the players, so a voice
// starts and fades out at the sample of the key press or release that
// caused it. A transposed voice reads its audio at the host's rate and runs
// its shifter in runs of a fixed length on its own time line, ahead of the
// mixing by a lead chosen so that voices started together do their
// transform work at different times, and does that work a share per run of
// its mixing (ShifterPacing), so that every block carries about the same
// part of it at any rate; the output is the same however the host cuts its
// blocks.

#include "PluginProcessor.h"
#include "ShiftedOnset.h"

#include <cmath>
#include <utility>

namespace
{
// The audio channel that output channel `c` plays.
int sourceChannel(const KeyAudio& audio, int c)
{
    return std::min(c, audio.audio.getNumChannels() - 1);
}
}

const KeyAudio* PluginProcessor::voiceAudio(const AudioVoice& v) const
{
    if (!isValidKey(v.key))
        return nullptr;
    const auto& taken = takenVoiceAudio[(size_t) v.key];
    return (taken != nullptr ? taken : keyAudio[(size_t) v.key]).get();
}

int PluginProcessor::semitoneOffset(const AudioVoice& v) const
{
    const auto* audio = voiceAudio(v);
    const int root = audio != nullptr && audio->rootNote >= 0 ? audio->rootNote : v.key;
    return v.key + octaveShiftFor(0) - root;
}

bool PluginProcessor::audioVoiceSounding(int key) const
{
    const auto& v = audioVoices[(size_t) key];
    return v.active && !v.releasing;
}

void PluginProcessor::startAudioVoice(int key, int velocity, int, double sr, int startSample, int endSample, bool plain)
{
    if (!isValidKey(key) || !hasAudio(keyAudio[(size_t) key]))
        return;
    const auto& audio = *keyAudio[(size_t) key];
    const int n = audio.audio.getNumSamples();
    const double hostRate = sr > 0.0 ? sr : 44100.0;

    const int start = startSample < 0 ? 0 : std::min(n, startSample);
    int end = endSample < 0 || endSample > n ? n : endSample;
    if (end < start)
        end = start;

    auto& v = audioVoices[(size_t) key];
    endAudioVoice(v);
    v.active = true;
    v.key = key;
    v.position = v.startSample = start;
    v.endSample = end;
    v.rate = audioVoiceRate(audio.sampleRate, hostRate);
    v.velocity = audioVoiceVelocity(velocity);
    v.gain = audioVoiceGain(velocity);
    v.fadeGain = 0.0f;
    v.fadeStep = fadeInStep(hostRate);
    v.releasing = false;
    v.looping = loopEnabled.load() && !plain && end - start >= 2;

    if (!plain && semitoneOffset(v) != 0)
        claimShifter(v);
}

// Takes the first free shifter, to be primed with the start of the audio so
// that its output begins where the audio begins. With none free, or audio no
// longer than the shifter's latency, the voice plays untransposed. When the
// key's onset was made ahead of time, the voice plays that first while its
// shifter is reset and primed over the runs that follow. When none is ready
// (the audio was put on the key a moment ago, or the host's rate changed),
// the voice waits, silent, while its shifter does that work at the same pace,
// and then plays from its start: a press never does more work in its block
// than a press with its onset ready.
void PluginProcessor::claimShifter(AudioVoice& v)
{
    int slot = 0;
    while (slot < kNumShifters && shifterBusy[(size_t) slot])
        ++slot;
    if (slot == kNumShifters)
        return;
    auto& shifter = shifters[(size_t) slot];

    const auto length = (int) (v.endSample - v.startSample);
    const int primed = shifterPrimingSamples(shifter, v.rate, shifterInput.getNumSamples(), length);
    auto& output = shiftedOutputs[(size_t) slot];
    if (primed < 1 || output.capacity() < 1)
        return;

    shifterBusy[(size_t) slot] = true;
    v.shifterSlot = slot;
    shifter.setSemitones(shifterSemitones(semitoneOffset(v)));
    const auto* onset = findShiftedOnset(v);
    letGoOfPlayedOnsets(slot);
    if (onset != nullptr)
        playedOnsets[(size_t) slot] = keyOnsets[(size_t) v.key];
    output.onsetLength = onset != nullptr ? onset->length() : 0;
    for (int c = 0; c < 2; ++c)
        output.onset[c] = onset != nullptr ? onset->samples[(size_t) c].data() : nullptr;
    output.primed = primed;
    output.read = 0;
    output.priming = ShiftedOutput::Priming::toReset;
    output.waiting = onset == nullptr;
    output.waited = 0;
    // What the shifter did for the voice before is of no more use.
    shifter.phaseVocoder().abandon();
    v.position = v.startSample + (double) primed * v.rate;
    v.outputSamplesPlayed = 0.0;
    output.lead = leadAtLeast(leadForNewShift(slot), shifterHop, voicePacing.minimumLead);
    output.made = 0;
    output.mixed = 0;
    output.settingsCount = 0;
    noteRunSettings(output, 0, semitoneOffset(v), v.looping && loopEnabled.load());
    // Voices pressed together take consecutive shifters: each starts its
    // catching up a few runs after the one before, so that they do not all
    // do the same kind of work in the same blocks.
    const int delay = slot * voicePacing.stagger;
    output.catchUpPace = onset != nullptr ? catchUpPace(voicePacing, primed, output.onsetLength, delay)
                                          : waitingPace[(size_t) slot];
    output.credit = -(float) delay * output.catchUpPace;
}

int PluginProcessor::leadForNewShift(int slot) const
{
    std::array<int, kNumShifters> others {};
    int count = 0;
    for (int s = 0; s < kNumShifters; ++s)
        if (s != slot && shifterBusy[(size_t) s])
            others[(size_t) count++] = samplesUntilNextHop(shiftedOutputs[(size_t) s], shifterHop);
    return spreadLead(others.data(), count, shifterHop);
}

void PluginProcessor::releaseAudioVoice(int key)
{
    if (!isValidKey(key))
        return;
    auto& v = audioVoices[(size_t) key];
    if (!v.active || v.releasing)
        return;
    v.releasing = true;
    v.fadeStep = releaseStep(hostSampleRate);
}

// A voice cut off at its level would click: it fades out as a release does,
// on the audio it was playing, and a new press plays the key's new audio.
void PluginProcessor::stopAudioVoice(int key)
{
    if (!isValidKey(key))
        return;
    auto& v = audioVoices[(size_t) key];
    auto& taken = takenVoiceAudio[(size_t) key];
    if (v.active && taken == nullptr)
        taken = keyAudio[(size_t) key];
    if (!v.active || !hasAudio(taken))
    {
        endAudioVoice(v);
        return;
    }
    releaseAudioVoice(key);
}

void PluginProcessor::stopAudioVoices()
{
    for (int key = 0; key < kNumKeys; ++key)
        stopAudioVoice(key);
}

void PluginProcessor::endAudioVoice(AudioVoice& v)
{
    if (v.shifterSlot >= 0 && v.shifterSlot < kNumShifters)
    {
        shifterBusy[(size_t) v.shifterSlot] = false;
        auto& output = shiftedOutputs[(size_t) v.shifterSlot];
        output.onset[0] = output.onset[1] = nullptr;
        output.onsetLength = 0;
        output.waiting = false;
        letGoOfPlayedOnsets(v.shifterSlot);
    }
    v = AudioVoice {};
    // Audio taken from the key outlives the voice until the housekeeping
    // frees what is retired.
    auto& taken = takenVoiceAudio[(size_t) (&v - audioVoices.data())];
    if (taken != nullptr)
        retired.retire(std::exchange(taken, nullptr));
}

void PluginProcessor::letGoOfPlayedOnsets(int slot)
{
    retireOnsets(playedOnsets[(size_t) slot]);
}

void PluginProcessor::retireOnsets(KeyOnsetsRef& onsets)
{
    if (onsets != nullptr)
        retired.retire(std::move(onsets));
    onsets = nullptr;
}

void PluginProcessor::resetAudioVoices()
{
    for (auto& v : audioVoices)
        endAudioVoice(v);
    shifterBusy.fill(false);
}

void PluginProcessor::mixAudioVoices(juce::AudioBuffer<float>& buffer, int from, int to, double)
{
    if (buffer.getNumChannels() < 1 || to <= from)
        return;
    for (auto& v : audioVoices)
    {
        if (!v.active)
        {
            if (v.shifterSlot >= 0)
                endAudioVoice(v);
            continue;
        }
        const auto* audio = voiceAudio(v);
        if (audio == nullptr || audio->audio.getNumSamples() < 1 || audio->audio.getNumChannels() < 1)
        {
            endAudioVoice(v);
            continue;
        }
        int endedAt = from;
        const bool playing = v.shifterSlot >= 0 ? mixShiftedVoice(v, *audio, buffer, from, to, endedAt)
                                                : mixDirectVoice(v, *audio, buffer, from, to, endedAt);
        if (!playing)
        {
            endAudioVoice(v);
            noteActivityAt(endedAt);
        }
    }
}

bool PluginProcessor::mixDirectVoice(AudioVoice& v, const KeyAudio& audio, juce::AudioBuffer<float>& buffer,
                                     int from, int to, int& endedAt)
{
    const int n = audio.audio.getNumSamples();
    const double end = std::min(v.endSample, (double) n);
    const int outputs = buffer.getNumChannels();
    const int fade = endFadeSamples(hostSampleRate);
    for (int i = from; i < to; ++i)
    {
        endedAt = i;
        // A looping voice reads on to its loop's end, the last sample leading
        // to the loop's first; otherwise it ends at its last sample.
        const bool loops = v.looping && loopEnabled.load();
        if (loops && v.position >= v.endSample)
            v.position = wrapLoopPosition(v.position, v.startSample, v.endSample);
        if (!loops && v.position >= end - 1.0)
            return false;

        if (!advanceFade(v))
            return false;

        const float endGain = loops ? 1.0f : endFadeGain(std::ceil((end - 1.0 - v.position) / v.rate), fade);
        const float level = v.fadeGain * v.gain * endGain;
        for (int c = 0; c < outputs; ++c)
        {
            const float* s = audio.audio.getReadPointer(sourceChannel(audio, c));
            const float sample = loops ? readVoiceSource(s, n, v.position, true, (int64_t) v.startSample,
                                                         (int64_t) v.endSample)
                                       : interpolateSample(s, n, v.position);
            buffer.addSample(c, i, sample * level);
        }
        v.position += v.rate;
        v.outputSamplesPlayed += 1.0;
    }
    return true;
}

bool PluginProcessor::mixShiftedVoice(AudioVoice& v, const KeyAudio& audio, juce::AudioBuffer<float>& buffer,
                                      int from, int to, int& endedAt)
{
    auto& shifted = shiftedOutputs[(size_t) v.shifterSlot];
    const int capacity = shifted.capacity();
    const int outputs = buffer.getNumChannels();
    const double length = std::max(v.endSample - v.startSample, 1.0) / v.rate;
    const int fade = endFadeSamples(hostSampleRate);
    noteRunSettings(shifted, shifted.mixed, semitoneOffset(v), v.looping && loopEnabled.load());
    for (int i = from; i < to; ++i)
    {
        endedAt = i;
        if (shifted.waiting)
        {
            // Let go of before it sounded: it ends unheard.
            if (v.releasing)
                return false;
            if (waitForShifter(v, audio))
                continue;
        }
        advanceShifter(v, audio);

        if (!advanceFade(v))
            return false;

        const bool loops = v.looping && loopEnabled.load();
        const float endGain = loops ? 1.0f : endFadeGain(std::ceil(length - v.outputSamplesPlayed), fade);
        const float level = v.fadeGain * v.gain * endGain;
        if (shifted.mixed < shifted.onsetLength)
        {
            const auto at = (size_t) shifted.mixed;
            for (int c = 0; c < outputs; ++c)
                buffer.addSample(c, i, shifted.onset[std::min(c, 1)][at] * level);
        }
        else
        {
            const auto at = (size_t) (shifted.mixed % capacity);
            for (int c = 0; c < outputs; ++c)
                buffer.addSample(c, i, shifted.ring[(size_t) std::min(c, 1)][at] * level);
        }
        ++shifted.mixed;
        v.outputSamplesPlayed += 1.0;
        if (v.outputSamplesPlayed >= length && !loops)
        {
            endedAt = i + 1;
            return false;
        }
    }
    return true;
}

bool PluginProcessor::waitForShifter(AudioVoice& v, const KeyAudio& audio)
{
    auto& shifted = shiftedOutputs[(size_t) v.shifterSlot];
    if (shifted.waited % ShiftedOutput::kRun == 0)
    {
        shifted.credit += shifted.catchUpPace;
        while (shifted.credit > 0.0f)
        {
            const float cost = stepShifterWork(v, audio);
            if (cost < 0.0f)
            {
                // Primed, and its lead made: it plays from this sample on.
                shifted.waiting = false;
                shifted.credit = 0.0f;
                return false;
            }
            shifted.credit -= cost;
        }
    }
    ++shifted.waited;
    return true;
}

void PluginProcessor::advanceShifter(AudioVoice& v, const KeyAudio& audio)
{
    auto& shifted = shiftedOutputs[(size_t) v.shifterSlot];
    const auto& pacing = voicePacing;
    if (shifted.mixed == shifted.onsetLength && shifted.onsetLength > 0)
    {
        shifted.onset[0] = shifted.onset[1] = nullptr; // from here on the shifter's own output plays
        letGoOfPlayedOnsets(v.shifterSlot);
    }
    const bool onsetPlays = shifted.mixed < shifted.onsetLength;

    // Each run of mixing lets the voice do its share of work, more while it
    // catches up during its onset.
    if (shifted.mixed % ShiftedOutput::kRun == 0)
    {
        shifted.credit += onsetPlays ? shifted.catchUpPace : pacing.steady;
        while (shifted.credit > 0.0f)
        {
            const float cost = stepShifterWork(v, audio);
            if (cost < 0.0f)
            {
                shifted.credit = std::min(shifted.credit, 0.0f); // nothing to do: no saving up
                break;
            }
            shifted.credit -= cost;
        }
    }

    // The shifter's output is needed now (only for the first run of a voice
    // primed at its press, or one whose onset ended before it caught up):
    // whatever it takes is done, outside the voice's pace, which carries on.
    while (!onsetPlays && shifted.made <= shifted.mixed)
        if (stepShifterWork(v, audio) < 0.0f)
            break;
}

// One piece of a shifter's work for its voice: a piece of the reset,
// reading or priming of a voice that started from its onset, a piece of
// the run being made, or the start of the next run while the output is less
// than its lead ahead. Returns the work units it took, or -1 when there is
// nothing to do.
float PluginProcessor::stepShifterWork(AudioVoice& v, const KeyAudio& audio)
{
    using Priming = ShiftedOutput::Priming;
    auto& shifter = shifters[(size_t) v.shifterSlot];
    auto& shifted = shiftedOutputs[(size_t) v.shifterSlot];
    auto& vocoder = shifter.phaseVocoder();
    const auto& pacing = voicePacing;

    if (vocoder.isProcessing())
    {
        const float cost = vocoder.nextStepCost();
        if (vocoder.processStep())
        {
            if (shifted.priming == Priming::resetting)
                shifted.priming = Priming::reading;
            else if (shifted.priming == Priming::priming)
                shifted.priming = Priming::done;
            else
                shifted.made += ShiftedOutput::kRun;
        }
        return cost;
    }

    switch (shifted.priming)
    {
    case Priming::toReset:
        shifted.priming = vocoder.beginReset() ? Priming::reading : Priming::resetting;
        return pacing.runCost;
    case Priming::resetting:
        shifted.priming = Priming::reading;
        return 0.0f;
    case Priming::reading:
    {
        // The priming's input, a few runs' worth at a time.
        const int count = std::min(shifted.primed - shifted.read, 8 * ShiftedOutput::kRun);
        float* in[2] = { shifted.input[0].data() + shifted.read, shifted.input[1].data() + shifted.read };
        readVoiceInput(v, audio, v.startSample, shifted.read, count, false, in);
        shifted.read += count;
        if (shifted.read >= shifted.primed)
        {
            const float* primedInput[2] = { shifted.input[0].data(), shifted.input[1].data() };
            shifted.priming = vocoder.beginPreroll(primedInput, shifted.primed) ? Priming::done : Priming::priming;
        }
        return (float) count * pacing.readCost;
    }
    case Priming::priming:
        shifted.priming = Priming::done;
        return 0.0f;
    case Priming::done:
        break;
    }

    if (shifted.made > shifted.mixed + shifted.lead)
        return -1.0f;
    if (startShifterRun(v, audio))
        shifted.made += ShiftedOutput::kRun;
    return pacing.runCost;
}

bool PluginProcessor::startShifterRun(AudioVoice& v, const KeyAudio& audio)
{
    auto& shifter = shifters[(size_t) v.shifterSlot];
    auto& shifted = shiftedOutputs[(size_t) v.shifterSlot];
    const auto settings = takeRunSettings(shifted);
    shifter.setSemitones(shifterSemitones(settings.semitones));

    const bool wrap = settings.wraps;
    float* in[2] = { shifted.input[0].data(), shifted.input[1].data() };
    readVoiceInput(v, audio, v.position, 0, ShiftedOutput::kRun, wrap, in);
    const double next = nextRunPosition(v.position, v.rate);
    v.position = wrap ? wrapLoopPosition(next, v.startSample, v.endSample) : next;

    // Runs never wrap: the ring holds a whole number of them.
    const auto at = (size_t) (shifted.made % shifted.capacity());
    float* out[2] = { shifted.ring[0].data() + at, shifted.ring[1].data() + at };
    if (shifter.isPrepared())
        return shifter.phaseVocoder().beginProcess(in, ShiftedOutput::kRun, out, ShiftedOutput::kRun);
    for (auto* channel : out)
        std::fill(channel, channel + ShiftedOutput::kRun, 0.0f);
    return true;
}
