#pragma once

#include "PluginProcessor.h"

#include <cstdint>
#include <map>
#include <set>

// Moving, copying and merging clips between keys and layers: the pure pieces
// that every transfer, paste and drop shares, and the edits that the editor's
// gestures end in. The edits run on the message thread, read the processor
// through its locked queries and install their result with exactly one
// replaceKeys or applyLayerEdits call, so one gesture is one undo step.

// The largest key distance that still changes anything: a note or root 0-127
// moved by this much or more always lands on 0 or 127.
constexpr int kMaxKeyDistance = kNumKeys - 1;

// A key distance computed in 64 bits (from clipboard text, for instance)
// brought to -kMaxKeyDistance..kMaxKeyDistance, which moves every note and
// root exactly as the unclamped distance would.
int clampKeyDistance(int64_t distance);

// Adds `semitones` to the note of every event, each clamped to 0..127, and
// recomputes the clip's statistics. Velocity, channel, waits, tempo and tail
// are kept.
void transposeClip(KeyClip& clip, int semitones);

// Multiplies every wait and the tail by `factor` and recomputes the clip's
// statistics (2 plays the clip at half speed, 0.5 at double speed).
void scaleClipTime(KeyClip& clip, double factor);

// Merges `source` into `target`, which is changed:
// - an empty source leaves the target unchanged;
// - an empty target becomes an exact copy of the source (tempo and tail too);
// - otherwise the source's events are laid on the target's timeline with
//   their times rescaled to the target's tempo (a beat stays a beat); events
//   at the same time keep the target's first. The target keeps its tempo; its
//   tail reaches the later of the two clips' ends.
void mergeKeyClip(KeyClip& target, const KeyClip& source);

// The audio reference that a base-layer key moved or copied from `sourceKey`
// by `distance` keys takes to its target:
// - no audio gives no audio; a distance of 0 gives the same reference;
// - with `transpose` the audio sounds transposed by the distance, like the
//   notes: the same reference, unless its root is -1 ("the key that holds
//   it"), which is resolved to the source key in a new record so that it
//   does not follow the audio to its new key;
// - without `transpose` it keeps its pitch: a new record whose root (a root
//   of -1 resolved to the source key first) is moved by the distance,
//   clamped to 0..127.
// A new record shares the samples of the old one.
KeyAudioRef shiftedKeyAudio(const KeyAudioRef& audio, int sourceKey, int distance, bool transpose);

// --- edits ---------------------------------------------------------------------------

// One key of one layer's keyboard.
struct LayerKey
{
    int key = 0;
    int layer = 0;

    bool operator==(const LayerKey& o) const { return key == o.key && layer == o.layer; }
};

// What an edit did, for the editor to show.
struct ClipEditResult
{
    // An edit was installed: exactly one undo step. When false nothing changed
    // and every other field is empty but the next.
    bool changed = false;
    // The edit was refused because the audio it adds would take the keys'
    // audio past the processor's budget; the musician is told.
    bool audioPastBudget = false;
    // Keys whose display must be brought up to date, in this order (a key may
    // appear twice).
    std::vector<LayerKey> refresh;
    // The keys that received content on the layer whose keyboard shows the
    // result: the selection after a transfer or a paste, the labelled keys
    // after a modifier drop.
    std::set<int> targets;
    // Modifier drop: the label ("+12", "-12", "x2", "x1/2") for every target.
    juce::String label;
    // Paste with transposition: the semitones by which each key's notes moved
    // (keys whose notes did not move are left out).
    std::map<int, int> offsetLabels;
};

// Moves the clips of `keys` by `distance` keys on one layer, their notes
// transposed by the distance when `transpose` is set, merged into the target
// keys' clips when `merge` is set; on layer 0 their audio moves along
// (shiftedKeyAudio). Sources and targets may overlap: every target is
// computed as if all sources had been vacated first, so a key that is both
// counts as empty, for its audio and as the base of a merge. Refreshes the
// sources, then the targets. Does nothing when `keys` is empty, the distance
// is 0 or a target lies outside 0..127, or when the audio it adds would pass
// the processor's audio budget (`audioPastBudget`; only a copy adds audio).
ClipEditResult moveClipsWithinLayer(PluginProcessor& processor, const std::set<int>& keys, int distance,
                                    bool transpose, bool merge, int layer);

// The same as a move, but the sources keep their clips and audio; refreshes
// the targets.
ClipEditResult copyClipsWithinLayer(PluginProcessor& processor, const std::set<int>& keys, int distance,
                                    bool transpose, bool merge, int layer);

// Moves (or, with `copy`, copies) the clips of `keys` from one layer to the
// keys `distance` higher on another, transposed and merged as above. Audio
// never crosses layers: the targets keep theirs, and a move off layer 0
// removes the sources'. Refreshes the sources on `fromLayer`, then the targets
// on `toLayer` (`targets`: the new selection of the target keyboard; the
// source keyboard clears its selection). Does nothing when `keys` is empty,
// the layers are the same or a target lies outside 0..127.
ClipEditResult transferClipsAcrossLayers(PluginProcessor& processor, const std::set<int>& keys, int fromLayer,
                                         int toLayer, int distance, bool transpose, bool copy, bool merge);

// The release of a clip drag (or the drop of the editor's own exported file)
// on the keys `distance` higher of the keyboard of `toLayer`: a move within
// the layer, a copy within it with `copy`, or a transfer across layers.
ClipEditResult dropDraggedClips(PluginProcessor& processor, const std::set<int>& keys, int fromLayer, int toLayer,
                                int distance, bool transpose, bool copy, bool merge);

// --- drops on the modifier octave --------------------------------------------------

// The label of a modifier-octave position as a drop target: "+12", "-12",
// "x2", "x1/2" for the octave and speed keys, empty for every other position.
juce::String modifierLegendLabel(int position);

// The position (octave up to half speed) at which clips dropped on `key` of
// `layer` change in place, or -1 when that key is an ordinary drop target.
// Only the focused layer shows the modifier octave. Reads the public settings
// without the lock.
int modifierDropPosition(const PluginProcessor& processor, int layer, int key);

// The keys of `keys` that a modifier drop would change: those whose clip on
// `layer` has a note-on, and on layer 0 also those that hold audio.
std::set<int> modifierDropKeys(PluginProcessor& processor, const std::set<int>& keys, int layer);

// Transposes by an octave ("+12", "-12") or changes the speed ("x2", "x1/2")
// of the clips of `keys` on `layer` in place. Keys without events are left
// alone; on layer 0 an octave also moves the root of the keys' audio the other
// way (a root of -1 counts as the key itself), so the audio follows the notes.
// `targets`: the changed keys, to be labelled with `label`.
ClipEditResult applyModifierDrop(PluginProcessor& processor, const std::set<int>& keys, int layer, int position);
