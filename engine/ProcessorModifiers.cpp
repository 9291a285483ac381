// The modifier octave: twelve keys from the movable base that record, undo,
// resample, redo, step, move the layer focus, shift octaves and change speed.

#include "KeyRoute.h"
#include "EngineModes.h"
#include "ModifierPositions.h"
#include "PluginProcessor.h"

namespace
{
using namespace ModifierPositions;

bool isLayerKey(int p) { return p == kNextLayer || p == kPreviousLayer; }
bool validPosition(int p) { return p >= 0 && p < PluginProcessor::kModifierKeys; }
}

bool PluginProcessor::isModifierKey(int key) const
{
    const int base = modOctaveBase.load();
    // The modifier octave covers the kModifierKeys keys starting at the movable base.
    return key >= base && key < base + kModifierKeys;
}

bool PluginProcessor::stepKeyHeld() const { return stepForwardHeld || stepBackwardHeld; }

bool PluginProcessor::stepPositionActive() const
{
    return modifierActive[(size_t) kStepBackward] || modifierActive[(size_t) kStepForward];
}

int PluginProcessor::stepDirection() const
{
    // With both step keys held, the one pressed last wins; with only backward held it is -1, and
    // otherwise, including neither held, it is 1.
    if (stepForwardHeld && stepBackwardHeld)
        return lastStepForward ? 1 : -1;
    return stepBackwardHeld ? -1 : 1;
}

// Sets the engine's own flags and their published atomics together, so both views stay in step.
void PluginProcessor::setModifierFlags(int position, bool active, bool latched)
{
    const auto p = (size_t) position;
    modifierActive[p] = active;
    modifierLatched[p] = latched;
    publishedModifierActive[p].exchange(active);
    publishedModifierLatched[p].exchange(latched);
}

void PluginProcessor::modifierNoteOn(int position, int offset, double sr, BlockMidi& out)
{
    if (!validPosition(position))
        return;
    if (modifierLatched[(size_t) position])
    {
        // Pressing a latched key switches it off.
        modifierLatched[(size_t) position] = false;
        publishedModifierLatched[(size_t) position].exchange(false);
        releaseModifier(position, offset, out);
        return;
    }
    if (isLayerKey(position))
        publishedModifierActive[(size_t) position].exchange(true);
    applyModifier(position, offset, sr, out);
}

void PluginProcessor::modifierNoteOff(int position, int offset, BlockMidi& out)
{
    // A latched key ignores its release; only a second press or a latch toggle ends it.
    if (!validPosition(position) || modifierLatched[(size_t) position])
        return;
    if (isLayerKey(position))
        publishedModifierActive[(size_t) position].exchange(false);
    releaseModifier(position, offset, out);
}

void PluginProcessor::toggleModifierLatch(int position, double sr, BlockMidi& out)
{
    if (!validPosition(position))
        return;
    const auto p = (size_t) position;
    if (modifierLatched[p])
    {
        modifierLatched[p] = false;
        publishedModifierLatched[p].exchange(false);
        releaseModifier(position, 0, out);
        return;
    }
    // A key is latched only when applying it leaves it active. Layer keys never reach
    // setModifierFlags, so they never latch.
    applyModifier(position, 0, sr, out);
    if (modifierActive[p])
    {
        modifierLatched[p] = true;
        publishedModifierLatched[p].exchange(true);
    }
}

