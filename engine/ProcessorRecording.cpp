// Recording: capturing what the engine emits and storing the take on keys.

#include "EngineModes.h"
#include "ModifierPositions.h"
#include "PluginProcessor.h"
#include "Rounding.h"

#include <algorithm>

// Modifier keys never receive a take.
bool PluginProcessor::isValidRecordKey(int key) const
{
    return isValidKey(key) && !isModifierKey(key);
}

// Outside a recording, nothing is kept out. During one, a press from an excluded note is kept out,
// and so is any key on the record layer that is itself a recording target.
bool PluginProcessor::keptOutOfTake(int key, int layer) const
{
    if (!recording)
        return false;
    return pressFromExcludedNote
        || (layer == recordLayer && std::find(recordingKeys.begin(), recordingKeys.end(), key) != recordingKeys.end());
}

void PluginProcessor::startRecording(int offset, bool layersSound, bool waitingForKey)
{
    recordWaitingForKey = waitingForKey;
    recording = true;
    recordLayersSound = layersSound;
    recordLayer = engineFocusedLayer.load();
    // Published for readers that do not take the lock.
    publishedRecordLayer.exchange(recordLayer);

    resetStepEntry();
    take.clear();
    recordingKeys.clear();
    takeStarted = false;
    takeStartAligned = false;
    takeStartSample = 0.0;
    // Zeroes the per channel and note counters that takeKeepsNoteEvent keeps for this take.
    for (auto* counts : { &takeNoteHolders, &takeOpenNotes })
        for (auto& row : *counts)
            row.fill(0);

    setUpLoopRecording();

    // Players already running either enter the take (live resampling) or
    // stay out of it for the rest of their playback.
    const bool resample = liveResample.load() && layersSound;
    const int interaction = keyboardInteraction.load();
    auto examine = [&](KeyPlayState& s, int layer) {
        if (!s.isActive())
            return;
        // Live resampling writes each sounding note as a note-on into recordBuffer at `offset`. In
        // layer interaction mode, this applies only to the record layer's players. A channel of 3
        // gives status 0x92. Velocity is clamped to at least 1 because recordMidi treats velocity
        // 0 as a note-off.
        if (resample && (interaction != InteractionModes::kLayer || layer == recordLayer))
        {
            for (const auto& note : s.soundingNotes)
            {
                const juce::uint8 bytes[3] = { (juce::uint8) (0x90 + juce::jlimit(1, 16, note.channel) - 1),
                                               (juce::uint8) juce::jlimit(0, 127, note.outputNote),
                                               (juce::uint8) juce::jlimit(1, 127, note.velocity) };
                recordBuffer.addEvent(bytes, 3, offset);
            }
        }
        else
        {
            // This flag stays set until resetRecording clears it.
            s.excludeFromRecording = true;
        }
    };
    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        for (int key = 0; key < kNumKeys; ++key)
            examine(playerFor(key, layer), layer);
        for (auto& t : tailsFor(layer))
            examine(t, layer);
    }
}

void PluginProcessor::offerSelectedKeyToRecording(int offset, BlockMidi& out)
{
    if (isValidRecordKey(selectedKey) && !isLearningKey(selectedKey, engineFocusedLayer.load()))
    {
        recordingKeys.push_back(selectedKey);
        takeRecordKey(selectedKey, offset, out);
    }
}

// The key's current content goes to the undo history before anything is written. On the base
// layer, the step index restarts, and a key held now ignores its coming release; resetRecording
// lifts that.
void PluginProcessor::takeRecordKey(int key, int offset, BlockMidi& out)
{
    if (!isValidRecordKey(key))
        return;

    markClipChanged(key, recordLayer);
    if (recordLayer == 0)
    {
        if (players[(size_t) key].isActive())
            stopKey(key, offset, out);
        stopTails(0, key, offset, out);
        moveKeyToUndo(key, 0);
        baseStepIndex[(size_t) key] = 0;
        if (keyHeld[(size_t) key])
            ignoreNextRelease[(size_t) key] = true;
    }
    else
    {
        if (playerFor(key, recordLayer).isActive())
            stopUpperKey(recordLayer, key, offset, out);
        stopTails(recordLayer, key, offset, out);
        moveKeyToUndo(key, recordLayer);
    }
    // This remembers the change count, so a later change to the key can be told apart from the one
    // made here.
    noteRecordKeyWritten(key);
}

