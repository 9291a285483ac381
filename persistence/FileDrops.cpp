/*
 * Handles clip files dropped on a layer's keyboard, including the file the editor itself exported
 * for an outgoing drag. `beginExternalDrag` exports the clips and fills an `ExternalDragState`,
 * which stays active until `finish`, `endAtDrop` or `abandon`. `dropFilesOnKey` checks `carries`
 * first: a drop of the editor's own file goes through `planOwnFileDrop` to `dropDraggedClips`, and
 * any other files are imported and stored by `storeClipsAtKey`. `FileDragPreview` caches the
 * offsets of the hovering files, and every drop clears that cache.
 */
#include "FileDrops.h"

#include "ClipImport.h"
#include "MidiExport.h"

// --- the external drag of the own export ----------------------------------------------------

void ExternalDragState::begin(const std::set<int>& draggedKeys, int draggedLayer, int dragStartKey,
                              const juce::File& exported)
{
    active = true;
    keys = draggedKeys;
    layer = draggedLayer;
    startKey = dragStartKey;
    file = exported.getFullPathName();
}

void ExternalDragState::finish()
{
    active = false;
    keys.clear();
    layer = -1;
    file.clear();
}

void ExternalDragState::endAtDrop()
{
    finish();
    // Unlike `finish`, this also resets the start key, so `carries` refuses every later list.
    startKey = -1;
}

void ExternalDragState::abandon()
{
    // The exported file is deleted only when a path was recorded.
    if (file.isNotEmpty())
        juce::File(file).deleteFile();
    endAtDrop();
}

bool ExternalDragState::carries(const juce::StringArray& files) const
{
    // A finished or ended drag never claims files.
    if (!active || startKey < 0 || keys.empty())
        return false;
    for (const auto& f : files)
        if (f.equalsIgnoreCase(file))
            return true;
    return false;
}

juce::File beginExternalDrag(PluginProcessor& processor, ExternalDragState& drag, const std::set<int>& keys, int layer,
                             int startKey)
{
    // A second export during a drag returns an empty File and leaves the state untouched.
    if (drag.active)
        return {};
    const auto file = exportKeysAsMidiFile(processor, keys, layer);
    // An empty File means nothing was written, so the drag stays inactive.
    if (file != juce::File())
        drag.begin(keys, layer, startKey, file);
    return file;
}

// --- preview -------------------------------------------------------------------------

bool isAllowedDropKey(const PluginProcessor& processor, int key, int layer)
{
    if (!isValidKey(key))
        return false;
    // Layers other than the focused one have no modifier octave, so every key from 0 to 127 is
    // allowed there.
    if (layer != processor.focusedLayer.load())
        return true;
    const int base = processor.publishedModOctaveBase.load();
    return key < base || key >= base + PluginProcessor::kModifierKeys;
}

std::set<int> FileDragPreview::keysFor(const PluginProcessor& processor, const juce::StringArray& files, int key,
                                       int layer)
{
    std::set<int> keys;
    if (key < 0)
        return keys;
    // The files are imported again only when the hovering list differs from the cached one.
    if (files != previewFiles)
    {
        previewFiles = files;
        previewOffsets.clear();
        for (const auto& kc : importClipFiles(files))
            previewOffsets.push_back(kc.key);
    }
    for (const int offset : previewOffsets)
        if (isAllowedDropKey(processor, key + offset, layer))
            keys.insert(key + offset);
    // When no offset lands on an allowed key, the drop key alone is highlighted.
    if (keys.empty() && isAllowedDropKey(processor, key, layer))
        keys.insert(key);
    return keys;
}

void FileDragPreview::forget()
{
    previewFiles = juce::StringArray();
    previewOffsets = {};
}

// --- drops ---------------------------------------------------------------------------

std::set<int> storeClipsAtKey(PluginProcessor& processor, const std::vector<KeyedClip>& clips, int key, int layer,
                              bool merge)
{
    std::vector<KeyedClip> toStore;
    std::set<int> targets;
    for (const auto& kc : clips)
    {
        // The clip's key field is an offset; for example, offset 3 dropped on key 60 targets key
        // 63.
        if (kc.key < 0 || kc.key >= kNumKeys)
            continue;
        const int target = key + kc.key;
        if (!isAllowedDropKey(processor, target, layer))
            continue;
        KeyClip clip = kc.clip;
        if (merge)
        {
            // With merge, the incoming clip is merged into the target's current clip, and the
            // merged result is stored.
            KeyClip current = processor.getKeyClip(target, layer);
            mergeKeyClip(current, clip);
            clip = std::move(current);
        }
        toStore.push_back({ target, std::move(clip) });
        targets.insert(target);
    }
    // All targets are written in one `replaceKeys` call, which makes one undo step, and there is
    // no call when nothing qualified.
    if (!targets.empty())
        processor.replaceKeys(toStore, {}, {}, layer);
    return targets;
}

OwnFileDrop planOwnFileDrop(ExternalDragState& drag, int key, int layer, const DropModifiers& modifiers,
                            const std::function<bool(int)>& isPlayable)
{
    OwnFileDrop plan;
    plan.keys = drag.keys;
    plan.sourceLayer = drag.layer;
    // For example, a drag started on key 60 and dropped on key 64 shifts every dragged key up by
    // 4.
    plan.distance = key - drag.startKey;
    // The drag ends before validation, so an invalid drop ends it too.
    drag.endAtDrop();

    // An empty `isPlayable` makes `valid` false, so the plan never applies.
    bool valid = isPlayable != nullptr;
    for (const int k : plan.keys)
        valid = valid && isPlayable(k + plan.distance);
    // Dropping back on the same key of the same layer without Ctrl changes nothing.
    const bool nothing = plan.sourceLayer == layer && plan.distance == 0 && !modifiers.ctrl;
    plan.apply = valid && !nothing;
    return plan;
}

FileDropResult dropFilesOnKey(PluginProcessor& processor, ExternalDragState& drag, FileDragPreview& preview,
                              const juce::StringArray& files, int key, int layer, const DropModifiers& modifiers,
                              const std::function<bool(int)>& isPlayable)
{
    preview.forget();
    FileDropResult result;
    if (drag.carries(files))
    {
        result.ownFile = true;
        const auto plan = planOwnFileDrop(drag, key, layer, modifiers, isPlayable);
        if (plan.apply)
            result.edit = dropDraggedClips(processor, plan.keys, plan.sourceLayer, layer, plan.distance,
                                           !modifiers.shift, modifiers.ctrl, modifiers.alt);
        // Only a successful move or copy from another layer clears that layer's selection.
        if (result.edit.changed && plan.sourceLayer != layer)
            result.clearSelectionLayer = plan.sourceLayer;
        return result;
    }

    const auto targets = storeClipsAtKey(processor, importClipFiles(files), key, layer, modifiers.alt);
    result.edit.changed = !targets.empty();
    for (const int target : targets)
        result.edit.refresh.push_back({ target, layer });
    result.edit.targets = targets;
    return result;
}
