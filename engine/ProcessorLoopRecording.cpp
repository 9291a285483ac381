// Loop recording: a recording with a loop length folds its take into the
// loop and, each time a pass of the loop has gone by, plays the folded take
// back on the recording key while recording goes on.

#include "PluginProcessor.h"
#include "Quantize.h"

#include <cmath>

void PluginProcessor::setUpLoopRecording()
{
    loopTake.clear();
    loopPassesDone = 0;
    const double beats = loopLengthBeats();
    // Loop recording runs only with looping on, a positive loop length and no step key held;
    // otherwise the length is 0.
    loopRecording = loopEnabled.load() && beats > 0.0 && !stepKeyHeld();
    // Example: 4 beats at 120 bpm gives 2000 ms, which is 88200 samples at the 44100 fallback
    // rate.
    loopLengthMs = loopRecording ? beats * 60000.0 / positiveOr120(hostBpm) : 0.0;
    const double sr = hostSampleRate > 0.0 ? hostSampleRate : 44100.0;
    loopLengthSamples = loopLengthMs * 0.001 * sr;
    publishedRecordLoopMs.exchange(loopLengthMs);
}

int PluginProcessor::loopRecordKey() const
{
    // The first recording key, or -1 when there is none or it is not a valid record key.
    if (recordingKeys.empty() || !isValidRecordKey(recordingKeys.front()))
        return -1;
    return recordingKeys.front();
}

int64_t PluginProcessor::nextLoopBoundary() const
{
    if (!recording || stepEntry || !loopRecording || !takeStarted || loopLengthSamples <= 0.0)
        return -1;
    // The next boundary is rounded up to a whole sample. Example: takeStartSample 1000, length
    // 88200, no passes done gives 89200.
    return (int64_t) std::ceil(takeStartSample + (double) (loopPassesDone + 1) * loopLengthSamples);
}

void PluginProcessor::updateLoopTake(double nowSample)
{
    const double sr = hostSampleRate > 0.0 ? hostSampleRate : 44100.0;
    // The input grid in ms; bpm is floored at 1 so a zero tempo cannot divide by zero.
    const double grid = inputGridBeats() * 60000.0 / std::max(hostBpm, 1.0);
    foldTakeIntoLoop(take, loopLengthMs, grid, inputQuantAmount.load(), (nowSample - takeStartSample) / sr * 1000.0,
                     loopTake, loopFoldScratch);
}

// Folds the given events as updateLoopTake does, but into a new vector at the current clock,
// leaving loopTake unchanged.
std::vector<NoteEvent> PluginProcessor::buildLoopTake(const std::vector<NoteEvent>& source) const
{
    const double sr = hostSampleRate > 0.0 ? hostSampleRate : 44100.0;
    const double grid = inputGridBeats() * 60000.0 / std::max(hostBpm, 1.0);
    std::vector<NoteEvent> folded;
    LoopFoldScratch scratch;
    foldTakeIntoLoop(source, loopLengthMs, grid, inputQuantAmount.load(),
                     ((double) getSampleClock() - takeStartSample) / sr * 1000.0, folded, scratch);
    return folded;
}

void PluginProcessor::storeLoopTake(int key)
{
    keepContentPutOnRecordKey(key);
    roomForRecordedClip(key, recordLayer, loopTake.size());
    auto& clip = clipFor(key, recordLayer);
    clip.events.assign(loopTake.begin(), loopTake.end());
    clip.bpm = positiveOr120(hostBpm);
    // The tail fills the rest of the loop after the last event, so the stored clip lasts one loop
    // length; an empty take gets no tail.
    clip.tailMs = loopTake.empty() ? 0.0 : std::max(loopLengthMs - totalWaitMs(loopTake), 0.0);
    updateClipStats(clip);
    markClipChanged(key, recordLayer);
    noteRecordKeyWritten(key);
}

void PluginProcessor::stopRecordLayerKey(int key, int offset, BlockMidi& out)
{
    // Nothing happens when the key's player on the recording layer is inactive; layer 0 and the
    // upper layers are stopped by different calls.
    if (!playerFor(key, recordLayer).isActive())
        return;
    if (recordLayer == 0)
        stopKey(key, offset, out);
    else
        stopUpperKey(recordLayer, key, offset, out);
}

