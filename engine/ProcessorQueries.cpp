// Queries for the editor and the clip interchange code. Each takes the
// processor's lock for its whole run and returns a copy; the lamp queries read
// published status only.

#include "ModifierPositions.h"
#include "PluginProcessor.h"

namespace
{
// Layers 1 to 3 keep their number and any other value falls back to the base layer 0. For example,
// 2 stays 2, while 5 or -1 become 0. This keeps every array index below in range.
int upperIndexOrBase(int layer) { return layer >= 1 && layer <= 3 ? layer : 0; }
}

// An invalid key returns 0 without taking the lock. For a valid key, the count comes from
// revisionLocked, so a clip that is not playable also reports 0 even when it holds events.
int PluginProcessor::getKeyNoteCount(int key, int layer)
{
    if (!isValidKey(key))
        return 0;
    std::lock_guard<std::mutex> lock(processorMutex);
    return revisionLocked(key, layer).noteCount;
}

// Audio is stored per key only, with no layer. An invalid key gives a default-constructed
// reference.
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

// Returns empty whenever no recording runs, even if recordingKeys still holds entries.
std::vector<int> PluginProcessor::getRecordingKeys()
{
    std::lock_guard<std::mutex> lock(processorMutex);
    if (!recording)
        return {};
    return recordingKeys;
}

KeyClip PluginProcessor::getCaptureClip()
{
    KeyClip clip;
    copyCaptureClip(clip);
    return clip;
}

// There are three cases. Step entry returns buildStepEntryClip as it is and leaves before the bpm
// and stats below. A loop take with a length and events gets a tail that fills the loop: a 2000 ms
// loop whose waits sum to 1500 ms gets a 500 ms tail, and an overlong take gets 0. Any other take
// is copied with its first wait zeroed, so the clip starts at once.
void PluginProcessor::copyCaptureClip(KeyClip& into)
{
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        if (recording && stepEntry)
        {
            into = buildStepEntryClip();
            return;
        }
        // Cleared because `into` may be reused storage that still carries the tail of an earlier
        // clip.
        into.tailMs = 0.0;
        if (loopRecording && loopLengthMs > 0.0 && !take.empty())
        {
            into.events = buildLoopTake(take);
            into.tailMs = std::max(0.0, loopLengthMs - totalWaitMs(into.events));
        }
        else
        {
            // A plain take: copied into storage the caller keeps, nothing
            // allocated while it has room; finished outside the lock.
            into.events.assign(take.begin(), take.end());
            if (!into.events.empty())
                into.events.front().waitMs = 0.0;
        }
    }
    // The capture carries KeyClip's default tempo, not the host's, and its stats are computed
    // outside the lock from the copy.
    into.bpm = KeyClip {}.bpm;
    updateClipStats(into);
}

// The caller must hold processorMutex. Key players are visited first, then the layer's tails. The
// same key can be visited more than once, and notes with a negative event index are skipped.
template <typename Visit>
void PluginProcessor::forEachSoundingEventLocked(int layer, Visit&& visit)
{
    const int l = upperIndexOrBase(layer);
    for (int key = 0; key < kNumKeys; ++key)
        for (const auto& note : playerFor(key, l).soundingNotes)
            if (note.eventIndex >= 0)
                visit(key, (int) note.eventIndex);
    for (const auto& t : tailsFor(l))
        if (t.key >= 0)
            for (const auto& note : t.soundingNotes)
                if (note.eventIndex >= 0)
                    visit((int) t.key, (int) note.eventIndex);
}

// A key can be visited twice, once for its player and once for a tail, so callers collect into a
// set or a flag array.
template <typename Visit>
void PluginProcessor::forEachActiveKeyLocked(int layer, Visit&& visit)
{
    const int l = upperIndexOrBase(layer);
    for (int key = 0; key < kNumKeys; ++key)
        if (playerFor(key, l).isActive())
            visit(key);
    for (const auto& t : tailsFor(l))
        if (t.isActive() && t.key >= 0)
            visit((int) t.key);
}

// When a player has no step position (negative), it reports the layer's step time while stepping
// is active and that time is non-negative. Otherwise it reports its computed playhead, if that is
// non-negative. A player with a step position reports it only while notes sound. Tails are walked
// from the end of their list, and any with a negative key are skipped.
template <typename Visit>
void PluginProcessor::forEachPlayheadLocked(int layer, Visit&& visit)
{
    const int l = upperIndexOrBase(layer);
    const bool stepping = stepPositionActive();
    // `l` is 0 to 3 here, so `l - 1` indexes upperLayers 0 to 2.
    const auto& stepTimes = l == 0 ? baseStepTimeMs : upperLayers[(size_t) l - 1].stepTimeMs;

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
                    visit(key, p);
            }
            else
            {
                visit(key, stepTime);
            }
        }
        else if (!s.soundingNotes.empty())
        {
            visit(key, s.stepPositionMs);
        }
    }
    const auto& list = tailsFor(l);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
    {
        if (it->key < 0)
            continue;
        const double p = playheadMs(*it, l);
        if (p >= 0.0)
            visit((int) it->key, p);
    }
}

