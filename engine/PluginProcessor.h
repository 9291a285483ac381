#pragma once

#include "AudioVoice.h"
#include "BlockMidi.h"
#include "ClipModel.h"
#include "ClipSteps.h"
#include "EngineRequests.h"
#include "LayerDisplay.h"
#include "LoopFold.h"
#include "Housekeeping.h"
#include "MidiDedup.h"
#include "PitchShifter.h"
#include "Quantize.h"
#include "PluginSettings.h"
#include "PreparedLoad.h"
#include "ShiftedOnset.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

struct LoadedLayers;

// Records in which the editor and the clip interchange code hand clips and
// audio to the edit operations.
struct KeyedClip
{
    int32_t key = 0; // target key, or an offset from a base key before targets are resolved
    KeyClip clip;
};

struct CopiedAudioEntry
{
    int32_t key = 0;
    KeyAudioRef audio; // empty: no audio
};

struct LayerEdit
{
    int32_t layer = 0;
    std::vector<KeyedClip> setClips;
    std::vector<CopiedAudioEntry> setAudio; // layer 0 only
    std::vector<int32_t> clearKeys;
};

// What an edit call did.
enum class EditOutcome
{
    applied,         // installed as one undo entry
    nothingToChange, // it named no key: nothing changed
    audioPastBudget  // its audio would take the keys' audio past the processor's budget: nothing changed
};

// A note handed from one layer to the next within a block.
struct CascadeEvent
{
    bool isOn = false;
    int note = 0;
    int velocity = 0;
    int channel = 1;
    int sampleOffset = 0;
    int sourceKey = 0;
    int targetLayer = 1;
    // The note stays out of a running recording; so does what it sets off above.
    bool excludeFromRecording = false;
};

// A live connection between a key of one layer and the key above it that
// received its note; the editor draws these.
struct CascadeLink
{
    int layer = 1;
    int note = 0;
    int sourceKey = 0;
    bool active = false;

    bool operator==(const CascadeLink& o) const
    {
        return layer == o.layer && note == o.note && sourceKey == o.sourceKey && active == o.active;
    }
};

// The previous content of one key on one layer.
struct UndoItem
{
    int key = 0;
    int layer = 0;
    KeyClip clip;
    KeyAudioRef audio;
    KeyOnsetsRef onsets; // made for the audio on this key, when they were
};

// A full copy of what a preset load replaces.
struct UndoSnapshot
{
    std::array<KeyClip, kNumKeys> clips;
    std::array<KeyAudioRef, kNumKeys> audio;
    std::array<KeyOnsetsRef, kNumKeys> onsets;
    std::array<std::array<KeyClip, kNumKeys>, kNumUpperLayers> upperClips;
    DocumentSettings settings; // as the engine holds them
    juce::String presetName;
    juce::File presetFile;
};

// An entry of the undo or redo history: per-key items, or a full snapshot.
struct UndoEntry
{
    std::vector<UndoItem> items;
    std::unique_ptr<UndoSnapshot> snapshot;
};

// A note entered in step entry, in step units.
struct StepEntryNote
{
    int note = 0;
    int velocity = 1;
    int channel = 1;
    int start = 0;
    int end = 1; // exclusive, always above start
};

// Storage made ahead of time for the clip that a recording, a loop pass or
// step entry stores on its key, and for that key's player.
struct RecordingStorage
{
    std::vector<NoteEvent> clip, events, originalEvents;
    std::vector<uint32_t> sourceEventIndex;
    std::vector<SoundingNote> soundingNotes;

    void reserve(size_t count);
    bool holds(size_t count) const;
};

// Working lists in which the entered notes of step entry become a clip.
struct StepClipScratch
{
    std::vector<double> times;
    std::vector<size_t> order;
    std::vector<NoteEvent> rebuilt;

    void reserve(size_t events);
};

// The undo or redo history, oldest first: a ring of slots made once, so that
// entries move between the two histories without taking memory.
class UndoHistory
{
public:
    static constexpr size_t kCapacity = 64;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    UndoEntry& front() { return slots[first]; }
    UndoEntry& back() { return slots[(first + count - 1) % kCapacity]; }
    UndoEntry& operator[](size_t i) { return slots[(first + i) % kCapacity]; }

    // Adds the newest entry; when the history is full the oldest one leaves
    // and is returned (an empty entry otherwise).
    UndoEntry push_back(UndoEntry&& entry)
    {
        UndoEntry dropped;
        if (count == kCapacity)
        {
            dropped = std::move(slots[first]);
            first = (first + 1) % kCapacity;
            --count;
        }
        slots[(first + count) % kCapacity] = std::move(entry);
        ++count;
        return dropped;
    }
    // Takes the newest entry out (the history must not be empty).
    UndoEntry pop_back()
    {
        --count;
        return std::move(slots[(first + count) % kCapacity]);
    }
    // Takes the oldest entry out (the history must not be empty).
    UndoEntry pop_front()
    {
        UndoEntry entry = std::move(slots[first]);
        first = (first + 1) % kCapacity;
        --count;
        return entry;
    }
    void clear()
    {
        while (count > 0)
            pop_back();
        first = 0;
    }
    void swap(UndoHistory& other) noexcept
    {
        std::swap(slots, other.slots);
        std::swap(first, other.first);
        std::swap(count, other.count);
    }

private:
    std::array<UndoEntry, kCapacity> slots {};
    size_t first = 0;
    size_t count = 0;
};

// The plug-in's audio processor: clip tables, settings, players, recording,
// modifiers and history. Its members live in several files by concern.
//
// Threads: processBlock runs on the audio thread and holds processorMutex for
// the engine part of every block. The public query and edit operations take
// the lock themselves. Every private member function runs with the lock held
// (or on the audio thread inside the locked section) and never takes it,
// except the housekeeping's (tendStorage and what it calls), which run on the
// plug-in's housekeeping thread, one round at a time, and take the lock only
// to look, copy and swap.
class PluginProcessor : public juce::AudioProcessor
{
public:
    using KeyAudio = ::KeyAudio;

    static constexpr int kModifierKeys = 12;
    static constexpr int kUndoLimit = (int) UndoHistory::kCapacity;
    // Objects the audio thread can hand over before the housekeeping frees them.
    static constexpr size_t kRetiredCapacity = 4096;
    static constexpr int kMaxTails = (int) TailList::kCapacity;
    static constexpr int kNumShifters = 8;
    // The output events a block holds without taking memory: a burst of
    // controllers sent on to all 16 channels, or of notes, up to this many.
    static constexpr size_t kOutputEvents = 8192;
    static constexpr size_t kOutputBytes = kOutputEvents * 3 + 2 * 65536;
    // What the host's buffer needs for that output after the de-duplication.
    static constexpr size_t kOutputResultBytes = kOutputEvents * 6 + kOutputBytes + kOutputEvents * 9;
    // What a three-byte message takes in a framework MIDI buffer: its
    // position, its size and its bytes.
    static constexpr size_t kMidiBufferEventBytes = 9;
    // How often the housekeeping tends the audio thread's storage.
    static constexpr int kHousekeepingIntervalMs = 20;
    // The floats of onsets of transposed voices that the undo and redo
    // histories keep with the audio they hold, beside those of the keys: 128
    // MiB (about 200 keys' worth at 48 kHz, 50 at 192 kHz).
    static constexpr int64_t kHistoryOnsetBudget = int64_t(1) << 25;

    PluginProcessor();
    ~PluginProcessor() override;

