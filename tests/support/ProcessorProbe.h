#pragma once

#include "PluginProcessor.h"

// White-box access to the processor's internals for tests. Callers run it
// between blocks, when the audio thread does not hold the lock.
struct ProcessorProbe
{
    static KeyClip& clip(PluginProcessor& p, int key, int layer = 0) { return p.clipFor(key, layer); }
    static KeyPlayState& player(PluginProcessor& p, int key, int layer = 0) { return p.playerFor(key, layer); }
    static TailList& tails(PluginProcessor& p, int layer = 0) { return p.tailsFor(layer); }
    static UpperLayerState& upper(PluginProcessor& p, int layer) { return p.upperLayers[(size_t) layer - 1]; }
    static std::array<KeyAudioRef, kNumKeys>& audio(PluginProcessor& p) { return p.keyAudio; }
    // A small budget keeps tests of audio at the budget quick.
    static int64_t& audioBudget(PluginProcessor& p) { return p.audioBudget; }
    static UndoHistory& undoHistory(PluginProcessor& p) { return p.undoHistory; }
    static UndoHistory& redoHistory(PluginProcessor& p) { return p.redoHistory; }
    static std::vector<CascadeLink>& cascadeLinks(PluginProcessor& p) { return p.cascadeLinks; }
    static std::array<std::array<int, kNumKeys>, kNumLayers>& layerNoteCounts(PluginProcessor& p) { return p.layerNoteCounts; }
    static std::array<bool, kNumLayers>& layerMuted(PluginProcessor& p) { return p.layerMuted; }
    static std::array<bool, kNumKeys>& hostKeyHeld(PluginProcessor& p) { return p.hostKeyHeld; }
    static std::array<bool, kNumKeys>& keyHeld(PluginProcessor& p) { return p.keyHeld; }
    static const MidiDedup& dedup(PluginProcessor& p) { return p.dedup; }
    static double& hostBpm(PluginProcessor& p) { return p.hostBpm; }
    static double& beatsPerBar(PluginProcessor& p) { return p.beatsPerBar; }
    static bool& hostPlaying(PluginProcessor& p) { return p.hostPlaying; }
    static int& selectedKey(PluginProcessor& p) { return p.selectedKey; }
    static bool recording(PluginProcessor& p) { return p.recording; }
    static std::vector<NoteEvent>& take(PluginProcessor& p) { return p.take; }
    static std::array<bool, 12>& modifierActive(PluginProcessor& p) { return p.modifierActive; }
    static std::array<bool, 12>& modifierLatched(PluginProcessor& p) { return p.modifierLatched; }
    static int& modSourceValue(PluginProcessor& p) { return p.modSourceValue; }
    static std::array<int, kNumKeys>& polyAftertouch(PluginProcessor& p) { return p.polyAftertouch; }
    static double& speedFactor(PluginProcessor& p) { return p.speedFactor; }
    static juce::AudioBuffer<float>& linkBuffer(PluginProcessor& p) { return p.linkBuffer; }
    static juce::AudioBuffer<float>& shifterInput(PluginProcessor& p) { return p.shifterInput; }
    static const AudioVoice& audioVoice(PluginProcessor& p, int key) { return p.audioVoices[(size_t) key]; }
    static PitchShifter& shifter(PluginProcessor& p, int slot) { return p.shifters[(size_t) slot]; }
    static bool shifterBusy(PluginProcessor& p, int slot) { return p.shifterBusy[(size_t) slot]; }
    static const ShiftedOutput& shiftedOutput(PluginProcessor& p, int slot) { return p.shiftedOutputs[(size_t) slot]; }
    static int shifterHop(PluginProcessor& p) { return p.shifterHop; }
    static const ShifterPacing& voicePacing(PluginProcessor& p) { return p.voicePacing; }
    // The onset made for a key's voice (octave shift -12, 0, +12; not looping,
    // looping: index 0-5), null when none.
    static const ShiftedOnset* shiftedOnset(PluginProcessor& p, int key, int index)
    {
        const auto& set = p.keyOnsets[(size_t) key];
        return set != nullptr ? set->onsets[(size_t) index].get() : nullptr;
    }
    // The onsets of a key, made for the audio it holds now (null when none).
    static KeyOnsetsRef keyOnsets(PluginProcessor& p, int key)
    {
        std::lock_guard<std::mutex> lock(p.processorMutex);
        const auto& set = p.keyOnsets[(size_t) key];
        return set != nullptr && set->audio == p.keyAudio[(size_t) key] ? set : nullptr;
    }
    static int64_t& historyOnsetBudget(PluginProcessor& p) { return p.historyOnsetBudget; }
    // Makes the shifters' random sources repeatable.
    static void seedShifters(PluginProcessor& p, uint32_t seed)
    {
        for (auto& s : p.shifters)
            s.seedRandom(seed);
    }
    static std::array<bool, 12>& keySnapScale(PluginProcessor& p) { return p.keySnapScale; }
    static std::pair<int, int> keySnapRange(PluginProcessor& p) { return { p.keySnapStart, p.keySnapEnd }; }
    static std::vector<int>& learnedNotes(PluginProcessor& p) { return p.learnedNotes; }
    static int& keyRoot(PluginProcessor& p) { return p.keyRoot; }
    static bool isLearningKey(PluginProcessor& p, int note, int layer) { return p.isLearningKey(note, layer); }
    static int snapToKeyScale(PluginProcessor& p, int note, int layer) { return p.snapToKeyScale(note, layer); }
    static std::array<int32_t, kNumKeys>& baseStepIndex(PluginProcessor& p) { return p.baseStepIndex; }