// An unchanged count means nothing was put on the key since the recording took it. For example, if
// the noted count is 5 and it is now 7, the events, or the base layer's audio, go to undo before
// the commit overwrites them.
void PluginProcessor::keepContentPutOnRecordKey(int key)
{
    if (clipChangeCounts[(size_t) recordLayer][(size_t) key] == recordKeyWrittenCounts[(size_t) key])
        return;
    const bool holdsContent = !clipFor(key, recordLayer).events.empty()
                           || (recordLayer == 0 && hasAudio(keyAudio[(size_t) key]));
    if (holdsContent)
        moveKeyToUndo(key, recordLayer);
}

void PluginProcessor::noteRecordKeyWritten(int key)
{
    recordKeyWrittenCounts[(size_t) key] = clipChangeCounts[(size_t) recordLayer][(size_t) key];
}

// Only note-on and note-off messages of at least 3 bytes count. Times come from the absolute
// sample clock: at 48000 Hz, sample 96000 is 2000 ms. With a previous event at 1500 ms, that gives
// a 500 ms wait. Waits never go negative, and takeLastEventMs never moves back.
void PluginProcessor::recordMidi(const juce::MidiBuffer& buffer, double sr)
{
    if (sr <= 0.0)
        return;
    for (const auto meta : buffer)
    {
        if (meta.numBytes < 3)
            continue;
        const auto* data = meta.data;
        const int kind = data[0] & 0xF0;
        if (kind != 0x80 && kind != 0x90)
            continue;

        const auto s = (double) (getSampleClock() + meta.samplePosition);
        // A note-on with velocity 0 counts as a note-off.
        const bool on = kind == 0x90 && data[2] > 0;
        if (!takeKeepsNoteEvent(on, data[0] & 0x0F, data[1] & 0x7F, getSampleClock() + meta.samplePosition))
            continue;
        if (!takeStarted)
        {
            // A take begins only on a note-on, and its start may be snapped to the grid.
            if (!on)
                continue;
            bool snapped = false;
            const double start = nearestGridSample(s, meta.samplePosition, sr, &snapped);
            takeStartAligned = snapped;
            takeStartMs = takeLastEventMs = start / sr * 1000.0;
            takeStartSample = start;
            takeStarted = true;
        }

        // Grown explicitly before push_back, so the growth goes through growTakeStorage and its
        // growRetiring calls.
        if (take.size() == take.capacity())
            growTakeStorage();
        NoteEvent e;
        e.note = data[1];
        e.velocity = on ? data[2] : 0;
        e.channel = (data[0] & 0x0F) + 1;
        e.isOn = on;
        const double t = s / sr * 1000.0;
        e.waitMs = std::max(t - takeLastEventMs, 0.0);
        takeLastEventMs = std::max(t, takeLastEventMs);
        take.push_back(e);
    }
}

// `holders` counts ons not yet matched by offs, and `open` counts ons kept in the take. For two
// ons at the same sample, the first is kept (holders 1, open 1) and the second is dropped (holders
// 2). The first off drops holders to 1 and is dropped, since open is not above holders and is not
// 0. The second off drops holders to 0 and closes open, so it is kept. One on-off pair lands in
// the take.
bool PluginProcessor::takeKeepsNoteEvent(bool on, int channelIndex, int note, int64_t sample)
{
    auto& holders = takeNoteHolders[(size_t) channelIndex][(size_t) note];
    auto& open = takeOpenNotes[(size_t) channelIndex][(size_t) note];
    auto& lastOn = takeLastNoteOnSample[(size_t) channelIndex][(size_t) note];
    if (on)
    {
        const bool again = holders > 0 && lastOn == sample;
        ++holders;
        if (again)
            return false;
        ++open;
        lastOn = sample;
        return true;
    }
    if (holders > 0)
        --holders;
    if (open > holders)
    {
        --open;
        return true;
    }
    // A note-off of a note the take does not hold passes as it always did.
    return open == 0;
}

// The off is removed before the on because it sits later, so the on's index stays valid. Each
// removal adds its wait to the next event, so later timing holds. For example, waits 0, 100, 50,
// 200 without the second event become 0, 150, 200.
void PluginProcessor::undoLastTakeNote(int offset, BlockMidi& out)
{
    // The last note-on that has a later note-off of the same note and channel.
    for (int on = (int) take.size() - 1; on >= 0; --on)
    {
        const auto& e = take[(size_t) on];
        if (!e.isOn)
            continue;
        int off = -1;
        for (int j = on + 1; j < (int) take.size(); ++j)
            if (!take[(size_t) j].isOn && take[(size_t) j].note == e.note && take[(size_t) j].channel == e.channel)
            {
                off = j;
                break;
            }
        if (off < 0)
            continue;

        auto removeAt = [this](int index) {
            const double wait = take[(size_t) index].waitMs;
            if (index + 1 < (int) take.size())
                take[(size_t) index + 1].waitMs += wait;
            take.erase(take.begin() + index);
        };
        removeAt(off);
        removeAt(on);

        if (!take.empty())
        {
            // Recomputed from the remaining waits so the next recorded event measures its wait
            // from the right point.
            takeLastEventMs = takeStartMs + totalWaitMs(take);
            reinstallLoopAfterUndo(offset, out);
        }
        else
        {
            // With the take empty, the next note-on restarts timing and grid snapping.
            takeStarted = false;
            clearLoopAfterUndo(offset, out);
        }
        return;
    }
}

