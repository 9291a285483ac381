// Undo and redo of stored-clip changes: per-key entries and full snapshots.

#include "EngineModes.h"
#include "PluginProcessor.h"

#include <algorithm>

// Nothing is freed here: an entry's contents go to the retired store, and an entry with a snapshot
// goes over whole, with everything the snapshot owns.
void PluginProcessor::retireEntry(UndoEntry&& entry)
{
    if (entry.snapshot != nullptr)
    {
        retired.retire(std::move(entry));
        return;
    }
    // A list with no capacity owns no memory and holds no items, so there is nothing to hand over.
    if (entry.items.capacity() == 0)
        return;
    // A list of one key's item goes back to the spare lists once what it
    // holds is handed over; others are handed over whole.
    if (entry.items.capacity() == 1 && spareUndoItems.size() < spareUndoItems.capacity())
    {
        for (auto& item : entry.items)
        {
            retired.retire(std::move(item.clip));
            retired.retire(std::move(item.audio));
            retireOnsets(item.onsets);
        }
        entry.items.clear();
        // The cleared list keeps its capacity of one, and the size check above means this push
        // never grows spareUndoItems itself.
        spareUndoItems.push_back(std::move(entry.items));
        return;
    }
    retired.retire(std::move(entry));
}

// Every new change makes the redo history stale: whatever push_back hands back is retired, then
// the redo entries are popped newest first and retired too.
void PluginProcessor::pushUndoEntry(UndoEntry&& entry)
{
    retireEntry(undoHistory.push_back(std::move(entry)));
    while (!redoHistory.empty())
        retireEntry(redoHistory.pop_back());
}

void PluginProcessor::keepHistoryAudioWithinBudget()
{
    // Audio goes first; entries dropped there are retired with their onsets, so the onset pass
    // counts only what survives.
    dropHistoryPastAudioBudget();
    keepHistoryOnsetsWithinBudget();
}

void PluginProcessor::keepHistoryOnsetsWithinBudget()
{
    // Entries in the order they are dropped.
    const size_t entryCount = historyEntries();
    // The scratch list is shared with the audio pass and never grows here; refs beyond its
    // capacity are simply left out of the count.
    auto& refs = historyAudioScratch;
    refs.clear();
    auto add = [&refs](const KeyOnsetsRef& onsets, size_t position) {
        if (onsets != nullptr && refs.size() < refs.capacity())
            refs.push_back({ onsets.get(), onsets->samples(), position });
    };
    for (size_t i = 0; i < entryCount; ++i)
    {
        auto& entry = historyEntry(i);
        for (const auto& item : entry.items)
            add(item.onsets, i);
        if (entry.snapshot != nullptr)
            for (const auto& onsets : entry.snapshot->onsets)
                add(onsets, i);
    }
    if (refs.empty())
        return;

    // Onsets that the keys hold cost the histories nothing; each other set
    // counts once, at the newest entry that holds it.
    std::array<const void*, kNumKeys> held {};
    for (size_t k = 0; k < held.size(); ++k)
        held[k] = keyOnsets[k].get();
    std::sort(held.begin(), held.end());
    // Sorting by storage, then newest position first, puts the newest holder of each storage first
    // in its run, which the duplicate check below relies on.
    std::sort(refs.begin(), refs.end(), [](const HistoryAudio& a, const HistoryAudio& b) {
        return a.storage != b.storage ? a.storage < b.storage : a.position > b.position;
    });
    std::array<int64_t, 2 * UndoHistory::kCapacity> keptAt {};
    int64_t total = 0;
    for (size_t i = 0; i < refs.size(); ++i)
    {
        // Example: a set of 1000 samples held by entries 0 and 2 is counted only at entry 2, so
        // keptAt[0] stays 0 and entry 0 letting go of it lowers nothing.
        if ((i > 0 && refs[i].storage == refs[i - 1].storage)
            || std::binary_search(held.begin(), held.end(), refs[i].storage))
            continue;
        keptAt[refs[i].position] += refs[i].samples;
        total += refs[i].samples;
    }

    // Past the budget the oldest entries let go of their onsets (and keep
    // their audio, which comes back as fresh audio does).
    for (size_t i = 0; i < entryCount && total > historyOnsetBudget; ++i)
    {
        auto& entry = historyEntry(i);
        for (auto& item : entry.items)
            retireOnsets(item.onsets);
        if (entry.snapshot != nullptr)
            for (auto& onsets : entry.snapshot->onsets)
                retireOnsets(onsets);
        // Only sets counted at this entry leave the total; a set that a newer entry also holds
        // stays counted there.
        total -= keptAt[i];
    }
}

