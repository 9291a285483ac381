// Launching clips on the base layer, the launch grid, and keys that sound
// their own note.

#include "EngineModes.h"
#include "ModifierPositions.h"
#include "PluginProcessor.h"
#include "Quantize.h"
#include "Rounding.h"

double PluginProcessor::samplesPerClipMs(double clipBpm, double sampleRate, int layer) const
{
    // Converts clip milliseconds to host samples: the clip's tempo over the host's stretches or
    // squeezes its timing, and the layer's speed divides it. At 48000 Hz, with clip 120 and host
    // 60 at speed 1, a clip millisecond lasts 48000 × 2 × 0.001 = 96 samples; at speed 2 it lasts
    // 48.
    return sampleRate * (positiveOr120(clipBpm) / positiveOr120(hostBpm)) * 0.001 / speedForLayer(layer);
}

double PluginProcessor::nowMs(int sampleOffset) const
{
    // With no host rate yet, the clock is read at 44100 Hz, so a clock of 44100 gives 1000 ms.
    const double sr = hostSampleRate > 0.0 ? hostSampleRate : 44100.0;
    return ((double) getSampleClock() + sampleOffset) / sr * 1000.0;
}

int PluginProcessor::octaveShiftFor(int layer) const
{
    // Only the focused layer takes the octave modifiers; holding both up and down cancels to no
    // shift.
    if (layer != engineFocusedLayer.load())
        return 0;
    const bool up = modifierActive[ModifierPositions::kOctaveUp];
    const bool down = modifierActive[ModifierPositions::kOctaveDown];
    if (up && !down)
        return 12;
    if (down && !up)
        return -12;
    return 0;
}

double PluginProcessor::ppqAt(double offset, double sr) const
{
    // Adds the beats that `offset` samples span at the host tempo: 24000 samples at 48000 Hz and
    // 120 bpm add 1 beat. With no positive rate the block's own position is returned.
    return ppqPosition + (sr > 0.0 ? offset / sr * positiveOr120(hostBpm) / 60.0 : 0.0);
}

double PluginProcessor::launchGridSamples(double sr) const
{
    const double grid = launchGridBeats();
    if (grid <= 0.0)
        return 0.0;
    // One beat at 120 bpm and 48000 Hz gives 24000 samples; no grid gives 0.
    return grid * 60.0 / positiveOr120(hostBpm) * sr;
}

double PluginProcessor::nearestGridSample(double x, int o, double r, bool* snapped) const
{
    *snapped = false;
    // The input grid, when set, spaces the points; otherwise the launch grid does. `snapped` stays
    // false whenever `x` comes back unmoved.
    if (r <= 0.0)
        return x;
    const double launchGrid = launchGridBeats();
    const double inputGrid = inputGridBeats();
    const double g = inputGrid > 0.0 ? inputGrid : launchGrid;
    if (g <= 0.0)
        return x;
    const double bpm = positiveOr120(hostBpm);

    // While the host plays, the grid runs through `ppqOrigin` (beat 0 before any anchor) in the
    // host's beats. With g = 1, q = 0 and p = 3.4, steps is 3 and `x` moves back 0.4 beat, 9600
    // samples at 120 bpm and 48000 Hz.
    if (hostPlaying)
    {
        *snapped = true;
        const double p = ppqAt(o, r);
        const double q = std::max(ppqOrigin, 0.0);
        const auto steps = (double) roundHalfAwayFromZero((p - q) / g);
        return steadySamplePosition(x + (steps * g + q - p) * 60.0 / bpm * r);
    }

    // Stopped, the grid needs the carried free-run origin and a launch grid, even when the input
    // grid sets the spacing.
    if (freeRunOrigin < 0 || launchGrid <= 0.0)
        return x;
    *snapped = true;
    const double d = g * 60.0 / bpm * r;
    const auto steps = (double) roundHalfAwayFromZero((x - (double) freeRunOrigin) / d);
    return (double) freeRunOrigin + steps * d;
}

