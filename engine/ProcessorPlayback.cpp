// Clip playback: advancing players block by block, loops, tails, stops,
// releases and the speed factor. One advance serves every layer.

#include "EngineModes.h"
#include "ModifierPositions.h"
#include "PluginProcessor.h"
#include "Quantize.h"
#include "Rounding.h"

// --- speed -----------------------------------------------------------------------------

double PluginProcessor::immediateSpeed() const
{
    // Half and double speed together cancel out to 1.0.
    double v = modifierActive[ModifierPositions::kHalfSpeed] ? 0.5 : 1.0;
    if (modifierActive[ModifierPositions::kDoubleSpeed])
        v *= 2.0;
    return v > 0.0 ? v : 1.0;
}

double PluginProcessor::speedForLayer(int layer) const
{
    // Only the focused layer changes speed. With a launch grid it follows speedFactor, which
    // updateSpeed moves on grid points; without one the modifiers act at once.
    if (layer != engineFocusedLayer.load())
        return 1.0;
    const double v = launchGridBeats() > 0.0 ? speedFactor : immediateSpeed();
    return v > 0.0 ? v : 1.0;
}

void PluginProcessor::updateSpeed(int offset, double r)
{
    // a is the absolute sample of this offset. A transport start or stop drops a pending change,
    // because its grid point was worked out from the previous clock.
    const int64_t a = getSampleClock() + offset;
    if (hostPlaying != lastTransportPlaying)
    {
        pendingSpeedSample = -1;
        lastTransportPlaying = hostPlaying;
    }

    const double target = immediateSpeed();
    const double grid = launchGridBeats();
    if (grid <= 0.0)
    {
        speedFactor = target;
        pendingSpeedSample = -1;
        return;
    }
    if (target == speedFactor)
    {
        pendingSpeedSample = -1;
        return;
    }

    // The grid point is worked out once and kept until the clock reaches it.
    if (pendingSpeedSample < 0)
    {
        const double f = launchGridSamples(r);
        const double bpm = positiveOr120(hostBpm);
        // A change asked for on a grid point, within the timing a host can
        // give it, takes effect at once; any other waits for the next point.
        const double allowance = gridAllowanceBeats(60.0 / bpm * r) / grid;
        double point = (double) a;
        if (hostPlaying)
        {
            // The host's position at this sample of the block.
            const double p = ppqAt(offset, r);
            const double q = std::max(ppqOrigin, 0.0);
            if (!liesOnGridPoint((p - q) / grid, allowance))
                point = steadySamplePosition((double) a + (std::ceil((p - q) / grid) * grid + q - p) * 60.0 / bpm * r);
        }
        else if (freeRunOrigin >= 0)
        {
            // Returning without a pending sample makes the next call try again. Without a free-run
            // origin, the point stays at a and the change applies at once.
            if (f <= 0.0)
                return;
            const double steps = ((double) a - (double) freeRunOrigin) / f;
            if (!liesOnGridPoint(steps, allowance))
                point = (double) freeRunOrigin + std::ceil(steps) * f;
        }
        if (point < 0.0 || r <= 0.0 || f <= 0.0)
            return;
        pendingSpeedSample = roundHalfAwayFromZero(point);
    }

    // The block is cut at the grid point, so the change lands on its sample.
    if (pendingSpeedSample > a)
        return;
    speedFactor = target;
    pendingSpeedSample = -1;
}

// --- advancing ---------------------------------------------------------------------------

void PluginProcessor::playBaseLayer(int from, int to, double sr, BlockMidi& out)
{
    // Layer 0 uses the base players and tails.
    advanceLayerPlayers(players, tails, 0, from, to, sr, out);
}

