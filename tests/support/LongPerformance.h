#pragma once

// A long seeded performance: hours of a musician's playing, simulated faster
// than real time through a processor, with every feature in use (clips on
// all layers launched in every trigger and interaction mode, loop recordings
// with and without live resampling, step keys, layer changes and undo inside
// recordings, step entry, the modifier octave, the transport with tempo and
// metre changes, edits from the editor, host saves and reloads, presets).
//
// It plays in sessions of a play style each. Every session ends with every
// key released and latched modifiers switched off; after the longest release
// that the stored clips allow, nothing may sound. A loop recording left to
// itself keeps its loop: whenever nothing has been played into it for a
// pass (no key pressed or released, nothing sounding but the loop and the
// loop's own key pressed again), the loop on its key must not gain a note.
// The key a recording writes never holds more note-ons than were heard while
// it ran, played, or sounding at its start (step entry aside, which enters
// the steps of the pressed keys' clips). The heap is read at every
// session's end.

#include "EngineDriver.h"
#include "ProcessorProbe.h"
#include "RandomPlaying.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Bytes the heap holds (allocated and not yet freed), as the allocator
// counts them: the sanitizer's allocator in sanitizer builds, else the C
// library's.
int64_t heapBytesInUse();

struct LongPerformanceFigures
{
    double simulatedSeconds = 0.0;
    int sessions = 0;
    int64_t heapBytes = 0;       // at the last session's end
    ProcessorProbe::MemoryUse memory; // what the processor's lists held then
    int64_t largestClip = 0;     // events of the largest clip stored now
    int64_t largestClipEver = 0; // the largest seen at any session's end
    int recordings = 0;          // recordings ended
    int overgrownTakes = 0;      // recordings whose key held more note-ons than were heard or played while they ran
    int quietLoops = 0;          // loop recordings that were left to themselves for a pass or more
    int grownLoops = 0;          // loops that gained notes while nothing was played into them
    double worstGrowth = 0.0;    // the highest ratio of a record key's note-ons to those heard or played while it recorded
    int silenceChecks = 0;
    int failedSilenceChecks = 0; // session ends with a note or a player left after the longest release
    double longestReleaseMs = 0.0;
    double worstBlockShare = 0.0; // the slowest block of 64 samples or more: its processor time over its duration
    double worstBlockMs = 0.0;    // the most processor time any block took
    double worstSaveMs = 0.0;     // the slowest state save (wall clock)
    std::vector<std::string> problems; // the first few, with their simulated times
};

class LongPerformance
{
public:
    // `tracePath`, when not empty, names a file that gets one line per thing
    // the performance does, with its sample, for finding what led to a fault.
    explicit LongPerformance(uint32_t seed, const std::string& tracePath = {});
    ~LongPerformance();

    // Plays whole sessions until at least `seconds` more simulated seconds
    // have gone by.
    void playFor(double seconds);
    // Plays one session (20 s to two minutes of playing, then the release
    // and the silence check).
    void playSession();

    // Loads the state of a fresh processor (as a host does for a new
    // project), plays a second of silence with the housekeeping and returns
    // the heap then; call between sessions.
    int64_t heapAfterLoadingAnEmptyState();

    const LongPerformanceFigures& figures() const { return fig; }
    EngineDriver& driver() { return *d; }
    // Called after every block, with the MIDI it sent (for looking closer
    // at a fault the performance found).
    std::function<void(const std::vector<TimedMidi>&)> afterBlock;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::unique_ptr<EngineDriver> d;
    LongPerformanceFigures fig;
};
