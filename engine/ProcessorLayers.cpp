// Layers 1-3: their per-block step, key presses and launches, cascade from
// the layer below, hiding and muting.

#include "EngineModes.h"
#include "PluginProcessor.h"

#include <algorithm>

void PluginProcessor::playUpperLayer(int e, int from, int to, double sr, BlockMidi& out,
                                     const juce::MidiBuffer& input)
{
    auto& layer = upperLayers[(size_t) e - 1];
    emitLayer = e;

    // Take this layer's cascade events out of the list; the rest keep their
    // order. They were sent in time order; a stable pass keeps it so.
    cascadeScratch.clear();
    size_t kept = 0;
    for (const auto& ev : cascadeEvents)
    {
        if (ev.targetLayer == e)
            cascadeScratch.push_back(ev);
        else
            cascadeEvents[kept++] = ev;
    }
    cascadeEvents.resize(kept);
    for (size_t i = 1; i < cascadeScratch.size(); ++i)
        for (size_t j = i; j > 0 && cascadeScratch[j].sampleOffset < cascadeScratch[j - 1].sampleOffset; --j)
            std::swap(cascadeScratch[j], cascadeScratch[j - 1]);

    const int interaction = keyboardInteraction.load();
    const bool playSelf = interaction != InteractionModes::kMix || isDry();
    const int focus = engineFocusedLayer.load();
    const bool loopAllowed = e == focus || interaction != InteractionModes::kCascade;

    // The layer's events of this stretch in time order: at each of their
    // positions the players first play up to it, then the events act.
    const int last = std::max(from, to - 1);
    auto cascadePosition = [&](size_t i) { return std::min(cascadeScratch[i].sampleOffset, last); };
    auto inputAt = input.findNextSamplePosition(from);
    size_t cascadeAt = 0;
    for (int at = from;;)
    {
        for (; cascadeAt < cascadeScratch.size() && cascadePosition(cascadeAt) <= at; ++cascadeAt)
        {
            auto ev = cascadeScratch[cascadeAt];
            ev.sampleOffset = at;
            takeCascadeEvent(e, ev, sr, out);
        }
        for (; inputAt != input.cend() && (*inputAt).samplePosition <= at; ++inputAt)
        {
            const auto m = (*inputAt).getMessage();
            const int note = m.getNoteNumber();
            if (!isValidKey(note))
                continue;
            auto& learning = layer.learningPress[(size_t) note];
            if (m.isNoteOn())
            {
                learning = isLearningKey(note, e);
                if (learning)
                    learnNote(note);
                else
                    pressUpperKey(e, note, m.getVelocity(), juce::jlimit(1, 16, m.getChannel()), at, sr, out, playSelf,
                                  loopAllowed);
            }
            else if (m.isNoteOff(true))
            {
                // A release goes where its press went: a key that sounded
                // ends even when the range has moved over it since.
                if (learning)
                    forgetLearnedNote(note);
                else
                    releaseUpperKey(e, note, at, sr, out);
                learning = false;
            }
        }

        int next = to;
        if (cascadeAt < cascadeScratch.size())
            next = std::min(next, std::max(cascadePosition(cascadeAt), at + 1));
        if (inputAt != input.cend() && (*inputAt).samplePosition <= last)
            next = std::min(next, std::max((*inputAt).samplePosition, at + 1));
        next = std::min(next, to);
        advanceLayerPlayers(layer.players, layer.tails, e, at, std::max(at, next), sr, out);
        if (next >= to)
            break;
        at = next;
    }
}