// A pass boundary is taken at its own sample: the block is cut there, the
// take holds the notes played before it, and the loop starts there.
void PluginProcessor::advanceLoopRecording(double sr, int offset, BlockMidi& out)
{
    const int key = loopRecordKey();
    const int64_t boundary = nextLoopBoundary();
    const int64_t at = getSampleClock() + offset;
    if (key < 0 || boundary < 0 || at < boundary)
        return;
    const auto now = (double) at;
    const auto passes =
        std::max((int64_t) std::floor((now - takeStartSample) / loopLengthSamples), loopPassesDone + 1);
    loopPassesDone = passes;

    updateLoopTake(now);
    auto& s = playerFor(key, recordLayer);
    // The loop is not restarted when the take is empty or the player already plays exactly these
    // events.
    if (loopTake.empty() || (s.playing && s.events == loopTake))
        return;

    storeLoopTake(key);
    stopRecordLayerKey(key, offset, out);
    const auto& clip = clipFor(key, recordLayer);
    // The player is rebuilt from a reset state as a fixed loop that recording ignores, that plays
    // through mute and that keeps a fixed velocity of 100.
    s.reset();
    s.playing = true;
    s.key = key;
    s.velocity = 100;
    s.channel = 1;
    s.bpm = clip.bpm;
    s.cursor = 0;
    s.events.assign(loopTake.begin(), loopTake.end());
    s.isSequence = !s.events.empty();
    s.loopAllowed = true;
    s.fixedLoop = true;
    s.loopLengthMs = loopLengthMs;
    s.excludeFromRecording = true;
    s.ignoresMute = true;
    s.fixedVelocity = true;
    s.tailMs = clip.tailMs;
    // The loop starts on the pass boundary rather than at the block sample, so its phase matches
    // the take. The first event then waits for the rest of the gap to that boundary (clamped at 0)
    // plus its own wait.
    s.loopStart = s.startSample = (double) passes * loopLengthSamples + takeStartSample;
    s.fraction = 0.0;
    s.startOffset = offset;
    s.samplesToNext = std::max(s.loopStart - now, 0.0)
                    + s.events.front().waitMs * samplesPerClipMs(clip.bpm, sr, recordLayer);
}

void PluginProcessor::reinstallLoopAfterUndo(int offset, BlockMidi& out)
{
    if (!loopRecording || loopPassesDone < 1)
        return;
    const double now = (double) (getSampleClock() + offset);
    updateLoopTake(now);
    const int key = loopRecordKey();
    if (key < 0)
        return;
    storeLoopTake(key);

    auto& s = playerFor(key, recordLayer);
    const double sr = hostSampleRate;
    const double L = loopLengthMs;
    if (!s.playing || sr <= 0.0 || L <= 0.0)
        return;
    const double P = samplesPerClipMs(s.bpm, sr, recordLayer);
    if (P <= 0.0)
        return;
    // R is the position within the loop in clip ms; fmod can return a negative value, which is
    // wrapped into [0, L).
    double R = std::fmod((now - s.loopStart) / P, L);
    if (R < 0.0)
        R += L;

    s.events.assign(loopTake.begin(), loopTake.end());
    s.isSequence = !s.events.empty();
    s.loopLengthMs = L;
    s.tailMs = std::max(L - totalWaitMs(s.events), 0.0);
    s.fraction = 0.0;
    s.startSample = now - R * P;

    auto& shouldSound = seekScratch;
    uint64_t cursor = 0;
    double toNext = 0.0;
    if (seekEvents(s.events, R, P, cursor, toNext, shouldSound))
    {
        s.cursor = cursor;
        s.samplesToNext = toNext;
    }
    else
    {
        // Before the first event or in the loop's tail: the player waits for
        // the next event, in this pass or the next one.
        shouldSound.clear();
        s.cursor = 0;
        const double first = s.events.empty() ? 0.0 : s.events.front().waitMs;
        if (R <= first)
        {
            // Before the first event, the wait is what remains until it in this pass.
            s.samplesToNext = (first - R) * P;
            s.loopStart = now - R * P;
        }
        else
        {
            // In the tail, the wait is the rest of the loop plus the first wait, and the next pass
            // starts there. Example: L 2000, first 100, R 1900 gives (100 + 100) ms.
            s.samplesToNext = (L - R + first) * P;
            s.loopStart = now + (L - R) * P;
        }
        if (s.events.empty())
            s.playing = false;
    }

    setEmitterFrom(s, recordLayer);
    // The emit flags that setEmitterFrom copied from the loop player are cleared after the
    // resound.
    emitBypass = false;
    resoundNotes(s, recordLayer, shouldSound, offset, out);
    emitExcludeFromRecording = false;
    emitIgnoresMute = false;
}

// The last note of a loop recording taken back: the empty loop is stored on
// the key (its player stops) and the next note starts the passes again.
void PluginProcessor::clearLoopAfterUndo(int offset, BlockMidi& out)
{
    loopTake.clear();
    loopPassesDone = 0;
    const int key = loopRecordKey();
    if (!loopRecording || key < 0)
        return;
    storeLoopTake(key);
    stopRecordLayerKey(key, offset, out);
}

bool PluginProcessor::commitLoopTake(int offset, BlockMidi& out)
{
    // Returns false when no loop pass has completed. Otherwise it returns true, even when there is
    // no record key to store on.
    if (!loopRecording || loopPassesDone < 1)
        return false;
    updateLoopTake((double) (getSampleClock() + offset));
    const int key = loopRecordKey();
    if (key >= 0)
    {
        // The key is stopped before the take is stored and its play storage is prepared; a
        // base-layer key also goes back to its first step.
        stopRecordLayerKey(key, offset, out);
        storeLoopTake(key);
        preparePlayStorageFor(key, recordLayer, &retired);
        if (recordLayer == 0)
            baseStepIndex[(size_t) key] = 0;
    }
    return true;
}