void PluginProcessor::commitRecording(int offset, BlockMidi& out)
{
    // The notes this block has sounded up to the commit belong to this take:
    // left in the buffer they would be lost, or land in a recording that
    // starts later in the block.
    if (!stepEntry)
    {
        recordMidi(recordBuffer, hostSampleRate);
        recordBuffer.clear();
    }

    // What a key held was moved to the history when the recording took it,
    // and what was put on it since goes there now; storage that is too small
    // is handed to the housekeeping, not freed.
    auto storeOnKeys = [&](const std::vector<NoteEvent>& events, double bpm, double tailMs) {
        for (const int key : recordingKeys)
        {
            if (!isValidRecordKey(key))
                continue;
            if (playerFor(key, recordLayer).isActive())
            {
                if (recordLayer == 0)
                    stopKey(key, offset, out);
                else
                    stopUpperKey(recordLayer, key, offset, out);
            }
            keepContentPutOnRecordKey(key);
            roomForRecordedClip(key, recordLayer, events.size());
            auto& target = clipFor(key, recordLayer);
            target.events.assign(events.begin(), events.end());
            target.bpm = bpm;
            target.tailMs = tailMs;
            updateClipStats(target);
            markClipChanged(key, recordLayer);
            noteRecordKeyWritten(key);
            preparePlayStorageFor(key, recordLayer, &retired);
            if (recordLayer == 0)
                baseStepIndex[(size_t) key] = 0;
        }
    };

    if (stepEntry)
    {
        silenceAudition(offset, out);
        fillStepEntryClip(stepEntryClip, stepClipScratch);
        storeOnKeys(stepEntryClip.events, stepEntryClip.bpm, stepEntryClip.tailMs);
        stopSteppingPlayers(offset, out);
    }
    else if (!(loopRecording && loopPassesDone >= 1 && commitLoopTake(offset, out)))
    {
        const double sr = hostSampleRate;
        const double now = nowMs(offset);
        const double bpm = positiveOr120(hostBpm);

        // An unaligned start plays at once rather than after its first wait.
        if (!takeStartAligned && !take.empty())
            take.front().waitMs = 0.0;

        // Each off removes the earliest unmatched on of the same note and channel. The ons left
        // over still sound. The first closing off waits from the last event to now, and the rest
        // wait 0, so all close together.
        if (takeStarted && sr > 0.0)
        {
            // Notes still held are closed at the moment of the commit.
            auto& open = openNotesScratch;
            open.clear();
            for (const auto& e : take)
            {
                if (e.isOn)
                    open.push_back(e);
                else
                {
                    auto it = std::find_if(open.begin(), open.end(), [&e](const NoteEvent& o) {
                        return o.note == e.note && o.channel == e.channel;
                    });
                    if (it != open.end())
                        open.erase(it);
                }
            }
            // Room for the closing offs is made before they are pushed.
            growRetiring(take, take.size() + open.size(), &retired);
            bool first = true;
            for (const auto& o : open)
            {
                NoteEvent off;
                off.note = o.note;
                off.channel = o.channel;
                off.velocity = 0;
                off.isOn = false;
                off.waitMs = first ? std::max(now - takeLastEventMs, 0.0) : 0.0;
                first = false;
                take.push_back(off);
            }
        }

        // Only grid notes 0 to 5 quantize. The grid in ms is beats × 60000 / bpm, so 0.25 beats at
        // 120 bpm is 125 ms.
        const int note = inputQuantNote.load();
        const double grid = gridBeats(note, inputQuantFeel.load());
        if (inputQuantPower.load() && note >= 0 && note <= 5 && grid > 0.0)
        {
            quantizeScratch.reserve(take.size(), &retired);
            quantizeEvents(take, grid * 60000.0 / bpm, 0);
        }

        const double total = totalWaitMs(take);
        double tail = 0.0;
        if (takeStarted && sr > 0.0)
        {
            // The tail is the time from the last event to the commit. For example, a start at 1000
            // ms, now at 5000 ms and waits summing to 3000 ms give a 1000 ms tail.
            tail = std::max(now - takeStartMs - total, 0.0);
            const int launchNote = launchQuantNote.load();
            const double launchGrid = gridBeats(launchNote, launchQuantFeel.load());
            if (launchQuantPower.load() && launchNote >= 0 && launchNote <= 5 && launchGrid > 0.0)
            {
                // A take ended on a grid point is not a unit longer.
                const double unit = launchGrid * 60000.0 / bpm;
                const double allowance = gridAllowanceBeats(60.0 / bpm * sr) / launchGrid;
                // The whole length (events plus tail), in grid units, is rounded up by
                // gridPointRoundedUp with an allowance in grid units. The tail is then stretched
                // so the clip spans that many units. At 120 bpm, a 1 beat grid makes one unit 500
                // ms.
                tail = std::max(unit * gridPointRoundedUp((tail + total) / unit, allowance) - total, 0.0);
            }
        }

        storeOnKeys(take, bpm, tail);
    }

    presetModified.exchange(true);
    keyDetectRequest.exchange(true);
    resetRecording();
}