void PluginProcessor::takeCascadeEvent(int e, const CascadeEvent& ev, double sr, BlockMidi& out)
{
    auto linked = [this](int note, auto&& layerMatches) {
        return std::any_of(cascadeLinks.begin(), cascadeLinks.end(),
                           [&](const CascadeLink& l) { return l.note == note && layerMatches(l.layer); });
    };

    // Layers below the focus pass the notes on unchanged. A note-off follows
    // its note-on, though, when the focus has moved in between: it ends here
    // when this layer took the press, and travels on when a layer above did.
    const int focus = engineFocusedLayer.load();
    bool passOn = e < focus;
    if (!ev.isOn)
    {
        if (linked(ev.note, [e](int l) { return l == e; }))
            passOn = false;
        else if (linked(ev.note, [e](int l) { return l > e; }))
            passOn = true;
    }
    if (passOn)
    {
        if (e < 3)
        {
            auto copy = ev;
            copy.sourceKey = ev.note;
            copy.targetLayer = e + 1;
            cascadeEvents.push_back(copy);
        }
        return;
    }
    if (ev.isOn)
    {
        const bool holdsClip = holdsPlayableClip(ev.note, e);
        pressFromExcludedNote = ev.excludeFromRecording;
        pressUpperKey(e, ev.note, ev.velocity, ev.channel, ev.sampleOffset, sr, out, false, e == focus);
        pressFromExcludedNote = false;
        cascadeLinks.push_back({ e, ev.note, ev.sourceKey, holdsClip });
    }
    else
    {
        releaseUpperKey(e, ev.note, ev.sampleOffset, sr, out);
        removeCascadeLinks(e, ev.note);
    }
}

// A key's release on an upper layer, by the layer's mode.
void PluginProcessor::releaseUpperKey(int e, int note, int offset, double sr, BlockMidi& out)
{
    if (!isValidKey(note))
        return;
    auto& layer = upperLayers[(size_t) e - 1];
    removeHeldKey(layer.monoStack, note);
    auto& s = layer.players[(size_t) note];

    if (monoMode.load() && note == layer.monoKey)
    {
        layer.legatoPositionMs = -1.0;
        if (legato.load() && s.playing && !layer.releaseOnKeyUp[(size_t) note])
        {
            emitLayer = e;
            layer.legatoPositionMs = playPositionMs(s, sr, e);
        }
        stopUpperKey(e, note, offset, out);
        layer.monoKey = -1;
        if (!layer.monoStack.empty())
        {
            const HeldKey next = layer.monoStack.back();
            layer.monoKey = next.key;
            pressFromExcludedNote = next.fromExcludedNote;
            launchUpperClip(e, next.key, next.velocity, next.channel, offset, sr, out, next.loopAllowed);
            pressFromExcludedNote = false;
        }
        return;
    }

    // In mono play a key other than the mono key plays only when it sounds
    // its own note or a step, or still plays from before mono was switched
    // on; such a key ends as it would outside mono play.
    if (monoMode.load() && !s.isActive())
        return;
    if (layer.releaseOnKeyUp[(size_t) note] || triggerMode.load() == TriggerModes::kGate)
        stopUpperKey(e, note, offset, out);
    else if (loopEnabled.load() && s.isSequence)
        s.stopAtEnd = true;
}

void PluginProcessor::pressUpperKey(int a, int b, int velocity, int channel, int offset, double sr,
                                    BlockMidi& out, bool playSelfWhenEmpty, bool loopAllowed)
{
    if (!isValidKey(b) || a < 1 || a > 3)
        return;
    emitLayer = a;
    auto& layer = upperLayers[(size_t) a - 1];
    auto& s = layer.players[(size_t) b];

    const bool holdsClip = holdsPlayableClip(b, a);
    const bool launches = isDry() ? (a != effectiveLayer() && holdsClip) : holdsClip;

    if (stepPositionActive() && launches)
    {
        playUpperStep(a, b, velocity, stepDirection(), offset, sr, out);
        return;
    }

    layer.legatoPositionMs = -1.0;
    if (legato.load() && launches)
    {
        const int m = monoMode.load() ? layer.monoKey : layer.lastLaunchedKey;
        if (m >= 0 && m != b && layer.players[(size_t) m].playing && !layer.releaseOnKeyUp[(size_t) m])
            layer.legatoPositionMs = playPositionMs(layer.players[(size_t) m], sr, a);
    }

    if (monoMode.load() && launches)
    {
        removeHeldKey(layer.monoStack, b);
        layer.monoStack.push_back({ b, velocity, channel, loopAllowed, pressFromExcludedNote });
        if (layer.monoKey >= 0 && layer.monoKey != b)
            stopUpperKey(a, layer.monoKey, offset, out);
        layer.monoKey = b;
        stopClipsBesideMonoKey(a, b, offset, out);
    }

    if (s.isActive())
    {
        if (launches && s.playing && s.isSequence && triggerMode.load() != TriggerModes::kGate && !monoMode.load())
        {
            moveToTails(a, b, offset, out);
            launchUpperClip(a, b, velocity, channel, offset, sr, out, loopAllowed);
            return;
        }
        stopUpperKey(a, b, offset, out);
    }

    if (launches)
    {
        launchUpperClip(a, b, velocity, channel, offset, sr, out, loopAllowed);
        return;
    }

    if (playSelfWhenEmpty)
    {
        s.reset();
        s.key = b;
        s.velocity = velocity;
        s.channel = channel;
        s.ignoresMute = true;
        const int outputNote = snapToKeyScale(b + (a == engineFocusedLayer.load() ? octaveShiftFor(a) : 0), a);
        s.soundingNotes.push_back({ b, outputNote, channel, velocity, -1, 0, false });
        layer.releaseOnKeyUp[(size_t) b] = true;
        emitLayer = a;
        emitSourceKey = b;
        emitExcludeFromRecording = false;
        emitIgnoresMute = true;
        sendNoteOn(out, channel, outputNote, velocity, offset);
    }
}

