// Step entry: a recording made one grid step at a time. Each key press
// enters a note (or the notes of its clip's next step) at the step cursor;
// keys pressed together make a chord, the step keys move the cursor and the
// undo key takes the last note back.

#include "EngineModes.h"
#include "PluginProcessor.h"
#include "Quantize.h"
#include "Rounding.h"

namespace
{
// Builds one three-byte note message by hand. The status is 0x90 for on or 0x80 for off, plus the
// channel less one, with the channel held to 1..16 (channel 3 on gives 0x92). A note-off always
// carries velocity 0, and a note-on's velocity is kept at 1 or more, so it never reads as an off.
void addRawNote(BlockMidi& out, bool on, int channel, int note, int velocity, int offset)
{
    const juce::uint8 bytes[3] = { (juce::uint8) ((on ? 0x90 : 0x80) + juce::jlimit(1, 16, channel) - 1),
                                   (juce::uint8) juce::jlimit(0, 127, note),
                                   (juce::uint8) (on ? juce::jlimit(1, 127, velocity) : 0) };
    out.add(bytes, 3, offset);
}
}

// Counts in units of stepUnitMs, which is half a grid step, so at speed 1 a step is 2 units. Speed
// 2 gives 1 unit and speed 0.5 gives 4. Speed 4 gives 0.5, which rounds to 1; speed 5 gives 0.4,
// which rounds to 0 and is raised to 1, so the cursor always moves.
int PluginProcessor::stepLengthUnits() const
{
    return std::max(1, (int) roundHalfAwayFromZero(2.0 / immediateSpeed()));
}

void PluginProcessor::beginStepEntry()
{
    resetStepEntry();
    stepEntry = true;

    // Step indices set to -1 mark every key as not yet stepped in this entry.
    baseStepIndex.fill(-1);
    baseStepTimeMs.fill(-1.0);
    for (auto& layer : upperLayers)
    {
        layer.stepIndex.fill(-1);
        layer.stepTimeMs.fill(-1.0);
    }

    const int note = inputQuantNote.load();
    const double grid = gridBeats(note, inputQuantFeel.load());
    // The input quantize grid sets the step only when quantizing is on and its note is 0..5.
    // Otherwise a step is a quarter beat.
    const double beats = inputQuantPower.load() && note >= 0 && note <= 5 && grid > 0.0 ? grid : 0.25;
    // The steps keep the tempo they began in: a later change of the host's
    // tempo changes neither their length nor the entered clip's tempo.
    stepEntryBpm = positiveOr120(hostBpm);
    // Half a step in milliseconds: at 120 bpm and 0.25 beats, 0.25 * 60000 / 120 * 0.5 = 62.5 ms
    // per unit, so 125 ms per step.
    stepUnitMs = beats * 60000.0 / stepEntryBpm * 0.5;

    // Step entry and loop recording do not run together, so the loop take and its published length
    // are cleared.
    loopRecording = false;
    loopTake.clear();
    loopPassesDone = 0;
    publishedRecordLoopMs.exchange(0.0);
}

void PluginProcessor::resetStepEntry()
{
    stepEntry = false;
    stepGroupOpen = false;
    stepCursor = 0;
    stepGroupStart = 0;
    stepGroupFirstNote = 0;
    stepEntryNotes.clear();
    stepEntryHeld.clear();
}

bool PluginProcessor::stepGroupHolds(int note, int channel) const
{
    // Searches only the notes of the current group, which were appended from stepGroupFirstNote
    // on. The max with 0 keeps a negative start from turning into a huge size_t.
    for (size_t i = (size_t) std::max(stepGroupFirstNote, 0); i < stepEntryNotes.size(); ++i)
        if (stepEntryNotes[i].note == note && stepEntryNotes[i].channel == channel)
            return true;
    return false;
}

