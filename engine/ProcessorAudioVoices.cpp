// Per-key audio voices: a base-layer key's audio played with velocity, fades
// and loops, transposed through the pitch shifters when the key is not the
// audio's root.
//
// The voices are mixed stretch by stretch with the players, so a voice
// starts and fades out at the sample of the key press or release that
// caused it. A shifted voice runs its shifter in runs of a fixed length on
// its own time line, ahead of the mixing by a lead chosen so that voices
// started together do their transform work at different times, and spreads
// each frame's transform work over several runs of its mixing, so no block
// carries more than a slice of it; the output is the same however the host
// cuts its blocks.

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
        claimShifter(v, audio);
}

// Takes the first free shifter and primes it with the start of the audio,
// so that its output begins where the audio begins. With none free, or audio
// no longer than the shifter's latency, the voice plays untransposed. When
// the key's onset was made ahead of time, the voice plays that first and the
// shifter is primed over the runs that follow instead of at once.
void PluginProcessor::claimShifter(AudioVoice& v, const KeyAudio& audio)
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
    shifter.setSemitones(shifterSemitones(semitoneOffset(v), v.rate));
    const auto* onset = findShiftedOnset(v);
    output.onsetLength = onset != nullptr ? onset->length() : 0;
    for (int c = 0; c < 2; ++c)
        output.onset[c] = onset != nullptr ? onset->samples[(size_t) c].data() : nullptr;
    output.resetPending = onset != nullptr;
    output.primed = onset == nullptr;
    if (onset == nullptr)
    {
        shifter.reset();
        gatherShifterInput(v, audio, (int64_t) v.startSample, primed, false, shifterInput.getArrayOfWritePointers());
        if (shifter.isPrepared())
            shifter.preroll(shifterInput.getArrayOfReadPointers(), primed);
    }
    v.position = v.startSample + primed;
    v.outputSamplesPlayed = 0.0;
    output.lead = leadAtLeast(leadForNewShift(slot), shifterHop, ShiftedOutput::kMinimumLead);
    output.made = 0;
    output.mixed = 0;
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
    }
    v = AudioVoice {};
    // Audio taken from the key outlives the voice until the message thread
    // frees what is retired.
    auto& taken = takenVoiceAudio[(size_t) (&v - audioVoices.data())];
    if (taken != nullptr)
        retired.retire(std::exchange(taken, nullptr));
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
    for (int i = from; i < to; ++i)
    {
        endedAt = i;
        if (v.position >= end - 1.0)
        {
            if (!(v.looping && loopEnabled.load()))
                return false;
            v.position = wrapLoopPosition(v.position, v.startSample, v.endSample);
        }

        if (!advanceFade(v))
            return false;

        const float level = v.fadeGain * v.gain;
        for (int c = 0; c < outputs; ++c)
        {
            const float* s = audio.audio.getReadPointer(sourceChannel(audio, c));
            buffer.addSample(c, i, interpolateSample(s, n, v.position) * level);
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
    for (int i = from; i < to; ++i)
    {
        endedAt = i;
        advanceShifter(v, audio);

        if (!advanceFade(v))
            return false;

        const float level = v.fadeGain * v.gain;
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
        if (v.outputSamplesPlayed >= length && !(v.looping && loopEnabled.load()))
        {
            endedAt = i + 1;
            return false;
        }
    }
    return true;
}

void PluginProcessor::advanceShifter(AudioVoice& v, const KeyAudio& audio)
{
    auto& shifted = shiftedOutputs[(size_t) v.shifterSlot];
    auto& vocoder = shifters[(size_t) v.shifterSlot].phaseVocoder();
    if (shifted.mixed == shifted.onsetLength && shifted.onsetLength > 0)
        shifted.onset[0] = shifted.onset[1] = nullptr; // from here on the shifter's own output plays
    const bool onsetPlays = shifted.mixed < shifted.onsetLength;
    // While the onset plays, shifters take their steps in turns.
    const int64_t run = shifted.mixed / ShiftedOutput::kRun;
    if (shifted.mixed % ShiftedOutput::kRun == 0
        && (!onsetPlays || (run + v.shifterSlot) % onsetStepStride(shifterHop) == 0))
        stepShifterWork(v, audio);
    for (;;)
    {
        if (!shifted.primed || vocoder.isProcessing())
        {
            if (onsetPlays || shifted.made > shifted.mixed)
                return;
            // Needed now (only while the lead is building up): finish it.
            while (!shifted.primed || vocoder.isProcessing())
                stepShifterWork(v, audio);
        }
        else if (shifted.made > shifted.mixed + shifted.lead)
            return;
        else if (startShifterRun(v, audio))
            shifted.made += ShiftedOutput::kRun;
    }
}

// One step of a shifter's work: the reset and priming of a voice that
// started from its onset, or a stage of the run being made.
void PluginProcessor::stepShifterWork(AudioVoice& v, const KeyAudio& audio)
{
    auto& shifter = shifters[(size_t) v.shifterSlot];
    auto& shifted = shiftedOutputs[(size_t) v.shifterSlot];
    auto& vocoder = shifter.phaseVocoder();
    if (shifted.resetPending)
    {
        shifter.reset();
        shifted.resetPending = false;
    }
    else if (!shifted.primed && !vocoder.isProcessing())
    {
        const int primed = (int) (v.position - v.startSample);
        float* in[2] = { shifted.input[0].data(), shifted.input[1].data() };
        gatherShifterInput(v, audio, (int64_t) v.startSample, primed, false, in);
        shifted.primed = vocoder.beginPreroll(in, primed);
    }
    else if (vocoder.isProcessing() && vocoder.processStep())
    {
        if (shifted.primed)
            shifted.made += ShiftedOutput::kRun;
        shifted.primed = true;
    }
}

bool PluginProcessor::startShifterRun(AudioVoice& v, const KeyAudio& audio)
{
    auto& shifter = shifters[(size_t) v.shifterSlot];
    auto& shifted = shiftedOutputs[(size_t) v.shifterSlot];
    shifter.setSemitones(shifterSemitones(semitoneOffset(v), v.rate));

    const bool wrap = v.looping && loopEnabled.load();
    const auto run = shiftedRunInput(v.position, v.rate, (int) shifted.input[0].size());
    float* in[2] = { shifted.input[0].data(), shifted.input[1].data() };
    gatherShifterInput(v, audio, run.first, run.count, wrap, in);
    v.position = wrap ? wrapLoopPosition(run.next, v.startSample, v.endSample) : run.next;

    // Runs never wrap: the ring holds a whole number of them.
    const auto at = (size_t) (shifted.made % shifted.capacity());
    float* out[2] = { shifted.ring[0].data() + at, shifted.ring[1].data() + at };
    if (shifter.isPrepared())
        return shifter.phaseVocoder().beginProcess(in, run.count, out, ShiftedOutput::kRun);
    for (auto* channel : out)
        std::fill(channel, channel + ShiftedOutput::kRun, 0.0f);
    return true;
}

void PluginProcessor::gatherShifterInput(const AudioVoice& v, const KeyAudio& audio, int64_t first, int count,
                                         bool wrap, float* const* into)
{
    gatherVoiceInput(v, audio, first, count, wrap, into);
}
