/*
 * Moves the note-ons of an event list, whose waits are relative milliseconds, toward a grid or,
 * with a negative amount, away from it with pseudo-random scatter, and then rebuilds the list's
 * waits from the new absolute times. A positive amount pulls each note-on that fraction of the way
 * to its nearest grid point. A negative amount pushes it away from the grid and adds jitter drawn
 * from a hash of time, note, channel and seed, so the same input gives the same result on every
 * call. Each moved note-on carries its note-off along, and when humanising, note-ons close
 * together are scattered as a chord. Trimming a list to a length and finding where playback
 * resumes from a position use the same event walk, and a QuantizeScratch supplies reusable lists
 * to all of them.
 */
#include "Quantize.h"

#include "Rounding.h"

#include <algorithm>
#include <numeric>

namespace
{
// When humanising, later note-ons at most this many ms after a chord's first note-on join it.
constexpr double kChordWindowMs = 50.0;
// A lone note's jitter reaches at most this times the amount either way, since u1 + u2 - 1 lies in
// (-1, 1).
constexpr double kSingleSpreadMs = 45.0;
// A chord member's scatter reaches at most this times the amount either way.
constexpr double kChordSpreadMs = 24.0;
// Multiplied into the seed with wrapping, and added to each hash before splitMix64.
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
// XORed into the hash to draw a second value for the same note.
constexpr uint64_t kAlternateStream = 0x5deece66dULL;

// A number in [0, 1) from a 64-bit value: the SplitMix64 finaliser. All the
// arithmetic wraps around.
double splitMix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z = z ^ (z >> 31);
    // The top 53 bits scaled by 2^-53; the largest result is (2^53 - 1) / 2^53, so 1 is never
    // reached.
    return (double) (z >> 11) * 0x1.0p-53;
}

// Signed values take part in the hash sign-extended to 64 bits.
uint64_t ext(int64_t v) { return (uint64_t) v; }

// A per-note hash of a time, note and channel.
uint64_t noteHash(double t, int note, int channel)
{
    // Example: t = 1000.4, note 60, channel 1 gives (1000 * 128 + 60) * 16 + 1 = 2048961; with
    // note below 128 and channel below 16 the fields don't overlap.
    return (ext(roundHalfToEven(t)) * 128 + ext(note)) * 16 + ext(channel);
}

// Example: 150 gives 1.0 and -40 gives -0.4.
double amountFactor(int amountPercent) { return std::clamp(amountPercent, -100, 100) * 0.01; }

// Example: t = 130 with g = 100 gives 1.3, rounded to 1, so 100.
double nearestGridPoint(double t, double g) { return g * (double) roundHalfAwayFromZero(t / g); }

// Example: waits 0, 100, 50 give times 0, 100, 150.
void absoluteTimes(const std::vector<NoteEvent>& events, std::vector<double>& times)
{
    times.clear();
    double t = 0.0;
    for (const auto& e : events)
    {
        t += e.waitMs;
        times.push_back(t);
    }
}
}

double quantizeTime(double t, double gridMs, int note, int channel, uint64_t seed, int amountPercent)
{
    const double g = gridMs;
    // The negated test also returns t unchanged for a zero, negative or NaN grid.
    if (!(g > 0.0))
        return t;

    const double k = amountFactor(amountPercent);
    const double q = nearestGridPoint(t, g);
    if (k >= 0.0)
        return t + (q - t) * k;

    // Humanising: triangular jitter of up to 45 ms times the amount around a
    // grid offset enlarged by (1 + amount).
    const double a = -k;
    // Example: t = 130, q = 100, amount -50: the base is 130 + 30 * 0.5 = 145, and jitter adds up
    // to 22.5 ms either way.
    const uint64_t h = noteHash(t, note, channel) ^ (seed * kGolden);
    const double u1 = splitMix64(h + kGolden);
    const double u2 = splitMix64((h ^ kAlternateStream) + kGolden);
    // A note pushed before zero is held at zero.
    return std::max(0.0, (u1 + u2 - 1.0) * a * kSingleSpreadMs + (t + (t - q) * a));
}

void QuantizeScratch::reserve(size_t events, RetiredMemory* retired)
{
    // All ten scratch lists are grown for the same event count, with the retired store passed
    // along.
    auto grow = [events, retired](auto& list) { growRetiring(list, events, retired); };
    grow(times);
    grow(newTimes);
    grow(weights);
    grow(keptTimes);
    grow(group);
    grow(order);
    grow(noteEnds);
    grow(rebuilt);
    grow(kept);
    grow(open);
}

