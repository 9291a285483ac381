// The audio block: the only place where the engine advances.

#include "KeyRoute.h"
#include "EngineModes.h"
#include "ModifierPositions.h"
#include "PluginProcessor.h"
#include "Rounding.h"

#include <cmath>
#include <utility>

using namespace keyroute;

namespace
{
// The sample at which layer 0's keyboard state gets the host's notes: before
// the block, so that the on-screen keys it hands over follow them.
constexpr int kEchoedHostEvent = -1;

// What a keyboard state takes from the input: notes and all-notes-off.
bool changesKeyboardState(const uint8_t* data, int size)
{
    return isNoteMessage(data, size) || (size >= 3 && (data[0] & 0xF0) == 0xB0 && data[1] == 123);
}
}

// The block runs in stretches. The host's events act at their own sample
// positions, so the block is cut at each of them (and at a grid point where a
// waiting speed change takes effect): every layer plays up to a position,
// then what happens there happens, then every layer plays on to the next one.
// A stop, release or retrigger at a position therefore comes after the notes
// its clip had due before it, and nothing depends on where the host ends its
// blocks: a block start is just another position.
//
// At one sample the order is fixed: first what the host input does there
// (in the order of the input), then the notes the players have due there.
// Within a layer those notes are counted for cascade in time order; notes of
// one sample go in key order (keys 0-127, then the layer's tails, oldest
// first), each player's in clip order. An upper layer takes, at one sample,
// the cascade notes from the layer below first (in the order they were sent),
// then its own keyboard's notes.
void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const double sr = usableSampleRate(getSampleRate());

    blocksBegun.fetch_add(1);
    takeOnScreenKeys(midi, n);
    blockOutput.clear();
    const int64_t blockStart = getSampleClock();
    bool forgetCounts = false;

    {
        std::lock_guard<std::mutex> lock(processorMutex);
        recordBuffer.clear();
        emitExcludeFromRecording = false;
        emitIgnoresMute = false;
        hostSampleRate = sr;
        bypassed = false;
        auto& out = blockOutput;

        if (!preparedStops.isEmpty())
        {
            out.addAll(preparedStops);
            preparedStops.clear();
        }

        if (allNotesOffRequest.exchange(false))
            allNotesOff(out);

        // Leaving latch releases the latched keys that are no longer held.
        const int mode = triggerMode.load();
        if (mode != previousTriggerMode && previousTriggerMode == TriggerModes::kLatch)
        {
            for (int key = 0; key < kNumKeys; ++key)
                if (!keyHeld[(size_t) key] && hasContent(key)
                    && (players[(size_t) key].isActive() || audioVoiceSounding(key)))
                {
                    releaseKey(key, 0, out);
                    if (key == baseMonoKey)
                        baseMonoKey = -1;
                }
        }
        previousTriggerMode = mode;

        handleTransport(n, sr, out);
        takeRequestsLocked(sr, out);

        const int shown = juce::jlimit(1, kNumLayers, visibleLayers.load());
        if (shown < previousVisibleLayers)
            for (int l = shown; l < kNumLayers; ++l)
                hideLayer(l, out);
        previousVisibleLayers = shown;
        // A recording whose layer is no longer shown goes on on the focused
        // layer, as when the focus moves during it: keys routed to its layer
        // would reach nothing.
        if (recording && recordLayer >= shown)
            restartRecordingOnLayer(std::min(engineFocusedLayer.load(), shown - 1), 0, out);

        // The stretches: positions are clamped into the block, so that odd
        // host timestamps act at its first or last sample.
        const int lastSample = std::max(0, n - 1);
        auto positionOf = [lastSample](const juce::MidiMessageMetadata& meta) {
            return juce::jlimit(0, lastSample, meta.samplePosition);
        };
        BlockInput input(midi, onScreenInput);
        buffer.clear();
        for (int at = 0;;)
        {
            feedTake(sr);
            if (recording && !stepEntry)
                advanceLoopRecording(sr, at, out);
            updateSpeed(at, sr);
            for (; !input.atEnd() && positionOf(input.current()) <= at; input.advance())
                dispatchHostMessage(input.current(), at, sr, out);
            updateSpeed(at, sr);
            muteLayersByMode(at, out);
            resnapSoundingNotes(at, out);

            int to = n;
            if (!input.atEnd())
                to = positionOf(input.current());
            if (pendingSpeedSample > blockStart + at && pendingSpeedSample < blockStart + to)
                to = (int) (pendingSpeedSample - blockStart);
            const int64_t passEnd = nextLoopBoundary();
            if (passEnd > blockStart + at && passEnd < blockStart + to)
                to = (int) (passEnd - blockStart);
            playLayers(at, to, shown, sr, out);
            mixAudioVoices(buffer, at, to, sr);
            if (to >= n)
                break;
            at = to;
        }
        cascadeEvents.clear();
        emitLayer = 0;

        readLinkBus(n);

        if (recording && !stepEntry)
            feedTake(sr);

        publishStatus();

        giveHostOutputStorage(midi);
        forgetCounts = std::exchange(forgetOutputCounts, false);
        sampleClock.store(blockStart + n, std::memory_order_relaxed);
    }

    // De-duplication works on absolute positions: the block's first sample
    // plus the offset, whatever the size of the blocks around it.
    midi.clear();
    if (forgetCounts)
        dedup.clear();
    dedup.process(blockOutput, n, blockStart, midi);
}

