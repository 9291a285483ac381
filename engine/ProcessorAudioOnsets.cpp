// Onsets of transposed audio voices, made on the message thread for every
// key's audio at the host's rate: a press plays its onset at once while the
// voice's shifter is primed over the runs that follow (ShiftedOnset.h). The
// audio thread only looks them up; what it may still read when they are
// replaced is kept until it no longer does.

#include "PluginProcessor.h"
#include "ShiftedOnset.h"

namespace
{
// Table index of an onset: the octave modifier's shift (-12, 0, +12) and
// whether the voice loops.
int onsetIndex(int octaveShift, bool looping)
{
    return (octaveShift < 0 ? 0 : octaveShift == 0 ? 1 : 2) * 2 + (looping ? 1 : 0);
}
}

const ShiftedOnset* PluginProcessor::findShiftedOnset(const AudioVoice& v) const
{
    if (!isValidKey(v.key) || v.startSample != 0.0)
        return nullptr;
    const auto& audio = keyAudio[(size_t) v.key];
    const auto* onset = shiftedOnsetTable[(size_t) v.key][(size_t) onsetIndex(octaveShiftFor(0), v.looping)];
    if (onset == nullptr || audio == nullptr || !onset->madeFrom(*audio) || onset->hostRate != hostSampleRate
        || onset->inputCapacity != shiftedInputNeed(shifters[0], shifterInput.getNumSamples())
        || onset->semitones != semitoneOffset(v)
        || (double) audio->audio.getNumSamples() != v.endSample)
        return nullptr;
    return onset;
}

void PluginProcessor::prepareShiftedOnsets()
{
    std::lock_guard<std::mutex> refreshLock(onsetMutex);

    std::array<KeyAudioRef, kNumKeys> audio;
    double rate = 0.0;
    int capacity = 0;
    ShifterPacing pacing;
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        rate = hostSampleRate;
        capacity = shifterInput.getNumSamples();
        pacing = voicePacing;
        bool current = rate == onsetsMadeAtRate && capacity == onsetsMadeWithCapacity;
        for (int key = 0; key < kNumKeys && current; ++key)
            current = keyAudio[(size_t) key].get() == onsetsMadeFor[(size_t) key];
        if (current)
            return;
        audio = keyAudio;
    }

    if (onsetShifter == nullptr || onsetShifterRate != rate)
    {
        onsetShifter = std::make_unique<PitchShifter>();
        onsetShifter->prepare(rate);
        onsetShifterRate = rate;
    }
    const int length = shiftedOnsetLength(pacing, std::min(onsetShifter->latencyForRate(1.0), capacity));

    // Onsets made before for the same audio and transposition are kept.
    std::vector<std::shared_ptr<const ShiftedOnset>> onsets;
    ShiftedOnsetTable table {};
    auto find = [&](const std::vector<std::shared_ptr<const ShiftedOnset>>& list, const KeyAudioRef& a,
                    int semitones, bool looping) -> std::shared_ptr<const ShiftedOnset> {
        const int need = shiftedInputNeed(*onsetShifter, capacity);
        for (const auto& o : list)
            if (o->madeFrom(*a) && o->semitones == semitones && o->hostRate == rate && o->inputCapacity == need
                && o->length() == length && (o->looping == looping || !o->readsLoop))
                return o;
        return nullptr;
    };
    for (int key = 0; key < kNumKeys && length > 0; ++key)
    {
        const auto& a = audio[(size_t) key];
        if (!hasAudio(a))
            continue;
        const int root = a->rootNote >= 0 ? a->rootNote : key;
        for (const int octave : { -12, 0, 12 })
        {
            const int semitones = key + octave - root;
            if (semitones == 0)
                continue;
            for (const bool looping : { false, true })
            {
                auto onset = find(onsets, a, semitones, looping);
                if (onset == nullptr)
                {
                    onset = find(shiftedOnsets, a, semitones, looping);
                    if (onset == nullptr)
                        onset = makeShiftedOnset(*onsetShifter, a, semitones, looping, rate, capacity, length);
                    if (onset == nullptr)
                        break;
                    onsets.push_back(onset);
                }
                table[(size_t) key][(size_t) onsetIndex(octave, looping)] = onset.get();
            }
        }
    }

    std::vector<std::shared_ptr<const ShiftedOnset>> released;
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        shiftedOnsets.swap(onsets);
        shiftedOnsetTable = table;
        for (int key = 0; key < kNumKeys; ++key)
            onsetsMadeFor[(size_t) key] = audio[(size_t) key].get();
        onsetsMadeAtRate = rate;
        onsetsMadeWithCapacity = capacity;

        // Onsets a voice still plays stay until it has played them.
        auto played = [this](const ShiftedOnset& o) {
            for (const auto& output : shiftedOutputs)
                if (output.onset[0] == o.samples[0].data())
                    return true;
            return false;
        };
        onsets.insert(onsets.end(), std::make_move_iterator(lingeringOnsets.begin()),
                      std::make_move_iterator(lingeringOnsets.end()));
        lingeringOnsets.clear();
        for (auto& o : onsets)
            (played(*o) ? lingeringOnsets : released).push_back(std::move(o));
    }
}