void PluginProcessor::advanceLayerPlayers(std::array<KeyPlayState, kNumKeys>& list,
                                          TailList& layerTails, int layer, int from, int to,
                                          double sr, BlockMidi& out)
{
    // Each player runs over the whole stretch on its own; the notes they send
    // are held back and counted afterwards in time order, so that the layer
    // counts (and with them cascade) see one player's note-off before another
    // player's later note-on of the same note.
    emitLayer = layer;
    // Players run before tails. Ended tails are removed only after the flush, so their last
    // note-offs are counted first. emitLayer is set again because the flush leaves it at the layer
    // of the last staged note.
    stagingNotes = true;
    for (auto& s : list)
        advanceOnLayer(s, layer, from, to, sr, out);
    for (auto& s : layerTails)
        advanceOnLayer(s, layer, from, to, sr, out);
    flushStagedNotes(out);
    removeEndedTails(layerTails);
    emitLayer = layer;
}

void PluginProcessor::advancePlayState(KeyPlayState& s, int from, int to, double sr, BlockMidi& out)
{
    advanceOnLayer(s, 0, from, to, sr, out);
}

void PluginProcessor::advanceUpperPlayState(KeyPlayState& s, int layer, int from, int to, double sr,
                                            BlockMidi& out)
{
    advanceOnLayer(s, layer, from, to, sr, out);
}

void PluginProcessor::advanceOnLayer(KeyPlayState& s, int layer, int from, int to, double sr, BlockMidi& out)
{
    if (!s.playing)
        return;

    // A player launched at a position of the block starts there.
    int b = std::max(from, s.startOffset);
    // The launch offset applies to the first stretch only; later stretches start at from.
    s.startOffset = 0;
    // Every sent offset is clamped into [from, last]; if to <= from, both ends are from.
    const int last = std::max(from, to - 1);
    auto clampOffset = [from, last](int v) { return juce::jlimit(from, last, v); };
    bool contextSet = false;
    double k = 0.0;
    // The emitter and the samples-per-clip-millisecond factor are set only when something is sent,
    // and at most once per call.
    auto setContext = [&] {
        if (contextSet)
            return;
        setEmitterFrom(s, layer);
        k = samplesPerClipMs(s.bpm, sr, layer);
        contextSet = true;
    };

    while (s.playing)
    {
        // An empty event list, or a cursor already past the end, stops the player at b.
        if (s.cursor >= s.events.size())
        {
            setContext();
            const int e = clampOffset(b);
            if (s.isSequence)
                endSoundingNotes(s, e, out);
            s.playing = false;
            noteActivityAt(e);
            break;
        }

        // An event's sample is its due time taken down to a whole sample
        // (the fraction is carried to the next wait), wherever the stretch
        // ends: when it lies beyond, the carried fraction joins the wait, so
        // that later stretches take whole samples off it and arrive at the
        // same sample as one long stretch would.
        const double due = s.samplesToNext + s.fraction;
        if (due >= to - b)
        {
            // For example, a wait of 10.4 with a fraction of 0.3 over an 8-sample stretch leaves
            // 2.7; in the next stretch the event falls 2 samples in and carries 0.7.
            s.samplesToNext = due - (to - b);
            s.fraction = 0.0;
            break;
        }

        setContext();
        const double whole = std::floor(due);
        b += (int) whole;
        s.fraction = due - whole;
        s.samplesToNext = 0.0;
        const int h = clampOffset(b);

        const auto& ev = s.events[(size_t) s.cursor];
        if (ev.isOn)
        {
            const int velocity = velocityForState(ev.velocity, s);
            const int shift = octaveShiftFor(layer);
            int outputNote = ev.note + shift;
            // Only layer 0 clamps here; other layers pass the shifted note to snapToKeyScale as it
            // is.
            if (layer == 0)
                outputNote = juce::jlimit(0, 127, outputNote);
            outputNote = snapToKeyScale(outputNote, layer);
            // The index points into the source list when sourceEventIndex covers the cursor, and
            // is the cursor itself otherwise.
            const int eventIndex =
                s.cursor < s.sourceEventIndex.size() ? (int) s.sourceEventIndex[(size_t) s.cursor] : (int) s.cursor;
            // Keeping both the source and the output note lets the note-off find the note by
            // source note and channel, and end the note that actually sounded even if the shift
            // has changed since.
            s.soundingNotes.push_back({ ev.note, outputNote, ev.channel, velocity, eventIndex, shift, false });
            sendNoteOn(out, ev.channel, outputNote, velocity, h);
        }
        else
        {
            // Bypass notes are skipped here and are ended by releaseBypassNotes or
            // endSoundingNotes; a note-off with no match sends nothing.
            auto it = std::find_if(s.soundingNotes.begin(), s.soundingNotes.end(), [&ev](const SoundingNote& sn) {
                return !sn.bypass && sn.sourceNote == ev.note && sn.channel == ev.channel;
            });
            if (it != s.soundingNotes.end())
            {
                sendNoteOff(out, it->channel, it->outputNote, h);
                s.soundingNotes.erase(it);
            }
        }

        ++s.cursor;
        if (s.cursor < s.events.size())
        {
            // The next event's wait is turned into samples, and the loop continues within the same
            // stretch.
            s.samplesToNext = s.events[(size_t) s.cursor].waitMs * k;
            continue;
        }

        // End of the pass.
        const bool looped = (layer == 0 || s.loopAllowed) && restartAtClipEnd(s, h, sr, out);
        if (!looped)
        {
            if (s.isSequence)
                endSoundingNotes(s, h, out);
            s.playing = false;
            noteActivityAt(h);
        }
    }
}

