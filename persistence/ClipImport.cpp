/*
 * Turns MIDI and .alc files into clips tagged with key offsets. importClipFiles reads each
 * absolute path through clipFileToClips, which loads the bytes under a size cap and passes them to
 * the matching reader. appendFileClips turns each file's offsets into keys that follow the
 * previous file's. For MIDI, midiFileToClips picks a time base, builds tempo maps and makes one
 * clip per sounding track, or one for the whole file.
 */
#include "ClipImport.h"

#include "AlcImport.h"
#include "XmlValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double kDefaultBpm = 120.0;

// --- tempo ---------------------------------------------------------------------------

double bpmOf(int microseconds) { return 60.0 / (microseconds / 1000000.0); }

// Converts tick times to seconds through a list of tempo changes, as the
// framework's conversion does (120 bpm until the first change; of several
// changes at one tick the last counts), in logarithmic time per event.
class TempoMap
{
public:
    struct Change
    {
        double tick;
        int microseconds;
    };

    // `changes` in the order met; `ticksPerQuarter` above 0.
    TempoMap(std::vector<Change> changes, int ticksPerQuarter)
        : tickLength(1.0 / ticksPerQuarter)
    {
        // The stable sort keeps the met order among changes at one tick, and the loop skips all
        // but the last of such a run, so the last one met wins.
        std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.tick < b.tick; });
        double seconds = 0.0;
        double lastTick = 0.0;
        // Before any change the rate is 120 bpm. With 480 ticks a quarter and a change to
        // 1,000,000 µs at tick 960, that point lies at 960 × 0.5 / 480 = 1 s, and from then on the
        // rate is 1/480 s a tick.
        double rate = 0.5 * tickLength;
        for (size_t i = 0; i < changes.size(); ++i)
        {
            if (i + 1 < changes.size() && changes[i + 1].tick == changes[i].tick)
                continue;
            seconds += (changes[i].tick - lastTick) * rate;
            lastTick = changes[i].tick;
            rate = tickLength * changes[i].microseconds / 1000000.0;
            points.push_back({ lastTick, seconds, rate });
        }
    }

    double toSeconds(double tick) const
    {
        // The last point at or before `tick` governs: in the example tick 1440 gives 1 + 480 / 480
        // = 2 s; ticks before every point use 120 bpm.
        auto after = std::upper_bound(points.begin(), points.end(), tick,
                                      [](double t, const Point& p) { return t < p.tick; });
        if (after == points.begin())
            return tick * 0.5 * tickLength;
        const auto& p = *(after - 1);
        return p.seconds + (tick - p.tick) * p.rate;
    }

private:
    struct Point
    {
        double tick;
        double seconds;
        double rate; // seconds per tick from this point on
    };
    double tickLength;
    std::vector<Point> points;
};

std::vector<TempoMap::Change> tempoChanges(const juce::MidiMessageSequence& track)
{
    std::vector<TempoMap::Change> changes;
    for (const auto* holder : track)
        if (const auto micros = tempoMicroseconds(holder->message))
            changes.push_back({ holder->message.getTimeStamp(), *micros });
    return changes;
}

// How a file's tick times become seconds. Format 0 stays in ticks, read as
// seconds; a frame-based format divides by frames times subframes.
struct TimeBase
{
    bool valid = true;
    bool convert = false;
    int ticksPerQuarter = 0;
    double ticksPerSecond = 0.0; // frame-based formats

    explicit TimeBase(short timeFormat)
    {
        if (timeFormat == 0)
            return;
        convert = true;
        if (timeFormat > 0)
        {
            ticksPerQuarter = timeFormat & 0x7FFF;
            return;
        }
        // The high byte holds minus the frames per second and the low byte the subframes: 0xE728
        // gives 25 × 40 = 1000 ticks a second, and zero subframes make the base invalid.
        ticksPerSecond = (double) (-(timeFormat >> 8)) * (double) (timeFormat & 0xFF);
        valid = ticksPerSecond > 0.0;
    }
};

// A track's note-on and note-off messages with their times in seconds,
// note-offs added for repeated note-ons; `lastTime` is the time of the
// track's last event of any kind.
std::vector<TimedMidiEvent> trackNoteEvents(const juce::MidiMessageSequence& track, const TimeBase& base,
                                            const TempoMap* fileTempo, double& lastTime)
{
    std::optional<TempoMap> ownTempo;
    const TempoMap* tempo = fileTempo;
    // A track with its own tempo events is timed by those alone; otherwise the file's map is used,
    // which must then exist whenever ticks are per quarter.
    if (base.convert && base.ticksPerQuarter > 0)
    {
        auto changes = tempoChanges(track);
        if (!changes.empty())
        {
            ownTempo.emplace(std::move(changes), base.ticksPerQuarter);
            tempo = &*ownTempo;
        }
    }
    auto seconds = [&](double tick) {
        if (!base.convert)
            return tick;
        if (base.ticksPerQuarter > 0)
            return tempo->toSeconds(tick);
        return tick / base.ticksPerSecond;
    };

    std::vector<TimedMidiEvent> events;
    for (const auto* holder : track)
        if (holder->message.isNoteOnOrOff())
            events.push_back({ seconds(holder->message.getTimeStamp()), holder->message });
    insertMissingNoteOffs(events);

    const int count = track.getNumEvents();
    // Trailing meta or controller events therefore also lengthen the clip's tail.
    lastTime = count > 0 ? seconds(track.getEventPointer(count - 1)->message.getTimeStamp()) : 0.0;
    return events;
}