void PluginProcessor::applyModifier(int position, int offset, double sr, BlockMidi& out)
{
    if (!validPosition(position))
        return;
    if (isLayerKey(position))
    {
        applyLayerChange(position, offset, sr, out);
        return;
    }

    const auto p = (size_t) position;
    // A key that is already active is not applied again.
    if (modifierActive[p])
        return;
    const bool stepWasHeld = stepKeyHeld();

    auto releaseIfActive = [&](int other) {
        if (modifierActive[(size_t) other])
            releaseModifier(other, offset, out);
    };
    // Octave up and down, and double and half speed, exclude each other: the opposite key is
    // released first.
    if (position == kOctaveUp)
        releaseIfActive(kOctaveDown);
    else if (position == kOctaveDown)
        releaseIfActive(kOctaveUp);
    else if (position == kDoubleSpeed)
        releaseIfActive(kHalfSpeed);
    else if (position == kHalfSpeed)
        releaseIfActive(kDoubleSpeed);

    // The latch flag is kept, so a latched key stays latched while it becomes active.
    setModifierFlags(position, true, modifierLatched[p]);

    switch (position)
    {
        case kRecord:
            if (!recording)
            {
                // A recording lets the layers sound unless resample is held. A step key held at
                // that moment starts step entry.
                startRecording(offset, !modifierActive[(size_t) kResample], false);
                offerSelectedKeyToRecording(offset, out);
                if (stepWasHeld)
                    beginStepEntry();
            }
            break;
        case kUndo:
            // Outside recording this is the general undo; in step entry it takes back the last
            // step-entered note; otherwise it takes back the take's last note.
            if (!recording)
                undo(offset, out);
            else if (stepEntry)
                undoStepEntryNote(offset, out);
            else
                undoLastTakeNote(offset, out);
            break;
        case kResample:
            if (recording)
                recordLayersSound = false;
            break;
        case kRedo:
            if (!(recording && stepEntry))
                redo(offset, out);
            break;
        case kStepBackward:
        case kStepForward:
        {
            const bool forward = position == kStepForward;
            const int other = forward ? kStepBackward : kStepForward;
            (forward ? stepForwardHeld : stepBackwardHeld) = true;
            lastStepForward = forward;
            // Pressing one step key releases the other if it is latched, so only one step
            // direction stays latched.
            if (modifierLatched[(size_t) other] && modifierActive[(size_t) other])
            {
                setModifierFlags(other, false, false);
                if (stepEntry)
                    silenceAudition(offset, out);
                (forward ? stepBackwardHeld : stepForwardHeld) = false;
            }
            // While recording, step entry moves its cursor, and a take that has not started
            // switches to step entry; every other case enters step mode.
            if (recording)
            {
                if (stepEntry)
                {
                    moveStepCursor(forward ? 1 : -1, offset, out);
                    break;
                }
                if (!takeStarted)
                {
                    beginStepEntry();
                    break;
                }
            }
            enterStepMode(stepWasHeld, offset, sr, out);
            break;
        }
        default: break;
    }
}

void PluginProcessor::releaseModifier(int position, int offset, BlockMidi& out)
{
    if (!validPosition(position) || !modifierActive[(size_t) position])
        return;
    setModifierFlags(position, false, false);

    if (position == kRecord)
    {
        // Releasing the record key commits a running recording.
        if (recording)
            commitRecording(offset, out);
    }
    else if (position == kStepBackward || position == kStepForward)
    {
        const bool forward = position == kStepForward;
        if (stepEntry)
            silenceAudition(offset, out);
        (forward ? stepForwardHeld : stepBackwardHeld) = false;
        // Stepped players stop only once neither step key is held.
        if (!(forward ? stepBackwardHeld : stepForwardHeld))
            stopSteppedPlayers(offset, out);
    }
}

// The commit clears the record and resample flags; the recording that goes
// on keeps them as the musician holds or latched them, so that letting go of
// a held record key ends it as it ends any recording, and a latched one
// stays latched.
void PluginProcessor::restartRecordingOnLayer(int layer, int offset, BlockMidi& out)
{
    // Read before the commit, so the new recording keeps the same layer-sound setting.
    const bool layersSound = recordLayersSound;
    struct KeptFlags
    {
        int position;
        bool active, latched;
    };
    const KeptFlags kept[] = {
        { kRecord, modifierActive[(size_t) kRecord], modifierLatched[(size_t) kRecord] },
        { kResample, modifierActive[(size_t) kResample], modifierLatched[(size_t) kResample] },
    };
    commitRecording(offset, out);
    // The focus moves between the commit and the new start, so the committed take stays on the old
    // layer and the new one begins on the target.
    engineFocusedLayer.exchange(layer);
    focusedLayer.exchange(layer);
    startRecording(offset, layersSound, true);
    for (const auto& flags : kept)
        setModifierFlags(flags.position, flags.active, flags.latched);
}