// After the flags, this clears every take list and the loop state.
void PluginProcessor::resetRecording()
{
    // A key the recording took while it was held ignored its release only
    // while the take ran: from now on whatever it plays (a step taken with a
    // step key, say) ends with that release.
    for (const int key : recordingKeys)
        if (isValidKey(key))
            ignoreNextRelease[(size_t) key] = false;
    recording = false;
    recordLayersSound = false;
    recordWaitingForKey = false;
    recordingKeys.clear();
    take.clear();
    recordBuffer.clear();
    loopTake.clear();
    takeStarted = false;
    loopRecording = false;
    loopPassesDone = 0;
    publishedRecordLoopMs.exchange(0.0);
    resetStepEntry();

    // Undoes the exclusion that startRecording set on players running at its start.
    auto include = [](KeyPlayState& s) { s.excludeFromRecording = false; };
    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        for (int key = 0; key < kNumKeys; ++key)
            include(playerFor(key, layer));
        for (auto& t : tailsFor(layer))
            include(t);
    }

    // Both the record and the resample modifier flags are turned off.
    for (const int position : { ModifierPositions::kRecord, ModifierPositions::kResample })
        setModifierFlags(position, false, false);
}

namespace
{
// A list with room for `count`: the spare's storage when it is large enough
// (what the list held moves over), else grown with the old storage retired.
template <typename T>
void takeRoomFrom(std::vector<T>& list, std::vector<T>& spare, size_t count, RetiredMemory& retired)
{
    // A list already large enough is left alone. If the spare is too small, the list grows.
    // Otherwise the list's contents move into the spare's storage, and the spare keeps the old,
    // smaller storage, emptied.
    if (list.capacity() >= count)
        return;
    if (spare.capacity() < count)
    {
        growRetiring(list, count, &retired);
        return;
    }
    spare.assign(list.begin(), list.end());
    list.swap(spare);
    spare.clear();
}
}

// soundingNotes gets one slot more than the events, matching holds.
void RecordingStorage::reserve(size_t count)
{
    for (auto* list : { &clip, &events, &originalEvents })
        list->reserve(count);
    sourceEventIndex.reserve(count);
    soundingNotes.reserve(count + 1);
}

bool RecordingStorage::holds(size_t count) const
{
    return clip.capacity() >= count && events.capacity() >= count && originalEvents.capacity() >= count
           && sourceEventIndex.capacity() >= count && soundingNotes.capacity() >= count + 1;
}

// With no spare large enough, the front spare is used. Its storage is too small, so takeRoomFrom
// grows each list instead. reservedPlayEvents only ever rises here.
void PluginProcessor::roomForRecordedClip(int key, int layer, size_t events)
{
    if (!isValidKey(key))
        return;
    // The first spare that holds the clip; with none, the lists grow.
    auto* found = std::find_if(spareRecordings.begin(), spareRecordings.end(),
                               [events](const RecordingStorage& s) { return s.holds(events); });
    auto& spare = found != spareRecordings.end() ? *found : spareRecordings.front();
    takeRoomFrom(clipFor(key, layer).events, spare.clip, events, retired);
    auto& s = playerFor(key, layer);
    takeRoomFrom(s.events, spare.events, events, retired);
    takeRoomFrom(s.originalEvents, spare.originalEvents, events, retired);
    takeRoomFrom(s.sourceEventIndex, spare.sourceEventIndex, events, retired);
    takeRoomFrom(s.soundingNotes, spare.soundingNotes, events + 1, retired);
    auto& reserved = reservedPlayEvents[(size_t) layer][(size_t) key];
    reserved = std::max(reserved, (uint32_t) events);
}