bool PluginProcessor::anyPlayerActive() const
{
    // Counts base players, base tails, every upper layer's players and tails, and the audio
    // voices.
    auto active = [](const KeyPlayState& s) { return s.isActive(); };
    if (std::any_of(players.begin(), players.end(), active) || std::any_of(tails.begin(), tails.end(), active))
        return true;
    for (const auto& layer : upperLayers)
        if (std::any_of(layer.players.begin(), layer.players.end(), active)
            || std::any_of(layer.tails.begin(), layer.tails.end(), active))
            return true;
    return std::any_of(audioVoices.begin(), audioVoices.end(), [](const AudioVoice& v) { return v.active; });
}

void PluginProcessor::computeLaunchTiming(int key, int offset, double sr, double& delay, double& lateness)
{
    // `delay` is how many samples the launch waits; `lateness` is how far this request falls after
    // a launch already due, so the run can start part-way in.
    delay = 0.0;
    lateness = 0.0;
    const double grid = launchGridBeats();
    const double bpm = positiveOr120(hostBpm);
    const double samplesPerBeat = 60.0 / bpm * sr;
    const double f = grid * samplesPerBeat;
    if (f <= 0.0)
        return;

    const auto h = (double) (getSampleClock() + offset);
    // The join window is half a grid step but at most 50 ms: a 1-beat grid at 120 bpm and 48000 Hz
    // gives min(12000, 2400) = 2400 samples.
    if (launchPending && h <= scheduledLaunchSample + std::min(f * 0.5, 0.05 * sr))
    {
        // Joins the launch already scheduled: together before it, part-way in just after it.
        lastLaunchRequestSample = (int64_t) h;
        delay = std::max(scheduledLaunchSample - h, 0.0);
        lateness = std::max(h - scheduledLaunchSample, 0.0);
        return;
    }

    bool otherKeyHeld = false;
    for (int k = 0; k < kNumKeys && !otherKeyHeld; ++k)
        otherKeyHeld = k != key && (keyHeld[(size_t) k] || hostKeyHeld[(size_t) k]);
    // Something that plays now counts as activity at this very sample; what
    // has ended left the sample at which it ended.
    const bool active = anyPlayerActive();
    const int64_t lastActivity = active ? (int64_t) h : lastActivitySample;
    // The grid starts afresh after 1.2 s with no launch request or activity, or when no other key
    // is held and nothing plays.
    const bool reanchor = h - (double) std::max(lastLaunchRequestSample, lastActivity) > 1.2 * sr
                       || (!otherKeyHeld && !active);

    // A request that lies on a grid point, within the timing a host can give
    // it, starts at once; any other waits for the next point.
    const double allowance = gridAllowanceBeats(samplesPerBeat) / grid;
    double scheduled = h;
    if (hostPlaying)
    {
        const double p = ppqAt(offset, sr);
        // A fresh anchor makes this request's own position the grid point, so it starts at once.
        if (ppqOrigin < 0.0 || reanchor)
        {
            // Anchored on a point of the host's grid, the grid is that of
            // the host's beats, not of where its rounded position put the
            // request.
            ppqOrigin = liesOnGridPoint(p / grid, allowance) ? std::round(p / grid) * grid : p;
        }
        else if (!liesOnGridPoint((p - ppqOrigin) / grid, allowance))
        {
            // Waits for the next grid point: with origin 0, a 1-beat grid and p = 2.25, ceil gives
            // 3 and the launch comes 0.75 beat later, 18000 samples at 120 bpm and 48000 Hz.
            scheduled = steadySamplePosition(
                h + (std::ceil((p - ppqOrigin) / grid) * grid + ppqOrigin - p) * samplesPerBeat);
        }
        // While the host plays its beats set the grid; the free-run origin is cleared.
        freeRunOrigin = -1;
    }
    else
    {
        // Stopped, the grid is counted in samples from the sample of the anchoring request.
        if (freeRunOrigin < 0 || reanchor)
            freeRunOrigin = h;
        else if (const double steps = (h - freeRunOrigin) / f; !liesOnGridPoint(steps, allowance))
            scheduled = freeRunOrigin + std::ceil(steps) * f;
    }

    // Later requests inside the join window share this scheduled sample.
    launchPending = true;
    scheduledLaunchSample = scheduled;
    lastLaunchRequestSample = (int64_t) h;
    delay = std::max(scheduled - h, 0.0);
}