    static int blendVelocity(PluginProcessor& p, int e, int s) { return p.blendVelocity(e, s); }
    static int velocityForState(PluginProcessor& p, int e, const KeyPlayState& s) { return p.velocityForState(e, s); }
    static double playPositionMs(PluginProcessor& p, const KeyPlayState& s, double sr, int layer = 0)
    {
        return p.playPositionMs(s, sr, layer);
    }

    static std::vector<CascadeEvent>& cascadeEvents(PluginProcessor& p) { return p.cascadeEvents; }
    static void setEmitter(PluginProcessor& p, int layer, bool bypass = false)
    {
        p.emitLayer = layer;
        p.emitBypass = bypass;
        p.emitExcludeFromRecording = false;
        p.emitIgnoresMute = false;
    }
    // What an engine call emits, added to a buffer as the host would get it.
    template <typename Emit>
    static void emitInto(juce::MidiBuffer& out, Emit&& emit)
    {
        BlockMidi block;
        emit(block);
        block.forEachInTimeOrder(1 << 16, [&out](const uint8_t* data, int size, int sample) {
            out.addEvent(data, size, sample);
        });
    }
    static void sendNoteOn(PluginProcessor& p, juce::MidiBuffer& out, int ch, int note, int vel, int offset)
    {
        emitInto(out, [&](BlockMidi& block) { p.sendNoteOn(block, ch, note, vel, offset); });
    }
    static void sendNoteOff(PluginProcessor& p, juce::MidiBuffer& out, int ch, int note, int offset)
    {
        emitInto(out, [&](BlockMidi& block) { p.sendNoteOff(block, ch, note, offset); });
    }
    static void captureVelocitySource(PluginProcessor& p, const juce::MidiMessage& m)
    {
        p.captureVelocitySource(m.getRawData(), m.getRawDataSize());
    }
    // Steps of the audio block, for orderings that a single-threaded block
    // cannot produce (a setting changed by the editor in the middle of one).
    static void handleNoteOn(PluginProcessor& p, int key, int velocity, int channel, int offset, double sr,
                             juce::MidiBuffer& out)
    {
        emitInto(out, [&](BlockMidi& block) { p.handleNoteOn(key, velocity, channel, offset, sr, block); });
    }
    static void requantizePlayers(PluginProcessor& p, double sr, juce::MidiBuffer& out)
    {
        emitInto(out, [&](BlockMidi& block) { p.requantizePlayers(sr, block); });
    }

    // Lock, history and modifier internals for the layer, query and undo tests.
    static std::mutex& mutex(PluginProcessor& p) { return p.processorMutex; }
    static juce::String& presetName(PluginProcessor& p) { return p.currentPresetName; }
    static void pushUndoSnapshot(PluginProcessor& p) { p.pushUndoSnapshot(); }
    static int recordLayer(PluginProcessor& p) { return p.recordLayer; }
    static bool recordWaitingForKey(PluginProcessor& p) { return p.recordWaitingForKey; }
    static std::array<double, kNumKeys>& baseStepTimes(PluginProcessor& p) { return p.baseStepTimeMs; }
    // The housekeeping: rounds it has run, and what waits to be freed.
    static int housekeepingRounds(PluginProcessor& p) { return p.housekeeping.rounds(); }
    static size_t retiredObjects(PluginProcessor& p)
    {
        std::lock_guard<std::mutex> lock(p.processorMutex);
        return p.retired.size();
    }
    // The housekeeping's look for storage that no clip needs, as after a
    // change of the clips; `stopped`: as when the housekeeping is asked to
    // stop before it begins.
    static void checkUnneededStorage(PluginProcessor& p, bool stopped = false)
    {
        {
            std::lock_guard<std::mutex> lock(p.processorMutex);
            ++p.clipChanges;
        }
        const std::atomic<bool> stop { stopped };
        p.releaseUnneededStorage(stop);
    }

