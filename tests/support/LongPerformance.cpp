/*
 * Simulates hours of a musician playing the plug-in, session by session, with every random choice
 * drawn from one seeded Dice. Each session picks a playing style, and sometimes a new sample rate
 * and block size. Then, every 80 to 900 ms, `act` writes key presses into the driver or schedules
 * editor, host and state changes in `actions`. `runBlock` applies the changes that are due, times
 * one block on the thread's CPU clock and tracks the output's note-ons and sounding notes. After
 * each block, `followRecording` checks the recording under way for a key that holds more note-ons
 * than were heard, and for a loop that grows after being left to itself. `endSession` lifts every
 * key, waits out the longest possible release and checks for silence, recording every finding in
 * the shared figures.
 */
#include "LongPerformance.h"

#include "EngineModes.h"
#include "ModifierPositions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>

#include <sys/resource.h>
#include <time.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under a sanitizer the heap in use is the sanitizer allocator's own count of live bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
int64_t heapBytesInUse() { return (int64_t) __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
int64_t heapBytesInUse()
{
    // Without a sanitizer, glibc's arena bytes in use (uordblks) plus the bytes of mmapped blocks
    // (hblkhd) give the heap in use.
    const auto info = mallinfo2();
    return (int64_t) (info.uordblks + info.hblkhd);
}
#endif

using namespace ModifierPositions;

namespace
{
// Only the first 12 problems are kept as text in the figures; the trace, when open, gets every
// one.
constexpr int kMaxProblems = 12;
// Blocks from this size on count for the worst share of a block's time (a
// block of a few samples is all overhead).
constexpr int kMeasuredBlock = 64;

// The processor time the calling thread has used, which leaves out the time
// the machine gave to other work.
double threadCpuSeconds()
{
    timespec t {};
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's processor time.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}
// The page faults the calling thread has taken (the kernel's time for them
// counts in its processor time).
long threadPageFaults()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    // Minor faults are counted along with major ones.
    return usage.ru_minflt + usage.ru_majflt;
}
// savedStates keeps only the newest 4; saving a fifth drops the oldest.
constexpr int kKeptStates = 4;

std::string seconds(double s)
{
    char text[32];
    // 12.5 becomes "12.500 s".
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}
}

struct LongPerformance::Impl
{
    // afterBlock is held by reference, so a callback assigned later to the function passed here is
    // still the one called after each block.
    Impl(uint32_t seed, EngineDriver& driver, LongPerformanceFigures& figures, const std::string& tracePath,
         std::function<void(const std::vector<TimedMidi>&)>& after)
        : dice(seed), d(driver), p(driver.processor()), fig(figures), afterBlock(after)
    {
        if (!tracePath.empty())
            trace.open(tracePath);
        // getNonexistentChildFile gives a folder that does not exist yet, so a folder left by an
        // earlier run with the same seed is never reused.
        presetFolder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getNonexistentChildFile("long-performance-" + juce::String(seed), "");
        presetFolder.createDirectory();
        // -1 marks every key free: hold refuses a key whose busy-until is at or after the press,
        // so a 0 would refuse a press at sample 0.
        hostBusyUntil.fill(-1);
        for (auto& layer : screenBusyUntil)
            layer.fill(-1);
    }

    // Removes the preset folder together with every preset written into it.
    ~Impl() { presetFolder.deleteRecursively(); }

    Dice dice;
    EngineDriver& d;
    PluginProcessor& p;
    LongPerformanceFigures& fig;
    std::function<void(const std::vector<TimedMidi>&)>& afterBlock;
    std::ofstream trace;
    juce::File presetFolder;
    int presetsWritten = 0;
    std::vector<juce::MemoryBlock> savedStates;
    juce::MemoryBlock emptyState; // the state of a fresh processor

    // --- the session's way of playing ----------------------------------------------
    int base = 48;
    // blockSize and varyingBlocks are chosen by startSession whenever it prepares the driver
    // again.
    int blockSize = 512;
    bool varyingBlocks = false;
    std::string style;

    // --- what is scheduled ----------------------------------------------------------
    // Changes from the editor and the host, each before the first block that
    // starts at or after its sample.
    struct Action
    {
        std::string what;
        std::function<void()> change;
        bool playsIn = true; // counts as playing into a recording
    };
    // The multimap keeps actions at one sample in the order they were scheduled; runBlock runs
    // every action whose sample is at or before the clock.
    std::multimap<int64_t, Action> actions;
    // Each key's press and release are written to the driver together: the
    // key is free again after its release.
    std::array<int64_t, kNumKeys> hostBusyUntil {};
    // Presses on the editor's keyboard, per layer and key, are tracked separately from the host
    // keys because they reach the processor through keyboardStates.
    std::array<std::array<int64_t, kNumKeys>, kNumLayers> screenBusyUntil {};
    // -1 lets the first act start a record episode; while the clock is at or before this end, act
    // neither starts another record episode nor a step entry.
    int64_t recordEpisodeEnd = -1;
    int64_t quietUntil = -1; // the musician leaves a loop recording to itself until then
    std::multiset<int64_t> inputOnTimes;   // note-ons sent to the driver and not yet played
    std::multiset<int64_t> playingTimes;   // presses and releases that play into a recording, not yet played
    int64_t lastPlayed = 0;                // the latest of them played, or of the editor's and host's changes
    int64_t nextHousekeeping = 0;
    double elapsed = 0.0; // seconds played (the sample rate changes from session to session)

    // --- what came out ----------------------------------------------------------------
    std::array<bool, 16 * kNumKeys> sounding {};
    int soundingCount = 0;
    // outputOns counts every note-on in the output, and inputOnsPlayed counts the input presses
    // whose sample has passed; both only grow, so a take measures differences from its start.
    int64_t outputOns = 0;
    int64_t inputOnsPlayed = 0;
    // Note-offs in the latest block, which followRecording adds back to the notes sounding when a
    // take starts.
    int64_t outputOffsInBlock = 0;

    // --- the recording under way --------------------------------------------------------
    struct Take
    {
        bool running = false;
        int layer = 0;
        int key = -1;
        int64_t outputOnsAtStart = 0;
        int64_t inputOnsAtStart = 0;
        int64_t soundingAtStart = 0;
        int64_t startSample = 0;
        bool replaced = false; // an edit or a load may have put other content on its key
        // Set once the take's first overgrowth is reported, so each take is counted and reported
        // at most once.
        bool overgrown = false;
        // A step key was down: step entry with live resampling enters the
        // next step of the pressed keys' clips, sounded or not.
        bool stepped = false;
        // Left to itself: since `quietFrom` nothing was played and nothing
        // but the loop's key sounded; the loop held `quietNotes` note-ons
        // one pass after that.
        int64_t lastOtherActive = 0;
        bool quiet = false;
        int64_t quietFrom = 0;
        int quietNotes = 0;
        // Set once the quiet loop's growth is reported, so each take is reported at most once.
        bool grew = false;
    };
    Take take;
    // Refreshed from the processor after every block.
    std::vector<int> recordingKeys;
    // Reused for every layer display query instead of being rebuilt each block.
    LayerDisplay display;

    // --- tracing and problems -----------------------------------------------------------
    void note(const std::string& what, int64_t at)
    {
        if (trace.is_open())
            trace << at << " " << what << "\n";
    }

    void problem(const std::string& what)
    {
        note("PROBLEM " + what, d.now());
        // Each problem carries the simulated seconds, the sample and the session's style.
        if ((int) fig.problems.size() < kMaxProblems)
            fig.problems.push_back(seconds(elapsed) + " (sample " + std::to_string(d.now()) + ") [" + style + "] " + what);
    }

    int64_t ms(double milliseconds) const { return d.samplesForMs(milliseconds); }

    double hostBpm() const { return d.playHead().bpm; }

    void at(int64_t when, std::string what, std::function<void()> change, bool playsIn = true)
    {
        actions.emplace(when, Action { std::move(what), std::move(change), playsIn });
    }

    // --- keys -------------------------------------------------------------------------
    bool isModifier(int key) const { return key >= base && key < base + 12; }

    // Draws again until the key falls outside the modifier octave: with base 48, keys 48 to 59 are
    // drawn again.
    int playedKey()
    {
        for (;;)
        {
            const int key = dice.between(30, 100);
            if (!isModifier(key))
                return key;
        }
    }

    // A host key held from `from` to `to` (both written now); false when the
    // key is still held or about to be.
    // `playsIn` false: a press of the loop's own key, which only plays the loop.
    bool hold(int key, int64_t from, int64_t to, int velocity = 100, int channel = 1, bool playsIn = true)
    {
        // A key is busy while its release lies at or after the new press: held until 1000, a press
        // at 1000 is refused and one at 1001 accepted.
        if (key < 0 || key >= kNumKeys || hostBusyUntil[(size_t) key] >= from)
            return false;
        // A hold lasts at least one sample, so a hold from 500 to 500 becomes 500 to 501 and its
        // release never comes before its press.
        to = std::max(to, from + 1);
        hostBusyUntil[(size_t) key] = to;
        d.noteOn(from, key, velocity, channel);
        d.noteOff(to, key, channel);
        // Counted as a played note-on once its sample has passed, which measureTake adds to what a
        // take may hold.
        inputOnTimes.insert(from);
        // A press with playsIn false leaves lastPlayed alone, so tapping the loop's own key does
        // not end a quiet loop.
        if (playsIn)
        {
            playingTimes.insert(from);
            playingTimes.insert(to);
        }
        note("hold " + std::to_string(key) + " ch" + std::to_string(channel) + " v" + std::to_string(velocity) + " until "
                 + std::to_string(to),
             from);
        return true;
    }

    // Modifier positions count from the current base, the first key of the modifier octave.
    bool holdModifier(int position, int64_t from, int64_t to) { return hold(base + position, from, to); }

    void holdOnScreen(int layer, int key, int64_t from, int64_t to)
    {
        auto& busy = screenBusyUntil[(size_t) layer][(size_t) key];
        // Skipped while the same screen key is held, and on layer 0 for keys in the modifier
        // octave.
        if (busy >= from || (layer == 0 && isModifier(key)))
            return;
        busy = to;
        inputOnTimes.insert(from);
        playingTimes.insert(from);
        playingTimes.insert(to);
        // Screen presses change keyboardStates directly, so they are scheduled as actions at their
        // samples instead of being written to the driver.
        at(from, "screen on " + std::to_string(layer) + "/" + std::to_string(key),
           [this, layer, key] { p.keyboardStates[(size_t) layer].noteOn(1, key, 0.7f); });
        at(to, "screen off " + std::to_string(layer) + "/" + std::to_string(key),
           [this, layer, key] { p.keyboardStates[(size_t) layer].noteOff(1, key, 0.0f); });
    }

    void toggleLatch(int position, int64_t when)
    {
        // The toggle is requested when the action runs, not written as a key press.
        at(when, "toggle " + std::to_string(position),
           [this, position] { p.requestModifierToggle(position); });
    }

    // A few notes or a chord from `from`.
    void phrase(int64_t from)
    {
        const bool chord = dice.percent(30);
        const int count = chord ? dice.between(2, 4) : dice.between(1, 6);
        int64_t t = from;
        for (int i = 0; i < count; ++i)
        {
            // The length is spread evenly on a log scale between 30 and 2500 ms: with u =
            // dice.below(1000) / 1000, a u of 0.5 gives about 274 ms.
            const double lengthMs = std::exp(std::log(30.0) + (std::log(2500.0) - std::log(30.0)) * dice.below(1000) / 1000.0);
            // 85 % of notes go out on channel 1 and the rest on channel 2 or 3.
            hold(playedKey(), t, t + ms(lengthMs), dice.between(20, 127), dice.percent(85) ? 1 : dice.between(2, 3));
            // Single notes follow each other 40 to 400 ms apart; the notes of a chord start within
            // 15 ms of each other.
            if (!chord)
                t += ms(dice.between(40, 400));
            else
                t += dice.below((int) ms(15) + 1);
        }
    }

    // --- the musician's doings -----------------------------------------------------------
    int64_t loopLengthMsNow() const
    {
        const double beats = p.loopLengthBeats();
        // Beats at the host tempo, so 8 beats at 120 bpm give 4000 ms; 0 when looping is off or
        // the processor reports no length.
        return p.loopEnabled.load() && beats > 0.0 ? (int64_t) (beats * 60000.0 / hostBpm()) : 0;
    }

    // The key the recording writes, or the one it will take.
    int recordTarget() const
    {
        const auto& keys = recordingKeys;
        // While nothing is recording, the selected key, which a recording would take.
        return !keys.empty() ? keys.front() : p.publishedSelectedKey.load();
    }

    // The key being recorded only plays the loop when pressed: it holds the
    // loop, the recording is not dry, and the press reaches no other layer
    // (in mix mode the base layer sounds a key without a clip itself).
    bool pressOnlyPlaysTheLoop(int key) const
    {
        // The recording has taken the key (so all it holds is the loop) and
        // has put a loop on it.
        const int layer = p.publishedRecordLayer.load();
        const bool taken = std::find(recordingKeys.begin(), recordingKeys.end(), key) != recordingKeys.end();
        if (!taken || !p.publishedRecording.load() || p.publishedRecordLoopMs.load() <= 0.0
            || !p.publishedRecordingLayersSound.load() || p.getKeyNoteCount(key, layer) == 0)
            return false;
        // Any dry layer makes the press count as played.
        for (const auto& dry : p.layerDry)
            if (dry.load())
                return false;
        const int focus = p.focusedLayer.load();
        // In layer mode the press reaches only the focused layer; in cascade mode it counts only
        // when both the focus and the record layer are 0.
        switch (p.keyboardInteraction.load())
        {
            case InteractionModes::kLayer: return focus == layer;
            case InteractionModes::kCascade: return focus == 0 && layer == 0;
            default:
                // Mix mode: only on layer 0, and only when no other visible layer has notes on
                // that key.
                if (layer != 0)
                    return false;
                for (int other = 0; other < p.visibleLayers.load(); ++other)
                    if (other != layer && p.getKeyNoteCount(key, other) > 0)
                        return false;
                return true;
        }
    }

    // The key that holds the loop, pressed again (it launches or steps the
    // take so far).
    void tapLoopKey(int64_t t, int64_t latest = -1)
    {
        at(
            t, "tap the record key's key",
            [this, latest] {
                // The key is looked up when the action runs, since the recording may have taken a
                // different key by then.
                const int key = recordTarget();
                if (key < 0 || isModifier(key))
                    return;
                // A latest sample keeps the tap inside a step key's hold or before the recording's
                // end.
                int64_t until = d.now() + ms(dice.between(40, 400));
                if (latest >= 0)
                    until = std::min(until, latest);
                // A press that only plays the loop is not counted as playing into the recording.
                hold(key, d.now(), until, dice.between(40, 127), 1, !pressOnlyPlaysTheLoop(key));
            },
            false);
    }

    // Something pressed inside a running recording, at `t`.
    void insideRecording(int64_t t, int64_t end)
    {
        // Out of 100: 35 a phrase, 17 a loop-key tap, 15 a step key with presses inside it, 6
        // stepsAcrossAKey, 7 a layer change, 7 undo, 4 resample, 3 redo and 6 a hold on a modifier
        // from kOctaveUp to kHalfSpeed.
        const int r = dice.below(100);
        if (r < 35)
            phrase(t);
        else if (r < 52)
            tapLoopKey(t);
        else if (r < 67)
        {
            // A step key held with keys pressed inside it, the record key's among them.
            const int64_t until = std::min(end - 1, t + ms(dice.between(150, 1500)));
            // The step key is released before the recording's end.
            holdModifier(dice.percent(50) ? kStepForward : kStepBackward, t, until);
            for (int i = dice.below(4); i > 0; --i)
            {
                // max(1, ...) keeps the argument of below positive when the hold is very short.
                const int64_t when = t + dice.below((int) std::max<int64_t>(1, until - t));
                if (dice.percent(40))
                    tapLoopKey(when, until);
                else
                    hold(playedKey(), when, std::min(until + ms(200), when + ms(dice.between(40, 600))));
            }
        }
        else if (r < 73)
            stepsAcrossAKey(t);
        else if (r < 80)
            holdModifier(dice.percent(50) ? kNextLayer : kPreviousLayer, t, t + ms(dice.between(30, 300)));
        else if (r < 87)
            holdModifier(kUndo, t, t + ms(dice.between(30, 200)));
        else if (r < 91)
            holdModifier(kResample, t, std::min(end - 1, t + ms(dice.between(100, 3000))));
        else if (r < 94)
            holdModifier(kRedo, t, t + ms(60));
        else
            holdModifier(dice.between(kOctaveUp, kHalfSpeed), t, t + ms(dice.between(100, 2000)));
    }

    // A key pressed just before step back is held, then step forward tapped.
    void stepsAcrossAKey(int64_t t)
    {
        // The played key goes down first, 5 to 60 ms before step back.
        hold(playedKey(), t, t + ms(dice.between(50, 3000)));
        const int64_t back = t + ms(dice.between(5, 60));
        const int64_t backUntil = back + ms(dice.between(200, 1500));
        holdModifier(kStepBackward, back, backUntil);
        const int64_t forward = back + ms(dice.between(30, 150));
        // Step forward starts at most 150 ms after step back, which is held at least 200 ms, so
        // the two always overlap.
        holdModifier(kStepForward, forward, forward + ms(dice.between(30, 200)));
    }

    void recordEpisode(int64_t t0)
    {
        if (dice.percent(40))
        {
            const int key = playedKey();
            // Selected one sample before record goes down, so the recording takes this key.
            at(t0 - 1, "select " + std::to_string(key), [this, key] { p.selectedKeyRequest = key; });
        }
        const int64_t loop = loopLengthMsNow();
        // With a loop, 2 to 10 passes, otherwise 2 to 15 s, capped at 40 s in either case: a 4000
        // ms loop at 10 passes reaches exactly the cap.
        int64_t length = loop > 0 ? loop * dice.between(2, 10) : dice.between(2000, 15000);
        length = ms((double) std::min<int64_t>(length, 40000));
        const int64_t end = t0 + length;
        // Stops act from starting another record or step entry episode until this one ends.
        recordEpisodeEnd = end;
        if (dice.percent(70))
        {
            // 70 % of recordings are a held record key and the rest a latch toggled on and off.
            holdModifier(kRecord, t0, end);
        }
        else
        {
            toggleLatch(kRecord, t0);
            // Only toggled if still latched, since toggling an unlatched record key would latch it
            // again.
            at(end, "record latch off", [this] {
                if (p.publishedModifierLatched[(size_t) kRecord].load())
                    p.requestModifierToggle(kRecord);
            });
        }
        // The first note soon after the start.
        phrase(t0 + ms(dice.between(5, 300)));
        // Often the musician plays for a while and then leaves the loop to
        // itself for its last passes, pressing at most its own key or
        // latching a step key.
        int64_t playedUntil = end;
        if (loop > 0 && dice.percent(70))
        {
            // The last 3 to 6 loop passes are left alone, but playing always lasts at least 100 ms
            // after the start.
            const int64_t quietPasses = ms((double) loop * dice.between(3, 6));
            playedUntil = std::max(t0 + ms(100), end - quietPasses);
            // act does nothing until the episode ends, so nothing new is played into the quiet
            // passes.
            quietUntil = end;
            const int64_t quiet = playedUntil + ms(3000); // what was held has come up
            if (quiet < end)
            {
                const int position = dice.percent(50) ? kStepForward : kStepBackward;
                // 0 latches a step key, 1 holds one until just before the end, and 2 or 3 use no
                // step key.
                const int stepping = dice.below(4);
                if (stepping == 0)
                {
                    toggleLatch(position, quiet);
                    at(end, "step latch off", [this, position] {
                        if (p.publishedModifierLatched[(size_t) position].load())
                            p.requestModifierToggle(position);
                    });
                }
                else if (stepping == 1)
                {
                    holdModifier(position, quiet, end - 1);
                }
                if (dice.percent(60))
                    for (int i = dice.between(1, 4); i > 0; --i)
                        tapLoopKey(quiet + ms(10) + dice.below((int) (end - quiet - ms(10))), end - 1);
            }
        }
        for (int i = dice.between(2, 14); i > 0; --i)
            insideRecording(t0 + ms(50) + dice.below((int) std::max<int64_t>(1, playedUntil - t0 - ms(100))), playedUntil);
    }

    void stepEpisode(int64_t t0)
    {
        // 30 % of step episodes are only the key pressed across step back and step forward.
        if (dice.percent(30))
        {
            stepsAcrossAKey(t0);
            return;
        }
        const int64_t length = ms(dice.between(300, 4000));
        const bool latched = dice.percent(25);
        const int position = dice.percent(50) ? kStepForward : kStepBackward;
        if (latched)
        {
            toggleLatch(position, t0);
            at(t0 + length, "step latch off", [this, position] {
                if (p.publishedModifierLatched[(size_t) position].load())
                    p.requestModifierToggle(position);
            });
        }
        else
        {
            holdModifier(position, t0, t0 + length);
            if (dice.percent(20))
                holdModifier(position == kStepForward ? kStepBackward : kStepForward, t0 + length / 3, t0 + length / 2);
        }
        for (int i = dice.between(1, 6); i > 0; --i)
        {
            const int64_t when = t0 + dice.below((int) length);
            hold(playedKey(), when, when + ms(dice.between(40, 800)), dice.between(30, 127));
        }
    }

    // Step entry: the record key pressed while a step key is held.
    void stepEntryEpisode(int64_t t0)
    {
        const int64_t length = ms(dice.between(1000, 6000));
        holdModifier(kStepForward, t0, t0 + length);
        // Record goes down 40 ms after step forward and comes up 40 ms before it, so it lies
        // wholly inside the step hold.
        holdModifier(kRecord, t0 + ms(40), t0 + length - ms(40));
        for (int i = dice.between(1, 8); i > 0; --i)
        {
            // Entries start from 60 ms in and stop 140 ms before the step key comes up.
            const int64_t when = t0 + ms(60) + dice.below((int) (length - ms(200)));
            if (dice.percent(20))
                holdModifier(kStepBackward, when, when + ms(50));
            else
                hold(playedKey(), when, when + ms(dice.between(40, 500)));
        }
    }

    void modifierTap(int64_t t)
    {
        switch (dice.below(5))
        {
            case 0: holdModifier(kUndo, t, t + ms(80)); break;
            case 1: holdModifier(kRedo, t, t + ms(80)); break;
            case 2: holdModifier(dice.percent(50) ? kNextLayer : kPreviousLayer, t, t + ms(120)); break;
            case 3: holdModifier(dice.percent(50) ? kOctaveUp : kOctaveDown, t, t + ms(dice.between(200, 3000))); break;
            default: holdModifier(dice.percent(50) ? kDoubleSpeed : kHalfSpeed, t, t + ms(dice.between(200, 3000))); break;
        }
    }

    void replacedWhileRecording()
    {
        // Marks the running take so measureTake and watchQuietLoop stop judging it, as its key may
        // now hold other content.
        if (take.running)
            take.replaced = true;
    }

    void editorChange(int64_t t)
    {
        switch (dice.below(11))
        {
            case 0:
            {
                const int count = dice.between(1, 4);
                at(t, "visible " + std::to_string(count), [this, count] { p.setVisibleLayers(count); });
                break;
            }
            case 1:
            {
                const int layer = dice.below(4);
                at(t, "focus " + std::to_string(layer), [this, layer] { p.setFocusedLayer(layer); });
                break;
            }
            case 2:
            {
                const int layer = dice.below(4);
                const bool on = dice.percent(70);
                at(t, "key-snap", [this, layer, on] { p.layerKeysnap[(size_t) layer] = on; });
                break;
            }
            case 3:
            {
                const int from = dice.between(24, 60), to = dice.between(70, 107);
                const bool narrow = dice.percent(40);
                at(t, "snap range", [this, from, to, narrow] {
                    if (narrow)
                        p.setKeysnapRange(from, to);
                    else
                        p.setKeysnapRange(24, 107);
                });
                break;
            }
            case 4:
            {
                const int layer = dice.below(4);
                const bool on = dice.percent(20);
                at(t, "dry", [this, layer, on] { p.layerDry[(size_t) layer] = on; });
                break;
            }
            case 5:
            {
                const bool undo = dice.percent(50);
                at(t, undo ? "undo request" : "redo request", [this, undo] {
                    replacedWhileRecording();
                    p.requestUndoRedo(undo ? -1 : 1);
                });
                break;
            }
            case 6:
            {
                const bool on = dice.percent(50);
                // 30 % of changes use -40 and the rest 100 or 50 in equal parts.
                const int note = dice.between(2, 5), amount = dice.percent(30) ? -40 : dice.percent(50) ? 100 : 50;
                at(t, "input quantise", [this, on, note, amount] {
                    p.inputQuantPower = on;
                    p.inputQuantNote = note;
                    p.inputQuantAmount = amount;
                    // The request is set after the parameters so the requantize sees their new
                    // values.
                    p.requantizeRequest = true;
                });
                break;
            }
            case 7:
            {
                const int source = dice.below(5);
                at(t, "velocity source", [this, source] { p.velModSource = source; });
                break;
            }
            case 8:
            {
                const int key = playedKey();
                at(t, "select " + std::to_string(key), [this, key] { p.selectedKeyRequest = key; });
                break;
            }
            case 9:
                // Only one in ten draws of this case sends all notes off.
                if (dice.percent(10))
                    at(t, "all notes off", [this] { p.allNotesOffRequest = true; });
                break;
            default:
            {
                const int value = dice.between(0, 127);
                // Sent at the sample where the action runs, so it never lies in the past.
                at(t, "mod wheel", [this, value] { d.send(d.now(), juce::MidiMessage::controllerEvent(1, 1, value)); });
                break;
            }
        }
    }

    void clipEdit(int64_t t)
    {
        const int layer = dice.below(4);
        std::vector<KeyedClip> set;
        // One more clip than dice.below(3) returns, on random keys.
        for (int i = dice.below(3); i >= 0; --i)
            set.push_back({ playedKey(), storableClip(dice) });
        std::vector<int> clear;
        if (dice.percent(40))
            clear.push_back(playedKey());
        const bool asLayerEdit = dice.percent(40);
        // set and clear are captured by copy, since the action runs later.
        at(t, "edit layer " + std::to_string(layer), [this, layer, set, clear, asLayerEdit] {
            replacedWhileRecording();
            if (asLayerEdit)
                p.applyLayerEdits({ { layer, set, {}, clear } });
            else
                p.replaceKeys(set, clear, {}, layer);
        });
    }

    void transportChange(int64_t t)
    {
        switch (dice.below(4))
        {
            case 0:
            // Half of transport changes start or stop playing.
            case 1: at(t, "transport", [this] { d.playHead().playing = !d.playHead().playing; }); break;
            case 2:
            {
                const double bpm = dice.between(70, 180);
                at(t, "tempo " + std::to_string((int) bpm), [this, bpm] { d.playHead().bpm = bpm; });
                break;
            }
            default:
            {
                const int numerator = dice.between(2, 7), denominator = dice.percent(70) ? 4 : 8;
                at(t, "metre " + std::to_string(numerator) + "/" + std::to_string(denominator), [this, numerator, denominator] {
                    d.playHead().numerator = numerator;
                    d.playHead().denominator = denominator;
                });
                break;
            }
        }
    }

    void saveOrLoad(int64_t t)
    {
        const int r = dice.below(10);
        if (r < 5)
        {
            at(t, "save state", [this] {
                juce::MemoryBlock state;
                const auto start = std::chrono::steady_clock::now();
                p.getStateInformation(state);
                // Wall-clock time, unlike the blocks' thread CPU time.
                const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                fig.worstSaveMs = std::max(fig.worstSaveMs, took);
                if ((int) savedStates.size() == kKeptStates)
                    savedStates.erase(savedStates.begin());
                savedStates.push_back(std::move(state));
            });
        }
        else if (r < 7)
        {
            at(t, "load state", [this] {
                // Nothing is loaded before the first save.
                if (savedStates.empty())
                    return;
                replacedWhileRecording();
                const auto& state = savedStates[(size_t) dice.below((int) savedStates.size())];
                p.setStateInformation(state.getData(), (int) state.getSize());
            });
        }
        else if (r < 8)
        {
            at(t, "load an empty state", [this] {
                replacedWhileRecording();
                p.setStateInformation(emptyState.getData(), (int) emptyState.getSize());
            });
        }
        else if (r < 9)
        {
            at(t, "save preset", [this] {
                // Saves cycle through p0, p1 and p2, overwriting the oldest.
                p.writePresetFile(presetFolder.getChildFile("p" + juce::String(presetsWritten++ % 3) + ".sketch"));
            });
        }
        else
        {
            at(t, "load preset", [this] {
                const auto file = presetFolder.getChildFile("p" + juce::String(dice.below(3)) + ".sketch");
                // A preset that was never written is skipped.
                if (!file.existsAsFile())
                    return;
                replacedWhileRecording();
                p.loadPresetFile(file);
            });
        }
    }

    void act()
    {
        // A load may have moved the modifier octave.
        base = p.modOctaveBase.load();
        // Leaves a loop to itself until its episode ends.
        if (d.now() <= quietUntil)
            return;
        // The action starts within the next 20 ms.
        const int64_t t = d.now() + dice.below((int) ms(20) + 1);
        // Per thousand: 380 a phrase, 50 a screen press, 110 a record episode or a phrase, 30 a
        // step episode, 15 a step entry, 40 a modifier tap, 25 a transport change, 50 an editor
        // change, 30 a clip edit and 20 a save or load; the remaining 250 do nothing.
        const int r = dice.below(1000);
        if (r < 380)
            phrase(t);
        else if (r < 430)
            holdOnScreen(dice.below(4), playedKey(), t, t + ms(dice.between(50, 2000)));
        else if (r < 540)
        {
            // A record episode only starts once the previous one has ended; otherwise a phrase is
            // played instead.
            if (d.now() > recordEpisodeEnd)
                recordEpisode(t);
            else
                phrase(t);
        }
        else if (r < 570)
            stepEpisode(t);
        else if (r < 585)
        {
            if (d.now() > recordEpisodeEnd)
                stepEntryEpisode(t);
        }
        else if (r < 625)
            modifierTap(t);
        else if (r < 650)
            transportChange(t);
        else if (r < 700)
            editorChange(t);
        else if (r < 730)
            clipEdit(t);
        else if (r < 750)
            saveOrLoad(t);
    }

    // --- sessions -----------------------------------------------------------------------
    void startSession()
    {
        // 12 % of sessions release and prepare the processor again at a new rate and block size,
        // as a host does.
        if (dice.percent(12))
        {
            const double rates[] = { 44100.0, 48000.0, 44100.0, 48000.0, 96000.0 };
            const int sizes[] = { 64, 128, 256, 441, 512, 1024 };
            const double rate = rates[dice.below(5)];
            blockSize = sizes[dice.below(6)];
            varyingBlocks = dice.percent(25);
            d.release();
            // Varying blocks prepare for 1024, the largest size runBlock draws for them.
            d.prepare(rate, varyingBlocks ? 1024 : blockSize);
            note("prepare " + std::to_string((int) rate) + " " + std::to_string(blockSize), d.now());
        }
        const int mode = dice.below(3);
        const int trigger = dice.below(3);
        const bool loop = dice.percent(65);
        const int loopLength = dice.between(0, 7);
        const bool resample = dice.percent(50);
        const bool mono = dice.percent(15), legato = dice.percent(15);
        const bool launchGrid = dice.percent(30), inputGrid = dice.percent(30);
        const int layers = dice.between(1, 4);
        // base is compared with this after it may have been redrawn, so the processor is only
        // asked to move the modifier octave on a real change.
        const int previousBase = base = p.modOctaveBase.load();
        if (dice.percent(10))
            base = 36 + 12 * dice.below(3);
        p.keyboardInteraction = mode;
        p.cascadeEnabled = mode == InteractionModes::kCascade;
        p.triggerMode = trigger;
        p.loopEnabled = loop;
        p.loopLengthIdx = loopLength;
        p.liveResample = resample;
        p.monoMode = mono;
        p.legato = legato;
        p.launchQuantPower = launchGrid;
        p.launchQuantNote = dice.between(2, 5);
        p.inputQuantPower = inputGrid;
        p.stepChordAware = dice.percent(70);
        p.setVisibleLayers(layers);
        p.setFocusedLayer(dice.below(layers));
        for (auto& dry : p.layerDry)
            dry = false;
        if (base != previousBase)
            p.requestModifierOctaveBase(base);
        const char* modes[] = { "layer", "mix", "cascade" };
        const char* triggers[] = { "gate", "one-shot", "latch" };
        style = std::string(modes[mode]) + " " + triggers[trigger] + (loop ? " loop " + std::to_string(loopLength) : "")
              + (resample ? " resample" : "") + (mono ? " mono" : "") + (legato ? " legato" : "") + " layers "
              + std::to_string(layers);
        note("style " + style, d.now());
    }

    void runBlock()
    {
        // Each action is moved out and erased before it runs, so the loop carries on from the next
        // entry even when the change schedules more actions.
        for (auto it = actions.begin(); it != actions.end() && it->first <= d.now();)
        {
            note(it->second.what, d.now());
            // Editor and host changes count as playing unless marked otherwise, as loop-key taps
            // are.
            if (it->second.playsIn)
                lastPlayed = d.now();
            auto change = std::move(it->second.change);
            it = actions.erase(it);
            change();
        }
        // Varying blocks are half the time 1 to 64 samples and otherwise 1 to 1024.
        const int size = varyingBlocks ? (dice.percent(50) ? dice.between(1, 64) : dice.between(1, 1024)) : blockSize;
        const int64_t onsBefore = outputOns;
        const int64_t inputBefore = inputOnsPlayed;
        const long faultsBefore = threadPageFaults();
        const double start = threadCpuSeconds();
        d.block(size);
        const double took = threadCpuSeconds() - start;
        elapsed += (double) size / d.sampleRate();
        // The block's CPU time as a share of its duration: 512 samples at 44100 Hz last 11.6 ms,
        // so 2.9 ms of CPU give 0.25.
        const double share = took / ((double) size / d.sampleRate());
        fig.worstBlockMs = std::max(fig.worstBlockMs, took * 1000.0);
        // Blocks under 64 samples only count toward the worst block time, not the worst share.
        if (size >= kMeasuredBlock)
            fig.worstBlockShare = std::max(fig.worstBlockShare, share);
        // A block is traced when it took longer than its own duration or more than 2 ms.
        if ((share > 1.0 && size >= kMeasuredBlock) || took > 0.002)
            note("block of " + std::to_string(size) + " took " + std::to_string((int) (share * 100.0)) + "% of its time, "
                     + std::to_string(threadPageFaults() - faultsBefore) + " page faults",
                 d.now());

        outputOffsInBlock = 0;
        for (const auto& e : d.output())
        {
            // One slot per channel and note: channel 1 covers 0 to kNumKeys - 1, channel 2 the
            // next kNumKeys.
            const auto index = (size_t) ((e.channel() - 1) * kNumKeys + e.note());
            if (e.isNoteOn())
            {
                ++outputOns;
                // soundingCount follows the array, so a repeated note-on without an off counts
                // once.
                if (!sounding[index])
                    ++soundingCount;
                sounding[index] = true;
            }
            else if (e.isNoteOff())
            {
                ++outputOffsInBlock;
                if (sounding[index])
                    --soundingCount;
                sounding[index] = false;
            }
        }
        // The callback sees this block's output before it is cleared.
        if (afterBlock)
            afterBlock(d.output());
        // The processor's housekeeping timer, at its interval of the
        // performance's time, as a host's message loop runs it beside the
        // audio thread (the performance runs no message loop of its own).
        if (d.now() >= nextHousekeeping)
        {
            p.freeRetiredMemory();
            nextHousekeeping = d.now() + ms(PluginProcessor::kHousekeepingIntervalMs);
        }
        d.clearOutput();
        // Events before the new clock were inside the block just run; one exactly at the clock
        // waits for the next block.
        while (!inputOnTimes.empty() && *inputOnTimes.begin() < d.now())
        {
            inputOnTimes.erase(inputOnTimes.begin());
            ++inputOnsPlayed;
        }
        while (!playingTimes.empty() && *playingTimes.begin() < d.now())
        {
            lastPlayed = std::max(lastPlayed, *playingTimes.begin());
            playingTimes.erase(playingTimes.begin());
        }
        // The counts from before the block let a take that starts in this block include this
        // block's notes.
        followRecording(onsBefore, inputBefore);
    }


    // The key a recording writes never holds more note-ons than were heard
    // while it ran (the output sends a note that several players strike at
    // one sample once), played on the keys, or sounding at its start.
    void measureTake(bool ended)
    {
        // No judgement before the take has a key, or after it was replaced or stepped.
        if (take.key < 0 || take.replaced || take.stepped)
            return;
        // For example, 10 output note-ons, 4 played presses and 2 notes sounding at the start
        // allow 16; a key holding 17 is overgrown.
        const int64_t heard = (outputOns - take.outputOnsAtStart) + (inputOnsPlayed - take.inputOnsAtStart) + take.soundingAtStart;
        const int held = p.getKeyNoteCount(take.key, take.layer);
        // worstGrowth keeps the largest ratio of held to heard seen, even when it stays under 1.
        if (heard > 0)
            fig.worstGrowth = std::max(fig.worstGrowth, (double) held / (double) heard);
        if (held <= heard || take.overgrown)
            return;
        take.overgrown = true;
        ++fig.overgrownTakes;
        problem("the recording on key " + std::to_string(take.key) + " of layer " + std::to_string(take.layer)
                + (ended ? " stored " : " holds ") + std::to_string(held) + " note-ons; " + std::to_string(heard)
                + " were heard or played since sample " + std::to_string(take.startSample));
    }

    // A loop recording left to itself: nothing played into it for a pass
    // and nothing sounding but the loop's own key. From one pass after that
    // on, its loop must not gain a note-on until something is played again.
    void watchQuietLoop()
    {
        const double loopMs = p.publishedRecordLoopMs.load();
        if (take.key < 0 || take.replaced || loopMs <= 0.0)
            return;
        // Anything played after the quiet start ends the quiet stretch.
        if (take.quiet && lastPlayed > take.quietFrom)
            take.quiet = false;
        if (!take.quiet)
        {
            // While not quiet, any active key other than the loop's own key, on any layer, moves
            // lastOtherActive forward.
            for (int layer = 0; layer < kNumLayers; ++layer)
            {
                p.getLayerDisplay(layer, display);
                for (int key = 0; key < kNumKeys; ++key)
                    if (display.active[(size_t) key] && !(layer == take.layer && key == take.key))
                        take.lastOtherActive = d.now();
            }
        }
        const int held = p.getKeyNoteCount(take.key, take.layer);
        if (!take.quiet)
        {
            // Quiet only after a whole pass plus 50 ms with nothing played and nothing else
            // active: a 2000 ms loop needs 2050 ms.
            if (d.now() - std::max(lastPlayed, take.lastOtherActive) < ms(loopMs + 50.0))
                return;
            // quietFrom stays set after a quiet stretch ends, so each take counts as a quiet loop
            // at most once.
            if (take.quietFrom == 0)
                ++fig.quietLoops;
            take.quiet = true;
            take.quietFrom = d.now();
            // The note-ons held at this point are the baseline the loop must not exceed.
            take.quietNotes = held;
            return;
        }
        if (held > take.quietNotes && !take.grew)
        {
            take.grew = true;
            ++fig.grownLoops;
            problem("the loop on key " + std::to_string(take.key) + " of layer " + std::to_string(take.layer) + " grew from "
                    + std::to_string(take.quietNotes) + " to " + std::to_string(held) + " note-ons while nothing was played since "
                    + "sample " + std::to_string(take.quietFrom));
        }
    }

    // After each block: the recording that runs, its start and end, and its key's clip.
    void followRecording(int64_t onsBefore, int64_t inputBefore)
    {
        const bool recording = p.publishedRecording.load();
        const int layer = p.publishedRecordLayer.load();
        p.copyRecordingKeys(recordingKeys);
        const int key = recordingKeys.empty() ? -1 : recordingKeys.front();

        // A take ends when recording stops, moves to another layer, or moves from the key it took
        // to another.
        if (take.running && (!recording || layer != take.layer || (take.key >= 0 && key != take.key)))
        {
            measureTake(true);
            if (take.key >= 0)
                note("take end key " + std::to_string(take.key) + " layer " + std::to_string(take.layer) + " holds "
                         + std::to_string(p.getKeyNoteCount(take.key, take.layer)) + " heard "
                         + std::to_string(outputOns - take.outputOnsAtStart) + " sounding at start "
                         + std::to_string(take.soundingAtStart),
                     d.now());
            ++fig.recordings;
            // The next take starts from fresh counters.
            take = Take {};
        }
        if (recording && !take.running)
        {
            take.running = true;
            take.layer = layer;
            take.outputOnsAtStart = onsBefore;
            take.inputOnsAtStart = inputBefore;
            // The notes sounding at its start may enter the take; some of
            // them may have ended within this block.
            take.soundingAtStart = ProcessorProbe::soundingNoteCount(p) + outputOffsInBlock;
            take.startSample = d.now();
            take.lastOtherActive = d.now();
        }
        // The key can become known some blocks after recording starts.
        if (take.running && take.key < 0)
            take.key = key;
        // Once set, stepped stays set for the rest of the take.
        if (take.running)
            take.stepped = take.stepped || p.publishedModifierActive[(size_t) kStepForward].load()
                        || p.publishedModifierActive[(size_t) kStepBackward].load() || p.publishedStepEntry.load();
        if (take.running)
        {
            measureTake(false);
            watchQuietLoop();
        }
    }

    int64_t latestScheduled() const
    {
        // The latest sample that anything written or scheduled reaches.
        int64_t latest = actions.empty() ? 0 : actions.rbegin()->first;
        for (const auto until : hostBusyUntil)
            latest = std::max(latest, until);
        for (const auto& layer : screenBusyUntil)
            for (const auto until : layer)
                latest = std::max(latest, until);
        return latest;
    }

    // How long what still plays may go on once every key is up: the longest
    // clip or loop pass at the current tempo, at half speed, after a launch
    // grid of a bar.
    double longestReleaseMs(int64_t& largest)
    {
        const double bpm = hostBpm();
        double longest = 0.0;
        largest = 0;
        for (int layer = 0; layer < kNumLayers; ++layer)
            for (int key = 0; key < kNumKeys; ++key)
            {
                const auto clip = p.getKeyClip(key, layer);
                largest = std::max(largest, (int64_t) clip.events.size());
                if (!clip.empty())
                    longest = std::max(longest, clip.lengthMs() * clip.bpm / bpm);
            }
        const double loopMs = 32.0 * 60000.0 / bpm; // eight bars of four
        const double barMs = 4.0 * 60000.0 / bpm;
        // At 120 bpm with a longest clip of 3000 ms: the loop term is 16000 ms and a bar 2000 ms,
        // so 2 × 18000 + 500 = 36500 ms.
        return 2.0 * (std::max(longest, loopMs) + barMs) + 500.0;
    }

    void endSession()
    {
        // Every key that is down comes up as written.
        const int64_t released = latestScheduled();
        // Runs until every release has been played and every action run.
        while (d.now() <= released || !actions.empty())
            runBlock();
        note("every key up", d.now());

        // Latched modifiers off, a recording that runs ended, latched keys let go.
        for (int position = 0; position < 12; ++position)
            if (p.publishedModifierLatched[(size_t) position].load())
                p.requestModifierToggle(position);
        runBlock();
        if (p.publishedRecording.load())
        {
            // A one-sample press on the record key ends the recording; the two blocks let the
            // press and its release be played.
            const int recordKey = p.modOctaveBase.load() + kRecord;
            hold(recordKey, d.now(), d.now() + 1);
            runBlock();
            runBlock();
        }
        // Latch mode is switched to one-shot so that keys still latched are let go.
        if (p.triggerMode.load() == TriggerModes::kLatch)
            p.triggerMode = TriggerModes::kOneShot;
        runBlock();

        int64_t largest = 0;
        const double releaseMs = longestReleaseMs(largest);
        fig.longestReleaseMs = std::max(fig.longestReleaseMs, releaseMs);
        fig.largestClip = largest;
        fig.largestClipEver = std::max(fig.largestClipEver, largest);
        // Silence is checked only after the longest release has passed.
        const int64_t quietFrom = d.now() + ms(releaseMs);
        while (d.now() < quietFrom)
            runBlock();

        ++fig.silenceChecks;
        std::string left;
        for (int layer = 0; layer < kNumLayers; ++layer)
            for (const int key : p.getActiveKeys(layer))
                left += " key " + std::to_string(key) + " plays on layer " + std::to_string(layer) + ";";
        for (size_t i = 0; i < sounding.size(); ++i)
            if (sounding[i])
                left += " note " + std::to_string(i / kNumKeys + 1) + "/" + std::to_string(i % kNumKeys) + " sounds;";
        if (!left.empty())
        {
            ++fig.failedSilenceChecks;
            problem(std::to_string((int) releaseMs) + " ms after every key came up:" + left);
            // Every stop mask is set and all notes are turned off, so a failure does not carry
            // over into the next session.
            for (auto& layerMask : p.stopKeyMasks)
                for (auto& word : layerMask)
                    word = ~uint64_t(0);
            p.allNotesOffRequest = true;
            for (int i = 0; i < 20; ++i)
                runBlock();
        }
        // The figures describe the latest session, apart from the counts and maxima carried across
        // sessions.
        fig.heapBytes = heapBytesInUse();
        fig.memory = ProcessorProbe::memoryUse(p);
        ++fig.sessions;
        fig.simulatedSeconds = elapsed;
        note("session end, heap " + std::to_string(fig.heapBytes), d.now());
    }

    void fillClips()
    {
        for (int layer = 0; layer < kNumLayers; ++layer)
        {
            std::vector<KeyedClip> clips;
            // 30 clips per layer on random keys; a repeated key is set again by the same call.
            for (int i = 0; i < 30; ++i)
                clips.push_back({ playedKey(), storableClip(dice) });
            p.replaceKeys(clips, {}, {}, layer);
        }
    }
};

LongPerformance::LongPerformance(uint32_t seed, const std::string& tracePath) : d(std::make_unique<EngineDriver>(44100.0, 512))
{
    // The input is not kept, so hours of playing do not grow the driver's memory.
    d->playForHours();
    impl = std::make_unique<Impl>(seed, *d, fig, tracePath, afterBlock);
    // Captured before fillClips, so emptyState is the state of a fresh processor.
    d->processor().getStateInformation(impl->emptyState);
    impl->fillClips();
}

LongPerformance::~LongPerformance() = default;

void LongPerformance::playSession()
{
    auto& m = *impl;
    m.startSession();
    // Each session plays for 20 to 120 s before it ends.
    const int64_t end = d->now() + m.ms(m.dice.between(20000, 120000));
    int64_t next = d->now();
    while (d->now() < end)
    {
        // When blocks run past several action times, act runs once for each; each gap is 80 to 900
        // ms.
        while (next <= d->now())
        {
            m.act();
            next += m.ms(m.dice.between(80, 900));
        }
        m.runBlock();
    }
    m.endSession();
}

int64_t LongPerformance::heapAfterLoadingAnEmptyState()
{
    auto& m = *impl;
    auto& p = d->processor();
    p.setStateInformation(m.emptyState.getData(), (int) m.emptyState.getSize());
    // One second of blocks lets the housekeeping rounds inside runBlock free what the load retired
    // before the heap is measured.
    const int64_t until = d->now() + m.ms(1000.0);
    while (d->now() < until)
        m.runBlock();
    return heapBytesInUse();
}

void LongPerformance::playFor(double seconds)
{
    // Sessions are played whole, so the time played can run past the request by up to one session.
    const double until = fig.simulatedSeconds + seconds;
    while (fig.simulatedSeconds < until)
        playSession();
}
