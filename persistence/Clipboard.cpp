/*
 * Moves clips between keys through XML text on the system clipboard. Base-layer audio is not put
 * in the text; it waits in a process-wide store under a fresh token. A copy reads the selected
 * keys from the processor, stores their audio (replacing the previous store) and writes text that
 * carries the store's token, and a cut then clears the keys. A paste parses the text, joins in the
 * stored audio only while the token still matches, maps each entry onto target keys through a
 * PasteContext that only collects, and hands everything to the processor in one replaceKeys call.
 * Delete gathers several layers' selections into one applyLayerEdits call.
 */
#include "Clipboard.h"

#include "ClipXml.h"
#include "XmlValues.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

using namespace mk::xml;

namespace
{
const juce::StringRef kRootTag = "MotifKeeperClip";

// The copied-audio store, shared by every instance in the process and
// released at exit. Guarded by its mutex, which is never held together with
// the processor's lock. Made on first use, which comes after a processor has
// made its own audio buffers, so that at exit it lets its audio go before the
// framework's debug leak check of audio buffers runs.
struct CopiedAudioStore
{
    std::vector<CopiedAudioEntry> copiedAudio;
    juce::String copiedAudioToken;
    std::mutex copiedAudioMutex;
};

CopiedAudioStore& copiedAudioStore()
{
    // A function-local static, so the store is built on its first use and its construction is safe
    // against concurrent first calls.
    static CopiedAudioStore store;
    return store;
}
}

juce::String SystemClipboardAccess::getText() { return juce::SystemClipboard::getTextFromClipboard(); }

void SystemClipboardAccess::setText(const juce::String& text) { juce::SystemClipboard::copyTextToClipboard(text); }

// --- the text ------------------------------------------------------------------------

juce::String writeClipboardText(int base, int span, const std::vector<KeyedClip>& clips,
                                const juce::String& audioToken)
{
    // Each Key carries only its offset from base, so the text can land on any key. Bpm and tail
    // are written unconditionally here, whereas writeClipXml leaves out a zero tail.
    juce::XmlElement root(kRootTag);
    root.setAttribute("base", base);
    root.setAttribute("span", span);
    for (const auto& kc : clips)
    {
        auto* key = root.createNewChildElement("Key");
        key->setAttribute("off", kc.key);
        key->setAttribute("bpm", kc.clip.bpm);
        key->setAttribute("tail", kc.clip.tailMs);
        writeEventsXml(*key, kc.clip.events);
    }
    // An empty token means no audio was copied. The attribute is then left out, the reader gets an
    // empty string, and copiedAudioFor turns that into no audio.
    if (audioToken.isNotEmpty())
        root.setAttribute("audioToken", audioToken);
    return root.toString();
}

std::optional<ClipboardContent> readClipboardText(const juce::String& text)
{
    const auto root = parseDocument(text);
    if (root == nullptr || !hasTag(*root, kRootTag))
        return std::nullopt;

    ClipboardContent content;
    // Base and span stay empty optionals when absent, so a paste can tell a missing base (it then
    // uses the first selected key) from a base of 0.
    if (root->hasAttribute("base"))
        content.base = readInt(*root, "base", 0);
    if (root->hasAttribute("span"))
        content.span = readInt(*root, "span", 0);
    content.audioToken = root->getStringAttribute("audioToken");

    for (const auto* key : root->getChildIterator())
    {
        if (!hasTag(*key, "Key"))
            continue;
        // A missing "off" reads as 0, so such a Key lands on the base key. A repeated offset
        // reaches the same map entry, and its clip overwrites the earlier one.
        const int32_t offset = readInt(*key, "off", 0);
        auto& entry = content.entries[offset];
        entry.offset = offset;
        entry.hasClip = true;
        entry.clip = readClipXml(*key, EventChildren::any);
    }
    return content;
}

// --- the copied-audio store ------------------------------------------------------------

juce::String storeCopiedAudio(std::vector<CopiedAudioEntry> entries)
{
    // Each non-empty copy gets a new UUID, so text from an older copy stops matching after any
    // later copy. An empty copy clears the token, so no old text can pick up audio.
    const juce::String token = entries.empty() ? juce::String() : juce::Uuid().toString();
    auto& store = copiedAudioStore();
    std::vector<CopiedAudioEntry> released;
    {
        std::lock_guard<std::mutex> lock(store.copiedAudioMutex);
        released.swap(store.copiedAudio);
        store.copiedAudio = std::move(entries);
        store.copiedAudioToken = token;
    }
    return token; // the previous audio is released here, outside the mutex
}

