/*
 * Clip edits are built here in two stages: pure helpers that change a clip or an audio record in
 * memory, and edits that read the processor, prepare every target clip and audio record, then
 * install them in one replaceKeys or applyLayerEdits call. mergeKeyClip turns both clips into
 * absolute times, sorts them and turns them back into waits. dropDraggedClips sends a drag either
 * to transferWithinLayer, which moves or copies on one layer and carries base-layer audio along,
 * or to transferClipsAcrossLayers. Modifier drops look their position up in a table of four
 * entries and transpose or rescale clips in place, moving the audio root the other way on layer 0.
 */
#include "ClipTransfer.h"

#include "ModifierPositions.h"

#include <algorithm>
#include <cmath>

namespace
{
// Position of an event on the merged timeline.
struct MergeTimelineEntry
{
    // Absolute time from the clip start, summed from the waits; origin breaks ties when the sort
    // meets equal times.
    double timeMs = 0.0;
    int32_t origin = 0; // 0: already on the target, 1: incoming
    NoteEvent event;
};

// A wait as a timeline step: a wait that is not a finite positive number
// (never stored, but a clip can come from a file) adds nothing, so the times
// stay ordered and finite.
double usableWait(double waitMs) { return std::isfinite(waitMs) && waitMs > 0.0 ? waitMs : 0.0; }

// Appends a clip's events at their running times (waits x ratio); returns the end time.
double appendTimeline(std::vector<MergeTimelineEntry>& timeline, const KeyClip& clip, double ratio, int32_t origin)
{
    // Waits are relative, so the running sum gives absolute times: waits 100 and 50 at ratio 2
    // give times 200 and 300, and 300 is returned.
    double t = 0.0;
    for (const auto& e : clip.events)
    {
        t += usableWait(e.waitMs) * ratio;
        timeline.push_back({ t, origin, e });
    }
    return t;
}

// Takes 64 bits so that a note plus a distance cannot overflow before the clamp.
int clampNote(int64_t note) { return (int) std::clamp<int64_t>(note, 0, kNumKeys - 1); }

// The same audio with another root note (clamped to 0..127): a new record
// that shares the samples.
KeyAudioRef withRootNote(const KeyAudio& audio, int64_t root)
{
    // A copy of the whole record, so the record passed in stays unchanged for anyone else who
    // holds it.
    auto moved = std::make_shared<KeyAudio>(audio);
    moved->rootNote = clampNote(root);
    return moved;
}
}

int clampKeyDistance(int64_t distance)
{
    // Clamps to -127..127.
    return (int) std::clamp<int64_t>(distance, -kMaxKeyDistance, kMaxKeyDistance);
}

void transposeClip(KeyClip& clip, int semitones)
{
    for (auto& e : clip.events)
        e.note = clampNote((int64_t) e.note + semitones);
    // Notes changed, so the clip's statistics are recomputed from the events.
    updateClipStats(clip);
}

void scaleClipTime(KeyClip& clip, double factor)
{
    for (auto& e : clip.events)
        e.waitMs *= factor;
    clip.tailMs *= factor;
    updateClipStats(clip);
}