void PluginProcessor::appendStepEntryNote(int key, int note, int velocity, int channel, int start)
{
    // When full, the list grows to twice its size plus 16 (0 grows to 16, 16 to 48). The clip
    // lists get twice that, because each note becomes an on and an off event. Old storage goes to
    // retired instead of being freed here.
    if (stepEntryNotes.size() == stepEntryNotes.capacity())
    {
        // Past what was reserved: room for twice as many, with the lists
        // the commit builds the clip in; the old storage is not freed here.
        const size_t notes = stepEntryNotes.size() * 2 + 16;
        growRetiring(stepEntryNotes, notes, &retired);
        growRetiring(stepEntryClip.events, notes * 2, &retired);
        growRetiring(stepClipScratch.times, notes * 2, &retired);
        growRetiring(stepClipScratch.order, notes * 2, &retired);
        growRetiring(stepClipScratch.rebuilt, notes * 2, &retired);
    }
    // Each new note lasts one step from its start; later ties and cursor moves may change its end.
    stepEntryNotes.push_back({ note, juce::jlimit(1, 127, velocity), juce::jlimit(1, 16, channel), start,
                               start + stepLengthUnits() });
    // Records the note's index with the key that entered it, so the release or an undo can find
    // it.
    stepEntryHeld.push_back({ (int) stepEntryNotes.size() - 1, key });
}

void PluginProcessor::openStepGroup()
{
    // Notes pressed together share stepGroupStart, while the cursor already points past them to
    // the next step.
    stepGroupOpen = true;
    stepGroupStart = stepCursor;
    stepGroupFirstNote = (int) stepEntryNotes.size();
    stepCursor += stepLengthUnits();
}

void PluginProcessor::stepEntryNoteOn(int key, int velocity, int channel, int offset, double sr, BlockMidi& out)
{
    const int focus = engineFocusedLayer.load();
    const int units = stepLengthUnits();

    if (recordLayersSound)
    {
        const bool mix = keyboardInteraction.load() == InteractionModes::kMix;
        const int shown = juce::jlimit(1, kNumLayers, visibleLayers.load());
        auto counts = [&](int layer) {
            // A layer counts when it is shown, has a clip for this key, and is either the record
            // layer or any layer in mix mode.
            return layer < shown && (mix || layer == recordLayer) && !clipFor(key, layer).events.empty();
        };
        bool resample = false;
        // Resampling happens only when live resample is on and at least one layer counts.
        for (int layer = 0; layer < kNumLayers && liveResample.load() && !resample; ++layer)
            resample = counts(layer);

        if (resample)
        {
            // The key's next step on every layer that counts is entered.
            if (!stepGroupOpen)
                openStepGroup();
            const int start = stepGroupStart;
            for (int layer = 0; layer < kNumLayers; ++layer)
            {
                if (!counts(layer))
                    continue;
                if (layer == 0)
                    playStep(key, velocity, 1, offset, sr, out);
                else
                    playUpperStep(layer, key, velocity, 1, offset, sr, out);
                // The octave shift applies only to the focused layer's notes, matching what that
                // layer sounds.
                const int shift = layer == focus ? octaveShiftFor(layer) : 0;
                for (const auto& e : playerFor(key, layer).events)
                {
                    if (!e.isOn)
                        continue;
                    const int note = juce::jlimit(0, 127, e.note + shift);
                    // A note already in this group on the same channel is not entered twice when
                    // several layers hold it.
                    if (stepGroupHolds(note, e.channel))
                        continue;
                    appendStepEntryNote(key, note, blendVelocity(e.velocity, velocity), e.channel, start);
                }
            }
            // The limit skips this group's own notes, which the step players sound. Only earlier
            // notes starting at the same step are auditioned.
            auditionStep(start, offset, out, stepGroupFirstNote);
            return;
        }
        if (!clipFor(key, focus).events.empty())
        {
            // The key's clip plays its next step; nothing is entered.
            if (focus == 0)
                playStep(key, velocity, 1, offset, sr, out);
            else
                playUpperStep(focus, key, velocity, 1, offset, sr, out);
            return;
        }
    }

    const int note = juce::jlimit(0, 127, key + octaveShiftFor(focus));
    int start = stepCursor;
    // Pressing a note again that the open group already holds closes the group. The cursor is
    // already one step past the group.
    if (stepGroupOpen && stepGroupHolds(note, channel))
    {
        // The note again while others are held: they are tied over into the
        // next step, where a new group begins.
        for (const auto& [index, heldKey] : stepEntryHeld)
        {
            auto& held = stepEntryNotes[(size_t) index];
            if (held.note == note && held.channel == channel)
                continue;
            // Every other held note is tied to the end of the next step, and always keeps at least
            // one unit. With units 2, a group at 0 and the cursor at 2, held notes end at 4, the
            // new note starts at 2 and the cursor becomes 4.
            held.end = std::max(held.start + 1, stepCursor + units);
        }
        start = stepCursor;
        stepGroupStart = start;
        stepCursor += units;
        stepGroupFirstNote = (int) stepEntryNotes.size();
    }
    else if (stepGroupOpen)
    {
        start = stepGroupStart;
    }
    else
    {
        openStepGroup();
        start = stepGroupStart;
    }
    appendStepEntryNote(key, note, velocity, channel, start);

    // A player still sounding on this key is stopped before the key plays its own note.
    if (players[(size_t) key].isActive())
        stopKey(key, offset, out);
    playKeyItself(key, velocity, channel, offset, out);
    auditionStep(start, offset, out, stepGroupFirstNote);
}