    // The heap storage of the processor's lists, in bytes, by what holds it:
    // the stored clips, the players and tails, the undo and redo histories,
    // and the recording's and working lists. `retired` counts the objects
    // waiting to be freed on the message thread.
    struct MemoryUse
    {
        int64_t clips = 0, players = 0, history = 0, recording = 0, retired = 0;
    };

    static MemoryUse memoryUse(PluginProcessor& p)
    {
        auto bytes = [](const auto& list) { return (int64_t) (list.capacity() * sizeof(list[0])); };
        auto player = [&](const KeyPlayState& s) {
            return bytes(s.events) + bytes(s.originalEvents) + bytes(s.soundingNotes) + bytes(s.sourceEventIndex);
        };
        auto clipTables = [&](const std::array<KeyClip, kNumKeys>& base,
                              const std::array<std::array<KeyClip, kNumKeys>, kNumUpperLayers>& upper) {
            int64_t n = 0;
            for (const auto& c : base)
                n += bytes(c.events);
            for (const auto& layer : upper)
                for (const auto& c : layer)
                    n += bytes(c.events);
            return n;
        };
        std::lock_guard<std::mutex> lock(p.processorMutex);
        MemoryUse use;
        use.clips = clipTables(p.clips, p.upperClips);
        for (int layer = 0; layer < kNumLayers; ++layer)
        {
            for (int key = 0; key < kNumKeys; ++key)
                use.players += player(p.playerFor(key, layer));
            for (const auto& t : p.tailsFor(layer).allSlots())
                use.players += player(t);
        }
        for (auto* history : { &p.undoHistory, &p.redoHistory })
            for (size_t i = 0; i < history->size(); ++i)
            {
                auto& entry = (*history)[i];
                for (const auto& item : entry.items)
                    use.history += bytes(item.clip.events);
                if (entry.snapshot != nullptr)
                    use.history += clipTables(entry.snapshot->clips, entry.snapshot->upperClips);
            }
        for (const auto& list : p.spareUndoItems)
            use.history += bytes(list);
        use.recording = bytes(p.take) + bytes(p.loopTake) + bytes(p.loopFoldScratch.times) + bytes(p.loopFoldScratch.open)
                      + bytes(p.loopFoldScratch.order) + bytes(p.loopFoldScratch.rebuilt) + bytes(p.passScratch) + bytes(p.openNotesScratch) + bytes(p.stagedNotes)
                      + bytes(p.quantizeScratch.times) + bytes(p.quantizeScratch.newTimes) + bytes(p.quantizeScratch.weights)
                      + bytes(p.quantizeScratch.keptTimes) + bytes(p.quantizeScratch.group) + bytes(p.quantizeScratch.order) + bytes(p.quantizeScratch.noteEnds)
                      + bytes(p.quantizeScratch.rebuilt) + bytes(p.quantizeScratch.kept) + bytes(p.quantizeScratch.open)
                      + bytes(p.stepScratch.members) + bytes(p.stepScratch.firstMember) + bytes(p.stepScratch.timesMs);
        for (const auto& spare : p.spareRecordings)
            use.recording += bytes(spare.clip) + bytes(spare.events) + bytes(spare.originalEvents)
                           + bytes(spare.sourceEventIndex) + bytes(spare.soundingNotes);
        use.retired = (int64_t) p.retired.size();
        return use;
    }

    // The notes all players and tails of every layer sound (a recording that
    // resamples live takes each of them in at its start).
    static int64_t soundingNoteCount(PluginProcessor& p)
    {
        std::lock_guard<std::mutex> lock(p.processorMutex);
        int64_t n = 0;
        for (int layer = 0; layer < kNumLayers; ++layer)
        {
            for (int key = 0; key < kNumKeys; ++key)
                n += (int64_t) p.playerFor(key, layer).soundingNotes.size();
            for (const auto& t : p.tailsFor(layer))
                n += (int64_t) t.soundingNotes.size();
        }
        return n;
    }

    // Stores a clip directly, with its statistics, as a state load would.
    static void setClip(PluginProcessor& p, int key, int layer, KeyClip c)
    {
        updateClipStats(c);
        p.clipFor(key, layer) = std::move(c);
    }
};
