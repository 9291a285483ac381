// Undo and redo of stored-clip changes: per-key entries and full snapshots.

#include "EngineModes.h"
#include "PluginProcessor.h"

namespace
{
void pushBounded(std::deque<UndoEntry>& history, UndoEntry&& entry)
{
    history.push_back(std::move(entry));
    while (history.size() > (size_t) PluginProcessor::kUndoLimit)
        history.pop_front();
}
}

void PluginProcessor::pushUndoEntry(UndoEntry&& entry)
{
    pushBounded(undoHistory, std::move(entry));
    redoHistory.clear();
}

void PluginProcessor::pushUndoForKey(int key, int layer)
{
    pushUndoForKeys({ key }, layer);
}

void PluginProcessor::pushUndoForKeys(const std::set<int>& keys, int layer)
{
    UndoEntry entry;
    for (const int key : keys)
    {
        if (!isValidKey(key))
            continue;
        UndoItem item;
        item.key = key;
        item.layer = layer;
        item.clip = clipFor(key, layer);
        if (layer == 0)
            item.audio = keyAudio[(size_t) key];
        entry.items.push_back(std::move(item));
    }
    if (!entry.items.empty())
        pushUndoEntry(std::move(entry));
}

void PluginProcessor::pushUndoSnapshot()
{
    UndoEntry entry;
    entry.snapshot = std::make_unique<UndoSnapshot>();
    captureSnapshot(*entry.snapshot);
    pushUndoEntry(std::move(entry));
}

void PluginProcessor::clearHistories()
{
    undoHistory.clear();
    redoHistory.clear();
}

void PluginProcessor::captureSnapshot(UndoSnapshot& snap) const
{
    snap.clips = clips;
    snap.audio = keyAudio;
    snap.upperClips = upperClips;
    snap.synthEnabled = synthEnabled.load();
    snap.modOctaveBase = modOctaveBase.load();
    snap.transpose1 = transpose1.load();
    snap.transpose2 = transpose2.load();
    snap.speed1Idx = speed1Idx.load();
    snap.speed2Idx = speed2Idx.load();
    snap.repeat1Rate = repeat1Rate.load();
    snap.repeat2Rate = repeat2Rate.load();
    snap.invert1Dir = invert1Dir.load();
    snap.invert2Dir = invert2Dir.load();
    snap.stepChordAware = stepChordAware.load();
    snap.sliceOffsetMs = sliceOffsetMs.load();
    snap.inputQuantNote = inputQuantNote.load();
    snap.inputQuantFeel = inputQuantFeel.load();
    snap.launchQuantNote = launchQuantNote.load();
    snap.launchQuantFeel = launchQuantFeel.load();
    snap.inputQuantAmount = inputQuantAmount.load();
    snap.inputQuantPower = inputQuantPower.load();
    snap.launchQuantPower = launchQuantPower.load();
    snap.loopEnabled = loopEnabled.load();
    snap.cascadeEnabled = cascadeEnabled.load();
    snap.monoMode = monoMode.load();
    snap.legato = legato.load();
    snap.keyboardInteraction = keyboardInteraction.load();
    snap.triggerMode = triggerMode.load();
    snap.liveResample = liveResample.load();
    snap.velModSource = velModSource.load();
    snap.velControlPower = velControlPower.load();
    snap.velControlAmount = velControlAmount.load();
    snap.loopLengthIdx = loopLengthIdx.load();
    snap.focusedLayer = engineFocusedLayer.load();
    snap.visibleLayers = visibleLayers.load();
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
    {
        snap.layerDry[l] = layerDry[l].load();
        snap.layerKeysnap[l] = layerKeysnap[l].load();
    }
    snap.keySnapStart = keySnapStart;
    snap.keySnapEnd = keySnapEnd;
    snap.scale = keySnapScale;
    snap.presetName = currentPresetName;
    snap.presetFile = currentPresetFile;
}

