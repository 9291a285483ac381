// Onsets of transposed audio voices, made by the housekeeping for every key's
// audio at the host's rate: a press plays its onset at once while the
// voice's shifter is primed over the runs that follow (ShiftedOnset.h). The
// audio thread only looks them up. A key's onsets go where its audio goes:
// into the undo entry that keeps it, and back with it.

#include "PluginProcessor.h"
#include "ShiftedOnset.h"

const ShiftedOnset* PluginProcessor::findShiftedOnset(const AudioVoice& v) const
{
    if (!isValidKey(v.key) || v.startSample != 0.0)
        return nullptr;
    const auto& audio = keyAudio[(size_t) v.key];
    const auto& set = keyOnsets[(size_t) v.key];
    if (set == nullptr || audio == nullptr || set->audio != audio || set->hostRate != hostSampleRate
        || set->inputCapacity != shiftedInputNeed(shifters[0], shifterInput.getNumSamples())
        || (double) audio->audio.getNumSamples() != v.endSample)
        return nullptr;
    const auto* onset = set->onsets[(size_t) KeyOnsets::index(octaveShiftFor(0), v.looping)].get();
    if (onset == nullptr || onset->semitones != semitoneOffset(v))
        return nullptr;
    return onset;
}

bool PluginProcessor::prepareShiftedOnsets(const std::atomic<bool>& stop, Housekeeping::Clock::time_point until)
{
    std::array<KeyAudioRef, kNumKeys> audio;
    std::array<KeyOnsetsRef, kNumKeys> sets;
    double rate = 0.0;
    int capacity = 0, need = 0, primed = 0;
    ShifterPacing pacing;
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        rate = hostSampleRate;
        capacity = shifterInput.getNumSamples();
        need = shiftedInputNeed(shifters[0], capacity);
        primed = std::min(shifters[0].latencyForRate(1.0), capacity);
        pacing = voicePacing;
        bool current = true;
        for (size_t k = 0; k < (size_t) kNumKeys && current; ++k)
        {
            const auto& set = keyOnsets[k];
            current = hasAudio(keyAudio[k]) ? set != nullptr && set->audio == keyAudio[k] && set->hostRate == rate
                                                  && set->inputCapacity == need
                                            : set == nullptr;
        }
        if (current || capacity < 1)
            return false;
        audio = keyAudio;
        sets = keyOnsets;
    }

    if (onsetShifter == nullptr || onsetShifterRate != rate)
    {
        onsetShifter = std::make_unique<PitchShifter>();
        onsetShifter->prepare(rate);
        onsetShifterRate = rate;
    }
    const int length = shiftedOnsetLength(pacing, primed);

    // Onsets made before from the same samples for the same transposition
    // are kept: another record of the audio (its root or tempo changed), the
    // same audio on another key.
    auto find = [&](const KeyAudioRef& a, int semitones, bool looping) -> std::shared_ptr<const ShiftedOnset> {
        for (const auto& set : sets)
            if (set != nullptr)
                for (const auto& o : set->onsets)
                    if (o != nullptr && o->madeFrom(*a) && o->semitones == semitones && o->hostRate == rate
                        && o->inputCapacity == need && o->length() == length && (o->looping == looping || !o->readsLoop))
                        return o;
        return nullptr;
    };

    for (size_t k = 0; k < (size_t) kNumKeys; ++k)
    {
        const auto& a = audio[k];
        const auto& old = sets[k];
        const bool current = hasAudio(a) ? old != nullptr && old->audio == a && old->hostRate == rate
                                               && old->inputCapacity == need && old->length == length
                                         : old == nullptr;
        if (current)
            continue;
        if (stop || Housekeeping::Clock::now() > until)
            return true;

        std::shared_ptr<KeyOnsets> set;
        if (hasAudio(a))
        {
            set = std::make_shared<KeyOnsets>();
            set->audio = a;
            set->hostRate = rate;
            set->inputCapacity = need;
            set->length = length;
            const int root = a->rootNote >= 0 ? a->rootNote : (int) k;
            for (const int octave : { -12, 0, 12 })
            {
                const int semitones = (int) k + octave - root;
                if (semitones == 0 || length <= 0)
                    continue;
                for (const bool looping : { false, true })
                {
                    if (stop)
                        return true;
                    auto onset = find(a, semitones, looping);
                    if (onset == nullptr)
                        onset = makeShiftedOnset(*onsetShifter, a, semitones, looping, rate, capacity, length, &stop);
                    if (stop)
                        return true;
                    if (onset == nullptr)
                        break;
                    set->onsets[(size_t) KeyOnsets::index(octave, looping)] = std::move(onset);
                }
            }
        }

        // Installed while the key still holds that audio at that rate; what
        // it replaces is let go of here, outside the lock (a voice that
        // still plays an onset of it holds its own reference).
        KeyOnsetsRef replaced = set;
        {
            std::lock_guard<std::mutex> lock(processorMutex);
            if (keyAudio[k] == a && hostSampleRate == rate && shifterInput.getNumSamples() == capacity)
                std::swap(keyOnsets[k], replaced);
        }
        sets[k] = set;
    }
    return false;
}