// The output replaces the input in the host's buffer. Unless that buffer
// holds the storage it was given before, it is given the spare (made ahead of
// time for kOutputResultBytes) and its own storage is kept in exchange, for
// the housekeeping to replace. A host that keeps its buffer from block to
// block thus holds storage for the largest output from its first block on.
void PluginProcessor::giveHostOutputStorage(juce::MidiBuffer& midi)
{
    if (midi.data.begin() == storageWithHost && storageWithHost != nullptr)
        return;
    const size_t spare = readyOutputSpare();
    if (!outputSpareReady[spare])
        return;
    midi.swapWith(outputSpares[spare]);
    storageWithHost = midi.data.begin();
    outputSpareReady[spare] = false;
}

size_t PluginProcessor::readyOutputSpare() const
{
    size_t spare = 0;
    while (spare + 1 < kOutputSpares && !outputSpareReady[spare])
        ++spare;
    return spare;
}

// Layer 0's keyboard state sees the host's notes (its keys show what the host
// plays) and hands over what the on-screen keys and the modifier zone played
// on layer 0; the states of layers 1-3 hand over theirs into the layers'
// input. The host's events are read where they lie: only notes are echoed to
// the keyboard state, so a long message is never copied. A block without
// samples has no position for the on-screen events: they wait for the next
// block, and only the host's notes reach the layer-0 keyboard.
void PluginProcessor::takeOnScreenKeys(const juce::MidiBuffer& midi, int n)
{
    onScreenInput.clear();
    for (const auto meta : midi)
        if (changesKeyboardState(meta.data, meta.numBytes))
            appendMidiEvent(onScreenInput, meta.data, meta.numBytes, kEchoedHostEvent);
    for (int l = 1; l < kNumLayers; ++l)
        layerInput[(size_t) l - 1].clear();
    if (n > 0)
    {
        keyboardStates[0].processNextMidiBuffer(onScreenInput, 0, n, true);
        for (int l = 1; l < kNumLayers; ++l)
            keyboardStates[(size_t) l].processNextMidiBuffer(layerInput[(size_t) l - 1], 0, n, true);
    }
    else
    {
        for (const auto meta : onScreenInput)
            keyboardStates[0].processNextMidiEvent(juce::MidiMessage(meta.data, meta.numBytes));
        onScreenInput.clear();
    }
}

void PluginProcessor::playLayers(int from, int to, int shown, double sr, BlockMidi& out)
{
    emitLayer = 0;
    playBaseLayer(from, to, sr, out);
    for (int l = 1; l < shown; ++l)
    {
        emitLayer = l;
        playUpperLayer(l, from, to, sr, out, layerInput[(size_t) l - 1]);
    }
    emitLayer = 0;
}