void PluginProcessor::applyLayerChange(int position, int offset, double sr, BlockMidi& out)
{
    const int shown = juce::jlimit(1, kNumLayers, visibleLayers.load());
    const int current = focusedLayer.load();
    // The target is clamped to the visible layers. Example: 3 shown, focus on 2, next layer gives
    // 3, which clamps to 2, so nothing changes.
    const int target = juce::jlimit(0, shown - 1, current + (position == kNextLayer ? 1 : -1));
    if (target == current)
        return;

    if (recording)
    {
        restartRecordingOnLayer(target, offset, out);
        return;
    }

    const int previous = engineFocusedLayer.load();
    // Held keys follow the focus only in the layer interaction mode.
    const bool handOver = keyboardInteraction.load() == InteractionModes::kLayer;
    // A held key's position is read at the speed it was played at, which
    // belongs to the old focus.
    std::array<double, kNumKeys> playheads;
    playheads.fill(-1.0);
    if (handOver)
        for (int key = 0; key < kNumKeys; ++key)
        {
            const auto& old = playerFor(key, previous);
            // Only held keys whose old player plays at least two events get a playhead; all others
            // keep -1.
            if (hostKeyHeld[(size_t) key] && old.playing && old.events.size() >= 2)
                playheads[(size_t) key] = playPositionMs(old, sr, previous);
        }

    setFocusedLayer(target);
    if (!handOver)
        return;

    const int now = engineFocusedLayer.load();
    // The layer that receives the keys is unmuted, so they are heard.
    if (layerMuted[(size_t) now])
        setLayerMuted(now, false, offset, out);

    // Keys held on the host input move with the focus.
    for (int key = 0; key < kNumKeys; ++key)
    {
        if (!hostKeyHeld[(size_t) key] || isModifierKey(key))
            continue;

        auto& old = playerFor(key, previous);
        int velocity = 100, channel = 1;
        if (old.isActive())
        {
            // Velocities below 1 become 100, and channels are clamped to 1 to 16, with anything
            // below 1 becoming 1.
            velocity = old.velocity < 1 ? 100 : old.velocity;
            channel = old.channel < 1 ? 1 : juce::jlimit(1, 16, old.channel);
        }
        const double playhead = playheads[(size_t) key];
        double loopStartTaken = -1.0;
        // The old loop start is kept, so the relaunched sequence stays in phase with the grid it
        // left.
        if (old.playing && old.events.size() >= 2 && old.isSequence)
            loopStartTaken = old.loopStart;
        if (old.isActive())
        {
            if (previous == 0)
                stopKey(key, offset, out);
            else
                stopUpperKey(previous, key, offset, out);
        }

        // When the target layer has nothing on this key, the key is stopped and not relaunched.
        if (clipFor(key, now).events.empty())
            continue;
        // The key's release follows it to the layer it is handed to, on
        // every channel that holds it.
        const uint8_t handedTo = now == 0 ? (uint8_t) keyroute::routeBase : keyroute::layerBit(now);
        for (auto& routes : pressRoute)
        {
            auto& route = routes[(size_t) key];
            // Routes marked as modifier or swallow are left alone.
            if (route != 0 && (route & (keyroute::routeModifier | keyroute::routeSwallow)) == 0)
                route |= handedTo;
        }
        auto& fresh = playerFor(key, now);
        if (fresh.isActive())
        {
            if (now == 0)
                stopKey(key, offset, out);
            else
                stopUpperKey(now, key, offset, out);
        }
        if (monoMode.load())
        {
            // In mono play the handed-over key becomes the new layer's mono
            // key, so that its release ends it.
            auto& stack = now == 0 ? baseMonoStack : upperLayers[(size_t) now - 1].monoStack;
            int& monoKey = now == 0 ? baseMonoKey : upperLayers[(size_t) now - 1].monoKey;
            removeHeldKey(stack, key);
            stack.push_back({ key, velocity, channel });
            if (monoKey >= 0 && monoKey != key)
            {
                if (now == 0)
                    releaseKeyNow(monoKey, offset, out);
                else
                    stopUpperKey(now, monoKey, offset, out);
            }
            monoKey = key;
        }
        (now == 0 ? baseLegatoPositionMs : upperLayers[(size_t) now - 1].legatoPositionMs) = playhead;
        legatoNoResound = true;
        if (now == 0)
            launchClip(key, velocity, channel, offset, sr, out);
        else
            launchUpperClip(now, key, velocity, channel, offset, sr, out, true);
        // The launch set its own loop start; restoring the old one keeps the loop on its old
        // phase.
        if (fresh.playing && fresh.isSequence && loopStartTaken >= 0.0)
            fresh.loopStart = loopStartTaken;
    }
}