void PluginProcessor::restoreSnapshot(UndoSnapshot& snap, int offset, juce::MidiBuffer& out)
{
    const int oldBase = modOctaveBase.load();

    // Everything falls silent first.
    for (int key = 0; key < kNumKeys; ++key)
    {
        if (players[(size_t) key].isActive())
            stopPlayState(players[(size_t) key], 0, offset, out);
        for (int l = 1; l < kNumLayers; ++l)
            if (playerFor(key, l).isActive())
                stopUpperKey(l, key, offset, out);
    }
    for (int l = 0; l < kNumLayers; ++l)
        stopTails(l, -1, offset, out);
    resetAudioVoices();

    dedup.clear();
    clearLayerBookkeeping();

    clips = std::move(snap.clips);
    keyAudio = std::move(snap.audio);
    upperClips = std::move(snap.upperClips);
    markAllClipsChanged();

    for (auto& p : players)
        p.reset();
    for (auto& layer : upperLayers)
        layer.resetKeepingStorage();
    shifterBusy.fill(false);
    baseStepIndex.fill(0);

    synthEnabled.exchange(snap.synthEnabled);
    modOctaveBase.exchange(snap.modOctaveBase);
    publishedModOctaveBase.exchange(snap.modOctaveBase);
    transpose1.exchange(snap.transpose1);
    transpose2.exchange(snap.transpose2);
    speed1Idx.exchange(snap.speed1Idx);
    speed2Idx.exchange(snap.speed2Idx);
    repeat1Rate.exchange(snap.repeat1Rate);
    repeat2Rate.exchange(snap.repeat2Rate);
    invert1Dir.exchange(snap.invert1Dir);
    invert2Dir.exchange(snap.invert2Dir);
    stepChordAware.exchange(snap.stepChordAware);
    sliceOffsetMs.exchange(snap.sliceOffsetMs);
    inputQuantNote.exchange(snap.inputQuantNote);
    inputQuantFeel.exchange(snap.inputQuantFeel);
    launchQuantNote.exchange(snap.launchQuantNote);
    launchQuantFeel.exchange(snap.launchQuantFeel);
    inputQuantAmount.exchange(snap.inputQuantAmount);
    inputQuantPower.exchange(snap.inputQuantPower);
    launchQuantPower.exchange(snap.launchQuantPower);
    loopEnabled.exchange(snap.loopEnabled);
    loopLengthIdx.exchange(snap.loopLengthIdx);
    const int interaction = juce::jlimit(0, 2, snap.keyboardInteraction);
    keyboardInteraction.exchange(interaction);
    cascadeEnabled.exchange(interaction == InteractionModes::kCascade);
    triggerMode.exchange(snap.triggerMode);
    monoMode.exchange(snap.monoMode);
    legato.exchange(snap.legato);
    liveResample.exchange(snap.liveResample);
    velModSource.exchange(snap.velModSource);
    velControlPower.exchange(snap.velControlPower);
    velControlAmount.exchange(snap.velControlAmount);
    setVisibleLayers(snap.visibleLayers);
    const int focus = juce::jlimit(0, visibleLayers.load() - 1, snap.focusedLayer);
    engineFocusedLayer.exchange(focus);
    focusedLayer.exchange(focus);
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
    {
        layerDry[l].exchange(snap.layerDry[l]);
        layerKeysnap[l].exchange(snap.layerKeysnap[l]);
    }
    keySnapStart = snap.keySnapStart;
    keySnapEnd = snap.keySnapEnd;
    keySnapScale = snap.scale;
    keySnapChanged = true;
    forgetLearnedNotes();
    publishedKeySnapStart.exchange(keySnapStart);
    publishedKeySnapEnd.exchange(keySnapEnd);
    publishedKeySnapScale.exchange(scaleMask());
    currentPresetName = snap.presetName;
    currentPresetFile = snap.presetFile;

    // The base moves without the octave-move reset, but a modifier key held
    // across the move must not stay active with no release to end it.
    if (modOctaveBase.load() != oldBase)
        endHeldModifierKeys(oldBase, offset, out);

    keyDetectRequest.exchange(true);
}

UndoItem PluginProcessor::swapUndoItem(const UndoItem& item, int offset, juce::MidiBuffer& out)
{
    const int k = item.key;
    const int l = item.layer;
    UndoItem previous;
    previous.key = k;
    previous.layer = l;
    previous.clip = clipFor(k, l);
    markClipChanged(k, l);

    if (l >= 1 && l <= 3)
    {
        if (playerFor(k, l).isActive())
            stopUpperKey(l, k, offset, out);
        stopTails(l, k, offset, out);
        clipFor(k, l) = item.clip;
        upperLayers[(size_t) l - 1].stepIndex[(size_t) k] = 0;
        return previous;
    }

    previous.audio = keyAudio[(size_t) k];
    if (players[(size_t) k].isActive())
        stopKey(k, offset, out);
    stopTails(0, k, offset, out);
    stopAudioVoice(k);
    clips[(size_t) k] = item.clip;
    keyAudio[(size_t) k] = item.audio;
    baseStepIndex[(size_t) k] = 0;
    return previous;
}

void PluginProcessor::stepHistory(std::deque<UndoEntry>& from, std::deque<UndoEntry>& to, int offset,
                                  juce::MidiBuffer& out)
{
    if (from.empty())
        return;
    UndoEntry entry = std::move(from.back());
    from.pop_back();

    // The entry is applied and the state it replaces goes to the other history.
    UndoEntry inverse;
    if (entry.snapshot != nullptr)
    {
        inverse.snapshot = std::make_unique<UndoSnapshot>();
        captureSnapshot(*inverse.snapshot);
        restoreSnapshot(*entry.snapshot, offset, out);
    }
    else
    {
        for (const auto& item : entry.items)
            if (isValidKey(item.key))
                inverse.items.push_back(swapUndoItem(item, offset, out));
    }
    if (inverse.snapshot != nullptr || !inverse.items.empty())
        pushBounded(to, std::move(inverse));
    presetModified.exchange(true);
    keyDetectRequest.exchange(true);
}

void PluginProcessor::undo(int offset, juce::MidiBuffer& out)
{
    stepHistory(undoHistory, redoHistory, offset, out);
}

void PluginProcessor::redo(int offset, juce::MidiBuffer& out)
{
    stepHistory(redoHistory, undoHistory, offset, out);
}
