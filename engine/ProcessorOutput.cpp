// Note output: every note the engine emits passes through here, is counted
// per layer for cascade, held back for muted layers and mirrored into a
// running recording. Also velocity control.

#include "PluginProcessor.h"
#include "Rounding.h"

#include <algorithm>

namespace
{
// One overload writes a three-byte event into a juce::MidiBuffer and the other into a BlockMidi;
// the call sites pick one by the type of the destination they pass.
void addNote(juce::MidiBuffer& buffer, int status, int note, int velocity, int offset)
{
    const juce::uint8 bytes[3] = { (juce::uint8) status, (juce::uint8) note, (juce::uint8) velocity };
    buffer.addEvent(bytes, 3, offset);
}

void addNote(BlockMidi& out, int status, int note, int velocity, int offset)
{
    out.add((uint8_t) status, (uint8_t) note, (uint8_t) velocity, offset);
}
}

void PluginProcessor::sendNoteOn(BlockMidi& out, int channel, int note, int velocity, int offset)
{
    // While staging, the note is only queued together with the emitter settings of this moment and
    // its queue position as a sequence number, so that flushStagedNotes can replay it later in
    // time order.
    if (stagingNotes)
    {
        stagedNotes.push_back({ offset, (int) stagedNotes.size(), true, channel, note, velocity, emitLayer,
                                emitSourceKey, emitBypass, emitExcludeFromRecording, emitIgnoresMute });
        return;
    }
    channel = juce::jlimit(1, 16, channel);
    note = juce::jlimit(0, 127, note);
    velocity = juce::jlimit(1, 127, velocity);
    // Layers 0 to 2 are counted for cascade; layer 3 is never counted, but its mute flag still
    // applies.
    const auto layer = (size_t) juce::jlimit(0, 3, emitLayer);
    const auto k = (size_t) note;

    if (layer < 3 && !emitBypass)
    {
        // Only the first note-on of a note on a layer (count going from 0 to 1) decides cascade.
        // For example, two players sounding note 60 on layer 0 raise the count to 2, and the
        // second note-on reuses the decision made for the first.
        if (++layerNoteCounts[layer][k] == 1)
        {
            // While the layers are dry (resample held, or a dry recording)
            // nothing is handed up: every layer is muted, and a key sounds
            // its own note even where a layer above holds a clip on it.
            if (cascadeEnabled.load() && !isDry())
            {
                cascadeEvents.push_back({ true, note, velocity, channel, offset, emitSourceKey, (int) layer + 1,
                                          emitExcludeFromRecording });
                // Remembering the hand-on lets the matching note-off reach the layer above even if
                // cascade is switched off in between.
                cascadeHandedOn[layer][k] = true;
                // The target is the next layer up, or the focused layer if that lies higher. The
                // note is swallowed only when the target is visible, holds a playable clip on this
                // note and is not dry. For example, layer 0 with focus on 2 and three layers shown
                // gives target 2, which is below 3.
                const int target = std::max((int) layer + 1, engineFocusedLayer.load());
                const int shown = juce::jlimit(1, kNumLayers, visibleLayers.load());
                cascadeConsumed[layer][k] = target < shown && target >= 0 && holdsPlayableClip(note, target)
                                         && !layerDry[(size_t) target].load();
            }
            else
            {
                cascadeConsumed[layer][k] = false;
            }
        }
    }

    // Consumed and muted notes still went through the counting above, so their note-offs keep the
    // counts balanced.
    if (!emitBypass && layer <= 2 && cascadeConsumed[layer][k])
        return;
    if (layerMuted[layer] && !emitIgnoresMute)
        return;

    // Channels 1 to 16 map to status bytes 0x90 to 0x9F.
    const int status = 0x90 | (channel - 1);
    addNote(out, status, note, velocity, offset);
    if (recording && !emitExcludeFromRecording)
        addNote(recordBuffer, status, note, velocity, offset);
}

void PluginProcessor::sendNoteOff(BlockMidi& out, int channel, int note, int offset)
{
    if (stagingNotes)
    {
        stagedNotes.push_back({ offset, (int) stagedNotes.size(), false, channel, note, 0, emitLayer, emitSourceKey,
                                emitBypass, emitExcludeFromRecording, emitIgnoresMute });
        return;
    }
    channel = juce::jlimit(1, 16, channel);
    note = juce::jlimit(0, 127, note);
    const auto layer = (size_t) juce::jlimit(0, 3, emitLayer);
    const auto k = (size_t) note;

    // Whether the off is sounded follows the consumed flag set at note-on, so it is read before
    // the count below can clear it.
    const bool consumed = !emitBypass && layer <= 2 && cascadeConsumed[layer][k];
    const bool muted = layerMuted[layer] && !emitIgnoresMute;
    if (!consumed && !muted)
    {
        const int status = 0x80 | (channel - 1);
        addNote(out, status, note, 0, offset);
        if (recording && !emitExcludeFromRecording)
            addNote(recordBuffer, status, note, 0, offset);
    }

    // The >= 1 guard keeps a note-off without a counted note-on from taking the count below zero.
    // Only the last of overlapping note-ons (count back to 0) ends cascade and clears both flags.
    if (layer < 3 && !emitBypass && layerNoteCounts[layer][k] >= 1)
    {
        if (--layerNoteCounts[layer][k] == 0)
        {
            if (cascadeEnabled.load() || cascadeHandedOn[layer][k])
                cascadeEvents.push_back({ false, note, 0, channel, offset, emitSourceKey, (int) layer + 1,
                                          emitExcludeFromRecording });
            cascadeConsumed[layer][k] = false;
            cascadeHandedOn[layer][k] = false;
        }
    }
}