void PluginProcessor::noteActivityAt(int offset)
{
    // The marker only moves forward.
    lastActivitySample = std::max(lastActivitySample, getSampleClock() + offset);
}

bool PluginProcessor::restartAtClipEnd(KeyPlayState& s, int a, double r, BlockMidi& out)
{
    if (!loopEnabled.load() || !s.isSequence || s.events.empty() || s.stopAtEnd)
        return false;

    const double k = samplesPerClipMs(s.bpm, r, emitLayer);
    // span is the clip without its tail. With a grid and no fixed loop, the length becomes whole
    // grid steps: the largest of span rounded up by gridPointRoundedUp, the full length rounded to
    // the nearest step, and one step. For example, a full length of 2.5 steps rounds to 3 steps.
    const double span = (s.loopLengthMs - s.tailMs) * k;
    double length = s.loopLengthMs * k;
    const double grid = launchGridSamples(r);
    if (!s.fixedLoop && grid > 0.0 && length > 0.0)
    {
        const double allowance = gridAllowanceBeats(60.0 / positiveOr120(hostBpm) * r) / launchGridBeats();
        length = std::max({ gridPointRoundedUp(span / grid, allowance), (double) roundHalfAwayFromZero(length / grid), 1.0 })
               * grid;
    }
    // A loop shorter than one sample does not restart.
    if (length < 1.0)
        return false;

    endSoundingNotes(s, a, out);
    s.cursor = 0;

    // Humanising gives every pass a fresh copy of the clip; a pass that was
    // cut short gets the whole clip back.
    const bool humanise = inputQuantAmount.load() < 0 && inputGridBeats() > 0.0;
    if ((humanise || s.requantizePending) && !s.originalEvents.empty())
    {
        // Seeding from the absolute sample gives each humanised pass different timing, while a
        // pending requantise reuses the stored seed. A fixed loop keeps its length and recomputes
        // its tail; otherwise the length follows the new events.
        const auto seed = humanise ? (uint64_t) (getSampleClock() + a) : (uint64_t) s.quantizeSeed;
        auto& copy = passScratch;
        eventsFromOriginals(s, seed, copy);
        if (!copy.empty())
        {
            s.quantizeSeed = (int64_t) seed;
            if (s.fixedLoop)
                s.tailMs = std::max(s.loopLengthMs - totalWaitMs(copy), 0.0);
            else
                s.loopLengthMs = totalWaitMs(copy) + s.tailMs;
            s.events.assign(copy.begin(), copy.end());
        }
    }
    // The pending requantise is cleared even when the copy came out empty.
    s.requantizePending = false;

    const double w = s.events.front().waitMs * k;
    const auto now = (double) (getSampleClock() + a);
    if (grid > 0.0 || s.fixedLoop)
    {
        // The next start advances by whole steps until it is no longer before now. For example,
        // loopStart 1000 and length 48000 with now at 50000 gives 49000, which is then moved on by
        // one step.
        double next = s.loopStart + length;
        const double step = s.fixedLoop ? length : grid;
        while (next < now)
            next += step;
        s.loopStart = next;
        s.fraction = 0.0;
        // The wait covers the distance to the new start plus the first event's own wait.
        s.samplesToNext = next - now + w;
        s.startSample = next;
    }
    else
    {
        // Without a grid, the new pass starts once the tail has run out from now.
        const double tail = std::max(length - span, 0.0);
        s.samplesToNext = tail + w;
        s.startSample = now + tail;
    }
    // restarted lets playheadMs map a negative position to the end of the previous pass.
    s.restarted = true;
    return true;
}

