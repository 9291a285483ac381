// Step and slice navigation: while a step key of the modifier octave is
// held, keys play their clips one step (a note or a chord) at a time, or
// their audio one slice at a time; pressing a step key freezes what plays.

#include "KeyRoute.h"
#include "PluginProcessor.h"

#include <algorithm>

void PluginProcessor::resetStepState()
{
    baseStepIndex.fill(0);
    baseStepTimeMs.fill(-1.0);
    baseStepSliced.fill(false);
    for (auto& layer : upperLayers)
    {
        layer.stepIndex.fill(0);
        layer.stepTimeMs.fill(-1.0);
    }
}

int32_t& PluginProcessor::stepIndexFor(int key, int layer)
{
    return layer >= 1 && layer <= 3 ? upperLayers[(size_t) layer - 1].stepIndex[(size_t) key] : baseStepIndex[(size_t) key];
}

double& PluginProcessor::stepTimeFor(int key, int layer)
{
    return layer >= 1 && layer <= 3 ? upperLayers[(size_t) layer - 1].stepTimeMs[(size_t) key] : baseStepTimeMs[(size_t) key];
}

bool PluginProcessor::stepsOnLayer(int key, int layer) const
{
    const auto& s = playerFor(key, layer);
    return s.stepPositionMs >= 0.0 && (s.stepFrozen || s.isActive());
}

bool PluginProcessor::releaseComesTo(int key, int layer) const
{
    if (layer == 0)
        return keyHeld[(size_t) key];
    // The host's press of the key went to the layer's input (its release
    // will too), or the layer below handed the layer its note.
    return pressReachedUpperLayer(key, layer, 0)
        || std::any_of(cascadeLinks.begin(), cascadeLinks.end(), [&](const CascadeLink& l) {
               return l.layer == layer && l.note == key;
           });
}

bool PluginProcessor::pressReachedUpperLayer(int key, int layer, uint8_t excludedRoutes) const
{
    if (upperLayers[(size_t) layer - 1].learningPress[(size_t) key])
        return false;
    return std::any_of(pressRoute.begin(), pressRoute.end(), [&](const auto& routes) {
        const auto route = routes[(size_t) key];
        return (route & keyroute::layerBit(layer)) != 0 && (route & excludedRoutes) == 0;
    });
}

bool PluginProcessor::startStepPlayer(KeyPlayState& s, int key, int layer, int velocity, int direction, int offset,
                                      double sr)
{
    const auto& clip = clipFor(key, layer);
    buildClipSteps(clip.events, stepChordAware.load(), stepScratch);
    if (stepScratch.empty())
        return false;

    const int step = nextStepIndex(stepIndexFor(key, layer), direction, stepScratch.count());
    s.reset();
    s.playing = true;
    s.key = key;
    s.velocity = velocity;
    s.bpm = clip.bpm;
    s.startOffset = offset;
    s.isSequence = false;
    buildStepEvents(clip.events, stepScratch, step, s.events, s.sourceEventIndex);
    s.stepPositionMs = stepScratch.timesMs[(size_t) step];
    s.loopStart = s.startSample = (double) (getSampleClock() + offset);
    s.samplesToNext = s.events.front().waitMs * samplesPerClipMs(clip.bpm, sr, layer);
    s.excludeFromRecording = keptOutOfTake(key, layer);
    emitExcludeFromRecording = false;
    emitIgnoresMute = false;

    stepIndexFor(key, layer) = step;
    stepTimeFor(key, layer) = s.stepPositionMs;
    return true;
}

void PluginProcessor::playStep(int key, int velocity, int direction, int offset, double sr, BlockMidi& out)
{
    if (!isValidKey(key))
        return;
    emitLayer = 0;
    auto& s = players[(size_t) key];
    if (s.isActive())
        stopKey(key, offset, out);
    startStepPlayer(s, key, 0, velocity, direction, offset, sr);
}

