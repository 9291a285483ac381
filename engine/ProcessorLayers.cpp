// Layers 1-3: their per-block step, key presses and launches, cascade from
// the layer below, hiding and muting.

#include "PluginProcessor.h"

void PluginProcessor::playUpperLayer(int e, int n, double sr, juce::MidiBuffer& out, const juce::MidiBuffer& input)
{
    auto& layer = upperLayers[(size_t) e - 1];
    emitLayer = e;
    pendingReleases.clear();

    // Take this layer's cascade events out of the list; the rest keep their order.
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

    // A key's release, by the layer's mode.
    auto releaseNow = [&](int note, int offset) {
        if (!isValidKey(note))
            return;
        removeHeldKey(layer.monoStack, note);
        auto& s = layer.players[(size_t) note];

        if (!monoMode.load())
        {
            if (layer.releaseOnKeyUp[(size_t) note] || triggerMode.load() == 0)
                stopUpperKey(e, note, offset, out);
            else if (loopEnabled.load() && s.isSequence)
                s.stopAtEnd = true;
            return;
        }

        if (note == layer.monoKey)
        {
            layer.legatoPositionMs = -1.0;
            if (legato.load() && s.playing && !layer.releaseOnKeyUp[(size_t) note])
            {
                emitLayer = e;
                layer.legatoPositionMs = playPositionMs(s, sr);
            }
            stopUpperKey(e, note, offset, out);
            layer.monoKey = -1;
            if (!layer.monoStack.empty())
            {
                const HeldKey next = layer.monoStack.back();
                layer.monoKey = next.key;
                launchUpperClip(e, next.key, next.velocity, next.channel, offset, sr, out, false);
            }
        }
        else if (s.isActive() && layer.releaseOnKeyUp[(size_t) note])
        {
            // A key that sounded its own note or a step in mono mode ends with its release.
            stopUpperKey(e, note, offset, out);
        }
    };

    // A release that comes before a new press of the same key in this block
    // belongs to the earlier press: it is applied first, so that the new
    // press is not ended by a note-off timed before its note-on.
    auto releaseEarlier = [&](int note, int offset) {
        size_t keep = 0;
        for (size_t i = 0; i < pendingReleases.size(); ++i)
        {
            const auto r = pendingReleases[i];
            if (r.note == note && r.offset <= offset)
                releaseNow(r.note, r.offset);
            else
                pendingReleases[keep++] = r;
        }
        pendingReleases.resize(keep);
    };

    auto linked = [this](int note, auto&& layerMatches) {
        return std::any_of(cascadeLinks.begin(), cascadeLinks.end(),
                           [&](const CascadeLink& l) { return l.note == note && layerMatches(l.layer); });
    };

    const int focus = engineFocusedLayer.load();
    for (const auto& ev : cascadeScratch)
    {
        // Layers below the focus pass the notes on unchanged. A note-off
        // follows its note-on, though, when the focus has moved in between:
        // it ends here when this layer took the press, and travels on when
        // a layer above did.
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
            continue;
        }
        if (ev.isOn)
        {
            releaseEarlier(ev.note, ev.sampleOffset);
            const bool holdsClip = !clipFor(ev.note, e).events.empty();
            pressUpperKey(e, ev.note, ev.velocity, ev.channel, ev.sampleOffset, sr, out, false, e == focus);
            cascadeLinks.push_back({ e, ev.note, ev.sourceKey, holdsClip });
        }
        else
        {
            pendingReleases.push_back({ ev.note, ev.sampleOffset });
            removeCascadeLinks(e, ev.note);
        }
    }

    const int interaction = keyboardInteraction.load();
    const bool playSelf = interaction != 1 || isDry();
    const bool loopAllowed = e == focus || interaction != 2;
    for (const auto meta : input)
    {
        const auto m = meta.getMessage();
        if (m.isNoteOn())
        {
            const int note = m.getNoteNumber();
            if (layerKeysnap[(size_t) e].load() && isLearningKey(note, e))
            {
                learnNote(note);
            }
            else
            {
                releaseEarlier(note, meta.samplePosition);
                pressUpperKey(e, note, m.getVelocity(), juce::jlimit(1, 16, m.getChannel()), meta.samplePosition, sr,
                              out, playSelf, loopAllowed);
            }
        }
        else if (m.isNoteOff(true))
        {
            const int note = m.getNoteNumber();
            if (isLearningKey(note, e))
                forgetLearnedNote(note);
            else
                pendingReleases.push_back({ note, meta.samplePosition });
        }
    }

    // The releases come before the players advance, as on the base layer: a
    // player released inside this block must not send notes timed after its
    // note-offs.
    for (const auto& release : pendingReleases)
        releaseNow(release.note, release.offset);
    pendingReleases.clear();

    emitLayer = e;
    for (auto& s : layer.players)
        advanceUpperPlayState(s, e, n, sr, out);
    for (auto& s : layer.tails)
        advanceUpperPlayState(s, e, n, sr, out);
    removeEndedTails(layer.tails);
}

