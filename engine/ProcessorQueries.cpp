// Queries for the editor and the clip interchange code. Each takes the
// processor's lock for its whole run and returns a copy; the lamp queries read
// published status only.

#include "PluginProcessor.h"

namespace
{
int upperIndexOrBase(int layer) { return layer >= 1 && layer <= 3 ? layer : 0; }
}

int PluginProcessor::getKeyNoteCount(int key, int layer)
{
    if (!isValidKey(key))
        return 0;
    std::lock_guard<std::mutex> lock(processorMutex);
    if (isModifierKey(key) && layer == engineFocusedLayer.load())
        return 0;
    return clipFor(key, layer).noteOnCount;
}

KeyAudioRef PluginProcessor::getKeyAudio(int key)
{
    if (!isValidKey(key))
        return {};
    std::lock_guard<std::mutex> lock(processorMutex);
    return keyAudio[(size_t) key];
}

KeyClip PluginProcessor::getKeyClip(int key, int layer)
{
    if (!isValidKey(key))
        return {};
    std::lock_guard<std::mutex> lock(processorMutex);
    return clipFor(key, layer);
}

std::vector<int> PluginProcessor::getRecordingKeys()
{
    std::lock_guard<std::mutex> lock(processorMutex);
    if (!recording)
        return {};
    return recordingKeys;
}

KeyClip PluginProcessor::getCaptureClip()
{
    std::lock_guard<std::mutex> lock(processorMutex);
    if (recording && stepEntry)
        return buildStepEntryClip();

    KeyClip clip;
    clip.events = take;
    if (!clip.events.empty())
        clip.events.front().waitMs = 0.0;
    if (loopRecording && loopLengthMs > 0.0 && !take.empty())
    {
        clip.events = buildLoopTake(take);
        clip.tailMs = std::max(0.0, loopLengthMs - totalWaitMs(clip.events));
    }
    updateClipStats(clip);
    return clip;
}

std::unordered_map<int, std::vector<int>> PluginProcessor::getSoundingNotes(int layer)
{
    std::lock_guard<std::mutex> lock(processorMutex);
    const int l = upperIndexOrBase(layer);
    std::unordered_map<int, std::vector<int>> result;
    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& s = playerFor(key, l);
        if (s.soundingNotes.empty())
            continue;
        std::vector<int> indices;
        for (const auto& note : s.soundingNotes)
            if (note.eventIndex >= 0)
                indices.push_back(note.eventIndex);
        if (!indices.empty())
            result[key] = std::move(indices);
    }
    for (const auto& t : tailsFor(l))
    {
        if (t.key < 0)
            continue;
        for (const auto& note : t.soundingNotes)
            if (note.eventIndex >= 0)
                result[t.key].push_back(note.eventIndex);
    }
    return result;
}

std::set<int> PluginProcessor::getActiveKeys(int layer)
{
    std::lock_guard<std::mutex> lock(processorMutex);
    const int l = upperIndexOrBase(layer);
    std::set<int> keys;
    for (int key = 0; key < kNumKeys; ++key)
        if (playerFor(key, l).isActive())
            keys.insert(key);
    for (const auto& t : tailsFor(l))
        if (t.isActive() && t.key >= 0)
            keys.insert(t.key);
    return keys;
}

std::unordered_map<int, std::vector<double>> PluginProcessor::getPlayheadPositions(int layer)
{
    std::lock_guard<std::mutex> lock(processorMutex);
    const int l = upperIndexOrBase(layer);
    const bool stepping = stepPositionActive();
    const auto& stepTimes = l == 0 ? baseStepTimeMs : upperLayers[(size_t) l - 1].stepTimeMs;

    std::unordered_map<int, std::vector<double>> result;
    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& s = playerFor(key, l);
        if (s.stepPositionMs < 0.0)
        {
            const double stepTime = stepTimes[(size_t) key];
            if (!stepping || stepTime < 0.0)
            {
                const double p = playheadMs(s, l);
                if (p >= 0.0)
                    result[key].push_back(p);
            }
            else
            {
                result[key].push_back(stepTime);
            }
        }
        else if (!s.soundingNotes.empty())
        {
            result[key].push_back(s.stepPositionMs);
        }
    }
    const auto& list = tailsFor(l);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
    {
        if (it->key < 0)
            continue;
        const double p = playheadMs(*it, l);
        if (p >= 0.0)
            result[it->key].push_back(p);
    }
    return result;
}

std::vector<CascadeLink> PluginProcessor::getCascadeLinks()
{
    std::lock_guard<std::mutex> lock(processorMutex);
    return cascadeLinks;
}

juce::String PluginProcessor::getCurrentPresetName()
{
    std::lock_guard<std::mutex> lock(processorMutex);
    return currentPresetName;
}

juce::File PluginProcessor::getCurrentPresetFile()
{
    std::lock_guard<std::mutex> lock(processorMutex);
    return currentPresetFile;
}

bool PluginProcessor::isRecordButtonLit(int position) const
{
    return publishedRecording.load() && position == 0;
}

bool PluginProcessor::isModifierActive(int position) const
{
    return position >= 0 && position < kModifierKeys && publishedModifierActive[(size_t) position].load();
}

bool PluginProcessor::isResampleButtonLit() const
{
    if (publishedRecording.load())
        return !publishedRecordingLayersSound.load();
    return publishedModifierActive[2].load();
}