void PluginProcessor::playUpperStep(int layer, int key, int velocity, int direction, int offset, double sr,
                                    BlockMidi& out)
{
    if (!isValidKey(key) || layer < 1 || layer > 3)
        return;
    auto& state = upperLayers[(size_t) layer - 1];
    auto& s = state.players[(size_t) key];
    if (s.isActive())
        stopUpperKey(layer, key, offset, out);
    emitLayer = layer;
    emitSourceKey = key;
    if (startStepPlayer(s, key, layer, velocity, direction, offset, sr))
        state.releaseOnKeyUp[(size_t) key] = true;
}

void PluginProcessor::playSlice(int key, int velocity, int direction, double sr)
{
    if (!isValidKey(key))
        return;
    const auto& audio = keyAudio[(size_t) key];
    if (!hasAudio(audio))
        return;
    const double rate = audio->sampleRate > 0.0 ? audio->sampleRate : 44100.0;
    buildClipSteps(clips[(size_t) key].events, stepChordAware.load(), stepScratch);
    if (stepScratch.empty())
        return;

    const int step = nextStepIndex(baseStepIndex[(size_t) key], direction, stepScratch.count());
    const auto range = sliceRange(stepScratch, step, sliceOffsetMs.load(), rate, audio->audio.getNumSamples());
    startAudioVoice(key, velocity, 0, sr, range.start, range.end, true);
    baseStepIndex[(size_t) key] = step;
    baseStepSliced[(size_t) key] = true;
}

bool PluginProcessor::freezePlayer(KeyPlayState& s, int layer, bool isTail, double sr)
{
    if (!s.playing || !s.isSequence || s.ignoresMute || s.events.size() < 2)
        return false;
    const double playhead = playPositionMs(s, sr, layer);
    const bool started = s.cursor > 0 || playhead > 0.0;
    s.cursor = s.events.size();
    s.samplesToNext = 0.0;
    s.isSequence = false;
    s.originalEvents.clear();
    s.stepFrozen = true;
    s.stepPositionMs = playhead;

    if (started && isValidKey(s.key))
    {
        double& time = stepTimeFor(s.key, layer);
        if (!isTail || time < 0.0)
        {
            buildClipSteps(clipFor(s.key, layer).events, stepChordAware.load(), stepScratch);
            stepIndexFor(s.key, layer) = findStepAt(stepScratch, playhead);
            time = playhead;
            if (layer >= 1 && !isTail)
                upperLayers[(size_t) layer - 1].releaseOnKeyUp[(size_t) s.key] = true;
        }
    }
    return true;
}

void PluginProcessor::freezeAudioVoice(int key)
{
    const auto& v = audioVoices[(size_t) key];
    const auto& audio = keyAudio[(size_t) key];
    buildClipSteps(clips[(size_t) key].events, stepChordAware.load(), stepScratch);
    // Audio without a clip to step through has no slices: it only fades out.
    if (!stepScratch.empty())
    {
        // Stepping goes on from what has been heard, not from where the
        // voice reads (a shifted voice reads ahead of its output).
        const double rate = audio != nullptr && audio->sampleRate > 0.0 ? audio->sampleRate : 44100.0;
        const double heard = heardPosition(v, v.looping && loopEnabled.load());
        const double timeMs =
            (heard - sliceOffsetMs.load() * 0.001 * rate) / rate * 1000.0 + stepScratch.timesMs.front();
        baseStepIndex[(size_t) key] = findStepAt(stepScratch, timeMs);
        baseStepTimeMs[(size_t) key] = std::max(timeMs, 0.0);
        baseStepSliced[(size_t) key] = true;
    }
    releaseAudioVoice(key);
}