void PluginProcessor::dropHistoryPastAudioBudget()
{
    // Entries in the order they are dropped.
    const size_t entryCount = historyEntries();
    auto& refs = historyAudioScratch;
    refs.clear();
    auto add = [&refs](const KeyAudioRef& audio, size_t position) {
        if (hasAudio(audio) && refs.size() < refs.capacity())
            refs.push_back({ audio->audio.storage(), audioSampleCount(audio), position });
    };
    for (size_t i = 0; i < entryCount; ++i)
    {
        auto& entry = historyEntry(i);
        for (const auto& item : entry.items)
            add(item.audio, i);
        if (entry.snapshot != nullptr)
            for (const auto& audio : entry.snapshot->audio)
                add(audio, i);
    }
    if (refs.empty())
        return;

    // Samples that the keys hold cost the histories nothing.
    std::array<const void*, kNumKeys> held {};
    for (size_t k = 0; k < held.size(); ++k)
        held[k] = keyAudio[k] != nullptr ? keyAudio[k]->audio.storage() : nullptr;
    std::sort(held.begin(), held.end());

    // Each storage counts once, at the newest entry that holds it: dropping
    // every entry before that one leaves it held.
    std::sort(refs.begin(), refs.end(), [](const HistoryAudio& a, const HistoryAudio& b) {
        return a.storage != b.storage ? a.storage < b.storage : a.position > b.position;
    });
    // Example: freedByDropping {0, 500, 300} with total 800 and budget 400: dropping entry 0 frees
    // nothing, dropping entry 1 leaves 300, so drop ends at 2.
    std::array<int64_t, 2 * UndoHistory::kCapacity> freedByDropping {};
    int64_t total = 0;
    for (size_t i = 0; i < refs.size(); ++i)
    {
        if (i > 0 && refs[i].storage == refs[i - 1].storage)
            continue;
        if (std::binary_search(held.begin(), held.end(), refs[i].storage))
            continue;
        freedByDropping[refs[i].position] += refs[i].samples;
        total += refs[i].samples;
    }

    size_t drop = 0;
    while (total > audioBudget && drop < entryCount)
        total -= freedByDropping[drop++];
    // Oldest first: undo entries are taken from the front until none remain, then redo entries
    // from the front.
    for (size_t i = 0; i < drop; ++i)
        retireEntry(undoHistory.empty() ? redoHistory.pop_front() : undoHistory.pop_front());
}

// Moves the key's clip, and on layer 0 its audio and onsets, out of the key into a new entry,
// leaving the key with what a fresh UndoItem holds; an invalid key changes nothing.
void PluginProcessor::moveKeyToUndo(int key, int layer)
{
    if (!isValidKey(key))
        return;
    UndoEntry entry;
    // A spare list already has room for one item, so the single push below needs no allocation.
    if (!spareUndoItems.empty())
    {
        entry.items = std::move(spareUndoItems.back());
        spareUndoItems.pop_back();
    }
    UndoItem item;
    item.key = key;
    item.layer = layer;
    std::swap(item.clip, clipFor(key, layer));
    if (layer == 0)
    {
        std::swap(item.audio, keyAudio[(size_t) key]);
        std::swap(item.onsets, keyOnsets[(size_t) key]);
    }
    entry.items.push_back(std::move(item));
    pushUndoEntry(std::move(entry));
    // Moving the key's audio into history can push history over its budgets, so both are checked
    // at once.
    keepHistoryAudioWithinBudget();
}

// Tops the spare lists up to kSpareUndoItemLists only once fewer than half remain; the lists are
// created and reserved with the mutex released, so the lock covers just counting and moving.
void PluginProcessor::prepareSpareUndoItems()
{
    std::vector<std::vector<UndoItem>> lists;
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        if (spareUndoItems.size() * 2 >= kSpareUndoItemLists)
            return;
        lists.resize(kSpareUndoItemLists - spareUndoItems.size());
    }
    for (auto& list : lists)
        list.reserve(1);
    // Lists that no longer fit are freed on return, after this lock is released, since locals are
    // destroyed in reverse order.
    std::lock_guard<std::mutex> lock(processorMutex);
    while (!lists.empty() && spareUndoItems.size() < spareUndoItems.capacity())
    {
        spareUndoItems.push_back(std::move(lists.back()));
        lists.pop_back();
    }
}