// A key appears in the map only if at least one of its notes sounds.
std::unordered_map<int, std::vector<int>> PluginProcessor::getSoundingNotes(int layer)
{
    std::lock_guard<std::mutex> lock(processorMutex);
    std::unordered_map<int, std::vector<int>> result;
    forEachSoundingEventLocked(layer, [&](int key, int eventIndex) { result[key].push_back(eventIndex); });
    return result;
}

std::set<int> PluginProcessor::getActiveKeys(int layer)
{
    std::lock_guard<std::mutex> lock(processorMutex);
    std::set<int> keys;
    forEachActiveKeyLocked(layer, [&](int key) { keys.insert(key); });
    return keys;
}

// A key may get several positions: one for its player and one per tail.
std::unordered_map<int, std::vector<double>> PluginProcessor::getPlayheadPositions(int layer)
{
    std::lock_guard<std::mutex> lock(processorMutex);
    std::unordered_map<int, std::vector<double>> result;
    forEachPlayheadLocked(layer, [&](int key, double positionMs) { result[key].push_back(positionMs); });
    return result;
}

// eventCount is the raw number of events, while noteCount is zeroed for a clip that is not
// playable. The change count uses the mapped layer, so an out-of-range layer reads the base row.
LayerDisplay::KeyRevision PluginProcessor::revisionLocked(int key, int layer) const
{
    const auto& clip = clipFor(key, layer);
    LayerDisplay::KeyRevision revision;
    revision.noteCount = holdsPlayableClip(key, layer) ? clip.noteOnCount : 0;
    revision.changeCount = clipChangeCounts[(size_t) upperIndexOrBase(layer)][(size_t) key];
    revision.eventCount = (int32_t) clip.events.size();
    return revision;
}

// Everything is filled under one lock, so revisions, active flags, playheads and sounding notes
// describe the same moment. Playheads and sounding notes past their kMax limits are dropped.
void PluginProcessor::getLayerDisplay(int layer, LayerDisplay& out)
{
    std::lock_guard<std::mutex> lock(processorMutex);
    for (int key = 0; key < kNumKeys; ++key)
        out.keys[(size_t) key] = revisionLocked(key, layer);
    // Cleared first because the visitor only ever sets flags to true.
    out.active.fill(false);
    forEachActiveKeyLocked(layer, [&](int key) { out.active[(size_t) key] = true; });
    out.numPlayheads = 0;
    forEachPlayheadLocked(layer, [&](int key, double positionMs) {
        if (out.numPlayheads < LayerDisplay::kMaxPlayheads)
            out.playheads[(size_t) out.numPlayheads++] = { key, positionMs };
    });
    out.numSounding = 0;
    forEachSoundingEventLocked(layer, [&](int key, int eventIndex) {
        if (out.numSounding < LayerDisplay::kMaxSoundingNotes)
            out.sounding[(size_t) out.numSounding++] = { key, eventIndex };
    });
}

// Events are assigned into the caller's vector so its existing capacity is reused, and the
// remaining fields are copied one by one. The returned revision is read under the same lock, so it
// matches the copy.
LayerDisplay::KeyRevision PluginProcessor::copyKeyClip(int key, int layer, KeyClip& into)
{
    if (!isValidKey(key))
    {
        into = KeyClip {};
        return {};
    }
    std::lock_guard<std::mutex> lock(processorMutex);
    const auto& clip = clipFor(key, layer);
    into.events.assign(clip.events.begin(), clip.events.end());
    into.noteOnCount = clip.noteOnCount;
    into.singleNote = clip.singleNote;
    into.chord = clip.chord;
    into.bpm = clip.bpm;
    into.tailMs = clip.tailMs;
    return revisionLocked(key, layer);
}

void PluginProcessor::copyCascadeLinks(std::vector<CascadeLink>& into)
{
    std::lock_guard<std::mutex> lock(processorMutex);
    into.assign(cascadeLinks.begin(), cascadeLinks.end());
}

// Cleared when no recording runs, matching getRecordingKeys.
void PluginProcessor::copyRecordingKeys(std::vector<int>& into)
{
    std::lock_guard<std::mutex> lock(processorMutex);
    if (recording)
        into.assign(recordingKeys.begin(), recordingKeys.end());
    else
        into.clear();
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

// Reads only the published atomic, with no lock. Only the record position can be lit by this.
bool PluginProcessor::isRecordButtonLit(int position) const
{
    return publishedRecording.load() && position == ModifierPositions::kRecord;
}

bool PluginProcessor::isModifierActive(int position) const
{
    return position >= 0 && position < kModifierKeys && publishedModifierActive[(size_t) position].load();
}

// While recording, the button shows whether the take leaves layering off. Otherwise it follows the
// published resample modifier.
bool PluginProcessor::isResampleButtonLit() const
{
    if (publishedRecording.load())
        return !publishedRecordingLayersSound.load();
    return publishedModifierActive[ModifierPositions::kResample].load();
}
