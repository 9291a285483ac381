#pragma once

#include "ClipTransfer.h"

#include <map>
#include <optional>
#include <set>

// Copy, cut, paste and delete of the clips on selected keys.
//
// Clips travel as XML text on the system clipboard, so they paste onto other
// keys, layers and plug-in instances:
//
//   <MotifKeeperClip base="60" span="5" audioToken="…32 hex digits…">
//     <Key off="0" bpm="120.0" tail="0.0">
//       <E n="60" v="100" c="1" on="1" w="0.0"/>
//     </Key>
//     <Key off="4" …>…</Key>
//   </MotifKeeperClip>
//
// Per-key audio of the base layer stays in a store shared by every instance
// in the process; the text carries the token of the copy that filled it, and
// a paste takes the audio only when its token still matches.
//
// Everything here runs on the message thread. The processor's lock is taken
// inside each processor call, the store's mutex only to swap or copy the
// store, never both at once.

// The system clipboard, behind a seam so that tests use one in memory.
class ClipboardAccess
{
public:
    virtual ~ClipboardAccess() = default;
    virtual juce::String getText() = 0;
    virtual void setText(const juce::String& text) = 0;
};

// The operating system's clipboard.
class SystemClipboardAccess final : public ClipboardAccess
{
public:
    juce::String getText() override;
    void setText(const juce::String& text) override;
};

// --- the text ------------------------------------------------------------------------

// One key of a clipboard text.
struct ClipboardEntry
{
    int32_t offset = 0; // from "base"
    bool hasClip = false;
    KeyClip clip;
    bool hasAudio = false;
    KeyAudioRef audio;
};

// A clipboard text as read, before it is placed anywhere.
struct ClipboardContent
{
    std::optional<int> base; // "base", when present
    std::optional<int> span; // "span", when present
    juce::String audioToken; // empty when absent
    // By offset; a later "Key" with the same offset replaced the earlier clip.
    std::map<int32_t, ClipboardEntry> entries;
};

// The text of a copy: `clips` holds (offset from base, clip) of the copied
// keys that have events, ascending; the token is written when not empty.
juce::String writeClipboardText(int base, int span, const std::vector<KeyedClip>& clips,
                                const juce::String& audioToken);

// Reads a clipboard text into its records (clips only: audio comes from the
// store). Nothing when the text does not parse or its root is not
// "MotifKeeperClip" (letter case ignored). The text is outside input: every
// value is defaulted or clamped, never trusted.
std::optional<ClipboardContent> readClipboardText(const juce::String& text);

// --- the copied-audio store ------------------------------------------------------------

// Replaces the store with `entries` (offsets from the copy's base) and returns
// its new token: 32 lowercase hexadecimal digits, or empty when `entries` is.
juce::String storeCopiedAudio(std::vector<CopiedAudioEntry> entries);
// A copy of the stored entries when `token` is not empty and is the store's
// token exactly; nothing otherwise.
std::vector<CopiedAudioEntry> copiedAudioFor(const juce::String& token);

// --- the edits -----------------------------------------------------------------------

// Copies the clips of `keys` on `layer` (and on layer 0 their audio, into the
// store) to the clipboard; with `cut`, then empties those keys as one undo
// step and lists them for refreshing. Nothing happens when `keys` is empty.
ClipEditResult copyClipsToClipboard(PluginProcessor& processor, ClipboardAccess& clipboard,
                                    const std::set<int>& keys, bool cut, int layer);

// Pastes the clipboard onto `keys` of `layer` as one undo step:
// - one key selected: every copied key lands at its offset from that key;
//   when any would land outside 0..127 or in the modifier octave of the
//   focused layer, nothing changes;
// - several selected: the copied pattern repeats every span keys from the
//   lowest selected key; each selected key takes the copied key at its
//   position in the pattern (a key whose target is refused is skipped, one
//   whose position holds nothing keeps its content).
// With `transpose` the notes (and on layer 0 the audio) move by the key
// distance; with `merge` they are merged into the clips already there. Audio
// pastes only onto layer 0 and only while the text's token is the store's.
// `targets`: the pasted keys, the keyboard's new selection; `offsetLabels`:
// the keys whose notes moved, by how much. A paste whose audio would pass the
// processor's audio budget changes nothing and says so (`audioPastBudget`).
ClipEditResult pasteClipsFromClipboard(PluginProcessor& processor, ClipboardAccess& clipboard,
                                       const std::set<int>& keys, bool transpose, bool merge, int layer);

// Clears the selected keys of several keyboards as one undo step.
// `selections`: layer -> that keyboard's selection (empty selections are
// skipped). Lists every cleared key for refreshing.
ClipEditResult deleteSelectedKeys(PluginProcessor& processor, const std::map<int, std::set<int>>& selections);