// Records the current state of several keys without changing them; the set yields keys in
// ascending order, invalid ones are skipped, and nothing is pushed when none is valid.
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
        {
            item.audio = keyAudio[(size_t) key];
            item.onsets = keyOnsets[(size_t) key];
        }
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
    // Unlike moveKeyToUndo, this copies: the live tables stay in place.
    snap.clips = clips;
    snap.audio = keyAudio;
    snap.onsets = keyOnsets;
    snap.upperClips = upperClips;
    captureSnapshotSettings(snap);
}

void PluginProcessor::captureSnapshotSettings(UndoSnapshot& snap) const
{
    auto& settings = snap.settings;
    captureSharedSettings(settings);
    settings.modOctaveBase = modOctaveBase.load();
    // The engine's focus is recorded, the same value exchangeSnapshot hands back into the
    // snapshot.
    settings.focusedLayer = engineFocusedLayer.load();
    settings.keySnapStart = keySnapStart;
    settings.keySnapEnd = keySnapEnd;
    settings.keySnapScale = keySnapScale;
    snap.presetName = currentPresetName;
    snap.presetFile = currentPresetFile;
}

// Trades the live state for the snapshot's, so afterwards the snapshot holds what was live and
// applying it again restores it; every voice is stopped first, with its MIDI endings written to
// out at offset.
void PluginProcessor::exchangeSnapshot(UndoSnapshot& snap, int offset, BlockMidi& out)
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
    stopAudioVoices();

    forgetOutputCounts = true;
    clearLayerBookkeeping();

    // The tables and settings change places with the snapshot's, which then
    // holds what was installed.
    std::swap(clips, snap.clips);
    std::swap(keyAudio, snap.audio);
    std::swap(keyOnsets, snap.onsets);
    std::swap(upperClips, snap.upperClips);
    markAllClipsChanged();

    // The new tables start from a clean play state; preparePlayStorage gets the retired store for
    // any storage it replaces.
    for (auto& p : players)
        p.reset();
    for (auto& layer : upperLayers)
        layer.resetKeepingStorage();
    baseStepIndex.fill(0);
    preparePlayStorage(&retired);

    auto& stored = snap.settings;
    // One atomic exchange gives the setting the stored value and the stored slot the old one.
    auto exchange = [](auto& setting, auto& value) { value = setting.exchange(value); };
    exchange(synthEnabled, stored.synthEnabled);
    exchange(modOctaveBase, stored.modOctaveBase);
    publishedModOctaveBase.exchange(modOctaveBase.load());
    exchange(transpose1, stored.transpose1);
    exchange(transpose2, stored.transpose2);
    exchange(speed1Idx, stored.speed1Idx);
    exchange(speed2Idx, stored.speed2Idx);
    exchange(repeat1Rate, stored.repeat1Rate);
    exchange(repeat2Rate, stored.repeat2Rate);
    exchange(invert1Dir, stored.invert1Dir);
    exchange(invert2Dir, stored.invert2Dir);
    exchange(stepChordAware, stored.stepChordAware);
    exchange(sliceOffsetMs, stored.sliceOffsetMs);
    exchange(inputQuantNote, stored.inputQuantNote);
    exchange(inputQuantFeel, stored.inputQuantFeel);
    exchange(launchQuantNote, stored.launchQuantNote);
    exchange(launchQuantFeel, stored.launchQuantFeel);
    exchange(inputQuantAmount, stored.inputQuantAmount);
    exchange(inputQuantPower, stored.inputQuantPower);
    exchange(launchQuantPower, stored.launchQuantPower);
    exchange(loopEnabled, stored.loopEnabled);
    exchange(loopLengthIdx, stored.loopLengthIdx);
    // The mode is clamped before use, so a stored 5 installs 2, and cascadeEnabled follows the
    // installed mode.
    const int interaction = juce::jlimit(0, 2, stored.keyboardInteraction);
    stored.keyboardInteraction = keyboardInteraction.exchange(interaction);
    cascadeEnabled.exchange(interaction == InteractionModes::kCascade);
    exchange(triggerMode, stored.triggerMode);
    exchange(monoMode, stored.monoMode);
    exchange(legato, stored.legato);
    exchange(liveResample, stored.liveResample);
    exchange(velModSource, stored.velModSource);
    exchange(velControlPower, stored.velControlPower);
    exchange(velControlAmount, stored.velControlAmount);
    const int oldVisible = visibleLayers.load();
    const int oldFocus = engineFocusedLayer.load();
    setVisibleLayers(stored.visibleLayers);
    // Clamped after the new layer count is set: a stored focus of 3 with 2 visible layers gives 1;
    // the snapshot keeps the old count and engine focus.
    const int focus = juce::jlimit(0, visibleLayers.load() - 1, stored.focusedLayer);
    engineFocusedLayer.exchange(focus);
    focusedLayer.exchange(focus);
    stored.visibleLayers = oldVisible;
    stored.focusedLayer = oldFocus;
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
    {
        exchange(layerDry[l], stored.layerDry[l]);
        exchange(layerKeysnap[l], stored.layerKeysnap[l]);
    }
    std::swap(keySnapStart, stored.keySnapStart);
    std::swap(keySnapEnd, stored.keySnapEnd);
    std::swap(keySnapScale, stored.keySnapScale);
    // New key-snap values invalidate learned notes, and the published copies are refreshed from
    // the swapped-in values.
    keySnapChanged = true;
    forgetLearnedNotes();
    publishedKeySnapStart.exchange(keySnapStart);
    publishedKeySnapEnd.exchange(keySnapEnd);
    publishedKeySnapScale.exchange(scaleMask());
    currentPresetName.swapWith(snap.presetName);
    std::swap(currentPresetFile, snap.presetFile);

    // The base moves without the octave-move reset, but a modifier key held
    // across the move must not stay active with no release to end it.
    if (modOctaveBase.load() != oldBase)
        endHeldModifierKeys(oldBase, offset, out);

    keyDetectRequest.exchange(true);
}

