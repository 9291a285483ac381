#pragma once

#include "NoteEvent.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The records in which the engine keeps what was recorded and what is playing.

constexpr int kNumKeys = 128;
constexpr int kNumLayers = 4;
constexpr int kNumUpperLayers = 3;

// Audio held by one key of the base layer. Never changed once made; shared
// through shared_ptr<const KeyAudio>.
struct KeyAudio
{
    juce::AudioBuffer<float> audio;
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

// An entry of a mono held-key stack.
struct HeldKey
{
    int32_t key = 0;
    int32_t velocity = 0;
    int32_t channel = 1;
};

// Everything one of the layers 1-3 keeps for playback.
struct UpperLayerState
{
    std::array<KeyPlayState, kNumKeys> players {};
    std::array<bool, kNumKeys> releaseOnKeyUp {};
    std::array<int32_t, kNumKeys> stepIndex {};
    std::array<double, kNumKeys> stepTimeMs = filled(-1.0);
    std::vector<HeldKey> monoStack;
    std::vector<KeyPlayState> tails;
    int32_t monoKey = -1;
    int32_t lastLaunchedKey = -1;
    double legatoPositionMs = -1.0;

    // Back to a fresh block. The lists keep their storage, which the audio
    // thread relies on not having to allocate.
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

// Removes every entry of a key from a mono held-key stack.
inline void removeHeldKey(std::vector<HeldKey>& stack, int key)
{
    stack.erase(std::remove_if(stack.begin(), stack.end(), [key](const HeldKey& h) { return h.key == key; }),
                stack.end());
}