std::vector<CopiedAudioEntry> copiedAudioFor(const juce::String& token)
{
    if (token.isEmpty())
        return {};
    auto& store = copiedAudioStore();
    std::lock_guard<std::mutex> lock(store.copiedAudioMutex);
    // The copy is made while the lock is held, so a concurrent storeCopiedAudio cannot swap the
    // vector out during the copy.
    if (token != store.copiedAudioToken)
        return {};
    return store.copiedAudio;
}

// --- the edits -----------------------------------------------------------------------

ClipEditResult copyClipsToClipboard(PluginProcessor& processor, ClipboardAccess& clipboard,
                                    const std::set<int>& keys, bool cut, int layer)
{
    if (keys.empty())
        return {};

    // Base is the lowest selected key, and span runs from the lowest to the highest inclusive,
    // counting unselected keys in between. For example, keys {60, 62, 64} give base 60, span 5 and
    // offsets 0, 2, 4, so a repeated paste keeps the same gaps.
    const int base = *keys.begin();
    const int span = *keys.rbegin() - base + 1;
    std::vector<KeyedClip> clips;
    std::vector<CopiedAudioEntry> audio;
    for (const int key : keys)
    {
        auto clip = processor.getKeyClip(key, layer);
        // A key without events writes no Key element but still counts in the span. Its audio, on
        // layer 0, can still be stored under its offset.
        if (!clip.events.empty())
            clips.push_back({ key - base, std::move(clip) });
        if (layer == 0)
            if (auto keyAudio = processor.getKeyAudio(key))
                audio.push_back({ key - base, std::move(keyAudio) });
    }

    // The store is written even with no audio, which clears any earlier audio and yields an empty
    // token.
    const auto token = storeCopiedAudio(std::move(audio));
    clipboard.setText(writeClipboardText(base, span, clips, token));
    if (!cut)
        return {};

    // The keys are cleared only after the text is on the clipboard, all of them in one processor
    // call.
    processor.replaceKeys({}, std::vector<int>(keys.begin(), keys.end()), {}, layer);
    ClipEditResult result;
    result.changed = true;
    for (const int key : keys)
        result.refresh.push_back({ key, layer });
    return result;
}

namespace
{
// What one paste collects.
struct PasteContext
{
    PluginProcessor& processor;
    int layer;
    bool transpose;
    bool merge;
    int focusedLayer;   // public copies, read once
    int modOctaveBase;
    std::vector<KeyedClip> clips;
    std::vector<CopiedAudioEntry> audio;
    std::set<int> pastedKeys;
    std::map<int, int> offsetLabels;
};

// Places one entry on `target`, as copied from `source`. False when the
// target is refused: outside 0..127, or in the modifier octave of the focused
// layer. Both keys come from outside input, hence 64 bits.
bool applyClipboardEntry(PasteContext& ctx, const ClipboardEntry& entry, int64_t target64, int64_t source)
{
    // Out-of-range targets are refused before the cast, so a huge 64-bit value cannot wrap into
    // 0..127.
    if (target64 < 0 || target64 >= kNumKeys)
        return false;
    const int target = (int) target64;
    if (ctx.layer == ctx.focusedLayer && target >= ctx.modOctaveBase
        && target < ctx.modOctaveBase + PluginProcessor::kModifierKeys)
        return false;

    // The distance is computed in 64 bits and clamped, because base and offsets come from the
    // text. The clamped distance goes to the audio shift as well, together with the transpose
    // flag.
    const int distance = clampKeyDistance(target64 - source);
    const int shift = ctx.transpose ? distance : 0;

    if (entry.hasClip)
    {
        auto result = entry.clip;
        if (shift != 0)
            transposeClip(result, shift);
        if (ctx.merge)
        {
            // The pasted clip, already transposed, is merged into the target's current clip, and
            // that merged clip becomes the result.
            auto current = ctx.processor.getKeyClip(target, ctx.layer);
            mergeKeyClip(current, result);
            result = std::move(current);
        }
        ctx.clips.push_back({ target, std::move(result) });
    }
    if (entry.hasAudio && ctx.layer == 0)
    {
        // The source key only resolves a root of -1, so it is brought onto
        // the keyboard; the distance itself is already clamped.
        const int sourceKey = (int) std::clamp<int64_t>(source, 0, kNumKeys - 1);
        if (auto audio = shiftedKeyAudio(entry.audio, sourceKey, distance, ctx.transpose))
            ctx.audio.push_back({ target, std::move(audio) });
    }

    // A target counts as pasted even when its entry had no clip and its audio could not be
    // shifted.
    ctx.pastedKeys.insert(target);
    if (shift != 0)
        ctx.offsetLabels[target] = shift;
    return true;
}
}