void quantizeEventList(std::vector<NoteEvent>& events, double gridMs, uint64_t seed, int amountPercent)
{
    // A fresh scratch for callers that don't keep one.
    QuantizeScratch scratch;
    quantizeEventList(events, gridMs, seed, amountPercent, scratch);
}

void quantizeEventList(std::vector<NoteEvent>& events, double gridMs, uint64_t seed, int amountPercent,
                       QuantizeScratch& scratch)
{
    const double g = gridMs;
    // An empty list or a grid that isn't positive leaves the events as they are.
    if (events.empty() || !(g > 0.0))
        return;

    const size_t count = events.size();
    auto& t = scratch.times;
    absoluteTimes(events, t);
    auto& n = scratch.newTimes;
    n.assign(t.begin(), t.end());
    const double k = amountFactor(amountPercent);
    const double a = -k;

    // first stays at count when the list holds no note-on.
    size_t first = count;
    for (size_t i = 0; i < count; ++i)
        if (events[i].isOn)
        {
            first = i;
            break;
        }

    // A moved note-on takes the first later note-off of its note and channel
    // along, so that the note keeps its length.
    auto& ends = scratch.noteEnds;
    ends.assign(count, count);
    forEachNoteOnWithItsEnd(events, [&ends](size_t on, size_t off, double, double) { ends[on] = off; });
    // Example: an on at 130 with its off at 330, moved to 115, takes the off to 315; an on with no
    // off moves alone.
    auto moveNoteOn = [&](size_t m, double newTime) {
        if (newTime == t[m])
            return;
        n[m] = newTime;
        if (const size_t j = ends[m]; j < count)
            n[j] = newTime + (t[j] - t[m]);
    };

    auto& group = scratch.group;
    auto& w = scratch.weights;
    size_t i = 0;
    while (i < count)
    {
        if (!events[i].isOn)
        {
            ++i;
            continue;
        }

        group.clear();
        group.push_back(i);
        // Only humanising forms chords; with a non-negative amount every note-on is handled alone.
        if (k < 0.0)
            for (size_t j = i + 1; j < count && t[j] <= t[i] + kChordWindowMs; ++j)
                if (events[j].isOn)
                    group.push_back(j);

        if (group.size() >= 2)
        {
            // A chord: its members share one displacement and scatter a little
            // around it; a chord that opens the list scatters around its
            // first note, which stays put.
            w.clear();
            double sum = 0.0;
            for (const size_t m : group)
            {
                // The * 3 + 1 gives a different hash input from quantizeTime's, so each member
                // draws its own weight in [0, 1).
                const uint64_t h = (noteHash(t[m], events[m].note, events[m].channel) * 3 + 1) ^ (seed * kGolden);
                w.push_back(splitMix64(h + kGolden));
                sum += w.back();
            }
            const double mean = sum / (double) group.size();
            // Example: weights 0.8 and 0.4 with mean 0.6 scatter by +0.2 and -0.2 times a times 24
            // ms; an opening chord uses 0.5 instead.
            const double centre = group.front() == first ? 0.5 : mean;
            for (size_t x = 0; x < group.size(); ++x)
            {
                const size_t m = group[x];
                if (m == first)
                    continue;
                const double q = nearestGridPoint(t[m], g);
                moveNoteOn(m, std::max(0.0, (w[x] - centre) * a * kChordSpreadMs + t[m] + (t[m] - q) * a));
            }
            // The chord's note-ons are done; their offs already moved with them through ends.
            i = group.back() + 1;
            continue;
        }

        // When humanising, the list's first note-on stays put; a positive amount moves it like any
        // other.
        if (!(k < 0.0 && i == first))
            moveNoteOn(i, quantizeTime(t[i], g, events[i].note, events[i].channel, seed, amountPercent));
        ++i;
    }

    rebuildEventsFromTimes(events, n, scratch);
}

void rebuildEventsFromTimes(std::vector<NoteEvent>& events, const std::vector<double>& times)
{
    // Fresh buffers for callers without a scratch.
    std::vector<size_t> order;
    std::vector<NoteEvent> rebuilt;
    rebuildEventsFromTimes(events, times, order, rebuilt);
}

void rebuildEventsFromTimes(std::vector<NoteEvent>& events, const std::vector<double>& times,
                            QuantizeScratch& scratch)
{
    rebuildEventsFromTimes(events, times, scratch.order, scratch.rebuilt);
}