void PluginProcessor::launchUpperClip(int a, int b, int velocity, int channel, int offset, double sr,
                                      BlockMidi& out, bool loopAllowed)
{
    if (!isValidKey(b) || a < 1 || a > 3)
        return;
    auto& layer = upperLayers[(size_t) a - 1];
    auto& s = layer.players[(size_t) b];
    const auto& clip = clipFor(b, a);
    if (s.isActive())
        stopUpperKey(a, b, offset, out);

    const bool exclude = recording && (!liveResample.load() || keptOutOfTake(b, a));
    emitLayer = a;
    emitExcludeFromRecording = exclude;
    emitIgnoresMute = false;

    s.reset();
    s.playing = true;
    s.key = b;
    s.velocity = velocity;
    s.channel = channel;
    s.excludeFromRecording = exclude;
    s.bpm = clip.bpm;
    s.startOffset = offset;
    buildWorkingEvents(s, clip, offset, sr, loopAllowed);
    s.loopAllowed = loopAllowed;
    s.loopStart = s.startSample = (double) (getSampleClock() + offset);
    if (!s.events.empty())
        s.samplesToNext = s.events.front().waitMs * samplesPerClipMs(clip.bpm, sr, a);

    applyLegatoSteps(s, a, clip, offset, sr, out);

    layer.releaseOnKeyUp[(size_t) b] = clip.singleNote || clip.chord;
    layer.lastLaunchedKey = b;
}

// One key plays a clip in mono play: a clip that still plays from before mono
// was switched on ends when a new mono key takes the layer. Keys that sound
// their own note or a step play beside it.
void PluginProcessor::stopClipsBesideMonoKey(int layer, int monoKey, int offset, BlockMidi& out)
{
    const auto& players = upperLayers[(size_t) layer - 1].players;
    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& s = players[(size_t) key];
        if (key != monoKey && s.isActive() && !s.ignoresMute && s.stepPositionMs < 0.0)
            stopUpperKey(layer, key, offset, out);
    }
}

void PluginProcessor::stopUpperKey(int layer, int key, int offset, BlockMidi& out)
{
    if (layer < 1 || layer > 3 || !isValidKey(key))
        return;
    auto& state = upperLayers[(size_t) layer - 1];
    stopPlayState(state.players[(size_t) key], layer, offset, out);
    state.releaseOnKeyUp[(size_t) key] = false;
}

