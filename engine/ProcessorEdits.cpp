// Edit operations: every change of stored clips made outside the audio block
// goes through replaceKeys or applyLayerEdits, one undo entry per call.

#include "PluginProcessor.h"

namespace
{
// Layer 0 is the base layer, kept in clips and keyAudio; layer n from 1 up lives in upperLayers[n
// - 1].
bool validLayer(int layer) { return layer >= 0 && layer < kNumLayers; }
}

// Within one edit, cleared keys are handled first, then clips, then audio, so a key that is both
// cleared and set ends up holding the set clip. Layer 0 always stops the key and rewinds its step;
// upper layers do so only when stopUpperKeys is set, and replaceKeys passes false.
void PluginProcessor::applyEditToLayer(const LayerEdit& edit, bool stopUpperKeys)
{
    const int layer = edit.layer;
    auto requestStop = [this, layer](int key) {
        // One bit per key in 64-bit words: key 70 sets bit 6 of word 1. The fetch_or sets it
        // without clearing bits that other keys have already requested.
        stopKeyMasks[(size_t) layer][(size_t) (key / 64)].fetch_or(uint64_t(1) << (key % 64));
    };

    if (layer == 0)
    {
        for (const int key : edit.clearKeys)
        {
            if (!isValidKey(key))
                continue;
            requestStop(key);
            stopAudioVoice(key);
            // Clearing a base key also drops its audio and onsets, unlike a clip set, which leaves
            // the key's audio in place.
            clips[(size_t) key] = KeyClip {};
            markClipChanged(key, 0);
            keyAudio[(size_t) key].reset();
            retireOnsets(keyOnsets[(size_t) key]);
            baseStepIndex[(size_t) key] = 0;
        }
        for (const auto& kc : edit.setClips)
        {
            if (!isValidKey(kc.key))
                continue;
            requestStop(kc.key);
            clips[(size_t) kc.key] = kc.clip;
            updateClipStats(clips[(size_t) kc.key]);
            markClipChanged(kc.key, 0);
            preparePlayStorageFor(kc.key, 0);
            baseStepIndex[(size_t) kc.key] = 0;
        }
        for (const auto& a : edit.setAudio)
        {
            if (!isValidKey(a.key))
                continue;
            // Audio replacement stops only the audio voice; the key's clip playback gets no stop
            // request here.
            stopAudioVoice(a.key);
            keyAudio[(size_t) a.key] = a.audio;
            retireOnsets(keyOnsets[(size_t) a.key]);
            markClipChanged(a.key, 0);
        }
        return;
    }

    auto& state = upperLayers[(size_t) layer - 1];
    for (const int key : edit.clearKeys)
    {
        if (!isValidKey(key))
            continue;
        if (stopUpperKeys)
            requestStop(key);
        clipFor(key, layer) = KeyClip {};
        markClipChanged(key, layer);
        if (stopUpperKeys)
            state.stepIndex[(size_t) key] = 0;
    }
    for (const auto& kc : edit.setClips)
    {
        if (!isValidKey(kc.key))
            continue;
        if (stopUpperKeys)
            requestStop(kc.key);
        auto& clip = clipFor(kc.key, layer);
        clip = kc.clip;
        updateClipStats(clip);
        markClipChanged(kc.key, layer);
        preparePlayStorageFor(kc.key, layer);
        if (stopUpperKeys)
            state.stepIndex[(size_t) kc.key] = 0;
    }
}

// Replays the batch on a per-key copy of the base layer's sample counts, so a key edited twice
// counts only at its last size. The batch passes if the total stays within audioBudget or does not
// grow. Example: budget 100, 150 before; clearing a 60-sample key and setting 20 on another gives
// 110, which is over budget but below 150, so it passes.
bool PluginProcessor::audioFitsLocked(const LayerEdit* edits, size_t count) const
{
    std::array<int64_t, kNumKeys> samples {};
    int64_t before = 0;
    for (size_t k = 0; k < samples.size(); ++k)
    {
        samples[k] = audioSampleCount(keyAudio[k]);
        before += samples[k];
    }
    // In the order applyEditToLayer applies them: cleared keys, then audio.
    for (size_t i = 0; i < count; ++i)
    {
        // Only layer 0 holds audio, so edits to upper layers cannot change the total.
        if (edits[i].layer != 0)
            continue;
        for (const int key : edits[i].clearKeys)
            if (isValidKey(key))
                samples[(size_t) key] = 0;
        for (const auto& a : edits[i].setAudio)
            if (isValidKey(a.key))
                samples[(size_t) a.key] = audioSampleCount(a.audio);
    }
    int64_t after = 0;
    for (const int64_t s : samples)
        after += s;
    return after <= audioBudget || after <= before;
}