void PluginProcessor::muteLayersByMode(int offset, BlockMidi& out)
{
    const bool dry = isDry();
    const int interaction = keyboardInteraction.load();
    const int effective = effectiveLayer();
    for (int l = 0; l < kNumLayers; ++l)
        setLayerMuted(l, dry || (interaction == InteractionModes::kLayer && l != effective), offset, out);
}

// The notes sounded up to here join the take before anything at this position
// acts on it (the undo key removes the last note of the take).
void PluginProcessor::feedTake(double sr)
{
    if (!recording || stepEntry || recordBuffer.isEmpty())
        return;
    recordMidi(recordBuffer, sr);
    recordBuffer.clear();
}

void PluginProcessor::dispatchHostMessage(const juce::MidiMessageMetadata& m, int s, double sr, BlockMidi& out)
{
    const uint8_t* data = m.data;
    const int size = m.numBytes;
    const int shown = juce::jlimit(1, kNumLayers, visibleLayers.load());
    const bool dry = isDry();
    const int effective = effectiveLayer();
    const int interaction = keyboardInteraction.load();
    const bool mix = !dry && interaction == InteractionModes::kMix;
    const bool toLayer = !mix && (dry || interaction == InteractionModes::kLayer) && effective >= 1;

    if (isNoteOnMessage(data, size))
    {
        const int note = juce::jlimit(0, 127, (int) data[1]);
        const int channel = (data[0] & 0x0F) + 1;
        const int velocity = data[2];
        lastNoteByChannel[(size_t) channel] = note;
        auto& route = pressRoute[(size_t) channel - 1][(size_t) note];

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
                layerInput[(size_t) l - 1].addEvent(data, size, s);
                sent |= layerBit(l);
            }
        }
        else if (toLayer && isLearningKey(note, effective))
        {
            // The layer would learn it from its input after the base layer
            // has played on; learnt here, the scale changes at the key's own
            // sample for every layer.
            learnNote(note);
            sent = routeLearn;
        }
        else if (toLayer)
        {
            if (!recording)
                selectedKey = note;
            layerInput[(size_t) effective - 1].addEvent(data, size, s);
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
        // A second press of a key held on the same channel adds its destinations.
        route = (route & (routeModifier | routeSwallow)) != 0 ? sent : (uint8_t) (route | sent);
        return;
    }

    if (isNoteMessage(data, size))
    {
        // A note-off, or a note-on with velocity 0.
        const int note = juce::jlimit(0, 127, (int) data[1]);
        const int channel = (data[0] & 0x0F) + 1;
        auto& route = pressRoute[(size_t) channel - 1][(size_t) note];
        const bool modifierNow = isModifierKey(note);

        // A press that passed through while the host bypassed the plug-in
        // is released through as well.
        auto& through = passedThrough[(size_t) channel - 1][(size_t) note];
        if (through)
        {
            through = false;
            out.add(data, size, s);
            if (route == 0)
                return;
        }

        // A key pressed as a modifier is released as one. A key whose press
        // was routed somewhere is released where its press went, so the
        // release reaches its note even when the routing state has changed
        // since (focus, resample, interaction mode, a moved modifier octave).
        // Presses are told apart by channel as well as key: the same key held
        // on two channels is released press by press.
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

        // Where the release goes by the state of the moment.
        const uint8_t baseOrLearn = isLearningKey(note, 0) ? routeLearn : routeBase;
        uint8_t byState = 0;
        uint8_t allShown = 0;
        for (int l = 1; l < shown; ++l)
            allShown |= layerBit(l);
        const bool layerModeBroadcast =
            !(recording && stepEntry) && !mix && !dry && interaction == InteractionModes::kLayer;

        if (recording && stepEntry)
            byState = routeBase;
        else if (mix)
            byState = (uint8_t) (baseOrLearn | allShown);
        else if (dry || interaction != InteractionModes::kLayer)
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
        hostKeyHeld[(size_t) note] = hostKeyHeldOnAnyChannel(note);

        if ((target & routeLearn) != 0)
            forgetLearnedNote(note);
        if ((target & routeBase) != 0)
            handleNoteOff(note, s, sr, out);
        for (int l = 1; l < shown; ++l)
            if ((target & layerBit(l)) != 0)
                layerInput[(size_t) l - 1].addEvent(data, size, s);
        return;
    }

    captureVelocitySource(data, size);
    if (size >= 3 && (data[0] & 0xF0) == 0xB0)
    {
        const uint8_t cc = data[1];
        if (cc == 64 || cc == 66 || cc == 67)
        {
            for (uint8_t ch = 0; ch < 16; ++ch)
                out.add((uint8_t) (0xB0 | ch), cc, (uint8_t) (data[2] & 0x7F), s);
            return;
        }
    }
    out.add(data, size, s);
}

