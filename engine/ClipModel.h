#pragma once

#include "NoteEvent.h"
#include "RetiredMemory.h"
#include "SharedAudioBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

// The records in which the engine keeps what was recorded and what is playing.

constexpr int kNumKeys = 128;
constexpr int kNumLayers = 4;
constexpr int kNumUpperLayers = 3;

// Audio held by one key of the base layer. Never changed once made; shared
// through shared_ptr<const KeyAudio>. A copy shares the samples, so a record
// made from another to change its root note costs no sample memory.
struct KeyAudio
{
    SharedAudioBuffer audio;
    double sampleRate = 0.0;
    int32_t rootNote = -1; // -1: the key that holds it
    double bpm = 120.0;
    double tailMs = 0.0;
};

using KeyAudioRef = std::shared_ptr<const KeyAudio>;

// Rates a key's audio may claim: anything else is not a recording's rate.
constexpr double kMinAudioRate = 1000.0;
constexpr double kMaxAudioRate = 768000.0;

// A stored audio rate brought into the range above; zero (and anything that
// is not a positive number) becomes zero, meaning "the host's rate".
double sanitizedAudioRate(double rate);

// True when the reference is set and holds at least one sample.
inline bool hasAudio(const KeyAudioRef& a)
{
    return a != nullptr && a->audio.getNumSamples() > 0 && a->audio.getNumChannels() > 0;
}

// The samples of a key's audio, all channels together; 0 without audio.
inline int64_t audioSampleCount(const KeyAudioRef& a)
{
    return a != nullptr ? (int64_t) a->audio.getNumChannels() * a->audio.getNumSamples() : 0;
}

// The audio budget of a processor: the samples that the audio of all its
// keys may hold together (256 MB of float), each key counted, also one that
// shares another key's audio, as a saved state holds it once per key. An edit
// that would take the keys' audio past it is refused, so every state the
// plug-in saves stays inside it, and a load reads that much.
constexpr int64_t kAudioBudgetSamples = int64_t(1) << 26;

// A note that a player has switched on and not yet off.
struct SoundingNote
{
    int32_t sourceNote = 0;
    int32_t outputNote = 0;
    int32_t channel = 1;
    int32_t velocity = 1;
    int32_t eventIndex = -1;
    int32_t octaveShift = 0;
    bool bypass = false;
};

// Playback state of one key's clip on one layer.
struct KeyPlayState
{
    bool playing = false;
    int32_t key = -1;
    int32_t velocity = 64;
    int32_t channel = 1;
    std::vector<NoteEvent> events;
    std::vector<NoteEvent> originalEvents;
    int64_t quantizeSeed = 0;
    uint64_t cursor = 0;
    double samplesToNext = 0.0;
    double fraction = 0.0;
    int32_t startOffset = 0;
    double bpm = 120.0;
    double loopStart = 0.0;
    std::vector<SoundingNote> soundingNotes;
    bool isSequence = false;
    bool loopAllowed = false;
    double loopLengthMs = 0.0;
    double tailMs = 0.0;
    bool fixedLoop = false;
    double startSample = -1.0;
    bool restarted = false;
    bool stopAtEnd = false;
    // This pass plays a shortened copy of the events (a legato launch cut at
    // the next loop boundary); the full events return when it ends.
    bool requantizePending = false;
    bool excludeFromRecording = false;
    bool ignoresMute = false;
    bool fixedVelocity = false;
    std::vector<uint32_t> sourceEventIndex;
    double stepPositionMs = -1.0;
    bool stepFrozen = false;

    bool isActive() const { return playing || !soundingNotes.empty(); }
    // Back to the defaults. The lists keep their storage so that the audio
    // thread does not give memory back and take it again on every launch.
    void reset();
};

// Grows a player's lists ahead of time so that a launch of a clip with
// `events` events, and the notes it sounds, fits in storage it already has.
// Storage that is replaced goes to `retired` when given.
void reservePlayStorage(KeyPlayState& s, size_t events, RetiredMemory* retired = nullptr);

// The tails of one layer: players that finish their pass after their key was
// launched again, oldest first. A fixed pool of slots that keep their storage
// when they are emptied, so that moving a player here and letting it end
// neither takes nor gives back memory.
class TailList
{
public:
    static constexpr size_t kCapacity = 16;

