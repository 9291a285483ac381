#pragma once

#include "ClipTransfer.h"
#include "PluginProcessor.h"

#include <functional>
#include <set>
#include <vector>

// Clip files dropped on a key of a layer's keyboard: the keys highlighted
// while they hover, and the drop itself. A drop imports the files and stores
// their clips on the drop key and the keys above it (one undo step), except
// a drop of the file that the editor itself exported for a drag still in
// progress, which moves or copies the dragged clips instead.

// The external drag of the editor's own exported file (held by the editor).
struct ExternalDragState
{
    bool active = false;
    std::set<int> keys;   // the dragged selection, keys without a clip included
    int layer = -1;
    int startKey = -1;    // the key under the mouse when the drag started
    juce::String file;    // full path of the exported file

    // After a successful export, before the operating system's drag starts.
    void begin(const std::set<int>& draggedKeys, int draggedLayer, int dragStartKey, const juce::File& exported);
    // The operating system's drag has finished; the start key is kept.
    void finish();
    // The exported file came back to a keyboard.
    void endAtDrop();
    // The operating system's drag did not start (its end is never reported):
    // the state ends and the exported file is deleted.
    void abandon();
    // True when `files` holds the exported file (path compared without regard to case).
    bool carries(const juce::StringArray& files) const;
};

// What the editor calls when a clip drag leaves its window: unless an
// external drag is already in progress, writes the clips of `keys` on `layer`
// as a MIDI file in the temporary folder and remembers the drag. Returns the
// file to hand to the operating system's file drag (which must not let the
// target move it); an empty File when no drag starts (one is in progress, no
// key holds a clip, or the file could not be written), leaving `drag` as it was.
juce::File beginExternalDrag(PluginProcessor& processor, ExternalDragState& drag, const std::set<int>& keys, int layer,
                             int startKey);

// Whether `key` may take a dropped or previewed clip on the keyboard of
// `layer`: 0..127 and, on the focused layer, not inside the modifier octave.
bool isAllowedDropKey(const PluginProcessor& processor, int key, int layer);

// The keys that hovering files would occupy. The files are read only when the
// hovering list changes.
class FileDragPreview
{
public:
    // Keys to highlight while `files` hover over `key` (below 0: no key) on
    // the keyboard of `layer`: the drop key plus each offset of the files'
    // clips where that is an allowed key, or the drop key alone when none
    // is (names that are not readable paths, such as virtual files, give none).
    std::set<int> keysFor(const PluginProcessor& processor, const juce::StringArray& files, int key, int layer);
    // Forgets the files and their offsets (at every drop, and when a drag leaves a keyboard).
    void forget();

private:
    juce::StringArray previewFiles;
    std::vector<int> previewOffsets;
};

// Modifier keys held at a drop.
struct DropModifiers
{
    bool ctrl = false;  // copy (the dragged clips stay where they are)
    bool alt = false;   // merge into the clips on the target keys
    bool shift = false; // keep the notes as they are (no transposition by the key distance)
};

// Stores clips whose key field is an offset on `key` + offset of `layer`,
// skipping targets that are not allowed; with `merge` each clip is merged into
// the target's current clip. One undo step; the targets' audio stays. Returns
// the keys that were stored (empty: nothing changed).
std::set<int> storeClipsAtKey(PluginProcessor& processor, const std::vector<KeyedClip>& clips, int key, int layer,
                              bool merge);

// What a drop of the editor's own exported file does: nothing, or a move or
// copy of the dragged keys by `distance` from `sourceLayer` to the drop layer.
struct OwnFileDrop
{
    bool apply = false;
    std::set<int> keys;
    int sourceLayer = -1;
    int distance = 0;
};

// Decides a drop of the own exported file and ends the external drag.
// `isPlayable` tells whether a key is shown by the drop keyboard and lies
// outside its shown modifier zone; an empty function when the drop keyboard
// does not exist, which makes every drop invalid.
OwnFileDrop planOwnFileDrop(ExternalDragState& drag, int key, int layer, const DropModifiers& modifiers,
                            const std::function<bool(int)>& isPlayable);

// The result of a file drop for the editor to show.
struct FileDropResult
{
    // The editor's own exported file was dropped: the external drag has
    // ended, and the editor clears its drop highlights and the drag legend.
    bool ownFile = false;
    // What was stored: the keys to refresh, and the keys the drop keyboard
    // selects (`changed` false: nothing changed and nothing is selected).
    ClipEditResult edit;
    // The layer whose keyboard clears its selection (-1: none): the source
    // layer of clips moved or copied from another layer.
    int clearSelectionLayer = -1;
};

// A drop of clip files on `key` of the keyboard of `layer`: forgets the
// preview, then either completes the external drag of the editor's own file
// (`isPlayable` as for `planOwnFileDrop`) or imports the files and stores
// their clips (Alt merges).
FileDropResult dropFilesOnKey(PluginProcessor& processor, ExternalDragState& drag, FileDragPreview& preview,
                              const juce::StringArray& files, int key, int layer, const DropModifiers& modifiers,
                              const std::function<bool(int)>& isPlayable);