void mergeKeyClip(KeyClip& target, const KeyClip& source)
{
    if (source.events.empty())
        return;
    // An empty target takes the source whole, tempo and tail included, so nothing is rescaled.
    if (target.events.empty())
    {
        target = source;
        return;
    }

    // Scales source waits to the target's tempo: a 500 ms wait (one beat at 120 bpm) merged into a
    // 60 bpm target gives ratio 2 and becomes 1000 ms, still one beat.
    const double ratio = source.bpm > 0.0 && target.bpm > 0.0 ? source.bpm / target.bpm : 1.0;
    // An extreme pair of tempos can give an infinite or zero ratio; both fall back to 1.
    const double usableRatio = std::isfinite(ratio) && ratio > 0.0 ? ratio : 1.0;

    std::vector<MergeTimelineEntry> timeline;
    timeline.reserve(target.events.size() + source.events.size());
    const double targetEnd = appendTimeline(timeline, target, 1.0, 0);
    const double sourceEnd = appendTimeline(timeline, source, usableRatio, 1);
    // The stable sort keeps each clip's own order among its equal-time events, and the origin puts
    // the target's events before the source's.
    std::stable_sort(timeline.begin(), timeline.end(), [](const MergeTimelineEntry& a, const MergeTimelineEntry& b) {
        if (a.timeMs != b.timeMs)
            return a.timeMs < b.timeMs;
        return a.origin < b.origin;
    });

    // The timeline is sorted, so each difference below is zero or positive.
    target.events.clear();
    double previous = 0.0;
    for (const auto& entry : timeline)
    {
        auto e = entry.event;
        e.waitMs = entry.timeMs - previous;
        previous = entry.timeMs;
        target.events.push_back(e);
    }

    // The tail reaches the later end: a target ending at 1000 ms with a 200 ms tail against a
    // source whose last event lies at 1500 ms with no tail gives previous 1500 and a tail of 0.
    const double sourceTail = usableWait(source.tailMs) * usableRatio + sourceEnd;
    const double targetTail = usableWait(target.tailMs) + targetEnd;
    target.tailMs = std::max(0.0, std::max(sourceTail, targetTail) - previous);
    updateClipStats(target);
}

KeyAudioRef shiftedKeyAudio(const KeyAudioRef& audio, int sourceKey, int distance, bool transpose)
{
    // No audio or no move returns the same reference untouched.
    if (audio == nullptr || distance == 0)
        return audio;
    // With transposition, a fixed root travels as it is; only a root of -1 falls through to be
    // pinned to the source key.
    if (transpose && audio->rootNote >= 0)
        return audio;

    // Without transposition the root follows the distance: root 60 moved by +5 becomes 65 on a key
    // 5 higher, so the pitch is kept.
    const int64_t root = audio->rootNote >= 0 ? audio->rootNote : sourceKey;
    return withRootNote(*audio, transpose ? root : root + distance);
}

// --- edits ---------------------------------------------------------------------------

