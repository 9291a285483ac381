// The audio block: the only place where the engine advances.

#include "KeyRoute.h"
#include "PluginProcessor.h"

#include <cmath>

using namespace keyroute;


void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const double sr = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;

    // The on-screen keyboards join the input before the lock is taken. A
    // block without samples has no position for their events: they wait for
    // the next block, and only the host's notes reach the layer-0 keyboard.
    for (int l = 1; l < kNumLayers; ++l)
        layerInput[(size_t) l - 1].clear();
    if (n > 0)
    {
        keyboardStates[0].processNextMidiBuffer(midi, 0, n, true);
        for (int l = 1; l < kNumLayers; ++l)
            keyboardStates[(size_t) l].processNextMidiBuffer(layerInput[(size_t) l - 1], 0, n, true);
    }
    else
    {
        for (const auto meta : midi)
            keyboardStates[0].processNextMidiEvent(meta.getMessage());
    }
    blockOutput.clear();
    recordBuffer.clear();
    emitExcludeFromRecording = false;
    emitIgnoresMute = false;

    {
        std::lock_guard<std::mutex> lock(processorMutex);
        hostSampleRate = sr;
        auto& out = blockOutput;

        if (allNotesOffRequest.exchange(false))
            allNotesOff(out);
        if (keyDetectRequest.exchange(false))
            detectKeyRoot();
        const int newBase = modOctaveBaseRequest.exchange(-1);
        if (newBase >= 0 && newBase != modOctaveBase.load())
        {
            modOctaveBase.exchange(newBase);
            publishedModOctaveBase.exchange(newBase);
            onModifierBaseChanged(out);
            moveSelectedKeyOffModifiers();
        }

        // Leaving latch releases the latched keys that are no longer held.
        const int mode = triggerMode.load();
        if (mode != previousTriggerMode && previousTriggerMode == 2)
        {
            for (int key = 0; key < kNumKeys; ++key)
                if (!keyHeld[(size_t) key] && hasContent(key) && players[(size_t) key].isActive())
                {
                    releaseKey(key, 0, out);
                    if (key == baseMonoKey)
                        baseMonoKey = -1;
                }
        }
        previousTriggerMode = mode;

        handleTransport(out);
        takeStopMasks(out);

        const int toggles = modifierToggleRequest.exchange(0);
        for (int p = 0; p < kModifierKeys; ++p)
            if ((toggles & (1 << p)) != 0)
                toggleModifierLatch(p, sr, out);

        const int undoRedo = undoRedoRequest.exchange(0);
        if (undoRedo != 0)
        {
            const int position = undoRedo < 0 ? 1 : 3;
            applyModifier(position, 0, sr, out);
            releaseModifier(position, 0, out);
        }

        if (!recording)
        {
            const int key = selectedKeyRequest.exchange(-2);
            if (isValidKey(key) && !isModifierKey(key) && !isLearningKey(key, engineFocusedLayer.load()))
                selectedKey = key;
        }

        for (const auto meta : midi)
            dispatchHostMessage(meta.getMessage(), meta.samplePosition, sr, out);

        updateSpeed(getSampleClock(), n, sr);

        const bool dry = isDry();
        const int interaction = keyboardInteraction.load();
        const int effective = effectiveLayer();
        for (int l = 0; l < kNumLayers; ++l)
            setLayerMuted(l, dry || (interaction == 0 && l != effective), out);

        emitLayer = 0;
        if (requantizeRequest.exchange(false))
            requantizePlayers(sr, out);

        playBaseLayer(n, sr, out);
        resnapSoundingNotes(out);

        const int shown = juce::jlimit(1, kNumLayers, visibleLayers.load());
        if (shown < previousVisibleLayers)
            for (int l = shown; l < kNumLayers; ++l)
                hideLayer(l, out);
        previousVisibleLayers = shown;

        for (int l = 1; l < shown; ++l)
        {
            emitLayer = l;
            playUpperLayer(l, n, sr, out, layerInput[(size_t) l - 1]);
        }
        cascadeEvents.clear();
        emitLayer = 0;

        readLinkBus(n);

        if (recording && !stepEntry)
        {
            recordMidi(recordBuffer, sr);
            advanceLoopRecording(sr, n, out);
        }

        buffer.clear();
        mixAudioVoices(buffer, n, sr);

        if (anyPlayerActive())
            lastActivitySample = getSampleClock();
        publishStatus();
    }

    const int64_t clock = sampleClock.load(std::memory_order_relaxed) + n;
    sampleClock.store(clock, std::memory_order_relaxed);

    dedup.process(blockOutput, clock, dedupResult);
    midi.swapWith(dedupResult);
}