void rebuildEventsFromTimes(std::vector<NoteEvent>& events, const std::vector<double>& times,
                            std::vector<size_t>& order, std::vector<NoteEvent>& rebuilt)
{
    // Mismatched sizes or an empty list leave the events unchanged.
    if (times.size() != events.size() || events.empty())
        return;

    order.resize(events.size());
    std::iota(order.begin(), order.end(), size_t { 0 });
    // Stable: equal keys keep their list order (a sort that needs no buffer).
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        if (times[x] != times[y])
            return times[x] < times[y];
        // At equal times note-offs come first, so an off at 200 precedes an on at 200.
        const bool xFirst = !events[x].isOn && events[y].isOn;
        const bool yFirst = !events[y].isOn && events[x].isOn;
        if (xFirst != yFirst)
            return xFirst;
        return x < y;
    });

    rebuilt.clear();
    double previous = 0.0;
    for (const size_t idx : order)
    {
        NoteEvent e = events[idx];
        // Each wait is the gap to the previous sorted time, so the first event's wait is its own
        // absolute time.
        e.waitMs = std::max(0.0, times[idx] - previous);
        previous = times[idx];
        rebuilt.push_back(e);
    }
    // The list keeps its own storage (sized for it already).
    events.assign(rebuilt.begin(), rebuilt.end());
}

void trimEventsToLength(std::vector<NoteEvent>& events, double lengthMs)
{
    QuantizeScratch scratch;
    trimEventsToLength(events, lengthMs, scratch);
}

// Keeps note-ons that start within lengthMs and only the offs that end them, cutting those offs
// off at lengthMs; waits are rebuilt from the kept times.
void trimEventsToLength(std::vector<NoteEvent>& events, double lengthMs, QuantizeScratch& scratch)
{
    auto& open = scratch.open;
    auto& kept = scratch.kept;
    auto& keptTimes = scratch.keptTimes;
    open.clear();
    kept.clear();
    keptTimes.clear();

    double t = 0.0;
    for (const auto& e : events)
    {
        t += e.waitMs;
        if (e.isOn)
        {
            // The small tolerance keeps a note-on whose summed time overshoots lengthMs only by
            // rounding.
            if (t > lengthMs + 0.000001)
                continue;
            open.push_back(e);
            kept.push_back(e);
            keptTimes.push_back(t);
            continue;
        }

        // An off ends the earliest still-open kept on of its note and channel; an off whose on was
        // dropped finds no match and goes too.
        const auto match = std::find_if(open.begin(), open.end(), [&](const NoteEvent& o) {
            return o.note == e.note && o.channel == e.channel;
        });
        if (match == open.end())
            continue;
        open.erase(match);
        kept.push_back(e);
        // Example: length 1000, on at 900, off at 1200: the off is kept at 1000.
        keptTimes.push_back(std::min(t, lengthMs));
    }

    rebuildEventsFromTimes(kept, keptTimes, scratch);
    events.assign(kept.begin(), kept.end());
}

// Finds the first event after positionMs and which note-ons are still sounding there; false, with
// sounding empty, for a position at or before 0, at or past the end, or a list of fewer than two
// events.
bool seekEvents(const std::vector<NoteEvent>& events, double positionMs, double samplesPerMs, uint64_t& cursor,
                double& samplesToNext, std::vector<int>& sounding)
{
    sounding.clear();
    if (!(positionMs > 0.0) || events.size() < 2 || !(positionMs < totalWaitMs(events)))
        return false;

    double running = 0.0;
    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& e = events[i];
        running += e.waitMs;
        if (running > positionMs)
        {
            cursor = i;
            // Example: events at 0, 100 and 250 ms with position 120: the cursor is 2 and 130 ms
            // remain, 6240 samples at 48 samples per ms.
            samplesToNext = (running - positionMs) * samplesPerMs;
            return true;
        }
        if (e.isOn)
        {
            // An event exactly at positionMs counts as passed, since only a later time stops the
            // walk.
            sounding.push_back((int) i);
        }
        else
        {
            const auto match = std::find_if(sounding.begin(), sounding.end(), [&](int idx) {
                const auto& on = events[(size_t) idx];
                return on.note == e.note && on.channel == e.channel;
            });
            if (match != sounding.end())
                sounding.erase(match);
        }
    }

    sounding.clear();
    return false;
}