// Swaps one key's clip on one layer with the item's; layers 1 to 3 index upperLayers at l - 1 and
// touch only the clip, while any other layer takes the base path, which also swaps audio and
// onsets.
void PluginProcessor::exchangeUndoItem(UndoItem& item, int offset, BlockMidi& out)
{
    const int k = item.key;
    const int l = item.layer;
    markClipChanged(k, l);

    if (l >= 1 && l <= 3)
    {
        if (playerFor(k, l).isActive())
            stopUpperKey(l, k, offset, out);
        stopTails(l, k, offset, out);
        std::swap(clipFor(k, l), item.clip);
        preparePlayStorageFor(k, l, &retired);
        // The swapped-in clip plays from its first step.
        upperLayers[(size_t) l - 1].stepIndex[(size_t) k] = 0;
        return;
    }

    // The key's note, tails and audio voice stop before its tables change underneath them.
    if (players[(size_t) k].isActive())
        stopKey(k, offset, out);
    stopTails(0, k, offset, out);
    stopAudioVoice(k);
    std::swap(clips[(size_t) k], item.clip);
    std::swap(keyAudio[(size_t) k], item.audio);
    std::swap(keyOnsets[(size_t) k], item.onsets);
    preparePlayStorageFor(k, 0, &retired);
    baseStepIndex[(size_t) k] = 0;
}

void PluginProcessor::stepHistory(UndoHistory& from, UndoHistory& to, int offset, BlockMidi& out)
{
    if (from.empty())
        return;
    // The newest entry is taken, so undo and redo each apply the most recent change first.
    UndoEntry entry = from.pop_back();

    // The entry is applied and then holds the state it replaced: it goes to
    // the other history as it is.
    bool applied = false;
    if (entry.snapshot != nullptr)
    {
        exchangeSnapshot(*entry.snapshot, offset, out);
        applied = true;
    }
    else
    {
        for (auto& item : entry.items)
            if (isValidKey(item.key))
            {
                exchangeUndoItem(item, offset, out);
                applied = true;
            }
    }
    // An entry with no valid key changed nothing and is retired instead of reaching the other
    // history; otherwise whatever to.push_back hands back is retired.
    retireEntry(applied ? to.push_back(std::move(entry)) : std::move(entry));
    keepHistoryAudioWithinBudget();
    presetModified.exchange(true);
    keyDetectRequest.exchange(true);
}

void PluginProcessor::undo(int offset, BlockMidi& out)
{
    // The applied entry becomes the newest redo entry; redo does the reverse.
    stepHistory(undoHistory, redoHistory, offset, out);
}

void PluginProcessor::redo(int offset, BlockMidi& out)
{
    stepHistory(redoHistory, undoHistory, offset, out);
}