namespace
{
bool isLayer(int layer) { return layer >= 0 && layer < kNumLayers; }

// The keys `distance` above `keys`; empty when any source or target lies
// outside 0..127 (a move there would clear its source and store nothing).
std::set<int> targetKeys(const std::set<int>& keys, int distance)
{
    std::set<int> targets;
    for (const int key : keys)
    {
        // Computed in 64 bits so that a large distance cannot overflow the sum.
        const int64_t target = (int64_t) key + distance;
        // A single bad key empties the whole set, so the edit happens for all keys or for none.
        if (!isValidKey(key) || target < 0 || target >= kNumKeys)
            return {};
        targets.insert((int) target);
    }
    return targets;
}

// The clips of `keys` on `fromLayer` as they land `distance` keys higher on
// `toLayer`: transposed when asked, merged into the target's clip when asked.
// A target in `vacated` counts as empty for the merge.
std::vector<KeyedClip> prepareClips(PluginProcessor& processor, const std::set<int>& keys, int fromLayer,
                                    int toLayer, int distance, bool transpose, bool merge,
                                    const std::set<int>& vacated)
{
    std::vector<KeyedClip> result;
    for (const int key : keys)
    {
        const int target = key + distance;
        auto clip = processor.getKeyClip(key, fromLayer);
        // Notes are transposed before the merge, so the merged clip holds the notes already moved.
        if (transpose && distance != 0)
            transposeClip(clip, distance);
        if (merge)
        {
            // A vacated target is merged as if empty, because its own clip has already left.
            auto current = vacated.count(target) != 0 ? KeyClip {} : processor.getKeyClip(target, toLayer);
            mergeKeyClip(current, clip);
            clip = std::move(current);
        }
        result.push_back({ target, std::move(clip) });
    }
    return result;
}

void addRefresh(ClipEditResult& result, const std::set<int>& keys, int layer)
{
    for (const int key : keys)
        result.refresh.push_back({ key, layer });
}

ClipEditResult transferWithinLayer(PluginProcessor& processor, const std::set<int>& keys, int distance,
                                   bool transpose, bool merge, int layer, bool move)
{
    if (keys.empty() || distance == 0 || !isLayer(layer))
        return {};
    const auto targets = targetKeys(keys, distance);
    if (targets.empty())
        return {};

    // In a move every source is vacated before the targets are filled.
    const std::set<int> vacated = move ? keys : std::set<int> {};
    const auto clips = prepareClips(processor, keys, layer, layer, distance, transpose, merge, vacated);

    std::vector<CopiedAudioEntry> audio;
    // Only layer 0 holds audio.
    if (layer == 0)
    {
        std::set<int> withAudio;
        for (const int key : keys)
            if (auto shifted = shiftedKeyAudio(processor.getKeyAudio(key), key, distance, transpose))
            {
                audio.push_back({ key + distance, std::move(shifted) });
                withAudio.insert(key + distance);
            }
        // A vacated key that receives a clip without audio loses the audio it
        // had: that audio has moved on.
        for (const int target : targets)
            if (vacated.count(target) != 0 && withAudio.count(target) == 0)
                audio.push_back({ target, nullptr });
    }

    // A vacated key that is also a target is overwritten by its new clip, so only the others are
    // cleared.
    std::vector<int> clear;
    for (const int key : vacated)
        if (targets.count(key) == 0)
            clear.push_back(key);

    ClipEditResult result;
    // On a refusal nothing is installed and changed stays false.
    if (processor.replaceKeys(clips, clear, audio, layer) == EditOutcome::audioPastBudget)
    {
        result.audioPastBudget = true;
        return result;
    }
    result.changed = true;
    // Sources are refreshed first, then targets, as the header promises.
    if (move)
        addRefresh(result, keys, layer);
    addRefresh(result, targets, layer);
    result.targets = targets;
    return result;
}
}

ClipEditResult moveClipsWithinLayer(PluginProcessor& processor, const std::set<int>& keys, int distance,
                                    bool transpose, bool merge, int layer)
{
    return transferWithinLayer(processor, keys, distance, transpose, merge, layer, true);
}

ClipEditResult copyClipsWithinLayer(PluginProcessor& processor, const std::set<int>& keys, int distance,
                                    bool transpose, bool merge, int layer)
{
    return transferWithinLayer(processor, keys, distance, transpose, merge, layer, false);
}

ClipEditResult transferClipsAcrossLayers(PluginProcessor& processor, const std::set<int>& keys, int fromLayer,
                                         int toLayer, int distance, bool transpose, bool copy, bool merge)
{
    // Unlike the in-layer case, a distance of 0 is allowed here, since changing layer already
    // moves the clips.
    if (keys.empty() || fromLayer == toLayer || !isLayer(fromLayer) || !isLayer(toLayer))
        return {};
    const auto targets = targetKeys(keys, distance);
    if (targets.empty())
        return {};

    std::vector<LayerEdit> edits(1);
    edits[0].layer = toLayer;
    // The source and target layers differ, so no target is vacated for the merge.
    edits[0].setClips = prepareClips(processor, keys, fromLayer, toLayer, distance, transpose, merge, {});
    if (!copy)
    {
        LayerEdit clearSources;
        clearSources.layer = fromLayer;
        clearSources.clearKeys.assign(keys.begin(), keys.end());
        edits.push_back(std::move(clearSources));
    }
    processor.applyLayerEdits(edits);

    ClipEditResult result;
    result.changed = true;
    // Source keys are refreshed even for a copy.
    addRefresh(result, keys, fromLayer);
    addRefresh(result, targets, toLayer);
    result.targets = targets;
    return result;
}