void PluginProcessor::triggerKey(int key, int velocity, int channel, int offset, double sr, BlockMidi& out)
{
    // A key holding audio starts an audio voice and sends no MIDI.
    if (hasAudio(keyAudio[(size_t) key]))
    {
        startAudioVoice(key, velocity, channel, sr, -1, -1, false);
        return;
    }

    auto& s = players[(size_t) key];
    if (!clips[(size_t) key].events.empty())
    {
        if (s.playing)
        {
            // A looping sequence outside gate and mono play goes on among the tails while the new
            // run starts; otherwise the old run is stopped.
            if (s.isSequence && triggerMode.load() != TriggerModes::kGate && !monoMode.load())
                moveToTails(0, key, offset, out);
            else
                stopKey(key, offset, out);
        }
        else if (!s.soundingNotes.empty())
        {
            stopKey(key, offset, out);
        }
        launchClip(key, velocity, channel, offset, sr, out);
        return;
    }

    // A key without a clip sounds its own note, ending whatever it still plays first.
    if (s.isActive())
        stopKey(key, offset, out);
    playKeyItself(key, velocity, channel, offset, out);
}

void PluginProcessor::playKeyItself(int key, int velocity, int channel, int offset, BlockMidi& out)
{
    auto& s = players[(size_t) key];
    if (s.isActive())
        stopKey(key, offset, out);
    s.reset();
    // The key's own note is marked to ignore layer muting and is sent without bypass, with no
    // event index (-1).
    s.ignoresMute = true;
    s.key = key;
    s.velocity = velocity;
    s.channel = channel;

    const int shift = octaveShiftFor(0);
    const int outputNote = snapToKeyScale(juce::jlimit(0, 127, key + shift), 0);
    s.soundingNotes.push_back({ key, outputNote, channel, velocity, -1, shift, false });

    emitLayer = 0;
    emitSourceKey = key;
    emitExcludeFromRecording = false;
    emitIgnoresMute = true;
    sendNoteOn(out, channel, outputNote, velocity, offset);
}

void PluginProcessor::buildWorkingEvents(KeyPlayState& s, const KeyClip& clip, int offset, double sr,
                                         bool allowFixedLoop)
{
    // A single note or a chord keeps only its note-ons, and the first one waits 0 ms, so all of it
    // sounds at launch.
    const bool shortClip = clip.singleNote || clip.chord;
    s.events.clear();
    if (shortClip)
    {
        for (const auto& e : clip.events)
            if (e.isOn)
            {
                s.events.push_back(e);
                if (s.events.size() == 1)
                    s.events.back().waitMs = 0.0;
            }
    }
    else
    {
        s.events.assign(clip.events.begin(), clip.events.end());
        if (s.events.size() >= 2)
            s.originalEvents.assign(s.events.begin(), s.events.end());
    }

    // The seed is the launch sample, so each launch quantizes with its own seed.
    const auto seed = (uint64_t) (getSampleClock() + offset);
    s.quantizeSeed = (int64_t) seed;
    const double inputGrid = inputGridBeats();
    if (inputGrid > 0.0 && s.events.size() >= 2)
        quantizeEvents(s.events, inputGrid * 60000.0 / std::max(clip.bpm, 1.0), seed);

    s.isSequence = !shortClip && s.events.size() >= 2;
    // The loop spans every wait plus the clip's tail.
    s.loopLengthMs = clip.tailMs + totalWaitMs(s.events);
    s.tailMs = clip.tailMs;

    const double beats = loopLengthBeats();
    if (allowFixedLoop && s.isSequence && loopEnabled.load() && beats > 0.0)
    {
        // A fixed loop of 4 beats at clip tempo 120 lasts 2000 ms; events past it are trimmed and
        // the tail fills what the waits leave, never below 0.
        const double length = beats * 60000.0 / std::max(clip.bpm, 1.0);
        trimEventsToLength(s.events, length, quantizeScratch);
        s.loopLengthMs = length;
        s.tailMs = std::max(length - totalWaitMs(s.events), 0.0);
        s.fixedLoop = true;
    }
    juce::ignoreUnused(sr);
}

