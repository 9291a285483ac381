// Note-on and note-off handling on the base layer.

#include "EngineModes.h"
#include "PluginProcessor.h"

void PluginProcessor::handleNoteOn(int key, int velocity, int channel, int offset, double sr, BlockMidi& out)
{
    if (!isValidKey(key))
        return;
    emitLayer = 0;
    keyHeld[(size_t) key] = true;

    if (!recording)
    {
        selectedKey = key;
    }
    else if (recordWaitingForKey)
    {
        recordWaitingForKey = false;
        selectedKey = key;
        recordingKeys.push_back(key);
        takeRecordKey(key, offset, out);
        // The press taken is this one: its release ends what it plays.
        ignoreNextRelease[(size_t) key] = false;
    }

    auto& s = players[(size_t) key];

    // With an upper layer focused the key's own note travels up the layers.
    if (engineFocusedLayer.load() > 0 && cascadeEnabled.load() && !stepEntry)
    {
        if (s.isActive())
            stopKey(key, offset, out);
        playKeyItself(key, velocity, channel, offset, out);
        return;
    }

    if (recording && stepEntry)
    {
        stepEntryNoteOn(key, velocity, channel, offset, sr, out);
        return;
    }

    if (stepPositionActive() && clips[(size_t) key].noteOnCount >= 1)
    {
        if (hasAudio(keyAudio[(size_t) key]))
            playSlice(key, velocity, stepDirection(), sr);
        else
            playStep(key, velocity, stepDirection(), offset, sr, out);
        return;
    }

    if (isDry())
    {
        if (s.isActive())
            stopKey(key, offset, out);
        playKeyItself(key, velocity, channel, offset, out);
        return;
    }

    if (triggerMode.load() == TriggerModes::kLatch && hasContent(key))
    {
        const bool inTails =
            std::any_of(tails.begin(), tails.end(), [key](const KeyPlayState& t) { return t.key == key; });
        if (s.isActive() || inTails || audioVoiceSounding(key))
        {
            releaseKeyNow(key, offset, out);
            if (baseMonoKey == key)
                baseMonoKey = -1;
            removeHeldKey(baseMonoStack, key);
            return;
        }
    }

    baseLegatoPositionMs = -1.0;
    if (legato.load())
    {
        const int previous = monoMode.load() ? baseMonoKey : baseLastLaunchedKey;
        if (previous >= 0 && previous != key)
        {
            const auto& p = players[(size_t) previous];
            if (p.playing && p.isSequence)
                baseLegatoPositionMs = playPositionMs(p, sr, 0);
        }
    }

    if (monoMode.load() && hasContent(key))
    {
        removeHeldKey(baseMonoStack, key);
        baseMonoStack.push_back({ key, velocity, channel });
        if (baseMonoKey >= 0 && baseMonoKey != key)
            releaseKeyNow(baseMonoKey, offset, out);
        baseMonoKey = key;
        releaseKeysHeldFromBeforeMono(key, offset, out);
    }

    triggerKey(key, velocity, channel, offset, sr, out);
}

void PluginProcessor::handleNoteOff(int key, int offset, double sr, BlockMidi& out)
{
    if (!isValidKey(key))
        return;
    emitLayer = 0;
    keyHeld[(size_t) key] = false;
    removeHeldKey(baseMonoStack, key);

    if (recording && stepEntry)
    {
        // This release ends the press: a swallow that a recording set up for
        // it must not catch the key's next release.
        ignoreNextRelease[(size_t) key] = false;
        stepEntryNoteOff(key, offset, out);
        releaseKey(key, offset, out);
        const int shown = juce::jlimit(1, kNumLayers, visibleLayers.load());
        for (int l = 1; l < shown; ++l)
            if (playerFor(key, l).isActive())
                stopUpperKey(l, key, offset, out);
        return;
    }

    if (ignoreNextRelease[(size_t) key])
    {
        ignoreNextRelease[(size_t) key] = false;
        if (baseMonoKey == key)
            baseMonoKey = -1;
        return;
    }

    auto& s = players[(size_t) key];
    const bool onlyOwnNote = !s.playing && s.events.empty() && !s.soundingNotes.empty();
    if (!isDry() && (recording || engineFocusedLayer.load() == 0 || !cascadeEnabled.load()) && !onlyOwnNote)
    {
        if (triggerMode.load() == TriggerModes::kLatch && hasContent(key))
            return;

        if (monoMode.load() && hasContent(key))
        {
            // Only the mono key plays in mono mode; a key that still plays
            // from before mono was switched on, or plays a slice of its
            // audio (which does not make it the mono key), ends with its
            // release.
            if (key != baseMonoKey && !s.isActive() && !audioVoiceSounding(key))
                return;
            if (key != baseMonoKey)
            {
                releaseKey(key, offset, out);
                return;
            }
            if (!baseMonoStack.empty())
            {
                baseLegatoPositionMs = -1.0;
                if (legato.load() && s.playing && s.isSequence)
                    baseLegatoPositionMs = playPositionMs(s, sr, 0);
                releaseKeyNow(key, offset, out);
                const HeldKey next = baseMonoStack.back();
                baseMonoKey = next.key;
                triggerKey(next.key, next.velocity, next.channel, offset, sr, out);
                return;
            }
            baseMonoKey = -1;
        }
    }

    releaseKey(key, offset, out);
}

// Keys held since before mono was switched on are not on the mono stack; a
// new mono key ends them as it ends the previous mono key, so that one key
// sounds. Keys that sound their own note or a step of their clip play beside
// it.
void PluginProcessor::releaseKeysHeldFromBeforeMono(int monoKey, int offset, BlockMidi& out)
{
    for (int key = 0; key < kNumKeys; ++key)
    {
        if (key == monoKey || !keyHeld[(size_t) key])
            continue;
        if (std::any_of(baseMonoStack.begin(), baseMonoStack.end(), [key](const HeldKey& h) { return h.key == key; }))
            continue;
        const auto& s = players[(size_t) key];
        const bool playsClip = s.isActive() && !s.ignoresMute && s.stepPositionMs < 0.0;
        if (playsClip || audioVoiceSounding(key))
            releaseKeyNow(key, offset, out);
    }
}
