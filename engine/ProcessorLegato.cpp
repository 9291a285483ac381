// Legato launches: a new clip continues from the position the previous one
// had reached, and a fixed loop joins the running loop grid in phase.

#include "PluginProcessor.h"
#include "Quantize.h"
#include "Rounding.h"

// Returns the sample at which the loop pass containing sample a began, or -1 when there is no grid
// to join. With the host playing, a is turned into a ppq position p, and n counts whole loops
// since the origin q. The code then steps back the beats past that boundary, converted at 60/bpm
// seconds per beat times r. Example: beats 4, q 0, p 9.5 gives n 2, so it steps back 1.5 beats,
// which at 120 bpm and r 48000 is 36000 samples.
double PluginProcessor::loopAlignedStart(double a, double loopSamples, double r) const
{
    if (!(loopSamples > 0.0) || !(r > 0.0))
        return -1.0;
    if (hostPlaying)
    {
        const double beats = loopLengthBeats();
        if (!(beats > 0.0))
            return -1.0;
        const double bpm = positiveOr120(hostBpm);
        const double p = ppqAt(a - (double) getSampleClock(), r);
        const double q = std::max(ppqOrigin, 0.0);
        // The 1e-6 keeps a position that rounding left just under an exact boundary in the pass
        // that boundary starts, instead of flooring it to the pass before.
        const double n = std::floor((p - q) / beats + 1e-6);
        return steadySamplePosition(a - (p - (n * beats + q)) * 60.0 / bpm * r);
    }
    if (freeRunOrigin >= 0 && launchGridBeats() > 0.0)
    {
        // Free-running: the origin plus whole loop lengths. Example: origin 1000, loopSamples 500,
        // a 2300 gives n 2 and a boundary of 2000.
        const double n = std::floor((a - (double) freeRunOrigin) / loopSamples + 1e-6);
        return (double) freeRunOrigin + n * loopSamples;
    }
    return -1.0;
}

void PluginProcessor::applyLegatoSteps(KeyPlayState& s, int layer, const KeyClip& clip, int offset, double sr,
                                       BlockMidi& out)
{
    // Layers 1 to 3 keep their handed-over position in upperLayers; any other layer number uses
    // the base layer's.
    double& position = layer >= 1 && layer <= 3 ? upperLayers[(size_t) layer - 1].legatoPositionMs
                                                 : baseLegatoPositionMs;
    const double k = samplesPerClipMs(s.bpm, sr, layer);
    const auto now = (double) (getSampleClock() + offset);

    // A fixed loop joins the loop grid: from the handed-over position, else
    // from the last loop boundary.
    if (s.fixedLoop && legato.load())
    {
        const double loopSamples = s.loopLengthMs * k;
        const double start = s.startSample;
        const double boundary = loopAlignedStart(start, loopSamples, sr);
        const double eventsMs = totalWaitMs(s.events);
        if (k > 0.0)
        {
            if (position > 0.0)
            {
                // A handed-over position at or past the end of the events cannot be continued and
                // is dropped; otherwise the start moves back so the clip runs from that position.
                if (position >= eventsMs)
                    position = -1.0;
                else
                    s.loopStart = s.startSample = now - position * k;
            }
            else if (boundary >= 0.0)
            {
                const double sinceBoundary = (now - boundary) / k;
                // Milliseconds since the last boundary are kept only when they fall strictly
                // inside the events.
                position = sinceBoundary > 0.0 && sinceBoundary < eventsMs ? sinceBoundary : -1.0;
                if (position > 0.0)
                    s.loopStart = s.startSample = now - position * k;
            }
            else
            {
                position = -1.0;
            }
        }

        if (!(position > 0.0) && boundary >= 0.0 && boundary < start - 0.5 && k > 0.0)
        {
            // The clip starts between two boundaries: this pass plays only up
            // to the next one, where the loop takes up the grid.
            auto& shortened = passScratch;
            shortened.assign(s.events.begin(), s.events.end());
            // The pass is cut at the next boundary, measured in clip ms. Example: boundary 0,
            // loopSamples 96000, start 30000, k 48 gives (96000 - 30000) / 48 = 1375 ms.
            trimEventsToLength(shortened, (boundary + loopSamples - start) / k, quantizeScratch);
            if (std::any_of(shortened.begin(), shortened.end(), [](const NoteEvent& e) { return e.isOn; }))
            {
                s.events.assign(shortened.begin(), shortened.end());
                s.requantizePending = true;
                s.loopStart = boundary;
            }
            else
            {
                // If no note-on is left before the next boundary, this pass is skipped: the loop
                // starts at that boundary and the first event waits from there.
                s.loopStart = s.startSample = boundary + loopSamples;
                if (!s.events.empty())
                    s.samplesToNext = k * s.events.front().waitMs + (boundary + loopSamples - now);
            }
        }
    }

    // Continue from the position.
    const double p = position;
    // The position and the no-resound flag are used once, so a later launch does not inherit them.
    position = -1.0;
    const bool noResound = legatoNoResound;
    legatoNoResound = false;
    if (!(p > 0.0) || clip.singleNote || clip.chord)
        return;

    uint64_t cursor = 0;
    double toNext = 0.0;
    seekScratch.clear();
    // seekEvents sets the cursor, the wait to the next event and the notes that should already
    // sound; when it fails, the clip plays from its start.
    if (!seekEvents(s.events, p, k, cursor, toNext, seekScratch))
        return;
    s.cursor = cursor;
    s.samplesToNext = toNext;
    if (k > 0.0)
        s.startSample = now - p * k;
    // In mono play, or after a layer handover, the player only jumps to the position; the notes it
    // passed are not struck again.
    if (monoMode.load() || noResound)
        return;
    setEmitterFrom(s, layer);
    soundSeekedNotes(s, layer, seekScratch, offset, out);
}
