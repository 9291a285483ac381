// Routines that the engine calls but whose features are not in the plug-in
// yet: per-key audio voices. Each behaves as the plug-in does without that feature; the
// feature's own file replaces the routine when it lands.

#include "PluginProcessor.h"

// --- per-key audio voices ------------------------------------------------------------
void PluginProcessor::startAudioVoice(int, int, int, double, int, int, bool) {}

void PluginProcessor::releaseAudioVoice(int) {}

void PluginProcessor::stopAudioVoice(int key)
{
    if (!isValidKey(key))
        return;
    auto& v = audioVoices[(size_t) key];
    if (v.shifterSlot >= 0 && v.shifterSlot < kNumShifters)
        shifterBusy[(size_t) v.shifterSlot] = false;
    v = AudioVoice {};
}

void PluginProcessor::resetAudioVoices()
{
    for (auto& v : audioVoices)
        v = AudioVoice {};
}

void PluginProcessor::mixAudioVoices(juce::AudioBuffer<float>&, int, double) {}