ClipEditResult pasteClipsFromClipboard(PluginProcessor& processor, ClipboardAccess& clipboard,
                                       const std::set<int>& keys, bool transpose, bool merge, int layer)
{
    if (keys.empty())
        return {};
    auto content = readClipboardText(clipboard.getText());
    if (!content)
        return {};

    const int first = *keys.begin();
    // Without a base in the text, the sources equal the targets in a single-key paste, so
    // transpose moves nothing. For example, selected key 60 with offset 4 gives target 64, source
    // 64 and distance 0.
    const int64_t base = content->base.value_or(first);
    // Stored audio joins the entries by offset. This creates entries for audio-only keys, which
    // had no events and so no Key element.
    if (layer == 0)
        for (auto& copied : copiedAudioFor(content->audioToken))
        {
            auto& entry = content->entries[copied.key];
            entry.offset = copied.key;
            entry.hasAudio = copied.audio != nullptr;
            entry.audio = std::move(copied.audio);
        }
    const auto& entries = content->entries;
    if (entries.empty())
        return {};

    PasteContext ctx { processor, layer, transpose, merge, processor.focusedLayer.load(),
                       processor.publishedModOctaveBase.load(), {}, {}, {}, {} };
    // For example, copied keys 60 and 64 give span 5. With 70..79 selected, 70 and 75 take
    // position 0 and 74 and 79 take position 4. Keys at positions 1-3 find no entry and keep their
    // content. Each source is base + position, so transpose moves key 70 by 10.
    if (keys.size() >= 2)
    {
        // The pattern repeats every `period` keys. A text that this plug-in
        // did not write can make it 0 or less: then there is no pattern.
        const int64_t last = entries.rbegin()->first;
        // The period is at least one past the last offset, so every entry has a position. A larger
        // span keeps the copied gap after the last key.
        const int64_t period = content->span ? std::max<int64_t>(last + 1, *content->span) : last + 1;
        if (period < 1)
            return {};
        for (const int key : keys)
        {
            const int64_t position = ((int64_t) key - first) % period; // below 2^31: fits an offset
            const auto it = entries.find((int32_t) position);
            if (it != entries.end())
                applyClipboardEntry(ctx, it->second, key, base + position);
        }
    }
    else
    {
        // A single-key paste is all or nothing. One refused target returns before anything reaches
        // the processor, because ctx only collects.
        for (const auto& [offset, entry] : entries)
            if (!applyClipboardEntry(ctx, entry, (int64_t) first + offset, base + offset))
                return {};
    }

    // Nothing collected means no edit. This happens, for example, when no entry had a clip and no
    // audio could be shifted.
    if (ctx.clips.empty() && ctx.audio.empty())
        return {};
    ClipEditResult result;
    // When the audio would pass the budget, no key is marked changed, refreshed or selected.
    if (processor.replaceKeys(ctx.clips, {}, ctx.audio, layer) == EditOutcome::audioPastBudget)
    {
        result.audioPastBudget = true;
        return result;
    }
    result.changed = true;
    for (const int key : ctx.pastedKeys)
        result.refresh.push_back({ key, layer });
    result.targets = std::move(ctx.pastedKeys);
    if (transpose)
        result.offsetLabels = std::move(ctx.offsetLabels);
    return result;
}

ClipEditResult deleteSelectedKeys(PluginProcessor& processor, const std::map<int, std::set<int>>& selections)
{
    std::vector<LayerEdit> edits;
    ClipEditResult result;
    // Layers with empty selections add neither an edit nor refresh entries. When every selection
    // is empty, the processor is not called at all.
    for (const auto& [layer, keys] : selections)
    {
        if (keys.empty())
            continue;
        LayerEdit edit;
        edit.layer = layer;
        edit.clearKeys.assign(keys.begin(), keys.end());
        edits.push_back(std::move(edit));
        for (const int key : keys)
            result.refresh.push_back({ key, layer });
    }
    if (edits.empty())
        return {};
    processor.applyLayerEdits(edits);
    result.changed = true;
    return result;
}