    KeyPlayState* begin() { return slots.data(); }
    KeyPlayState* end() { return slots.data() + count; }
    const KeyPlayState* begin() const { return slots.data(); }
    const KeyPlayState* end() const { return slots.data() + count; }
    std::reverse_iterator<const KeyPlayState*> rbegin() const { return std::reverse_iterator<const KeyPlayState*>(end()); }
    std::reverse_iterator<const KeyPlayState*> rend() const { return std::reverse_iterator<const KeyPlayState*>(begin()); }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    bool full() const { return count == kCapacity; }
    KeyPlayState& front() { return slots.front(); }

    // A copy of `s` after the last tail (the list must not be full).
    void append(const KeyPlayState& s);
    // Removes every tail `drop` selects; the others keep their order.
    template <typename Predicate>
    void removeIf(Predicate drop)
    {
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i)
            if (!drop(slots[i]))
            {
                if (kept != i)
                    std::swap(slots[kept], slots[i]);
                ++kept;
            }
        for (size_t i = kept; i < count; ++i)
            slots[i].reset();
        count = kept;
    }
    void removeFront();
    void clear() { removeIf([](const KeyPlayState&) { return true; }); }
    // Every slot, the empty ones too, for growing their storage.
    std::array<KeyPlayState, kCapacity>& allSlots() { return slots; }

private:
    std::array<KeyPlayState, kCapacity> slots {};
    size_t count = 0;
};

// An entry of a mono held-key stack.
struct HeldKey
{
    int32_t key = 0;
    int32_t velocity = 0;
    int32_t channel = 1;
    // The key's clip may loop when it is launched again from the stack, as
    // its press allowed (upper layers).
    bool loopAllowed = true;
    // The press came from a note kept out of a running recording.
    bool fromExcludedNote = false;
};

// Everything one of the layers 1-3 keeps for playback.
struct UpperLayerState
{
    std::array<KeyPlayState, kNumKeys> players {};
    std::array<bool, kNumKeys> releaseOnKeyUp {};
    // The key's press from the layer's input taught the scale: its release is
    // a learning key's too, whatever the key-snap range or switch is by then.
    std::array<bool, kNumKeys> learningPress {};
    std::array<int32_t, kNumKeys> stepIndex {};
    std::array<double, kNumKeys> stepTimeMs = filled(-1.0);
    std::vector<HeldKey> monoStack;
    TailList tails;
    int32_t monoKey = -1;
    int32_t lastLaunchedKey = -1;
    double legatoPositionMs = -1.0;

    // Back to a fresh block (every member above to its default). The lists
    // keep their storage, which the audio thread relies on not having to
    // allocate.
    void resetKeepingStorage();

private:
    static std::array<double, kNumKeys> filled(double v)
    {
        std::array<double, kNumKeys> a {};
        a.fill(v);
        return a;
    }
};

inline bool isValidKey(int key) { return key >= 0 && key < kNumKeys; }

// A tempo as the engine uses it: 120 bpm when none (not positive) is given.
inline double positiveOr120(double bpm) { return bpm > 0.0 ? bpm : 120.0; }

// The tempi music is played at, in bpm: a clip's tempo is held inside them,
// and a host tempo outside them counts as none.
constexpr double kSlowestTempo = 1.0;
constexpr double kFastestTempo = 999.0;
inline bool isMusicalTempo(double bpm) { return bpm >= kSlowestTempo && bpm <= kFastestTempo; }

// The bars music is counted in, in quarter notes: from a sixteenth note (a
// metre of 1/16) to 99 whole notes (99/1). A host metre whose bar lies
// outside counts as none, so that no loop of a bar lasts a few samples.
constexpr double kShortestBarBeats = 0.25;
constexpr double kLongestBarBeats = 396.0;
inline bool isMusicalBar(double beats) { return beats >= kShortestBarBeats && beats <= kLongestBarBeats; }

// The host's sample rate as the engine uses it: 44100 when the host gives
// none that is a positive, finite number.
inline double usableSampleRate(double rate) { return std::isfinite(rate) && rate > 0.0 ? rate : 44100.0; }

// Removes every entry of a key from a mono held-key stack.
inline void removeHeldKey(std::vector<HeldKey>& stack, int key)
{
    stack.erase(std::remove_if(stack.begin(), stack.end(), [key](const HeldKey& h) { return h.key == key; }),
                stack.end());
}