void PluginProcessor::pressUpperKey(int a, int b, int velocity, int channel, int offset, double sr,
                                    juce::MidiBuffer& out, bool playSelfWhenEmpty, bool loopAllowed)
{
    if (!isValidKey(b) || a < 1 || a > 3)
        return;
    emitLayer = a;
    auto& layer = upperLayers[(size_t) a - 1];
    auto& s = layer.players[(size_t) b];

    const bool holdsClip = !clipFor(b, a).events.empty();
    const bool launches = isDry() ? (a != effectiveLayer() && holdsClip) : holdsClip;

    if ((modifierActive[4] || modifierActive[5]) && launches)
    {
        playUpperStep(a, b, velocity, stepDirection(), offset, sr, out);
        return;
    }

    layer.legatoPositionMs = -1.0;
    if (legato.load() && launches)
    {
        const int m = monoMode.load() ? layer.monoKey : layer.lastLaunchedKey;
        if (m >= 0 && m != b && layer.players[(size_t) m].playing && !layer.releaseOnKeyUp[(size_t) m])
            layer.legatoPositionMs = playPositionMs(layer.players[(size_t) m], sr);
    }

    if (monoMode.load() && launches)
    {
        removeHeldKey(layer.monoStack, b);
        layer.monoStack.push_back({ b, velocity, channel });
        if (layer.monoKey >= 0 && layer.monoKey != b)
            stopUpperKey(a, layer.monoKey, offset, out);
        layer.monoKey = b;
    }

    if (s.isActive())
    {
        if (launches && s.playing && s.isSequence && triggerMode.load() != 0 && !monoMode.load())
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
                                      juce::MidiBuffer& out, bool loopAllowed)
{
    if (!isValidKey(b) || a < 1 || a > 3)
        return;
    auto& layer = upperLayers[(size_t) a - 1];
    auto& s = layer.players[(size_t) b];
    const auto& clip = clipFor(b, a);
    if (s.isActive())
        stopUpperKey(a, b, offset, out);

    const bool exclude = recording && !liveResample.load();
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

void PluginProcessor::stopUpperKey(int layer, int key, int offset, juce::MidiBuffer& out)
{
    if (layer < 1 || layer > 3 || !isValidKey(key))
        return;
    auto& state = upperLayers[(size_t) layer - 1];
    stopPlayState(state.players[(size_t) key], layer, offset, out);
    state.releaseOnKeyUp[(size_t) key] = false;
}

void PluginProcessor::hideLayer(int layer, juce::MidiBuffer& out)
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
}

void PluginProcessor::removeCascadeLinks(int layer, int note)
{
    cascadeLinks.erase(std::remove_if(cascadeLinks.begin(), cascadeLinks.end(),
                                      [layer, note](const CascadeLink& l) { return l.layer == layer && l.note == note; }),
                       cascadeLinks.end());
}

void PluginProcessor::setLayerMuted(int layer, bool muted, juce::MidiBuffer& out)
{
    if (layer < 0 || layer > 3 || layerMuted[(size_t) layer] == muted)
        return;
    if (muted)
    {
        resendLayerNotes(layer, false, out);
        layerMuted[(size_t) layer] = true;
    }
    else
    {
        layerMuted[(size_t) layer] = false;
        resendLayerNotes(layer, true, out);
    }
}

namespace
{
// The latest position in this block's output of a note-on of the note, 0 when
// there is none: a note-off for a note struck earlier in the same block must
// not be timed before its note-on.
int latestNoteOnOffset(const juce::MidiBuffer& out, int channel, int note)
{
    int latest = 0;
    for (const auto meta : out)
        if (meta.numBytes >= 3 && meta.data[0] == (0x90 | (juce::jlimit(1, 16, channel) - 1)) && meta.data[1] == note
            && meta.data[2] > 0)
            latest = std::max(latest, meta.samplePosition);
    return latest;
}
}

void PluginProcessor::resendLayerNotes(int layer, bool on, juce::MidiBuffer& out)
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
                sendNoteOn(out, note.channel, note.outputNote, std::max(1, note.velocity), 0);
            else
                sendNoteOff(out, note.channel, note.outputNote, latestNoteOnOffset(out, note.channel, sent));
        }
    };
    for (int key = 0; key < kNumKeys; ++key)
        resend(playerFor(key, layer));
    for (const auto& t : tailsFor(layer))
        resend(t);

    emitBypass = false;
    emitExcludeFromRecording = false;
}
