// Input quantisation with the processor's settings, and re-quantising of the
// clips that are playing when those settings change.

#include "PluginProcessor.h"
#include "Quantize.h"

#include <algorithm>

void PluginProcessor::quantizeEvents(std::vector<NoteEvent>& events, double gridMs, uint64_t seed) const
{
    quantizeEventList(events, gridMs, seed, inputQuantAmount.load(), quantizeScratch);
}

void PluginProcessor::applyInputQuantize(std::vector<NoteEvent>& events, double bpm, uint64_t seed) const
{
    const double beats = inputGridBeats();
    if (beats > 0.0 && events.size() >= 2)
        quantizeEvents(events, beats * 60000.0 / std::max(bpm, 1.0), seed);
}

void PluginProcessor::eventsFromOriginals(const KeyPlayState& s, uint64_t seed, std::vector<NoteEvent>& events) const
{
    events.assign(s.originalEvents.begin(), s.originalEvents.end());
    const double beats = inputGridBeats();
    if (beats > 0.0 && events.size() >= 2)
        quantizeEvents(events, beats * 60000.0 / std::max(s.bpm, 1.0), seed);
    if (s.fixedLoop)
        trimEventsToLength(events, s.loopLengthMs, quantizeScratch);
}

void PluginProcessor::requantizePlayers(double sr, BlockMidi& out)
{
    if (!(sr > 0.0))
        return;

    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        for (int key = 0; key < kNumKeys; ++key)
            requantizePlayer(playerFor(key, layer), layer, sr, out);
        for (auto& tail : tailsFor(layer))
            requantizePlayer(tail, layer, sr, out);
    }

    emitLayer = 0;
    emitExcludeFromRecording = false;
    emitIgnoresMute = false;
}

void PluginProcessor::requantizePlayer(KeyPlayState& s, int layer, double sr, BlockMidi& out)
{
    if (!s.playing || s.originalEvents.size() < 2 || s.events.empty() || s.cursor >= s.events.size())
        return;

    // The clip as the current settings would have launched it.
    auto& copy = passScratch;
    eventsFromOriginals(s, (uint64_t) s.quantizeSeed, copy);
    if (copy.empty() || copy == s.events)
        return;

    const double rate = samplesPerClipMs(s.bpm, sr, layer);
    if (!(rate > 0.0))
        return;

    // The playhead in clip milliseconds.
    double eventTime = 0.0;
    for (uint64_t i = 0; i <= s.cursor; ++i)
        eventTime += s.events[(size_t) i].waitMs;
    const double pos = eventTime - s.samplesToNext / rate;

    const double copyTotal = totalWaitMs(copy);
    if (s.fixedLoop)
        s.tailMs = std::max(s.loopLengthMs - copyTotal, 0.0);
    else
        s.loopLengthMs = copyTotal + s.tailMs;

    if (pos <= 0.0)
    {
        // Nothing has played yet: only the wait for the first event changes.
        s.samplesToNext = std::max(0.0, s.samplesToNext + (copy.front().waitMs - s.events.front().waitMs) * rate);
        s.events.assign(copy.begin(), copy.end());
        s.cursor = 0;
        return;
    }

    setEmitterFrom(s, layer);
    emitBypass = false;
    // A player launched part-way in earlier in this block sounded its notes
    // at its launch offset, and its playhead refers to that offset: what
    // changes here happens there too, never before its own note-ons.
    const int at = s.startOffset;

    uint64_t cursor = 0;
    double samplesToNext = 0.0;
    auto& shouldSound = seekScratch;
    bool inside = seekEvents(copy, pos, rate, cursor, samplesToNext, shouldSound);
    if (!inside && pos < copyTotal)
    {
        // A list fitted down to one event that is still ahead: nothing sounds yet.
        cursor = 0;
        samplesToNext = (copyTotal - pos) * rate;
        inside = true;
    }

    s.events.assign(copy.begin(), copy.end());
    s.fraction = 0.0;

    if (inside)
    {
        s.cursor = cursor;
        s.samplesToNext = samplesToNext;
        resoundNotes(s, layer, shouldSound, at, out);
        return;
    }

    // The new timing puts the playhead past the end of the pass.
    s.cursor = s.events.size();
    if ((layer == 0 || s.loopAllowed) && restartAtClipEnd(s, at, sr, out))
        return;
    if (s.isSequence)
        endSoundingNotes(s, at, out);
    s.playing = false;
}

void PluginProcessor::resoundNotes(KeyPlayState& s, int layer, std::vector<int>& shouldSound, int at,
                                   BlockMidi& out)
{
    // A note that sounds and should keeps sounding (now pointing at its
    // event in the new list; its entry in shouldSound is used up); a note
    // that sounds and should not ends. Notes are told apart by (source
    // note, channel) only, so a list that holds a note twice keeps two.
    for (size_t i = 0; i < s.soundingNotes.size();)
    {
        auto& sn = s.soundingNotes[i];
        if (sn.bypass)
        {
            ++i;
            continue;
        }
        const auto match = std::find_if(shouldSound.begin(), shouldSound.end(), [&](int index) {
            if (index < 0)
                return false;
            const auto& e = s.events[(size_t) index];
            return e.note == sn.sourceNote && e.channel == sn.channel;
        });
        if (match != shouldSound.end())
        {
            const auto index = (size_t) *match;
            sn.eventIndex = index < s.sourceEventIndex.size() ? (int) s.sourceEventIndex[index] : (int) index;
            *match = -1;
            ++i;
            continue;
        }
        sendNoteOff(out, sn.channel, sn.outputNote, at);
        s.soundingNotes.erase(s.soundingNotes.begin() + (std::ptrdiff_t) i);
    }

    // Notes that should sound and do not yet start as at a launch.
    auto& missing = seekScratch2;
    missing.clear();
    for (const int index : shouldSound)
        if (index >= 0)
            missing.push_back(index);
    soundSeekedNotes(s, layer, missing, at, out);
}