EditOutcome PluginProcessor::replaceKeys(const std::vector<KeyedClip>& setClips, const std::vector<int>& clearKeys,
                                         const std::vector<CopiedAudioEntry>& setAudio, int layer)
{
    if (!validLayer(layer))
        return EditOutcome::nothingToChange;

    // The set collects each key once, even when it appears in several lists; audio keys count only
    // for layer 0, matching the copy into edit below.
    std::set<int> touched;
    for (const auto& kc : setClips)
        if (isValidKey(kc.key))
            touched.insert(kc.key);
    for (const int key : clearKeys)
        if (isValidKey(key))
            touched.insert(key);
    if (layer == 0)
        for (const auto& a : setAudio)
            if (isValidKey(a.key))
                touched.insert(a.key);
    if (touched.empty())
        return EditOutcome::nothingToChange;

    LayerEdit edit;
    edit.layer = layer;
    edit.setClips = setClips;
    edit.clearKeys = clearKeys;
    if (layer == 0)
        edit.setAudio = setAudio;

    {
        std::lock_guard<std::mutex> lock(processorMutex);
        // The budget check comes before the undo push, so a rejected edit leaves no undo entry. On
        // this return, housekeeping is not requested.
        if (!audioFitsLocked(&edit, 1))
            return EditOutcome::audioPastBudget;
        // The undo entry is pushed before the edit is applied, so it holds the keys' previous
        // contents.
        pushUndoForKeys(touched, layer);
        applyEditToLayer(edit, false);
        keepHistoryAudioWithinBudget();
        presetModified.exchange(true);
        keyDetectRequest.exchange(true);
    }
    // Requested after the lock is released.
    housekeeping.request();
    return EditOutcome::applied;
}

EditOutcome PluginProcessor::applyLayerEdits(const std::vector<LayerEdit>& edits)
{
    EditOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        outcome = applyLayerEditsLocked(edits);
    }
    // Requested on every outcome, including a rejected or empty batch.
    housekeeping.request();
    return outcome;
}

EditOutcome PluginProcessor::applyLayerEditsLocked(const std::vector<LayerEdit>& edits)
{
    if (!audioFitsLocked(edits.data(), edits.size()))
        return EditOutcome::audioPastBudget;
    UndoEntry entry;
    // Every snapshot is taken before any edit in the batch runs. When several edits touch the same
    // key and layer, one item records its state from before the whole batch, and undo restores
    // that state.
    auto addItem = [&](int key, int layer) {
        if (!isValidKey(key))
            return;
        const bool present = std::any_of(entry.items.begin(), entry.items.end(),
                                         [&](const UndoItem& i) { return i.key == key && i.layer == layer; });
        if (present)
            return;
        UndoItem item;
        item.key = key;
        item.layer = layer;
        item.clip = clipFor(key, layer);
        if (layer == 0)
        {
            item.audio = keyAudio[(size_t) key];
            item.onsets = keyOnsets[(size_t) key];
        }
        entry.items.push_back(std::move(item));
    };
    for (const auto& edit : edits)
    {
        if (!validLayer(edit.layer))
            continue;
        for (const auto& kc : edit.setClips)
            addItem(kc.key, edit.layer);
        if (edit.layer == 0)
            for (const auto& a : edit.setAudio)
                addItem(a.key, edit.layer);
        for (const int key : edit.clearKeys)
            addItem(key, edit.layer);
    }
    if (entry.items.empty())
        return EditOutcome::nothingToChange;

    pushUndoEntry(std::move(entry));
    // Edits run in vector order, so a later edit to the same key overrides an earlier one.
    for (const auto& edit : edits)
        if (validLayer(edit.layer))
            applyEditToLayer(edit, true);
    keepHistoryAudioWithinBudget();
    keyDetectRequest.exchange(true);
    presetModified.exchange(true);
    return EditOutcome::applied;
}

void PluginProcessor::setKeysnapRange(int start, int end)
{
    // Both ends are clamped to 24..107 and then ordered, so start 110 and end 20 become 24..107,
    // which is the full range.
    start = juce::jlimit(24, 107, start);
    end = juce::jlimit(24, 107, end);

    std::lock_guard<std::mutex> lock(processorMutex);
    const bool wasNarrow = keySnapStart > 24 || keySnapEnd < 107;
    keySnapStart = std::min(start, end);
    keySnapEnd = std::max(start, end);
    const bool anyScaleNote = std::any_of(keySnapScale.begin(), keySnapScale.end(), [](bool b) { return b; });

    // The full range turns the scale off. A scale that was in use under a narrower range is saved
    // first, and only if it had notes set.
    if (keySnapStart == 24 && keySnapEnd == 107)
    {
        if (wasNarrow && anyScaleNote)
        {
            savedKeySnapScale = keySnapScale;
            keySnapScaleSaved = true;
        }
        keySnapScale.fill(false);
        forgetLearnedNotes();
    }
    else if (!wasNarrow && keySnapScaleSaved && !anyScaleNote)
    {
        // The saved scale comes back when the range narrows from full, unless a scale has been set
        // in the meantime.
        keySnapScale = savedKeySnapScale;
    }

    keySnapChanged = true;
    publishedKeySnapStart.exchange(keySnapStart);
    publishedKeySnapEnd.exchange(keySnapEnd);
    publishedKeySnapScale.exchange(scaleMask());
    keyDetectRequest.exchange(true);
}