void PluginProcessor::enterStepMode(bool stepKeyWasHeld, int offset, double sr, BlockMidi& out)
{
    auto held = [this](int key) {
        return (keyHeld[(size_t) key] || hostKeyHeld[(size_t) key]) && !isModifierKey(key);
    };

    // A fresh press of a step key starts every key from its first step,
    // unless a held key is stepping already: then all continue where they were.
    if (!stepKeyWasHeld)
    {
        bool continuing = false;
        for (int key = 0; key < kNumKeys && !continuing; ++key)
        {
            if (!held(key))
                continue;
            continuing = baseStepSliced[(size_t) key];
            for (int layer = 0; layer < kNumLayers && !continuing; ++layer)
                continuing = stepsOnLayer(key, layer);
        }
        if (!continuing)
        {
            baseStepIndex.fill(-1);
            baseStepTimeMs.fill(-1.0);
            baseStepSliced.fill(false);
            for (auto& layer : upperLayers)
            {
                layer.stepIndex.fill(-1);
                layer.stepTimeMs.fill(-1.0);
            }
        }
    }

    bool frozen = false;
    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        for (int key = 0; key < kNumKeys; ++key)
            frozen = freezePlayer(playerFor(key, layer), layer, false, sr) || frozen;
        for (auto& t : tailsFor(layer))
            frozen = freezePlayer(t, layer, true, sr) || frozen;
    }
    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& v = audioVoices[(size_t) key];
        if (v.active && !v.releasing)
        {
            freezeAudioVoice(key);
            frozen = true;
        }
    }
    if (frozen)
        return;

    // Nothing was playing: the held keys take their next step at once.
    const int direction = stepDirection();
    const int focus = engineFocusedLayer.load();
    for (int key = 0; key < kNumKeys; ++key)
    {
        if (!held(key) || isLearningKey(key, focus))
            continue;
        bool stepped = false;
        for (int layer = 0; layer < kNumLayers; ++layer)
        {
            const bool onLayer = stepsOnLayer(key, layer) || (layer == 0 && baseStepSliced[(size_t) key]);
            // A step ends with its key's release: only a layer that release
            // reaches takes one.
            if (!onLayer || !releaseComesTo(key, layer))
                continue;
            stepped = true;
            const int velocity = playerFor(key, layer).velocity;
            if (layer == 0)
                stepBaseKey(key, velocity, direction, offset, sr, out);
            else
                playUpperStep(layer, key, velocity, direction, offset, sr, out);
        }
        if (stepped)
            continue;
        if (focus >= 1)
        {
            // Likewise only a key whose press went to that layer's input as
            // a note.
            if (pressReachedUpperLayer(key, focus, keyroute::routeModifier | keyroute::routeSwallow)
                && !clipFor(key, focus).events.empty())
                playUpperStep(focus, key, playerFor(key, focus).velocity, direction, offset, sr, out);
        }
        else if (clips[(size_t) key].noteOnCount >= 1 && keyHeld[(size_t) key])
        {
            // Only a key whose press reached the base layer: its release
            // comes there too and ends the step (a key held as a learning
            // key, or for a layer above, would leave it sounding).
            stepBaseKey(key, players[(size_t) key].velocity, direction, offset, sr, out);
        }
    }
}

// A base-layer key steps: its next slice when it holds audio, else the next
// step of its clip.
void PluginProcessor::stepBaseKey(int key, int velocity, int direction, int offset, double sr, BlockMidi& out)
{
    if (hasAudio(keyAudio[(size_t) key]))
    {
        const int voiceVelocity = audioVoices[(size_t) key].velocity;
        playSlice(key, voiceVelocity >= 1 ? voiceVelocity : velocity, direction, sr);
    }
    else
    {
        playStep(key, velocity, direction, offset, sr, out);
    }
}

void PluginProcessor::stopSteppedPlayers(int offset, BlockMidi& out)
{
    for (int key = 0; key < kNumKeys; ++key)
        if (players[(size_t) key].stepFrozen && !keyHeld[(size_t) key])
            stopKey(key, offset, out);
    for (auto& t : tails)
        if (t.stepFrozen)
            stopPlayState(t, 0, offset, out);
    // An upper key whose release is still to come keeps its frozen step; a
    // key held for another layer would never end it.
    for (int layer = 1; layer < kNumLayers; ++layer)
    {
        for (int key = 0; key < kNumKeys; ++key)
            if (playerFor(key, layer).stepFrozen && !releaseComesTo(key, layer))
                stopUpperKey(layer, key, offset, out);
        for (auto& t : tailsFor(layer))
            if (t.stepFrozen)
                stopPlayState(t, layer, offset, out);
    }
}