// Sends what the players of a layer sent while they advanced, in time order;
// notes of one sample keep the order in which they were sent.
void PluginProcessor::flushStagedNotes(BlockMidi& out)
{
    // Cleared first so that the sendNoteOn and sendNoteOff calls below emit instead of queueing
    // again.
    stagingNotes = false;
    if (stagedNotes.empty())
        return;
    auto earlier = [](const StagedNote& a, const StagedNote& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.sequence < b.sequence;
    };
    // Players usually queue in time order already, so the sort runs only when that order is
    // broken.
    if (!std::is_sorted(stagedNotes.begin(), stagedNotes.end(), earlier))
        std::sort(stagedNotes.begin(), stagedNotes.end(), earlier);
    for (const auto& note : stagedNotes)
    {
        // Each note replays with the emitter settings it was queued with; afterwards only
        // emitBypass is reset, and the other fields keep the values of the last note.
        emitLayer = note.layer;
        emitSourceKey = note.sourceKey;
        emitBypass = note.bypass;
        emitExcludeFromRecording = note.excludeFromRecording;
        emitIgnoresMute = note.ignoresMute;
        if (note.on)
            sendNoteOn(out, note.channel, note.note, note.velocity, note.offset);
        else
            sendNoteOff(out, note.channel, note.note, note.offset);
    }
    emitBypass = false;
    stagedNotes.clear();
}

void PluginProcessor::allNotesOff(BlockMidi& out)
{
    dedup.silenceAll(out);
}

int PluginProcessor::blendVelocity(int eventVelocity, int sourceValue) const
{
    if (!velControlPower.load())
        return juce::jlimit(1, 127, eventVelocity);
    // The amount is a percentage. For example, event 100, source 40 and amount 25 give 0.75 × 100
    // + 0.25 × 40 = 85, which is then rounded half away from zero and clamped to 1..127.
    const double a = velControlAmount.load() * 0.01;
    const double blended = (1.0 - a) * eventVelocity + a * sourceValue;
    return juce::jlimit(1, 127, roundHalfAwayFromZeroInt(blended));
}

int PluginProcessor::velocityForState(int eventVelocity, const KeyPlayState& state) const
{
    if (state.fixedVelocity)
        return juce::jlimit(1, 127, eventVelocity);
    // Source 1 blends toward the player's own stored velocity, sources 2 and 3 toward the value
    // captured by captureVelocitySource, and source 4 toward the poly aftertouch of the player's
    // key. Any other source leaves the event velocity unchanged apart from clamping.
    switch (velModSource.load())
    {
        case 1: return blendVelocity(eventVelocity, state.velocity);
        case 2:
        case 3: return blendVelocity(eventVelocity, modSourceValue);
        case 4:
        {
            const int key = state.key < 0 ? 0 : std::min(state.key, 127);
            return blendVelocity(eventVelocity, polyAftertouch[(size_t) key]);
        }
        default: return juce::jlimit(1, 127, eventVelocity);
    }
}

void PluginProcessor::captureVelocitySource(const uint8_t* data, int size)
{
    if (size < 2)
        return;
    // The channel nibble is masked off, so messages on every channel are captured.
    const int status = data[0] & 0xF0;
    switch (velModSource.load())
    {
        case 2:
            // Only controller number 1 feeds source 2.
            if (status == 0xB0 && size >= 3 && data[1] == 1)
                modSourceValue = data[2];
            break;
        case 3:
            if (status == 0xD0)
                modSourceValue = data[1];
            break;
        case 4:
            if (status == 0xA0 && size >= 3)
            {
                polyAftertouch[(size_t) std::min((int) data[1], 127)] = data[2];
            }
            else if (status == 0xD0)
            {
                // Channel pressure in source 4 is stored on the last note played on that channel;
                // a negative entry means no note, and the pressure is then dropped.
                const int channel = data[0] >= 0xF0 ? 1 : (data[0] & 0x0F) + 1;
                const int note = lastNoteByChannel[(size_t) channel];
                if (note >= 0)
                    polyAftertouch[(size_t) std::min(note, 127)] = data[1];
            }
            break;
        default: break;
    }
}

void PluginProcessor::setEmitterFrom(const KeyPlayState& s, int layer)
{
    emitLayer = layer;
    // emitBypass is left as it is; callers set it themselves where they need it.
    emitSourceKey = juce::jlimit(0, 127, s.key);
    emitExcludeFromRecording = s.excludeFromRecording;
    emitIgnoresMute = s.ignoresMute;
}