// The reserve becomes at least four times the take's capacity. For example, a capacity of 1000
// gives 4000, of which the take gets half (2000) and the loop take and fold scratch get the full
// 4000.
void PluginProcessor::growTakeStorage()
{
    recordingReserve = std::max(recordingReserve, take.capacity() * 4);
    growRetiring(take, recordingReserve / 2, &retired);
    growRetiring(loopTake, recordingReserve, &retired);
    auto& fold = loopFoldScratch;
    growRetiring(fold.times, recordingReserve, &retired);
    growRetiring(fold.open, recordingReserve, &retired);
    growRetiring(fold.order, recordingReserve, &retired);
    growRetiring(fold.rebuilt, recordingReserve, &retired);
}

// This does nothing while recording or when the reserve is already at its starting size. The small
// lists are built outside the lock. Recording is checked again under the lock, and the large lists
// swapped into the locals are freed when they go out of scope.
void PluginProcessor::releaseRecordingStorage()
{
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        if (recording || recordingReserve <= kRecordingReserveStart)
            return;
    }

    // Made outside the lock; under it they change places with the larger
    // lists, which are freed when this returns.
    std::array<RecordingStorage, kSpareRecordings> spares;
    for (auto& spare : spares)
        spare.reserve(kRecordingReserveStart);
    std::vector<NoteEvent> smallerTake, smallerLoopTake;
    smallerTake.reserve(kRecordingReserveStart / 2);
    smallerLoopTake.reserve(kRecordingReserveStart);
    LoopFoldScratch fold;
    fold.reserve(kRecordingReserveStart);

    std::lock_guard<std::mutex> lock(processorMutex);
    // A take that began meanwhile keeps its room.
    if (recording)
        return;
    std::swap(spareRecordings, spares);
    smallerTake.assign(take.begin(), take.end());
    take.swap(smallerTake);
    smallerLoopTake.assign(loopTake.begin(), loopTake.end());
    loopTake.swap(smallerLoopTake);
    std::swap(loopFoldScratch, fold);
    recordingReserve = kRecordingReserveStart;
}

// The reserve quadruples when the take is more than half full. For example, capacity 1000 with 600
// events gives 4000; otherwise the current reserve is kept. With every spare large enough and no
// change, this returns at once. New lists are built outside the lock. Under it, a spare is
// replaced only if it is still short, and each list is adopted only if the new one is larger.
void PluginProcessor::prepareRecordingStorage()
{
    size_t reserve = 0;
    std::array<bool, kSpareRecordings> spareShort {};
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        reserve = take.size() * 2 > take.capacity() ? take.capacity() * 4 : recordingReserve;
        bool anyShort = false;
        for (size_t i = 0; i < kSpareRecordings; ++i)
        {
            spareShort[i] = !spareRecordings[i].holds(reserve);
            anyShort = anyShort || spareShort[i];
        }
        if (!anyShort && reserve == recordingReserve)
            return;
    }

    // Made outside the lock; under it they only take the contents over.
    std::array<RecordingStorage, kSpareRecordings> fresh;
    for (size_t i = 0; i < kSpareRecordings; ++i)
        if (spareShort[i])
            fresh[i].reserve(reserve);
    std::vector<NoteEvent> newTake, newLoopTake, newRebuilt;
    std::vector<double> newTimes;
    std::vector<LoopFoldScratch::Open> newOpen;
    std::vector<size_t> newOrder;
    newTake.reserve(reserve / 2);
    for (auto* list : { &newLoopTake, &newRebuilt })
        list->reserve(reserve);
    newTimes.reserve(reserve);
    newOpen.reserve(reserve);
    newOrder.reserve(reserve);

    std::lock_guard<std::mutex> lock(processorMutex);
    auto adopt = [](auto& list, auto& bigger) {
        if (list.capacity() >= bigger.capacity())
            return;
        bigger.assign(list.begin(), list.end());
        list.swap(bigger);
    };
    for (size_t i = 0; i < kSpareRecordings; ++i)
        if (spareShort[i] && !spareRecordings[i].holds(reserve))
            std::swap(spareRecordings[i], fresh[i]);
    adopt(take, newTake);
    adopt(loopTake, newLoopTake);
    adopt(loopFoldScratch.times, newTimes);
    adopt(loopFoldScratch.open, newOpen);
    adopt(loopFoldScratch.order, newOrder);
    adopt(loopFoldScratch.rebuilt, newRebuilt);
    recordingReserve = std::max(recordingReserve, reserve);
}