void PluginProcessor::dispatchHostMessage(const juce::MidiMessage& m, int s, double sr, juce::MidiBuffer& out)
{
    const int shown = juce::jlimit(1, kNumLayers, visibleLayers.load());
    const bool dry = isDry();
    const int effective = effectiveLayer();
    const int interaction = keyboardInteraction.load();
    const bool mix = !dry && interaction == 1;
    const bool toLayer = !mix && (dry || interaction == 0) && effective >= 1;

    if (m.isNoteOn())
    {
        const int note = juce::jlimit(0, 127, m.getNoteNumber());
        const int channel = juce::jlimit(1, 16, m.getChannel());
        const int velocity = m.getVelocity();
        lastNoteByChannel[(size_t) channel] = note;
        auto& route = pressRoute[(size_t) note];

        if (isModifierKey(note))
        {
            route = routeModifier;
            modifierNoteOn(note - modOctaveBase.load(), s, sr, out);
            return;
        }
        hostKeyHeld[(size_t) note] = true;

        uint8_t sent = 0;
        if (recording && stepEntry)
        {
            handleNoteOn(note, velocity, channel, s, sr, out);
            sent = routeBase;
        }
        else if (mix)
        {
            if (isLearningKey(note, 0))
            {
                learnNote(note);
                sent = routeLearn;
            }
            else
            {
                handleNoteOn(note, velocity, channel, s, sr, out);
                sent = routeBase;
            }
            for (int l = 1; l < shown; ++l)
            {
                layerInput[(size_t) l - 1].addEvent(m, s);
                sent |= layerBit(l);
            }
        }
        else if (toLayer)
        {
            if (!recording && !isLearningKey(note, effective))
                selectedKey = note;
            layerInput[(size_t) effective - 1].addEvent(m, s);
            sent = layerBit(effective);
        }
        else if (isLearningKey(note, 0))
        {
            learnNote(note);
            sent = routeLearn;
        }
        else
        {
            handleNoteOn(note, velocity, channel, s, sr, out);
            sent = routeBase;
        }
        // A second press of a held key (another channel) adds its destinations.
        route = (route & routeModifier) != 0 ? sent : (uint8_t) (route | sent);
        return;
    }

    if (m.isNoteOff(true))
    {
        const int note = juce::jlimit(0, 127, m.getNoteNumber());
        auto& route = pressRoute[(size_t) note];
        const bool modifierNow = isModifierKey(note);

        // A key pressed as a modifier is released as one. A key whose press
        // was routed somewhere is released where its press went, so the
        // release reaches its note even when the routing state has changed
        // since (focus, resample, interaction mode, a moved modifier octave).
        if (route == routeSwallow)
        {
            route = 0;
            return;
        }
        if (route == routeModifier || (route == 0 && modifierNow))
        {
            route = 0;
            if (modifierNow)
                modifierNoteOff(note - modOctaveBase.load(), s, out);
            return;
        }
        hostKeyHeld[(size_t) note] = false;

        // Where the release goes by the state of the moment.
        const uint8_t baseOrLearn = isLearningKey(note, 0) ? routeLearn : routeBase;
        uint8_t byState = 0;
        uint8_t allShown = 0;
        for (int l = 1; l < shown; ++l)
            allShown |= layerBit(l);
        const bool layerModeBroadcast = !(recording && stepEntry) && !mix && !dry && interaction == 0;

        if (recording && stepEntry)
            byState = routeBase;
        else if (mix)
            byState = (uint8_t) (baseOrLearn | allShown);
        else if (dry || interaction != 0)
            byState = toLayer ? layerBit(effective) : baseOrLearn;
        else
            byState = (uint8_t) (baseOrLearn | allShown);

        uint8_t target = byState;
        if (route != 0)
        {
            // Layer mode hands held keys over between layers, so its release
            // still reaches every layer as well as where the press went.
            target = layerModeBroadcast ? (uint8_t) (route | byState) : route;
        }
        route = 0;

        if ((target & routeLearn) != 0)
            forgetLearnedNote(note);
        if ((target & routeBase) != 0)
            handleNoteOff(note, s, sr, out);
        for (int l = 1; l < shown; ++l)
            if ((target & layerBit(l)) != 0)
                layerInput[(size_t) l - 1].addEvent(m, s);
        return;
    }

    captureVelocitySource(m);
    if (m.isController())
    {
        const int cc = m.getControllerNumber();
        if (cc == 64 || cc == 66 || cc == 67)
        {
            for (int ch = 1; ch <= 16; ++ch)
                out.addEvent(juce::MidiMessage::controllerEvent(ch, cc, m.getControllerValue()), s);
            return;
        }
    }
    out.addEvent(m, s);
}