void PluginProcessor::stepEntryNoteOff(int key, int offset, BlockMidi& out)
{
    stepEntryHeld.erase(std::remove_if(stepEntryHeld.begin(), stepEntryHeld.end(),
                                       [key](const std::pair<int, int>& h) { return h.second == key; }),
                        stepEntryHeld.end());
    // When the last held key is released the group closes, so the next press starts a new group at
    // the cursor.
    if (stepEntryHeld.empty())
    {
        stepGroupOpen = false;
        silenceAudition(offset, out);
    }
}

void PluginProcessor::moveStepCursor(int direction, int offset, BlockMidi& out)
{
    // The cursor never goes below 0.
    stepCursor = std::max(stepCursor + direction * stepLengthUnits(), 0);
    for (const auto& held : stepEntryHeld)
    {
        auto& note = stepEntryNotes[(size_t) held.first];
        // Held notes follow the cursor, tied forward or cut back, but last at least one unit. A
        // note at 0 with the cursor moved back to 0 ends at 1.
        note.end = std::max(note.start + 1, stepCursor);
    }
    stepGroupOpen = false;
    // With nothing held, the step under the cursor is auditioned in full, since the limit is -1.
    if (stepEntryHeld.empty())
        auditionStep(stepCursor, offset, out, -1);
    else
        silenceAudition(offset, out);
}

void PluginProcessor::undoStepEntryNote(int offset, BlockMidi& out)
{
    silenceAudition(offset, out);
    if (stepEntryNotes.empty())
        return;
    const int last = (int) stepEntryNotes.size() - 1;
    // The cursor returns to where the removed note began, so the next note takes its place.
    stepCursor = stepEntryNotes.back().start;
    stepEntryNotes.pop_back();
    stepEntryHeld.erase(std::remove_if(stepEntryHeld.begin(), stepEntryHeld.end(),
                                       [last](const std::pair<int, int>& h) { return h.first == last; }),
                        stepEntryHeld.end());
    stepGroupOpen = false;
}

void PluginProcessor::auditionStep(int step, int offset, BlockMidi& out, int noteLimit)
{
    // Notes auditioned before are ended first. Each new note is added to stepAudition so
    // silenceAudition can end it.
    silenceAudition(offset, out);
    for (size_t i = 0; i < stepEntryNotes.size(); ++i)
    {
        const auto& n = stepEntryNotes[i];
        if (n.start != step || (noteLimit >= 0 && (int) i >= noteLimit))
            continue;
        const bool held = std::any_of(stepEntryHeld.begin(), stepEntryHeld.end(),
                                      [i](const std::pair<int, int>& h) { return h.first == (int) i; });
        // A held note is skipped because its key already sounds it.
        if (held)
            continue;
        addRawNote(out, true, n.channel, n.note, n.velocity, offset);
        stepAudition.push_back({ n.channel, n.note });
    }

    // In mix mode the other layers' clips of the recording key sound what
    // they hold at this step, each clip's times taken to the entry's tempo
    // (where they fall beside the entered notes when all play together).
    const int recordKey = recordingKeys.empty() ? -1 : recordingKeys.front();
    if (!recordLayersSound || keyboardInteraction.load() != InteractionModes::kMix || !isValidKey(recordKey)
        || stepUnitMs <= 0.0)
        return;
    // The window covers two units, one step at speed 1, from the step's start.
    const double from = step * stepUnitMs, to = from + 2.0 * stepUnitMs;
    const int shown = juce::jlimit(1, kNumLayers, visibleLayers.load());
    for (int layer = 0; layer < shown; ++layer)
    {
        if (layer == recordLayer)
            continue;
        const auto& clip = clipFor(recordKey, layer);
        // Converts clip time to entry time. A clip at 60 bpm heard at an entry of 120 bpm has its
        // event at 1000 ms fall at 500 ms. A tempo of 0 or less counts as 120.
        const double toEntryMs = positiveOr120(clip.bpm) / stepEntryBpm;
        double t = 0.0;
        for (const auto& e : clip.events)
        {
            t += e.waitMs;
            const double at = t * toEntryMs;
            if (!e.isOn || at < from || at >= to)
                continue;
            addRawNote(out, true, e.channel, e.note, e.velocity, offset);
            // Stored with the same limits addRawNote applies, so the later note-off matches the
            // note-on that was sent.
            stepAudition.push_back({ juce::jlimit(1, 16, e.channel), juce::jlimit(0, 127, e.note) });
        }
    }
}