bool PluginProcessor::hostKeyHeldOnAnyChannel(int note) const
{
    for (const auto& channel : pressRoute)
    {
        const auto route = channel[(size_t) note];
        if (route != 0 && (route & (routeModifier | routeSwallow)) == 0)
            return true;
    }
    return false;
}

void PluginProcessor::handleTransport(int blockLength, double sr, BlockMidi& out)
{
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();
    const double previousBpm = positiveOr120(hostBpm);
    bool positionReported = false;
    hostPlaying = position.hasValue() && position->getIsPlaying();
    if (position.hasValue())
    {
        // A position that is not a finite number, or a tempo or metre
        // outside what music uses, counts as absent: it would make every
        // launch time, wait and loop length meaningless.
        if (const auto bpm = position->getBpm(); bpm.hasValue() && isMusicalTempo(*bpm))
            hostBpm = *bpm;
        if (const auto sig = position->getTimeSignature();
            sig.hasValue() && sig->numerator >= 1 && sig->denominator >= 1
            && isMusicalBar(sig->numerator * 4.0 / sig->denominator))
            beatsPerBar = sig->numerator * 4.0 / sig->denominator;
        if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite(*ppq))
        {
            ppqPosition = *ppq;
            positionReported = true;
        }
    }

    followHostTiming(previousBpm, positionReported, sr);
    if (!hostPlaying && wasPlaying && recording)
        commitRecording(0, out);
    if (hostPlaying && !wasPlaying)
        stopEverythingForTransportStart(out);
    wasPlaying = hostPlaying;

    hostPositionExpected = hostPlaying && positionReported;
    expectedPpq = ppqAt(blockLength, sr);
}

void PluginProcessor::stopEverythingForTransportStart(BlockMidi& out)
{
    stopPlayback(out);
    dedup.clear();
}

void PluginProcessor::stopPlayback(BlockMidi& out)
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
    // A voice cut off at its level would click; fading, it no longer counts
    // as sounding, so that a press after this starts it afresh.
    for (int key = 0; key < kNumKeys; ++key)
        releaseAudioVoice(key);

    clearLayerBookkeeping();
    freeRunOrigin = -1;
    ppqOrigin = -1.0;
    launchPending = false;
}

void PluginProcessor::takeStopMasks(BlockMidi& out)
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
            // Whole steps, as the commit will round the take's length.
            const double bpm = std::max(hostBpm, 1.0);
            const double step = grid * 60000.0 / bpm;
            if (step > 0.0)
                elapsed = step * gridPointRoundedUp(elapsed / step, gridAllowanceBeats(60.0 / bpm * sr) / grid);
        }
    }
    else
    {
        elapsed = loopLengthMs;
    }

    publishedStepEntry.exchange(recording && stepEntry);
    if (recording && stepEntry)
    {
        publishedRecordLengthMs.exchange(stepEntryLengthMs(true));
        publishedStepEntryLengthMs.exchange(stepEntryLengthMs(false));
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
    return recording ? !recordLayersSound : modifierActive[ModifierPositions::kResample];
}

int PluginProcessor::effectiveLayer() const
{
    return recording ? recordLayer : engineFocusedLayer.load();
}