void PluginProcessor::onModifierBaseChanged(BlockMidi& out)
{
    // A moved modifier base stops every base-layer player and every tail.
    for (int key = 0; key < kNumKeys; ++key)
        if (players[(size_t) key].isActive())
            stopKey(key, 0, out);
    for (auto& t : tails)
        stopPlayState(t, 0, 0, out);
    tails.clear();

    // The output counts stay: the base layer's note-offs above go through
    // them, and the layers above play on, so a note that one of their
    // players still holds stays on until the last holder lets go.
    keyHeld.fill(false);
    ignoreNextRelease.fill(false);

    for (int p = 0; p < kModifierKeys; ++p)
        setModifierFlags(p, false, false);
    selectedKeyRequest.exchange(-2);
    // Without the step keys, the stepped players they held frozen on the upper layers are stopped.
    stepForwardHeld = stepBackwardHeld = false;
    // With the step keys gone, what they froze on the layers above ends.
    stopSteppedPlayers(0, out);
    // Keys still held as modifiers of the old octave release nothing.
    for (auto& routes : pressRoute)
        for (auto& route : routes)
            if (route == keyroute::routeModifier)
                route = keyroute::routeSwallow;

    baseStepIndex.fill(0);
    forgetLearnedNotes();

    silenceAudition(0, out);
    if (recording && stepEntry)
        stopSteppingPlayers(0, out);
    // A running recording is reset rather than committed.
    if (recording)
        resetRecording();
}

void PluginProcessor::endHeldModifierKeys(int oldBase, int offset, BlockMidi& out)
{
    // Keys still held as modifiers of an octave that has moved away would
    // release nothing later: they are let go now, and their releases are
    // swallowed.
    for (auto& routes : pressRoute)
        for (int key = 0; key < kNumKeys; ++key)
        {
            auto& route = routes[(size_t) key];
            if (route != keyroute::routeModifier)
                continue;
            route = keyroute::routeSwallow;
            // The modifier position is taken against the old base, where the key was pressed.
            modifierNoteOff(key - oldBase, offset, out);
        }
}

void PluginProcessor::moveSelectedKeyOffModifiers()
{
    if (!isModifierKey(selectedKey))
        return;
    const int base = modOctaveBase.load();
    // The selected key moves to just above the modifier octave, or else just below it, or else to
    // 60. Example: base 120 gives 132, which is not below 128, so it becomes 119.
    if (base + 12 < 128)
        selectedKey = base + 12;
    else if (base - 1 >= 0)
        selectedKey = base - 1;
    else
        selectedKey = 60;
}