bool hasSoundingNoteOn(const juce::MidiMessageSequence& track)
{
    // JUCE's isNoteOn is false for velocity 0 by default, so zero-velocity note-ons do not make a
    // track sounding.
    for (const auto* holder : track)
        if (holder->message.isNoteOn())
            return true;
    return false;
}

// The bpm of the first tempo event of the file (scanning tracks in order), or
// 120; a first event of tempo 0 also gives 120.
double fileBpm(const juce::MidiFile& file)
{
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* holder : *file.getTrack(t))
            if (const auto micros = tempoMicroseconds(holder->message))
                return *micros > 0 ? bpmOf(*micros) : kDefaultBpm;
    return kDefaultBpm;
}

// The bpm of a track's first tempo event above 0, or `fallback`.
double trackBpm(const juce::MidiMessageSequence& track, double fallback)
{
    for (const auto* holder : track)
        if (const auto micros = tempoMicroseconds(holder->message); micros && *micros > 0)
            return bpmOf(*micros);
    return fallback;
}

// Appends one file's clips, offsets resolved, and moves `base` past them.
void appendFileClips(std::vector<KeyedClip>&& fileClips, int& base, std::vector<KeyedClip>& result)
{
    if (fileClips.empty())
        return;
    // If any clip carries an offset, every clip uses its own and those without fall to 0;
    // otherwise clips are numbered by position, capped at kNumKeys.
    const bool hasOffsets = std::any_of(fileClips.begin(), fileClips.end(), [](const KeyedClip& c) { return c.key >= 0; });
    int highest = 0;
    // With base 0, two clips without offsets get keys 0 and 1 and base becomes 2; a next file with
    // offsets 5 and -1 gets keys 7 and 2 and base becomes 8.
    for (size_t i = 0; i < fileClips.size(); ++i)
    {
        const int offset = hasOffsets ? std::max(fileClips[i].key, 0) : (int) std::min<size_t>(i, kNumKeys);
        highest = std::max(highest, offset);
        result.push_back({ base + offset, std::move(fileClips[i].clip) });
    }
    // Keys past 127 never take a clip; the base stops growing well before it could wrap.
    base = std::min(base + highest + 1, kMaxKeyOffset);
}
}

// --- MIDI files ---------------------------------------------------------------------

int readOffsetText(const juce::MidiMessageSequence& track)
{
    for (const auto* holder : track)
    {
        const auto& m = holder->message;
        // Types 1 to 15 are the text meta events; the first whose payload starts with "MK:"
        // decides the offset.
        const int type = m.getMetaEventType();
        if (type < 1 || type > 15)
            continue;
        const auto payload = metaPayload(m);
        if (!payload || payload->size < 3 || std::memcmp(payload->data, "MK:", 3) != 0)
            continue;
        // The rest as plain ASCII text; any other byte ends the number anyway.
        std::string rest;
        for (size_t i = 3; i < payload->size && payload->data[i] != 0; ++i)
            rest.push_back(payload->data[i] < 0x80 ? (char) payload->data[i] : '?');
        const int offset = mk::xml::parseInt(juce::StringRef(rest.c_str()));
        // A negative number means no offset (-1); a large one is held to kMaxKeyOffset.
        return offset < 0 ? -1 : std::min(offset, kMaxKeyOffset);
    }
    return -1;
}

KeyClip eventsToKeyClip(std::vector<TimedMidiEvent> events, double bpm, double lastTime)
{
    // The stable sort keeps the incoming order at equal times, so merged tracks keep track order.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMidiEvent& a, const TimedMidiEvent& b) { return a.timeSeconds < b.timeSeconds; });

    KeyClip clip;
    clip.bpm = std::isnan(bpm) ? kDefaultBpm : juce::jlimit(kSlowestTempo, kFastestTempo, bpm);
    clip.tailMs = 0.0;
    clip.events.reserve(events.size());

    double previous = 0.0;
    for (const auto& e : events)
    {
        const auto& m = e.message;
        NoteEvent n;
        n.note = std::min(m.getNoteNumber(), 127);
        n.channel = m.getChannel();
        n.isOn = m.isNoteOn();
        n.velocity = n.isOn ? std::min((int) m.getVelocity(), 127) : 0;
        // The first wait is measured from time 0: events at 0.5 s and 0.75 s give waits of 500 and
        // 250 ms; a zero-velocity note-on becomes an off here.
        n.waitMs = std::max(0.0, (e.timeSeconds - previous) * 1000.0);
        previous = e.timeSeconds;
        clip.events.push_back(n);
    }
    if (!events.empty())
        clip.tailMs = std::max(0.0, (std::max(previous, lastTime) - previous) * 1000.0);
    PluginProcessor::updateClipStats(clip);
    return clip;
}