// --- stops and releases -----------------------------------------------------------------------

// A note marked bypass (the key's own note beside a dry layer's clip) ends
// as it started: outside the layer counts and cascade.
void PluginProcessor::endSoundingNotes(KeyPlayState& s, int offset, BlockMidi& out)
{
    for (const auto& note : s.soundingNotes)
    {
        emitBypass = note.bypass;
        sendNoteOff(out, note.channel, note.outputNote, offset);
    }
    emitBypass = false;
    s.soundingNotes.clear();
}

void PluginProcessor::stopPlayState(KeyPlayState& s, int layer, int offset, BlockMidi& out)
{
    // Activity is marked only for a player that was still active. The emitter comes from the
    // stopped player, so its note-offs are counted on its own layer.
    if (s.isActive())
        noteActivityAt(offset);
    setEmitterFrom(s, layer);
    endSoundingNotes(s, offset, out);
    s.reset();
}

void PluginProcessor::stopKey(int key, int offset, BlockMidi& out)
{
    stopPlayState(players[(size_t) key], 0, offset, out);
}

void PluginProcessor::releaseBypassNotes(KeyPlayState& s, int offset, BlockMidi& out)
{
    setEmitterFrom(s, 0);
    // Only bypass notes end here; the clip itself keeps playing.
    emitBypass = true;
    for (auto it = s.soundingNotes.begin(); it != s.soundingNotes.end();)
    {
        if (it->bypass)
        {
            sendNoteOff(out, it->channel, it->outputNote, offset);
            it = s.soundingNotes.erase(it);
        }
        else
        {
            ++it;
        }
    }
    emitBypass = false;
}

void PluginProcessor::moveToTails(int layer, int key, int offset, BlockMidi& out)
{
    auto& s = playerFor(key, layer);
    // The moved player keeps sounding as a tail until its pass ends. When the list is full, the
    // oldest tail is stopped and dropped to make room. The slot is reset after appending.
    if (layer == 0)
        releaseBypassNotes(s, offset, out);
    s.stopAtEnd = true;
    auto& list = tailsFor(layer);
    if (list.full())
    {
        stopPlayState(list.front(), layer, offset, out);
        list.removeFront();
    }
    list.append(s);
    s.reset();
}

void PluginProcessor::stopTails(int layer, int key, int offset, BlockMidi& out)
{
    auto& list = tailsFor(layer);
    // A negative key stops the tails of every key; -2 marks the stopped ones for removal.
    for (auto& s : list)
        if (key < 0 || s.key == key)
        {
            stopPlayState(s, layer, offset, out);
            s.key = -2; // marks it for removal below
        }
    list.removeIf([](const KeyPlayState& s) { return s.key == -2; });
}

void PluginProcessor::removeEndedTails(TailList& list)
{
    list.removeIf([](const KeyPlayState& s) { return !s.isActive(); });
}