void PluginProcessor::silenceAudition(int offset, BlockMidi& out)
{
    for (const auto& [channel, note] : stepAudition)
        addRawNote(out, false, channel, note, 0, offset);
    stepAudition.clear();
}

// Uses its own scratch lists, so each call allocates.
KeyClip PluginProcessor::buildStepEntryClip() const
{
    KeyClip clip;
    StepClipScratch scratch;
    fillStepEntryClip(clip, scratch);
    return clip;
}

void PluginProcessor::fillStepEntryClip(KeyClip& clip, StepClipScratch& scratch) const
{
    auto& times = scratch.times;
    clip.events.clear();
    times.clear();
    clip.events.reserve(stepEntryNotes.size() * 2);
    times.reserve(stepEntryNotes.size() * 2);
    int last = stepCursor;
    for (const auto& n : stepEntryNotes)
    {
        NoteEvent on;
        on.note = n.note;
        on.velocity = n.velocity;
        on.channel = n.channel;
        on.isOn = true;
        NoteEvent off = on;
        off.velocity = 0;
        off.isOn = false;
        clip.events.push_back(on);
        // Times are absolute, in units times stepUnitMs. rebuildEventsFromTimes puts the events in
        // order from these times.
        times.push_back(n.start * stepUnitMs);
        clip.events.push_back(off);
        times.push_back(n.end * stepUnitMs);
        last = std::max(last, n.end);
    }
    rebuildEventsFromTimes(clip.events, times, scratch.order, scratch.rebuilt);
    // The tail makes the clip last to the later of the cursor and the last note end. A cursor at 8
    // units of 62.5 ms gives 500 ms; with 375 ms of waits the tail is 125 ms.
    clip.tailMs = std::max(last * stepUnitMs - totalWaitMs(clip.events), 0.0);
    // The clip keeps the tempo that step entry began with.
    clip.bpm = stepEntryBpm;
    updateClipStats(clip);
}

void StepClipScratch::reserve(size_t events)
{
    times.reserve(events);
    order.reserve(events);
    rebuilt.reserve(events);
}

void PluginProcessor::stopSteppingPlayers(int offset, BlockMidi& out)
{
    for (int layer = 0; layer < kNumLayers; ++layer)
        for (int key = 0; key < kNumKeys; ++key)
        {
            const auto& s = playerFor(key, layer);
            // Only players that are sounding a step, marked by a step position of 0 or more, are
            // stopped.
            if (s.stepPositionMs < 0.0 || !s.isActive())
                continue;
            if (layer == 0)
                stopKey(key, offset, out);
            else
                stopUpperKey(layer, key, offset, out);
        }
}

double PluginProcessor::stepEntryLengthMs(bool withNotes) const
{
    // Without notes the length runs to the cursor. With notes it runs to whichever is later, the
    // cursor or the end of the last note.
    int steps = stepCursor;
    if (withNotes)
        for (const auto& n : stepEntryNotes)
            steps = std::max(steps, n.end);
    return stepUnitMs * steps;
}