void PluginProcessor::handleTransport(juce::MidiBuffer& out)
{
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();
    hostPlaying = position.hasValue() && position->getIsPlaying();
    if (position.hasValue())
    {
        // A tempo or position that is not a finite number counts as absent:
        // it would make every launch time and wait on the grid meaningless.
        if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite(*bpm) && *bpm > 0.0)
            hostBpm = *bpm;
        if (const auto sig = position->getTimeSignature();
            sig.hasValue() && sig->numerator >= 1 && sig->denominator >= 1)
            beatsPerBar = sig->numerator * 4.0 / sig->denominator;
        if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite(*ppq))
            ppqPosition = *ppq;
    }

    if (!hostPlaying && wasPlaying && recording)
        commitRecording(0, out);
    if (hostPlaying && !wasPlaying)
        stopEverythingForTransportStart(out);
    wasPlaying = hostPlaying;
}

void PluginProcessor::stopEverythingForTransportStart(juce::MidiBuffer& out)
{
    for (int key = 0; key < kNumKeys; ++key)
    {
        if (players[(size_t) key].isActive())
            stopKey(key, 0, out);
        for (int l = 1; l < kNumLayers; ++l)
            if (playerFor(key, l).isActive())
                stopUpperKey(l, key, 0, out);
    }
    for (int l = 0; l < kNumLayers; ++l)
        stopTails(l, -1, 0, out);

    dedup.clear();
    clearLayerBookkeeping();
    freeRunOrigin = -1;
    ppqOrigin = -1.0;
    launchPending = false;
}

void PluginProcessor::takeStopMasks(juce::MidiBuffer& out)
{
    for (int l = 0; l < kNumLayers; ++l)
        for (int w = 0; w < 2; ++w)
        {
            const uint64_t bits = stopKeyMasks[(size_t) l][(size_t) w].exchange(0);
            for (int b = 0; b < 64; ++b)
            {
                if ((bits & (uint64_t(1) << b)) == 0)
                    continue;
                const int key = w * 64 + b;
                if (playerFor(key, l).isActive())
                {
                    if (l == 0)
                        stopKey(key, 0, out);
                    else
                        stopUpperKey(l, key, 0, out);
                }
                stopTails(l, key, 0, out);
            }
        }
}

void PluginProcessor::publishStatus()
{
    publishedRecording.exchange(recording);
    publishedRecordingWaiting.exchange(recordWaitingForKey);
    publishedRecordingLayersSound.exchange(recordLayersSound);
    for (int i = 0; i < kModifierKeys; ++i)
        publishedModifierLatched[(size_t) i].exchange(modifierLatched[(size_t) i]);
    publishedModOctaveBase.exchange(modOctaveBase.load());
    publishedSelectedKey.exchange(selectedKey);
    publishedKeySnapStart.exchange(keySnapStart);
    publishedKeySnapEnd.exchange(keySnapEnd);
    publishedKeySnapScale.exchange(scaleMask());

    const double sr = hostSampleRate > 0.0 ? hostSampleRate : 44100.0;
    const double now = (double) getSampleClock() / sr * 1000.0;

    double elapsed = 0.0;
    if (recording && takeStarted)
        elapsed = std::max(0.0, now - takeStartMs);
    if (!loopRecording || loopLengthMs <= 0.0)
    {
        const double grid = launchGridBeats();
        if (grid > 0.0)
        {
            const double step = grid * 60000.0 / std::max(hostBpm, 1.0);
            if (step > 0.0)
                elapsed = step * std::ceil((elapsed - 0.000001) / step);
        }
    }
    else
    {
        elapsed = loopLengthMs;
    }

    publishedStepEntry.exchange(recording && stepEntry);
    if (recording && stepEntry)
    {
        publishedRecordLengthMs.exchange(publishedStepEntryLength());
    }
    else
    {
        publishedRecordLengthMs.exchange(elapsed);
    }

    double loopPosition = -1.0;
    if (loopRecording && takeStarted && loopLengthMs > 0.0)
    {
        const double p = ((double) getSampleClock() - takeStartSample) / sr * 1000.0;
        if (p >= 0.0)
            loopPosition = std::fmod(p, loopLengthMs);
    }
    publishedLoopPositionMs.exchange(loopPosition);
}

bool PluginProcessor::isDry() const
{
    return recording ? !recordLayersSound : modifierActive[2];
}

int PluginProcessor::effectiveLayer() const
{
    return recording ? recordLayer : engineFocusedLayer.load();
}