void PluginProcessor::hideLayer(int layer, BlockMidi& out)
{
    if (layer < 1 || layer > 3)
        return;
    auto& state = upperLayers[(size_t) layer - 1];
    for (int key = 0; key < kNumKeys; ++key)
        if (state.players[(size_t) key].isActive())
            stopUpperKey(layer, key, 0, out);
    stopTails(layer, -1, 0, out);
    state.monoStack.clear();
    state.monoKey = -1;
    state.legatoPositionMs = -1.0;
    layerNoteCounts[(size_t) layer].fill(0);
    cascadeConsumed[(size_t) layer].fill(false);
    cascadeHandedOn[(size_t) layer].fill(false);
    cascadeLinks.erase(std::remove_if(cascadeLinks.begin(), cascadeLinks.end(),
                                      [layer](const CascadeLink& l) { return l.layer == layer; }),
                       cascadeLinks.end());
    soundNotesNoLongerTaken(layer, out);
}

// Notes of the layers below that a hidden layer had taken over were never
// sent: they sound from now on (unless their layer is muted: then when it is
// unmuted), and their note-offs are sent again. A note that a layer still
// shown took over (its link remains) stays with it.
void PluginProcessor::soundNotesNoLongerTaken(int hidden, BlockMidi& out)
{
    for (int e = 0; e < std::min(hidden, 3); ++e)
        for (int note = 0; note < kNumKeys; ++note)
        {
            if (!cascadeConsumed[(size_t) e][(size_t) note])
                continue;
            const bool stillTaken =
                std::any_of(cascadeLinks.begin(), cascadeLinks.end(),
                            [e, note](const CascadeLink& l) { return l.active && l.layer > e && l.note == note; });
            if (stillTaken)
                continue;
            cascadeConsumed[(size_t) e][(size_t) note] = false;

            auto sound = [&](const KeyPlayState& s) {
                for (const auto& n : s.soundingNotes)
                    if (!n.bypass && juce::jlimit(0, 127, n.outputNote) == note)
                    {
                        // Outside the counts, which hold the note already.
                        setEmitterFrom(s, e);
                        emitBypass = true;
                        emitExcludeFromRecording = true;
                        sendNoteOn(out, n.channel, n.outputNote, std::max(1, n.velocity), 0);
                        emitBypass = false;
                    }
            };
            for (int key = 0; key < kNumKeys; ++key)
                sound(playerFor(key, e));
            for (const auto& t : tailsFor(e))
                sound(t);
        }
    emitExcludeFromRecording = false;
    emitIgnoresMute = false;
}

void PluginProcessor::removeCascadeLinks(int layer, int note)
{
    cascadeLinks.erase(std::remove_if(cascadeLinks.begin(), cascadeLinks.end(),
                                      [layer, note](const CascadeLink& l) { return l.layer == layer && l.note == note; }),
                       cascadeLinks.end());
}

void PluginProcessor::setLayerMuted(int layer, bool muted, int offset, BlockMidi& out)
{
    if (layer < 0 || layer > 3 || layerMuted[(size_t) layer] == muted)
        return;
    if (muted)
    {
        resendLayerNotes(layer, false, offset, out);
        layerMuted[(size_t) layer] = true;
    }
    else
    {
        layerMuted[(size_t) layer] = false;
        resendLayerNotes(layer, true, offset, out);
    }
}

// Muting and unmuting happen at the position where the mode changed, after
// everything the layers played before it.
void PluginProcessor::resendLayerNotes(int layer, bool on, int offset, BlockMidi& out)
{
    emitLayer = layer;
    emitBypass = true;
    emitExcludeFromRecording = true;
    emitIgnoresMute = false;

    auto resend = [&](const KeyPlayState& s) {
        if (s.ignoresMute)
            return;
        for (const auto& note : s.soundingNotes)
        {
            // A note that the layer above took over was never sent: leave it alone.
            const int sent = juce::jlimit(0, 127, note.outputNote);
            if (!note.bypass && layer <= 2 && cascadeConsumed[(size_t) layer][(size_t) sent])
                continue;
            if (on)
                sendNoteOn(out, note.channel, note.outputNote, std::max(1, note.velocity), offset);
            else
                sendNoteOff(out, note.channel, note.outputNote, offset);
        }
    };
    for (int key = 0; key < kNumKeys; ++key)
        resend(playerFor(key, layer));
    for (const auto& t : tailsFor(layer))
        resend(t);

    emitBypass = false;
    emitExcludeFromRecording = false;
}
