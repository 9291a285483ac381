// Routines that the engine calls but whose features are not in the plug-in
// yet: per-key audio voices, step navigation, step entry and loop
// recording. Each behaves as the plug-in does without that feature; the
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

// --- step navigation -----------------------------------------------------------------
void PluginProcessor::resetStepState()
{
    baseStepIndex.fill(0);
    baseStepTimeMs.fill(-1.0);
    baseStepSliced.fill(false);
    for (auto& layer : upperLayers)
    {
        layer.stepIndex.fill(0);
        layer.stepTimeMs.fill(-1.0);
    }
}

void PluginProcessor::playStep(int, int, int, int, double, juce::MidiBuffer&) {}
void PluginProcessor::playUpperStep(int, int, int, int, int, double, juce::MidiBuffer&) {}
void PluginProcessor::playSlice(int, int, int, double) {}
void PluginProcessor::enterStepMode(bool, int, double, juce::MidiBuffer&) {}
void PluginProcessor::stopSteppedPlayers(int, juce::MidiBuffer&) {}

// --- step entry ----------------------------------------------------------------------
void PluginProcessor::beginStepEntry() {}
void PluginProcessor::moveStepCursor(int, int, juce::MidiBuffer&) {}
void PluginProcessor::silenceAudition(int, juce::MidiBuffer&) {}
void PluginProcessor::stepEntryNoteOn(int, int, int, int, double, juce::MidiBuffer&) {}
void PluginProcessor::stepEntryNoteOff(int, int, juce::MidiBuffer&) {}
void PluginProcessor::undoStepEntryNote(int, juce::MidiBuffer&) {}
KeyClip PluginProcessor::buildStepEntryClip() const { return {}; }
void PluginProcessor::resetStepEntry() { stepEntry = false; }
double PluginProcessor::publishedStepEntryLength() const { return 0.0; }

// --- loop recording ------------------------------------------------------------------
void PluginProcessor::setUpLoopRecording()
{
    loopRecording = false;
    loopLengthMs = 0.0;
    loopLengthSamples = 0.0;
    publishedRecordLoopMs.exchange(0.0);
}
void PluginProcessor::advanceLoopRecording(double, int, juce::MidiBuffer&) {}
std::vector<NoteEvent> PluginProcessor::buildLoopTake(const std::vector<NoteEvent>&) const { return {}; }
void PluginProcessor::reinstallLoopAfterUndo() {}
bool PluginProcessor::commitLoopTake(juce::MidiBuffer&) { return false; }