void PluginProcessor::releaseKeyNow(int key, int offset, BlockMidi& out)
{
    releaseAudioVoice(key);
    if (players[(size_t) key].isActive())
        stopKey(key, offset, out);
    stopTails(0, key, offset, out);
}

void PluginProcessor::releaseKey(int key, int offset, BlockMidi& out)
{
    releaseAudioVoice(key);
    auto& s = players[(size_t) key];
    if (!s.isActive())
        return;
    // Outside gate mode a sequence plays on: with looping on it stops at the end of the pass, and
    // only its bypass notes end now. In gate mode, or for a non-sequence, the key stops at once.
    if (triggerMode.load() != TriggerModes::kGate && s.isSequence)
    {
        if (loopEnabled.load())
            s.stopAtEnd = true;
        releaseBypassNotes(s, offset, out);
        return;
    }
    stopKey(key, offset, out);
}

void PluginProcessor::forgetLayerNoteCounts()
{
    // All three tables are cleared together, because the consumed and handed-on flags are only
    // meaningful alongside the counts.
    for (auto& row : layerNoteCounts)
        row.fill(0);
    for (auto& row : cascadeConsumed)
        row.fill(false);
    for (auto& row : cascadeHandedOn)
        row.fill(false);
}

void PluginProcessor::clearLayerBookkeeping()
{
    forgetLayerNoteCounts();
    cascadeEvents.clear();
    cascadeLinks.clear();
    baseMonoStack.clear();
    baseMonoKey = -1;
    baseLastLaunchedKey = -1;
    baseLegatoPositionMs = -1.0;
    for (auto& layer : upperLayers)
    {
        layer.monoStack.clear();
        layer.monoKey = -1;
        layer.lastLaunchedKey = -1;
        layer.legatoPositionMs = -1.0;
    }
}

// --- positions ------------------------------------------------------------------------------

double PluginProcessor::playPositionMs(const KeyPlayState& s, double r, int layer) const
{
    if (!s.playing || s.events.size() < 2 || s.cursor >= s.events.size())
        return 0.0;
    double pos = 0.0;
    // The sum up to and including the cursor is the time of the next event; the remaining wait is
    // then subtracted. For example, waits 0, 500 and 250 with cursor 2 give 750; with 4800 samples
    // left and k = 48 the result is 650.
    for (size_t i = 0; i <= s.cursor; ++i)
        pos += s.events[i].waitMs;
    const double k = samplesPerClipMs(s.bpm, r, layer);
    if (r > 0.0 && k > 0.0)
        pos = std::max(pos - s.samplesToNext / k, 0.0);
    return pos;
}

double PluginProcessor::playheadMs(const KeyPlayState& s, int layer) const
{
    if (!s.playing || s.events.size() < 2 || s.cursor >= s.events.size())
        return -1.0;
    const double sr = hostSampleRate > 0.0 ? hostSampleRate : 44100.0;
    // For example, 48000 Hz with a clip and host both at 120 bpm and speed 1 gives 48 samples per
    // clip millisecond.
    const double rate = sr * (positiveOr120(s.bpm) / positiveOr120(hostBpm)) / (1000.0 * speedForLayer(layer));

    // For sequences, the elapsed time since the pass start is capped at the loop length. Before
    // the start of a restarted pass, the position counts back from the end of the loop.
    if (s.startSample >= 0.0 && rate > 0.0)
    {
        const double pos = ((double) getSampleClock() - s.startSample) / rate;
        if (pos >= 0.0)
            return s.isSequence && s.loopLengthMs > 0.0 ? std::min(s.loopLengthMs, pos) : pos;
        if (s.restarted && s.loopLengthMs > 0.0)
            return std::max(0.0, s.loopLengthMs + pos);
        return 0.0;
    }

    double sum = 0.0;
    for (size_t i = 0; i <= s.cursor; ++i)
        sum += s.events[i].waitMs;
    return rate > 0.0 ? std::max(0.0, sum - s.samplesToNext / rate) : std::max(0.0, sum);
}