    // --- juce::AudioProcessor -------------------------------------------------
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    // prepareToPlay's work under the lock.
    void prepareEngine(double sampleRate, int samplesPerBlock);
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // The host's bypass: the input passes through unchanged (ProcessorBypass.cpp).
    void processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int) override;
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String&) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // --- settings (state key in the comment where it differs) ------------------
    std::atomic<int> modOctaveBase { 48 };          // engine copy of "modOctaveBase"
    std::atomic<bool> stepChordAware { true };
    std::atomic<double> sliceOffsetMs { 0.0 };
    std::atomic<bool> inputQuantPower { false };
    std::atomic<int> inputQuantNote { 4 };
    std::atomic<int> inputQuantFeel { 0 };
    std::atomic<int> inputQuantAmount { 100 };
    std::atomic<bool> launchQuantPower { false };
    std::atomic<int> launchQuantNote { 4 };
    std::atomic<int> launchQuantFeel { 0 };
    std::atomic<bool> loopEnabled { false };
    std::atomic<int> loopLengthIdx { -1 };
    std::atomic<int> keyboardInteraction { 2 };     // 0 layer, 1 mix, 2 cascade
    std::atomic<bool> cascadeEnabled { true };
    std::atomic<int> triggerMode { 1 };             // 0 gate, 1 one-shot, 2 latch
    std::atomic<bool> liveResample { false };
    std::atomic<int> velModSource { 1 };
    std::atomic<bool> velControlPower { true };
    std::atomic<int> velControlAmount { 50 };
    std::atomic<bool> monoMode { false };
    std::atomic<bool> legato { false };
    std::atomic<int> engineFocusedLayer { 0 };      // engine copy of "focusedLayer"
    std::atomic<int> focusedLayer { 0 };            // public copy, saved and shown
    std::atomic<int> visibleLayers { 1 };
    std::array<std::atomic<bool>, kNumLayers> layerDry {};
    std::array<std::atomic<bool>, kNumLayers> layerKeysnap {};
    std::atomic<int> transpose1 { 0 }, transpose2 { 0 };
    std::atomic<int> speed1Idx { 4 }, speed2Idx { 4 };
    std::atomic<int> repeat1Rate { 2 }, repeat2Rate { 2 };
    std::atomic<int> invert1Dir { 0 }, invert2Dir { 1 };
    std::atomic<bool> synthEnabled { false };

    // --- requests (taken by exchange when the engine next takes its requests) --
    // A request that asks for the same thing again before it is taken
    // changes nothing: the all notes off of the next normal block, key
    // detection, the stops of keys whose clips an edit replaced, the key to
    // select (the latest; taken once no recording runs), requantising (with
    // the settings of the moment).
    std::atomic<bool> allNotesOffRequest { false };
    std::atomic<bool> keyDetectRequest { true };
    std::array<std::array<std::atomic<uint64_t>, 2>, kNumLayers> stopKeyMasks {};
    std::atomic<int> selectedKeyRequest { -2 };
    std::atomic<bool> requantizeRequest { false };

    // Requests carried out once for every time they are made, in the order
    // made: undo (direction below 0) or redo (above 0), the latch toggle of a
    // modifier position, a new modifier-octave base (0-116). Any thread but
    // the audio thread makes them. The engine takes its requests at the
    // start of every audio block, bypassed or not; when the editor's refresh
    // last found the host running no blocks and none has begun since (or
    // none ever has), the calling thread carries them out at once.
    void requestUndoRedo(int direction);
    void requestModifierToggle(int position);
    void requestModifierOctaveBase(int base);
    // Carries out the waiting requests, of both kinds, when the host has
    // begun no audio block since the previous call (message thread: the
    // editor's refresh calls it, so that what the editor asks for is carried
    // out while the host runs no blocks).
    void carryOutRequestsWhenIdle();

    // --- published status (written by the audio block, read by the editor) ---
    std::atomic<bool> publishedRecording { false };
    std::atomic<bool> publishedRecordingWaiting { false };
    std::atomic<bool> publishedRecordingLayersSound { false };
    std::atomic<int> publishedRecordLayer { 0 };
    std::atomic<int> publishedModOctaveBase { 48 };
    std::atomic<int> publishedSelectedKey { 60 };
    std::atomic<double> publishedRecordLengthMs { 0.0 };
    std::atomic<double> publishedRecordLoopMs { 0.0 };
    std::atomic<bool> publishedStepEntry { false };
    std::atomic<double> publishedStepEntryLengthMs { 0.0 };
    std::atomic<double> publishedLoopPositionMs { -1.0 };
    std::atomic<int> publishedKeySnapStart { 24 };
    std::atomic<int> publishedKeySnapEnd { 107 };
    std::atomic<int> publishedKeySnapScale { 0 };
    std::array<std::atomic<bool>, kModifierKeys> publishedModifierActive {};
    std::array<std::atomic<bool>, kModifierKeys> publishedModifierLatched {};
    std::atomic<bool> presetModified { false };

    // --- settings helpers -------------------------------------------------------
    // Stores a focus layer in both copies, clamped to the visible layers;
    // returns the previous engine copy.
    int setFocusedLayer(int layer);
    // Stores the visible layer count (1-4) and pulls the focus inside it;
    // returns the engine focused layer before the call. Takes no lock.
    int setVisibleLayers(int count);
    // Loop length of "loopLengthIdx" in quarter notes, 0 for none.
    double loopLengthBeats() const;
    // Grid in quarter notes for a note index 0-5 and a feel index (clamped).
    static double gridBeats(int noteIndex, int feelIndex);
    static void updateClipStats(KeyClip& clip) { ::updateClipStats(clip); }
    // Quantises or humanises a clip's events on the input grid of the current
    // settings, at the clip's tempo (does nothing while "inputQuantPower" is
    // off). Reads the settings atomics only and takes no lock.
    void applyInputQuantize(std::vector<NoteEvent>& events, double bpm, uint64_t seed) const;

    // --- queries (take processorMutex, return copies) ---------------------------
    int getKeyNoteCount(int key, int layer);
    KeyAudioRef getKeyAudio(int key);
    KeyClip getKeyClip(int key, int layer);
    std::vector<int> getRecordingKeys();
    KeyClip getCaptureClip();
    // The same into a clip the caller keeps: a plain take is copied into its
    // storage under the lock and finished outside it.
    void copyCaptureClip(KeyClip& into);
    std::unordered_map<int, std::vector<int>> getSoundingNotes(int layer);
    std::set<int> getActiveKeys(int layer);
    std::unordered_map<int, std::vector<double>> getPlayheadPositions(int layer);
    std::vector<CascadeLink> getCascadeLinks();
    juce::String getCurrentPresetName();
    // The file the current preset was last loaded from or saved to; an
    // empty File when it came from nowhere (defaults, or a host state
    // without a preset).
    juce::File getCurrentPresetFile();
    // The editor's refresh: counts, change counters, active keys, playheads
    // and sounding events of one layer in one hold of the lock, without
    // allocating.
    void getLayerDisplay(int layer, LayerDisplay& out);
    // Copies a key's clip into `into`, reusing its storage (no allocation
    // under the lock when it was sized for the clip beforehand), and returns
    // its count and change counter as getLayerDisplay gives them.
    LayerDisplay::KeyRevision copyKeyClip(int key, int layer, KeyClip& into);
    // The same for the cascade links and the recording keys.
    void copyCascadeLinks(std::vector<CascadeLink>& into);
    void copyRecordingKeys(std::vector<int>& into);

    // Lamp queries: no lock, published status only.
    bool isRecordButtonLit(int position) const;
    bool isModifierActive(int position) const;
    bool isResampleButtonLit() const;

    // --- edits (take processorMutex; one undo entry per call) -------------------
    // An edit that adds audio is refused whole when the audio of all keys
    // would then pass the processor's audio budget (kAudioBudgetSamples).
    EditOutcome replaceKeys(const std::vector<KeyedClip>& setClips, const std::vector<int>& clearKeys,
                            const std::vector<CopiedAudioEntry>& setAudio, int layer);
    EditOutcome applyLayerEdits(const std::vector<LayerEdit>& edits);
    void setKeysnapRange(int start, int end);

    // Tends the storage the audio thread works in, now, on the calling
    // thread (after a round that runs elsewhere; never on the audio thread):
    // frees what it has let go of and what loads replaced, grows the take's
    // lists and replaces the spare storage ahead of need, tops up the spare
    // undo item lists, and makes the onsets of transposed voices for audio
    // that lacks them. The same rounds run by themselves on the plug-in's
    // housekeeping thread (Housekeeping.h) every kHousekeepingIntervalMs,
    // and soon after an edit, a load or a preparation asks for one; the
    // host's threads never wait on them.
    void freeRetiredMemory();

    // The current host sample rate, 44100 when the host gave none.
    double currentSampleRate() const;
    // Samples processed since construction (never reset).
    int64_t getSampleClock() const { return sampleClock.load(std::memory_order_relaxed); }

    // --- state and presets -------------------------------------------------------
    // Message thread only; each takes processorMutex itself while it copies or
    // installs tables.
    // The preset folder; user presets live in its "User Presets" subfolder.
    static juce::File getPresetsFolder();
    // Names of every preset ("Keys/Rhodes", "User Presets/Bass"), sorted
    // without regard to case; creates the user folder when missing.
    static juce::StringArray listPresets();
    // The file a listed preset name stands for; an empty File for a name that
    // would reach outside the preset folder ("..", an absolute path) or is
    // empty.
    static juce::File presetFileFor(const juce::String& name);
    // Writes the whole state as a preset file; true when it was written.
    bool writePresetFile(const juce::File& file);
    // Saves a user preset under a name made legal as a file name; on success
    // it becomes the current preset, unmodified.
    bool saveUserPreset(const juce::String& name);
    // Loads a preset by its listed name; on success it becomes the current preset.
    bool loadPreset(const juce::String& name);
    // Loads a preset file from anywhere; the current preset is named after the file.
    bool loadPresetFile(const juce::File& file);
    // Installs a parsed preset document as one undoable step; false, changing
    // nothing, unless it is a preset document.
    bool applyPresetXml(const juce::XmlElement* root);

    std::array<juce::MidiKeyboardState, kNumLayers> keyboardStates;
    PluginSettings settings;