ClipEditResult dropDraggedClips(PluginProcessor& processor, const std::set<int>& keys, int fromLayer, int toLayer,
                                int distance, bool transpose, bool copy, bool merge)
{
    // A change of layer takes precedence; within a layer, copy decides between copy and move.
    if (fromLayer != toLayer)
        return transferClipsAcrossLayers(processor, keys, fromLayer, toLayer, distance, transpose, copy, merge);
    if (copy)
        return copyClipsWithinLayer(processor, keys, distance, transpose, merge, toLayer);
    return moveClipsWithinLayer(processor, keys, distance, transpose, merge, toLayer);
}

// --- drops on the modifier octave --------------------------------------------------

namespace
{
using namespace ModifierPositions;

struct ModifierDrop
{
    int position;
    const char* label;
    int semitones;
    double timeFactor;
};

// semitones transposes; timeFactor multiplies waits and tail, so 0.5 halves them and plays twice
// as fast.
constexpr ModifierDrop kModifierDrops[] = {
    { kOctaveUp, "+12", 12, 1.0 },
    { kOctaveDown, "-12", -12, 1.0 },
    { kDoubleSpeed, "x2", 0, 0.5 },
    { kHalfSpeed, "x1/2", 0, 2.0 },
};

// A linear search of the four entries; any other position gives null.
const ModifierDrop* modifierDrop(int position)
{
    for (const auto& drop : kModifierDrops)
        if (drop.position == position)
            return &drop;
    return nullptr;
}
}

juce::String modifierLegendLabel(int position)
{
    const auto* drop = modifierDrop(position);
    return drop != nullptr ? juce::String(drop->label) : juce::String();
}

int modifierDropPosition(const PluginProcessor& processor, int layer, int key)
{
    // Only the focused layer shows the modifier octave, so other layers never match.
    if (layer != processor.focusedLayer.load())
        return -1;
    // The position is the key's distance from the published octave base, checked against the
    // table.
    const int position = key - processor.publishedModOctaveBase.load();
    return modifierDrop(position) != nullptr ? position : -1;
}

std::set<int> modifierDropKeys(PluginProcessor& processor, const std::set<int>& keys, int layer)
{
    std::set<int> result;
    for (const int key : keys)
        if (processor.getKeyNoteCount(key, layer) > 0 || (layer == 0 && processor.getKeyAudio(key) != nullptr))
            result.insert(key);
    return result;
}

ClipEditResult applyModifierDrop(PluginProcessor& processor, const std::set<int>& keys, int layer, int position)
{
    const auto* drop = modifierDrop(position);
    if (drop == nullptr || keys.empty() || !isLayer(layer))
        return {};

    std::set<int> changed;
    std::vector<KeyedClip> clips;
    std::vector<CopiedAudioEntry> audio;
    for (const int key : keys)
    {
        auto clip = processor.getKeyClip(key, layer);
        // A key with an empty clip gives no clip, but its audio below may still change.
        if (!clip.events.empty())
        {
            if (drop->semitones != 0)
                transposeClip(clip, drop->semitones);
            if (drop->timeFactor != 1.0)
                scaleClipTime(clip, drop->timeFactor);
            clips.push_back({ key, std::move(clip) });
            changed.insert(key);
        }
        // Only the octave entries move the root; the speed entries leave audio alone.
        if (layer == 0 && drop->semitones != 0)
            if (const auto old = processor.getKeyAudio(key))
            {
                // A lower root sounds the audio higher.
                const int root = old->rootNote >= 0 ? old->rootNote : key;
                // Key 60 with root -1 dropped on "+12" gets root 48, so the audio sounds an octave
                // higher along with its notes.
                audio.push_back({ key, withRootNote(*old, (int64_t) root - drop->semitones) });
                changed.insert(key);
            }
    }
    // Nothing to change gives an empty result and no undo step.
    if (changed.empty())
        return {};

    processor.replaceKeys(clips, {}, audio, layer);

    ClipEditResult result;
    result.changed = true;
    addRefresh(result, changed, layer);
    result.targets = changed;
    // One label for every changed key, which the editor shows on the targets.
    result.label = drop->label;
    return result;
}