void PluginProcessor::soundSeekedNotes(KeyPlayState& s, int layer, const std::vector<int>& sounding, int offset,
                                       BlockMidi& out)
{
    const int shift = octaveShiftFor(layer);
    for (const int index : sounding)
    {
        const auto& e = s.events[(size_t) index];
        const int velocity = velocityForState(e.velocity, s);
        int outputNote = e.note + shift;
        // Only the base layer clamps the shifted note to 0..127 before snapping.
        if (layer == 0)
            outputNote = juce::jlimit(0, 127, outputNote);
        outputNote = snapToKeyScale(outputNote, layer);
        // The index of the event in the clip is stored, read through `sourceEventIndex` when that
        // maps this event.
        const int eventIndex = (size_t) index < s.sourceEventIndex.size() ? (int) s.sourceEventIndex[(size_t) index] : index;
        s.soundingNotes.push_back({ e.note, outputNote, e.channel, velocity, eventIndex, shift, false });
        sendNoteOn(out, e.channel, outputNote, velocity, offset);
    }
}

void PluginProcessor::launchClip(int key, int velocity, int channel, int offset, double sr, BlockMidi& out)
{
    const auto& clip = clips[(size_t) key];
    auto& s = players[(size_t) key];
    // Callers stop the key first; a run that still sounds must not lose its notes.
    if (s.isActive())
        stopKey(key, offset, out);

    // The grid sees what plays besides this launch: the fresh run is not
    // playing yet.
    double delay = 0.0, lateness = 0.0;
    // Timing is taken before `s.reset()`, while the old run has already been stopped.
    computeLaunchTiming(key, offset, sr, delay, lateness);

    // While recording, the run is kept out of the take unless live resampling is on and the key is
    // not one kept out.
    const bool exclude = recording && (!liveResample.load() || keptOutOfTake(key, 0));
    emitLayer = 0;
    emitExcludeFromRecording = exclude;
    emitIgnoresMute = false;

    s.reset();
    s.playing = true;
    s.key = key;
    s.velocity = velocity;
    s.channel = channel;
    s.excludeFromRecording = exclude;
    s.bpm = clip.bpm;
    s.startOffset = offset;
    buildWorkingEvents(s, clip, offset, sr, true);

    const auto h = (double) (getSampleClock() + offset);
    // The run and its loop begin after the launch delay, and the first event waits that delay on
    // top of its own wait.
    s.loopStart = s.startSample = h + delay;
    const double k = samplesPerClipMs(clip.bpm, sr, 0);
    if (!s.events.empty())
        s.samplesToNext = s.events.front().waitMs * k + delay;

    if (lateness > 0.0 && s.isSequence && !legato.load())
    {
        // A late join backdates the start by the lateness and seeks that far in: 2400 samples at
        // 48 samples per ms lands 50 ms into the clip, and the notes sounding there start now.
        s.loopStart = s.startSample = h - lateness;
        uint64_t cursor = 0;
        double toNext = 0.0;
        seekScratch.clear();
        if (k > 0.0 && seekEvents(s.events, lateness / k, k, cursor, toNext, seekScratch))
        {
            s.cursor = cursor;
            s.samplesToNext = toNext;
            emitSourceKey = key;
            soundSeekedNotes(s, 0, seekScratch, offset, out);
        }
    }

    applyLegatoSteps(s, 0, clip, offset, sr, out);

    // A dry base layer also sounds the key's own note, as a bypass note, unless the clip already
    // plays that note.
    if (layerDry[0].load())
    {
        const bool containsOwnNote = std::any_of(s.events.begin(), s.events.end(),
                                                 [key](const NoteEvent& e) { return e.isOn && e.note == key; });
        if (!containsOwnNote)
        {
            const int shift = octaveShiftFor(0);
            const int outputNote = snapToKeyScale(juce::jlimit(0, 127, key + shift), 0);
            s.soundingNotes.push_back({ key, outputNote, channel, velocity, -1, shift, true });
            emitLayer = 0;
            emitSourceKey = key;
            emitExcludeFromRecording = exclude;
            emitBypass = true;
            sendNoteOn(out, channel, outputNote, velocity, offset);
            emitBypass = false;
        }
    }

    baseLastLaunchedKey = key;
}