private:
    friend struct ProcessorProbe; // white-box access for the tests

    // ===== data (guarded by processorMutex unless atomic) =======================
    std::mutex processorMutex;

    std::array<KeyClip, kNumKeys> clips;
    std::array<std::array<KeyClip, kNumKeys>, kNumUpperLayers> upperClips;
    // Per layer and key, bumped by every change of the stored clip or, on
    // layer 0, of the key's audio (edits, recordings, undo, redo, state and
    // preset loads), so that a display can tell a new clip from an old one
    // with the same number of notes and a save can tell which keys changed
    // while it copied.
    std::array<std::array<uint32_t, kNumKeys>, kNumLayers> clipChangeCounts {};
    // Every change of a stored clip counted together, and the count at which
    // the housekeeping last gave back storage the clips do not need.
    uint64_t clipChanges = 0;
    uint64_t storageCheckedAtChanges = ~uint64_t(0);
    std::array<KeyAudioRef, kNumKeys> keyAudio;
    std::array<KeyPlayState, kNumKeys> players;
    TailList tails;
    std::array<UpperLayerState, kNumUpperLayers> upperLayers;

    juce::String currentPresetName;
    juce::File currentPresetFile;   // where currentPresetName was loaded from or saved to

    // Base-layer key handling.
    std::array<bool, kNumKeys> keyHeld {};
    std::array<bool, kNumKeys> ignoreNextRelease {};
    std::array<bool, kNumKeys> hostKeyHeld {};
    // Where each host key's press went, per MIDI channel (index channel - 1).
    std::array<std::array<uint8_t, kNumKeys>, 16> pressRoute {};
    // The host bypasses the plug-in (as the last block was called); and the
    // host's notes, per channel, that passed through during a bypass and
    // whose release is still to pass.
    bool bypassed = false;
    std::array<std::array<bool, kNumKeys>, 16> passedThrough {};
    int selectedKey = 60;
    std::array<int32_t, kNumKeys> baseStepIndex {};
    std::array<double, kNumKeys> baseStepTimeMs {};
    std::array<bool, kNumKeys> baseStepSliced {};
    ClipSteps stepScratch; // the steps of the clip being stepped
    std::vector<HeldKey> baseMonoStack;
    int baseMonoKey = -1;
    int baseLastLaunchedKey = -1;
    double baseLegatoPositionMs = -1.0;
    bool legatoNoResound = false;

    // Host transport.
    double hostBpm = 120.0;
    double beatsPerBar = 4.0;
    double ppqPosition = 0.0;
    // Where the host's position should be at the next block start while the
    // transport plays on at the same tempo; valid while `hostPositionExpected`.
    double expectedPpq = 0.0;
    bool hostPositionExpected = false;
    bool hostPlaying = false;
    bool wasPlaying = false;
    int previousTriggerMode = 1;
    std::array<int32_t, 17> lastNoteByChannel {};
    double hostSampleRate = 44100.0;

    // Launch grid.
    double ppqOrigin = -1.0;
    // Sample of a grid point while the transport is stopped, -1 when none.
    double freeRunOrigin = -1.0;
    bool launchPending = false;
    double scheduledLaunchSample = 0.0;
    int64_t lastLaunchRequestSample = 0;
    int64_t lastActivitySample = -1;

    // Speed.
    double speedFactor = 1.0;
    int64_t pendingSpeedSample = -1;
    bool lastTransportPlaying = false;

    // Note output.
    int emitLayer = 0;
    int emitSourceKey = 0;
    bool emitBypass = false;
    bool emitExcludeFromRecording = false;
    bool emitIgnoresMute = false;
    std::array<std::array<int, kNumKeys>, kNumLayers> layerNoteCounts {};
    std::array<std::array<bool, kNumKeys>, kNumLayers> cascadeConsumed {};
    // The note-on went up as a cascade event, so its note-off must follow it
    // even when cascade has been switched off since.
    std::array<std::array<bool, kNumKeys>, kNumLayers> cascadeHandedOn {};
    // While a layer's players advance, the notes they send wait here and are
    // counted afterwards in time order (see flushStagedNotes).
    struct StagedNote
    {
        int offset;
        int sequence;
        bool on;
        int channel;
        int note;
        int velocity;
        int layer;
        int sourceKey;
        bool bypass;
        bool excludeFromRecording;
        bool ignoresMute;
    };
    std::vector<StagedNote> stagedNotes;
    bool stagingNotes = false;
    int modSourceValue = 127;
    std::array<int, kNumKeys> polyAftertouch {};
    MidiDedup dedup; // touched after the lock is released, audio thread only
    // The output counts are to be forgotten before the block's output passes
    // them (set by whoever holds the lock, taken by the audio block).
    bool forgetOutputCounts = false;

    // Layers and cascade.
    std::vector<CascadeEvent> cascadeEvents;
    std::vector<CascadeEvent> cascadeScratch;
    std::vector<CascadeLink> cascadeLinks;
    std::array<bool, kNumLayers> layerMuted {};
    int previousVisibleLayers = 1;

    // Modifier octave.
    std::array<bool, kModifierKeys> modifierActive {};
    std::array<bool, kModifierKeys> modifierLatched {};
    bool stepForwardHeld = false;
    bool stepBackwardHeld = false;
    bool lastStepForward = false;

    // Recording.
    bool recording = false;
    bool recordLayersSound = false;
    bool recordWaitingForKey = false;
    int recordLayer = 0;
    std::vector<int> recordingKeys;
    // Set while a note that stays out of the recording presses a key of an
    // upper layer (cascade, or a mono key launched again from the stack).
    bool pressFromExcludedNote = false;
    // Per key, its change count on `recordLayer` when the recording last
    // wrote it (took it, stored a loop pass or the take); another count at the
    // next write means the key was given other content in between.
    std::array<uint32_t, kNumKeys> recordKeyWrittenCounts {};
    std::vector<NoteEvent> take;
    bool takeStarted = false;
    bool takeStartAligned = false;
    double takeStartMs = 0.0;
    double takeLastEventMs = 0.0;
    double takeStartSample = 0.0;
    // Per channel and note, as the take counts them: the players sounding
    // the note, the notes of it the take holds open, and the sample of the
    // last note-on it took (see takeKeepsNoteEvent).
    std::array<std::array<int32_t, kNumKeys>, 16> takeNoteHolders {};
    std::array<std::array<int32_t, kNumKeys>, 16> takeOpenNotes {};
    std::array<std::array<int64_t, kNumKeys>, 16> takeLastNoteOnSample {};
    juce::MidiBuffer recordBuffer;
    // Loop recording.
    bool loopRecording = false;
    double loopLengthMs = 0.0;
    double loopLengthSamples = 0.0;
    int64_t loopPassesDone = 0;
    std::vector<NoteEvent> loopTake;
    LoopFoldScratch loopFoldScratch;
    // The events a recording's lists hold without growing: the loop take and
    // its fold lists and the spare storage below hold this many, the take
    // half as many. Grown ahead of need by the housekeeping.
    static constexpr size_t kRecordingReserveStart = 2 * 4096;
    size_t recordingReserve = kRecordingReserveStart;
    // Storage that the key of a loop pass or a commit takes when its own
    // clip or player is too small; the housekeeping replaces what was
    // taken. Two, so that a second commit before the housekeeping comes
    // round (layer keys pressed together, a take stored on two keys) takes
    // no memory either.
    static constexpr size_t kSpareRecordings = 2;
    std::array<RecordingStorage, kSpareRecordings> spareRecordings;
    // Step entry.
    bool stepEntry = false;
    bool stepGroupOpen = false;
    double stepUnitMs = 0.0;
    double stepEntryBpm = 120.0; // the host tempo stepUnitMs was measured in: the entered clip's tempo
    int stepCursor = 0;
    int stepGroupStart = 0;
    int stepGroupFirstNote = 0;
    std::vector<StepEntryNote> stepEntryNotes;
    std::vector<std::pair<int, int>> stepEntryHeld; // (note index, key)
    std::vector<std::pair<int, int>> stepAudition;  // (channel, note)
    // The clip a commit builds from the entered notes, and its working lists
    // (room for twice the notes entered, so the commit takes no memory).
    KeyClip stepEntryClip;
    StepClipScratch stepClipScratch;

    // Key-snap.
    int keySnapStart = 24;
    int keySnapEnd = 107;
    std::array<bool, 12> keySnapScale {};
    std::array<bool, 12> savedKeySnapScale {};
    bool keySnapScaleSaved = false;
    std::vector<int> learnedNotes;
    int keyRoot = 0; // detected root pitch class
    // The scale or the root has changed since the base layer's sounding notes
    // were last moved to it; and whether key-snap was on for that layer then.
    bool keySnapChanged = true;
    bool resnappedWithKeySnapOn = true;

    // Undo and redo.
    UndoHistory undoHistory;
    UndoHistory redoHistory;
    // Empty item lists with room for one key's item, for the keys a recording
    // takes: made by the housekeeping, and given back by entries of one
    // item that leave the histories on the audio thread.
    static constexpr size_t kSpareUndoItemLists = 2 * UndoHistory::kCapacity;
    std::vector<std::vector<UndoItem>> spareUndoItems;
    // One reference to audio in a history: the storage of its samples, their
    // count and the entry's place in the order in which entries are dropped.
    struct HistoryAudio
    {
        const void* storage = nullptr;
        int64_t samples = 0;
        size_t position = 0;
    };
    // Room for every reference the histories can hold (an entry holds at most
    // one per key), so that counting them takes no memory.
    static constexpr size_t kHistoryAudioCapacity = 2 * UndoHistory::kCapacity * kNumKeys;
    std::vector<HistoryAudio> historyAudioScratch;

    // Audio voices, pitch shifters and the link bus.
    std::array<AudioVoice, kNumKeys> audioVoices {};
    // A voice that waits for its shifter to be primed when no onset is ready
    // does that work at this pace (per run, by the shifter it takes), the
    // pace of a voice that starts from its onset.
    std::array<float, kNumShifters> waitingPace {};
    // Per key, the audio an edit, undo, redo or load took from the key while
    // its voice sounded: the voice fades out reading it, and it is retired
    // when the voice ends. Null while the voice plays the key's own audio.
    std::array<KeyAudioRef, kNumKeys> takenVoiceAudio {};
    std::array<PitchShifter, kNumShifters> shifters;
    std::array<bool, kNumShifters> shifterBusy {};
    std::array<ShiftedOutput, kNumShifters> shiftedOutputs {};
    int shifterHop = 0; // the shifters' interval between transforms, in samples
    ShifterPacing voicePacing; // how transposed voices spread their shifters' work at this rate
    // Onsets of transposed voices made ahead of time (ShiftedOnset.h), per
    // key, for the audio it holds: made by the housekeeping and swapped in
    // under the lock; they move with the audio into undo entries and back.
    // The onsets a shifter's voice plays are held for it until it has
    // played them (then retired). An onset is two channels of about a
    // quarter of a second of floats (92 KiB at 44.1 kHz, 100 KiB at 48 kHz,
    // 200 KiB at 96 kHz, 400 KiB at 192 kHz: 0.27 to 0.3 s at any rate) and
    // a key holds at most six, fewer when keys share audio and
    // transposition: at most 600 KiB a key at 48 kHz, 2.4 MiB at 192 kHz.
    std::array<KeyOnsetsRef, kNumKeys> keyOnsets;
    std::array<KeyOnsetsRef, kNumShifters> playedOnsets;
    // The floats of onsets that the histories may keep beside the keys'
    // (kHistoryOnsetBudget; tests make it small): past it the oldest
    // entries let go of theirs, and their audio comes back as fresh audio.
    int64_t historyOnsetBudget = kHistoryOnsetBudget;
    // The shifter that makes the onsets and the rate it is prepared for
    // (housekeeping rounds only).
    std::unique_ptr<PitchShifter> onsetShifter;
    double onsetShifterRate = 0.0;
    juce::AudioBuffer<float> shifterInput { 2, 0 };
    juce::AudioBuffer<float> shifterOutput { 2, 0 };
    int linkBusIndex = 1;
    juce::AudioBuffer<float> linkBuffer { 2, 1 };

    std::atomic<int64_t> sampleClock { 0 };
    // The block's output. Its storage holds kOutputEvents events of three
    // bytes and two messages of the most bytes a message can have.
    BlockMidi blockOutput;
    // Storage for the host's MIDI buffer, made ahead of time for the largest
    // output (see giveHostOutputStorage), each ready while it holds such
    // storage: two, so that the first block and a bypass right after it each
    // give one away without taking memory. And the storage the host's buffer
    // was last given.
    static constexpr size_t kOutputSpares = 2;
    std::array<juce::MidiBuffer, kOutputSpares> outputSpares;
    std::array<bool, kOutputSpares> outputSpareReady {};
    const juce::uint8* storageWithHost = nullptr;
    // Layer 0's keyboard state: the host's notes, echoed at a sample before
    // the block so that it sees them, then the on-screen keys it hands over.
    juce::MidiBuffer onScreenInput;
    // Note-offs of what a new preparation stopped, and what requests carried
    // out between blocks sent; they lead the next block.
    BlockMidi preparedStops;
    // The requests carried out in order, and the audio blocks (normal or
    // bypassed) the host has begun: the count as the message thread last
    // looked, and whether no block had begun since the look before.
    EngineRequestQueue requestQueue;
    std::atomic<uint64_t> blocksBegun { 0 };
    std::atomic<uint64_t> blocksAtLastLook { 0 };
    std::atomic<bool> hostIdleAtLastLook { false };
    std::vector<int> seekScratch;
    std::vector<int> seekScratch2;
    // Working lists of the timing operations and a rebuilt pass of a clip,
    // audio thread only, grown with the players' storage.
    mutable QuantizeScratch quantizeScratch;
    std::vector<NoteEvent> passScratch;
    std::vector<NoteEvent> openNotesScratch;
    // What the audio thread let go of (commit, undo, redo), freed by the
    // housekeeping; the spare takes it over there (housekeeping rounds only).
    RetiredMemory retired;
    RetiredMemory retiredSpare;
    // What loads and preparations replaced, for the housekeeping to free.
    std::vector<std::shared_ptr<void>> discarded;
    std::mutex discardedMutex; // taken alone
    // The clip size in events that each player's lists are known to hold
    // (per layer and key), that every tail slot of a layer holds, and that
    // the working lists hold: kept by the storage preparation, so that a
    // load can tell what to grow without reading the players.
    std::array<std::array<uint32_t, kNumKeys>, kNumLayers> reservedPlayEvents {};
    std::array<size_t, kNumLayers> reservedTailEvents {};
    size_t reservedScratchEvents = 0;
    // The samples the audio of all keys may hold together (kAudioBudgetSamples;
    // tests make it small). Set before the processor is used.
    int64_t audioBudget = kAudioBudgetSamples;
    // The tables as the last save copied them (message thread).
    std::unique_ptr<LoadedLayers> stateCopy;
    std::mutex stateCopyMutex; // taken before processorMutex
    std::array<juce::MidiBuffer, kNumUpperLayers> layerInput;

    // The housekeeping (tendStorage), on the plug-in's own thread, from the
    // end of construction to the start of destruction; declared last so that
    // it stops before anything it tends is destroyed.
    Housekeeping housekeeping { [this](const std::atomic<bool>& stop, Housekeeping::Clock::time_point until) {
        return tendStorage(stop, until);
    } };

    // ===== helpers (lock held) ====================================================
    KeyClip& clipFor(int key, int layer);
    const KeyClip& clipFor(int key, int layer) const;
    KeyPlayState& playerFor(int key, int layer);
    const KeyPlayState& playerFor(int key, int layer) const;
    TailList& tailsFor(int layer);
    void markClipChanged(int key, int layer);
    void markAllClipsChanged();
    LayerDisplay::KeyRevision revisionLocked(int key, int layer) const;
    template <typename Visit> void forEachSoundingEventLocked(int layer, Visit&& visit);
    template <typename Visit> void forEachActiveKeyLocked(int layer, Visit&& visit);
    template <typename Visit> void forEachPlayheadLocked(int layer, Visit&& visit);
    bool hasContent(int key) const;
    // The key's clip on a layer can play there: it holds events, and the key
    // is not one of the modifier octave on the focused layer, where keys
    // neither play nor record clips and show none.
    bool holdsPlayableClip(int key, int layer) const;
    double launchGridBeats() const;
    double inputGridBeats() const;
    double samplesPerClipMs(double clipBpm, double sampleRate, int layer) const;
    double nowMs(int sampleOffset) const;
    int octaveShiftFor(int layer) const;
    bool isDry() const;
    int effectiveLayer() const;

    // Grows the players' and tails' storage to hold the stored clips (all of
    // them, or one key's on one layer). On the audio thread the storage they
    // replace goes to `retired`.
    void preparePlayStorage(RetiredMemory* retiredTo = nullptr);
    void preparePlayStorageFor(int key, int layer, RetiredMemory* retiredTo = nullptr);
    // Measures the clips a load installs and makes, outside the lock, the
    // storage that the players, tail slots and working lists lack for them
    // (message thread; takes the lock only to read what they hold).
    void preparePlayStorageForLoad(const LoadedLayers& layers, bool keepMissingUpper, PreparedPlayStorage& prepared);
    // Gives the players of a load, once reset, the prepared storage (what it
    // replaces is left in `prepared`) and grows whatever is still short.
    void installPreparedPlayStorage(PreparedPlayStorage& prepared);
    // Gives back storage that no clip needs any more (housekeeping, after
    // a clip changed; takes the lock to measure, and to copy and swap the
    // smaller storage in). A player keeps room for the largest clip its key
    // can come to hold without the housekeeping: its own, or one that undo
    // or redo would put back; tail slots for the largest of their layer, the
    // working lists for the largest of all; clips and the clips of the
    // histories for their events (a recording's key takes a spare storage
    // larger than its take). Storage far larger than that is made smaller,
    // for players and tails that are silent. Leaves the rest to a later
    // round when `stop` is set.
    void releaseUnneededStorage(const std::atomic<bool>& stop);
    // One round of the housekeeping (see freeRetiredMemory): what it does
    // between checks of `stop`, leaving the onsets still to make when the
    // time passes `until`; true when work is left.
    bool tendStorage(const std::atomic<bool>& stop, Housekeeping::Clock::time_point until);
    // Makes the onsets of the keys' transposed voices at the current rate
    // for audio that lacks them, a key at a time, and lets go of those no
    // key needs (takes the lock only to copy and to swap a key's in); true
    // when keys are left when it stops or the time passes `until`.
    bool prepareShiftedOnsets(const std::atomic<bool>& stop, Housekeeping::Clock::time_point until);
    // Hands what a load or preparation replaced to the housekeeping to free,
    // and asks for a round (not on the audio thread).
    template <typename T>
    void freeLater(std::unique_ptr<T> replaced)
    {
        {
            std::lock_guard<std::mutex> lock(discardedMutex);
            discarded.push_back(std::shared_ptr<void>(std::move(replaced)));
        }
        housekeeping.request();
    }

    // Lifecycle seams filled by their own parts of the code.
    void openLinkBuses();
    void attachLinkBus();
    void detachLinkBus();
    void readLinkBus(int numSamples);
    bool loadStartupPreset();
    void resetStepState();
    void forgetLearnedNotes();

    // Audio block.
    // The host's and the on-screen keyboards' input before the block takes
    // the lock (see onScreenInput and layerInput).
    void takeOnScreenKeys(const juce::MidiBuffer& midi, int blockLength);
    void dispatchHostMessage(const juce::MidiMessageMetadata& m, int offset, double sr, BlockMidi& out);
    // Makes the storage that the block's output needs ahead of time (message
    // thread; takes the lock to look and to swap it in).
    void prepareOutputStorage();
    void giveHostOutputStorage(juce::MidiBuffer& midi);
    // The spare output storage that is ready, the last one when none is.
    size_t readyOutputSpare() const;
    // Every shown layer plays the stretch [from, to) of the block.
    void playLayers(int from, int to, int shown, double sr, BlockMidi& out);
    void muteLayersByMode(int offset, BlockMidi& out);
    void feedTake(double sr);
    bool hostKeyHeldOnAnyChannel(int note) const;
    void handleTransport(int blockLength, double sr, BlockMidi& out);
    void stopEverythingForTransportStart(BlockMidi& out);
    // Stops every player and tail of every layer, fades every audio voice
    // out over its release and forgets what the layers kept about them and
    // the launch grid, as a transport start does.
    void stopPlayback(BlockMidi& out);
    // The first bypassed block's work, and what the host plays while bypassed.
    void letGoForBypass(BlockMidi& out);
    void followBypassedInput(const juce::MidiBuffer& midi);
    // What waits and plays is timed in samples at the tempo of the moment. At
    // a block whose tempo differs from the last one's, whose position is not
    // where the last one's tempo would have taken the host, or whose
    // transport has just stopped, it is re-anchored to the host's beats.
    void followHostTiming(double previousBpm, bool positionReported, double sr);
    // The grid the transport ran on, carried over into samples when it stops.
    void carryGridOverStop(double previousBpm, double sr);
    // Waits and positions still to come keep their distance from the block
    // start in beats (`ratio` is the old tempo over the new one) and move by
    // `shift` samples.
    void retimeWaits(double ratio, double shift, double sr);
    void takeStopMasks(BlockMidi& out);
    void publishStatus();
    // Requests: every kind, in the block's order (stops, the queue, the
    // selected key, key detection, requantising); true when any was taken.
    bool takeRequestsLocked(double sr, BlockMidi& out);
    bool takeQueuedRequestsLocked(double sr, BlockMidi& out);
    void carryOutRequest(const EngineRequest& request, double sr, BlockMidi& out);
    bool requestsWaiting() const;
    // Takes the requests between blocks (the caller holds the lock): what
    // they send leads the next block; while bypassed nothing of it plays.
    void carryOutRequestsBetweenBlocksLocked();
    // While bypassed, whatever requests set going stops again, unheard.
    void silenceWhatRequestsStarted(BlockMidi& out);
    void addRequest(const EngineRequest& request);

    // Note output.
    void sendNoteOn(BlockMidi& out, int channel, int note, int velocity, int offset);
    void sendNoteOff(BlockMidi& out, int channel, int note, int offset);
    void allNotesOff(BlockMidi& out);
    int blendVelocity(int eventVelocity, int sourceValue) const;
    int velocityForState(int eventVelocity, const KeyPlayState& state) const;
    void captureVelocitySource(const uint8_t* data, int size);
    void setEmitterFrom(const KeyPlayState& s, int layer);
    void flushStagedNotes(BlockMidi& out);

    // Launch (base layer).
    void triggerKey(int key, int velocity, int channel, int offset, double sr, BlockMidi& out);
    void launchClip(int key, int velocity, int channel, int offset, double sr, BlockMidi& out);
    void playKeyItself(int key, int velocity, int channel, int offset, BlockMidi& out);
    // The host's position in quarter notes at a sample of the block.
    double ppqAt(double offset, double sr) const;
    double launchGridSamples(double sr) const;
    double nearestGridSample(double position, int offset, double sr, bool* snapped) const;
    bool anyPlayerActive() const;
    void computeLaunchTiming(int key, int offset, double sr, double& delay, double& lateness);
    void buildWorkingEvents(KeyPlayState& s, const KeyClip& clip, int offset, double sr, bool allowFixedLoop);
    void soundSeekedNotes(KeyPlayState& s, int layer, const std::vector<int>& sounding, int offset,
                          BlockMidi& out);
    // Legato steps of a launch: a fixed loop joins the loop grid, and the clip
    // continues from the layer's legato position (both consumed here).
    void applyLegatoSteps(KeyPlayState& s, int layer, const KeyClip& clip, int offset, double sr,
                          BlockMidi& out);
    // The latest loop boundary at or before sample `a` for a loop of
    // `loopSamples`, -1 when there is none.
    double loopAlignedStart(double a, double loopSamples, double sr) const;

    // Playback.
    // Players advance over a stretch [from, to) of the block; every player of
    // the layer has reached `from` before any of them goes on.
    void playBaseLayer(int from, int to, double sr, BlockMidi& out);
    void advancePlayState(KeyPlayState& s, int from, int to, double sr, BlockMidi& out);
    void advanceUpperPlayState(KeyPlayState& s, int layer, int from, int to, double sr, BlockMidi& out);
    void advanceOnLayer(KeyPlayState& s, int layer, int from, int to, double sr, BlockMidi& out);
    // Advances a list of players and tails with their notes counted in time order.
    void advanceLayerPlayers(std::array<KeyPlayState, kNumKeys>& list, TailList& layerTails, int layer,
                             int from, int to, double sr, BlockMidi& out);
    // Marks a block position at which a player, tail or audio voice was
    // active (where it ends): the launch grid re-anchors after a pause of
    // 1.2 s measured from the sample at which the last one ended.
    void noteActivityAt(int offset);
    bool restartAtClipEnd(KeyPlayState& s, int offset, double sr, BlockMidi& out);
    void stopKey(int key, int offset, BlockMidi& out);
    void stopPlayState(KeyPlayState& s, int layer, int offset, BlockMidi& out);
    // Note-offs for every sounding note of a player (emitter context set by
    // the caller), each with its own bypass flag; the list is emptied.
    void endSoundingNotes(KeyPlayState& s, int offset, BlockMidi& out);
    void moveToTails(int layer, int key, int offset, BlockMidi& out);
    void stopTails(int layer, int key, int offset, BlockMidi& out);
    void releaseBypassNotes(KeyPlayState& s, int offset, BlockMidi& out);
    void releaseKeyNow(int key, int offset, BlockMidi& out);
    void releaseKey(int key, int offset, BlockMidi& out);
    // Speed at a position of the block: a change that waits for the grid
    // takes effect at the grid point's own sample.
    void updateSpeed(int offset, double sr);
    double speedForLayer(int layer) const;
    double immediateSpeed() const;
    // The playhead of a player in clip ms, at the speed of its own layer.
    double playPositionMs(const KeyPlayState& s, double sr, int layer) const;
    double playheadMs(const KeyPlayState& s, int layer) const;
    void removeEndedTails(TailList& list);
    // Forgets what the layers kept about sounding notes and held keys: note
    // counts, cascade, mono stacks, legato positions, last launched keys.
    void clearLayerBookkeeping();
    void forgetLayerNoteCounts();

    // Note handling (base layer).
    void handleNoteOn(int key, int velocity, int channel, int offset, double sr, BlockMidi& out);
    void handleNoteOff(int key, int offset, double sr, BlockMidi& out);
    void releaseKeysHeldFromBeforeMono(int monoKey, int offset, BlockMidi& out);

    // Upper layers and cascade.
    void playUpperLayer(int layer, int from, int to, double sr, BlockMidi& out, const juce::MidiBuffer& input);
    void takeCascadeEvent(int layer, const CascadeEvent& ev, double sr, BlockMidi& out);
    void releaseUpperKey(int layer, int note, int offset, double sr, BlockMidi& out);
    void pressUpperKey(int layer, int key, int velocity, int channel, int offset, double sr,
                       BlockMidi& out, bool playSelfWhenEmpty, bool loopAllowed);
    void launchUpperClip(int layer, int key, int velocity, int channel, int offset, double sr,
                         BlockMidi& out, bool loopAllowed);
    void stopUpperKey(int layer, int key, int offset, BlockMidi& out);
    void hideLayer(int layer, BlockMidi& out);
    void soundNotesNoLongerTaken(int hiddenLayer, BlockMidi& out);
    void stopClipsBesideMonoKey(int layer, int monoKey, int offset, BlockMidi& out);
    void setLayerMuted(int layer, bool muted, int offset, BlockMidi& out);
    void resendLayerNotes(int layer, bool on, int offset, BlockMidi& out);
    void removeCascadeLinks(int layer, int note);

    // Modifier octave.
    bool isModifierKey(int key) const;
    void modifierNoteOn(int position, int offset, double sr, BlockMidi& out);
    void modifierNoteOff(int position, int offset, BlockMidi& out);
    void toggleModifierLatch(int position, double sr, BlockMidi& out);
    void applyModifier(int position, int offset, double sr, BlockMidi& out);
    void releaseModifier(int position, int offset, BlockMidi& out);
    void applyLayerChange(int position, int offset, double sr, BlockMidi& out);
    // Stores the take so far and starts a recording that waits for its key on
    // `layer`, which becomes the focused layer.
    void restartRecordingOnLayer(int layer, int offset, BlockMidi& out);
    void setModifierFlags(int position, bool active, bool latched);
    void onModifierBaseChanged(BlockMidi& out);
    void endHeldModifierKeys(int oldBase, int offset, BlockMidi& out);
    void moveSelectedKeyOffModifiers();
    bool stepKeyHeld() const;
    // The step-backward or step-forward position is active (held or latched).
    bool stepPositionActive() const;
    int stepDirection() const;

    // Recording.
    void startRecording(int offset, bool layersSound, bool waitingForKey);
    void takeRecordKey(int key, int offset, BlockMidi& out);
    // Before the recording writes a key it holds: content that was put on the
    // key since the recording last wrote it (a load, a paste, a drop) goes to
    // the undo history, so that it is not lost.
    void keepContentPutOnRecordKey(int key);
    void noteRecordKeyWritten(int key);
    void recordMidi(const juce::MidiBuffer& buffer, double sr);
    // Whether the take keeps a note event that reaches it at `sample`. It
    // takes the notes as one instrument sounds them, as the output does: a
    // note-on of a note that it holds sounding, struck at the same sample
    // (several players sounding one note), is that note again and is left
    // out, and of their note-offs the last one ends it.
    bool takeKeepsNoteEvent(bool on, int channelIndex, int note, int64_t sample);
    void commitRecording(int offset, BlockMidi& out);
    void resetRecording();
    // Room for a clip of `events` events on a recording's key: its clip and
    // player take the spare storage when theirs is smaller (or grow, handing
    // the old storage to the housekeeping, when the spare is taken too).
    void roomForRecordedClip(int key, int layer, size_t events);
    // Doubles the take's room (and its loop's) when it is full: the message
    // thread does it ahead of need, this is the audio thread's last resort.
    void growTakeStorage();
    // Makes a new spare storage when a recording took it, and grows the
    // take's lists once they are half full (housekeeping; takes the lock
    // to look and to swap them in).
    void prepareRecordingStorage();
    // Gives back what a long take made the recording's lists grow to, once
    // no recording runs: they return to the room a fresh processor gives
    // them (housekeeping; takes the lock to look and to swap them in).
    void releaseRecordingStorage();
    void undoLastTakeNote(int offset, BlockMidi& out);
    void offerSelectedKeyToRecording(int offset, BlockMidi& out);
    bool isValidRecordKey(int key) const;
    // What a launch or a step starts now on the key of a layer stays out of
    // the running recording, live resampling or not: it plays the clip that
    // the recording writes (a loop being made), or a note that stays out of
    // the recording set it off.
    bool keptOutOfTake(int key, int layer) const;

    // Quantisation of playing clips.
    void quantizeEvents(std::vector<NoteEvent>& events, double gridMs, uint64_t seed) const;
    // A player's clip as a launch with the current settings builds it: its
    // original events quantised with `seed`, fitted to a fixed loop (into
    // `events`, whose storage is reused).
    void eventsFromOriginals(const KeyPlayState& s, uint64_t seed, std::vector<NoteEvent>& events) const;
    void requantizePlayers(double sr, BlockMidi& out);
    void requantizePlayer(KeyPlayState& s, int layer, double sr, BlockMidi& out);
    // Brings a player's sounding notes to those of `shouldSound` (indices
    // into its events): notes that should not sound end, missing ones start,
    // at `at`; `shouldSound` is used up.
    void resoundNotes(KeyPlayState& s, int layer, std::vector<int>& shouldSound, int at, BlockMidi& out);

    // Undo and redo.
    void pushUndoEntry(UndoEntry&& entry);
    // Tops the spare item lists up (housekeeping; takes the lock to count
    // them and to hand the new ones over).
    void prepareSpareUndoItems();
    // Pushes a key's clip (and audio) as one entry, leaving the key empty.
    void moveKeyToUndo(int key, int layer);
    void pushUndoForKeys(const std::set<int>& keys, int layer);
    void pushUndoSnapshot();
    void captureSnapshot(UndoSnapshot& snap) const;
    // Everything but the tables: the settings as the engine holds them, and
    // the preset's name and file.
    void captureSnapshotSettings(UndoSnapshot& snap) const;
    // Installs a snapshot and leaves in it what it replaced.
    void exchangeSnapshot(UndoSnapshot& snap, int offset, BlockMidi& out);
    // Installs an item's clip (and audio) and leaves in it what it replaced.
    void exchangeUndoItem(UndoItem& item, int offset, BlockMidi& out);
    void stepHistory(UndoHistory& from, UndoHistory& to, int offset, BlockMidi& out);
    // Drops the oldest undo entries (then the farthest redo entries) while
    // the audio that the histories hold and no key holds, each storage of
    // samples counted once, would pass the audio budget: with the keys' own
    // audio the process holds at most the budget more than the keys. Called
    // after every change of the keys' audio or of the histories.
    void keepHistoryAudioWithinBudget();
    void dropHistoryPastAudioBudget();
    // Past historyOnsetBudget, the oldest entries let go of their onsets.
    void keepHistoryOnsetsWithinBudget();
    // Hands an entry that leaves the history to the housekeeping.
    void retireEntry(UndoEntry&& entry);
    // The entries of both histories in the order they are dropped: the undo
    // history oldest first, then the redo history from the entry farthest
    // from being redone; `i` below historyEntries().
    size_t historyEntries() const { return undoHistory.size() + redoHistory.size(); }
    UndoEntry& historyEntry(size_t i)
    {
        return i < undoHistory.size() ? undoHistory[i] : redoHistory[i - undoHistory.size()];
    }
    void undo(int offset, BlockMidi& out);
    void redo(int offset, BlockMidi& out);
    void clearHistories();
    void applyEditToLayer(const LayerEdit& edit, bool stopUpperKeys);
    EditOutcome applyLayerEditsLocked(const std::vector<LayerEdit>& edits);
    // Whether the audio of all keys stays inside the budget after `edits`
    // (or at least does not grow).
    bool audioFitsLocked(const LayerEdit* edits, size_t count) const;

    // Key detection and key-snap.
    void detectKeyRoot();
    bool isLearningKey(int note, int layer) const;
    void learnNote(int note);
    void forgetLearnedNote(int note);
    int snapToKeyScale(int note, int layer) const;
    // Moves the base layer's sounding notes (players and tails) to where the
    // current scale snaps them: a note-off of the old pitch and a note-on of
    // the new one, both at `offset`.
    void resnapSoundingNotes(int offset, BlockMidi& out);
    int scaleMask() const;

    // Per-key audio voices.
    // Starts the key's voice over source samples [startSample, endSample)
    // (below 0: the audio's start and end); `plain` plays it once and
    // untransposed. A key without audio starts nothing.
    void startAudioVoice(int key, int velocity, int channel, double sr, int startSample, int endSample, bool plain);
    // Fades the voice out from its current level over 6 ms.
    void releaseAudioVoice(int key);
    // Ends the voice for an edit that is about to take the key's audio away:
    // it fades out over 6 ms from its current level on the audio it was
    // playing, which it keeps until it has faded.
    void stopAudioVoice(int key);
    // stopAudioVoice for every key (undo and redo of whole tables, loads).
    void stopAudioVoices();
    // Every active voice adds samples [from, to) of the block to the output.
    void mixAudioVoices(juce::AudioBuffer<float>& buffer, int from, int to, double sr);
    // Ends every voice at once (the host restarts its stream).
    void resetAudioVoices();
    // The audio the voice reads: what was taken from its key while it fades,
    // else its key's.
    const KeyAudio* voiceAudio(const AudioVoice& v) const;
    // The voice's transposition in semitones: key (plus a held octave
    // modifier while the base layer is focused) minus the audio's root.
    int semitoneOffset(const AudioVoice& v) const;
    // A voice sounds and is not fading out.
    bool audioVoiceSounding(int key) const;
    void endAudioVoice(AudioVoice& v);
    void claimShifter(AudioVoice& v);
    // The onset made ahead of time for a voice just started, null when there
    // is none for its audio, transposition and the current rate.
    const ShiftedOnset* findShiftedOnset(const AudioVoice& v) const;
    // The onsets the voice of shifter `slot` played are retired.
    void letGoOfPlayedOnsets(int slot);
    // Hands onsets to the housekeeping to free, leaving `onsets` empty.
    void retireOnsets(KeyOnsetsRef& onsets);
    // One piece of the shifter's work for a voice: its reset, reading or
    // priming after a start from an onset, a piece of the run being made or
    // the start of the next; the work units it took, -1 with nothing to do.
    float stepShifterWork(AudioVoice& v, const KeyAudio& audio);
    // Mix one voice over [from, to); false once the voice has ended, at `endedAt`.
    bool mixDirectVoice(AudioVoice& v, const KeyAudio& audio, juce::AudioBuffer<float>& buffer, int from, int to,
                        int& endedAt);
    bool mixShiftedVoice(AudioVoice& v, const KeyAudio& audio, juce::AudioBuffer<float>& buffer, int from, int to,
                         int& endedAt);
    // Moves the voice's shifter on as the mixing reaches `mixed`: its share
    // of work per run of mixing, new runs while it is less than its lead
    // ahead, and whatever the mixing needs next finished now.
    void advanceShifter(AudioVoice& v, const KeyAudio& audio);
    // One output sample of a voice's wait for its shifter: at each run, its
    // share of the shifter's work; false once the shifter is primed and its
    // lead made (the voice plays from this sample on).
    bool waitForShifter(AudioVoice& v, const KeyAudio& audio);
    // Feeds the voice's shifter the source of its next run of output and
    // starts it; true when the run is already made.
    bool startShifterRun(AudioVoice& v, const KeyAudio& audio);
    // The lead for a voice taking shifter `slot`, away from the others' hops.
    int leadForNewShift(int slot) const;

    // Step and slice navigation.
    void playStep(int key, int velocity, int direction, int offset, double sr, BlockMidi& out);
    void playUpperStep(int layer, int key, int velocity, int direction, int offset, double sr, BlockMidi& out);
    void playSlice(int key, int velocity, int direction, double sr);
    void enterStepMode(bool stepKeyWasHeld, int offset, double sr, BlockMidi& out);
    void stopSteppedPlayers(int offset, BlockMidi& out);
    // Starts a player on the next step of its key's clip on a layer (stopped
    // and emitter set by the caller); false when the clip has no note-on.
    bool startStepPlayer(KeyPlayState& s, int key, int layer, int velocity, int direction, int offset, double sr);
    int32_t& stepIndexFor(int key, int layer);
    double& stepTimeFor(int key, int layer);
    // The key steps on a layer: its player plays or holds a step.
    bool stepsOnLayer(int key, int layer) const;
    // A held key's release is still to reach the layer: the base layer's
    // key handler, or an upper layer's input (from the host or the layer below).
    bool releaseComesTo(int key, int layer) const;
    // The host's press of the key went to an upper layer's input, by none of
    // the routes in `excludedRoutes`, and did not teach the scale there.
    bool pressReachedUpperLayer(int key, int layer, uint8_t excludedRoutes) const;
    // Freezes a playing sequence where it is; true when it was frozen.
    bool freezePlayer(KeyPlayState& s, int layer, bool isTail, double sr);
    void freezeAudioVoice(int key);
    // A base-layer key takes its next slice (with audio) or step.
    void stepBaseKey(int key, int velocity, int direction, int offset, double sr, BlockMidi& out);
    // Step entry.
    void beginStepEntry();
    // The length of an entered note in step units, by the focused layer's speed.
    int stepLengthUnits() const;
    void moveStepCursor(int direction, int offset, BlockMidi& out);
    // Sounds the entered notes that start at `step` (those entered before
    // index `noteLimit` when it is 0 or more) and, in mix mode, what the
    // recording key's clips on the other layers hold there.
    void auditionStep(int step, int offset, BlockMidi& out, int noteLimit);
    void silenceAudition(int offset, BlockMidi& out);
    void stepEntryNoteOn(int key, int velocity, int channel, int offset, double sr, BlockMidi& out);
    void stepEntryNoteOff(int key, int offset, BlockMidi& out);
    void undoStepEntryNote(int offset, BlockMidi& out);
    // The open group already holds an entered (note, channel).
    bool stepGroupHolds(int note, int channel) const;
    void openStepGroup();
    void appendStepEntryNote(int key, int note, int velocity, int channel, int start);
    KeyClip buildStepEntryClip() const;
    // The same into a clip and working lists that keep their storage.
    void fillStepEntryClip(KeyClip& clip, StepClipScratch& scratch) const;
    // Stops every player that plays or holds a step (the end of step entry).
    void stopSteppingPlayers(int offset, BlockMidi& out);
    void resetStepEntry();
    // The steps entered so far in ms: up to the cursor, or up to the latest
    // end of a note as well.
    double stepEntryLengthMs(bool withNotes) const;

    // Loop recording.
    void setUpLoopRecording();
    // Installs the folded take when a pass of the loop is complete at the
    // block position `offset`.
    void advanceLoopRecording(double sr, int offset, BlockMidi& out);
    // The sample at which the next pass is complete, -1 when none comes.
    int64_t nextLoopBoundary() const;
    // The recording key, when it counts for a loop (-1 otherwise).
    int loopRecordKey() const;
    void updateLoopTake(double nowSample);
    std::vector<NoteEvent> buildLoopTake(const std::vector<NoteEvent>& source) const;
    void storeLoopTake(int key);
    void stopRecordLayerKey(int key, int offset, BlockMidi& out);
    void reinstallLoopAfterUndo(int offset, BlockMidi& out);
    void clearLoopAfterUndo(int offset, BlockMidi& out);
    bool commitLoopTake(int offset, BlockMidi& out);

    // --- state and presets -------------------------------------------------------
    // Settings as attributes of a document root. Capturing, writing, reading
    // and applying the settings take no lock; a save captures them with the
    // lock held, applyDocumentKeysnap runs with it held.
    DocumentSettings captureDocumentSettings() const;
    // The settings that the engine and the editor hold in one copy; each
    // capture adds the octave base, focus and key-snap from its own side.
    void captureSharedSettings(DocumentSettings& settings) const;
    static void writeSettingsXml(juce::XmlElement& root, const DocumentSettings& settings);
    static DocumentSettings readDocumentSettings(const juce::XmlElement& root);
    void applyDocumentSettings(const DocumentSettings& settings);
    void applyDocumentKeysnap(const DocumentSettings& settings);
    // A whole state or preset document: version, settings and all layers.
    std::unique_ptr<juce::XmlElement> createStateDocument(const juce::String& rootName, int version);
    // Swaps loaded layers in (lock held); upper layers that the document lacks
    // are left as they are when `keepMissingUpper` is set, emptied otherwise.
    // The replaced tables end up in `layers`, and the onsets of the replaced
    // audio in `replacedOnsets` (which should be empty), to be freed after
    // the lock. Sounding audio voices fade out on the audio they were playing.
    void installLayers(LoadedLayers& layers, bool keepMissingUpper, std::array<KeyOnsetsRef, kNumKeys>& replacedOnsets);
    // Copies the clip tables, audio references and settings for a save as
    // they were at one moment, taking the lock for a few keys at a time.
    void copyTables(LoadedLayers& copy, DocumentSettings& settings);
    // Silences and resets the players after a load and gives the players
    // the storage prepared for the loaded clips (lock held).
    void resetPlaybackForLoad(PreparedPlayStorage& storage);
    // Copies the upper layers that a preset lacks, a few keys at a time, for
    // the undo step of its load.
    void copyKeptUpperLayers(const LoadedLayers& layers, KeptUpperLayers& kept);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};