std::vector<KeyedClip> midiFileToClips(const juce::MidiFile& file)
{
    std::vector<KeyedClip> result;
    const int trackCount = file.getNumTracks();
    const TimeBase base(file.getTimeFormat());
    if (trackCount == 0 || !base.valid)
        return result;

    const double bpm = fileBpm(file);
    std::optional<TempoMap> fileTempo;
    if (base.convert && base.ticksPerQuarter > 0)
    {
        std::vector<TempoMap::Change> changes;
        // Changes from all tracks are gathered in track order, so at equal ticks a later track's
        // change wins.
        for (int t = 0; t < trackCount; ++t)
        {
            auto own = tempoChanges(*file.getTrack(t));
            changes.insert(changes.end(), own.begin(), own.end());
        }
        fileTempo.emplace(std::move(changes), base.ticksPerQuarter);
    }
    const TempoMap* tempo = fileTempo ? &*fileTempo : nullptr;

    std::vector<int> noteTracks;
    for (int t = 0; t < trackCount; ++t)
        if (hasSoundingNoteOn(*file.getTrack(t)))
            noteTracks.push_back(t);

    // Each sounding track becomes its own clip, timed at its first tempo or else the file's, keyed
    // by its MK: text; empty clips are dropped.
    if (noteTracks.size() >= 2)
    {
        for (const int t : noteTracks)
        {
            const auto& track = *file.getTrack(t);
            double lastTime = 0.0;
            auto events = trackNoteEvents(track, base, tempo, lastTime);
            auto clip = eventsToKeyClip(std::move(events), trackBpm(track, bpm), lastTime);
            if (!clip.events.empty())
                result.push_back({ readOffsetText(track), std::move(clip) });
        }
        return result;
    }

    // Otherwise all tracks merge into one clip, keyed by the sole sounding track's text or -1,
    // with its tail reaching the latest last event of any track.
    std::vector<TimedMidiEvent> events;
    double lastTime = 0.0;
    for (int t = 0; t < trackCount; ++t)
    {
        double trackLast = 0.0;
        auto trackEvents = trackNoteEvents(*file.getTrack(t), base, tempo, trackLast);
        events.insert(events.end(), std::make_move_iterator(trackEvents.begin()), std::make_move_iterator(trackEvents.end()));
        lastTime = std::max(lastTime, trackLast);
    }
    auto clip = eventsToKeyClip(std::move(events), bpm, lastTime);
    if (!clip.events.empty())
        result.push_back({ noteTracks.empty() ? -1 : readOffsetText(*file.getTrack(noteTracks.front())), std::move(clip) });
    return result;
}

std::vector<KeyedClip> midiBytesToClips(const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > kMaxMidiFileBytes)
        return {};
    juce::MemoryInputStream stream(data, size, false);
    juce::MidiFile file;
    // Note-offs for repeated note-ons are added by midiFileToClips, in linear time.
    if (!file.readFrom(stream, false))
        return {};
    return midiFileToClips(file);
}

// --- files ---------------------------------------------------------------------------

std::optional<juce::MemoryBlock> readFileCapped(const juce::File& file, size_t cap)
{
    if (!file.existsAsFile())
        return {};
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return {};
    juce::MemoryBlock bytes;
    // One byte more than the cap tells a file at the cap from a larger one.
    const auto limit = (ssize_t) std::min<size_t>(cap + 1, (size_t) std::numeric_limits<ssize_t>::max());
    in.readIntoMemoryBlock(bytes, limit);
    if (bytes.getSize() > cap)
        return {};
    return bytes;
}

std::vector<KeyedClip> clipFileToClips(const juce::File& file)
{
    // The extension alone picks the reader: ".alc" goes to the gzip document reader under its own
    // cap, and every other file is read as MIDI.
    const bool clipFile = file.hasFileExtension("alc");
    const auto bytes = readFileCapped(file, clipFile ? kMaxAlcDocumentBytes : kMaxMidiFileBytes);
    if (!bytes)
        return {};
    if (!clipFile)
        return midiBytesToClips(bytes->getData(), bytes->getSize());

    std::vector<KeyedClip> result;
    if (auto clip = alcBytesToClip(bytes->getData(), bytes->getSize()))
        result.push_back({ -1, std::move(*clip) });
    return result;
}

std::vector<KeyedClip> importClipFiles(const juce::StringArray& paths)
{
    std::vector<KeyedClip> result;
    int base = 0;
    for (const auto& path : paths)
    {
        // `base` carries over between files, so each file's clips take keys after the previous
        // file's.
        if (!juce::File::isAbsolutePath(path))
            continue;
        appendFileClips(clipFileToClips(juce::File(path)), base, result);
    }
    return result;
}
