/*
 * Turns a gzip-compressed clip document into one KeyClip. gunzip inflates the bytes under a size
 * cap, and readKeyTracks collects each enabled note with its track's key. alcDocumentToClip then
 * splits the notes into ordered on and off events with millisecond waits, taking a tail from the
 * first clip element's CurrentEnd.
 */
#include "AlcImport.h"

#include "Rounding.h"
#include "XmlValues.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace mk::xml;

namespace
{
constexpr double kAlcBpm = 120.0;
constexpr double kMsPerBeat = 500.0; // at 120 bpm
// Beat positions beyond this are taken for damage: they would overflow the
// millisecond arithmetic. (At 120 bpm it is some 16,000 years.)
constexpr double kMaxBeats = 1.0e12;

int velocityOf(const juce::XmlElement& note)
{
    const double v = readDouble(note, "Velocity", 100.0);
    // Clamped before rounding so huge values cannot overflow the rounding: 0.4 becomes 1, 127.6
    // becomes 127, and a missing Velocity gives 100.
    const auto rounded = roundHalfAwayFromZero(juce::jlimit(-1.0, 128.0, v));
    return (int) juce::jlimit<int64_t>(1, 127, rounded);
}

void readTrackNotes(const juce::XmlElement& track, std::vector<AlcNote>& notes, double& lastEnd)
{
    // Each track has one key for all its notes; without a MidiKey value in 0..127 it contributes
    // nothing.
    const auto* midiKey = firstChild(track, "MidiKey");
    if (midiKey == nullptr || !midiKey->hasAttribute("Value"))
        return;
    const int key = parseInt(midiKey->getStringAttribute("Value"));
    if (key < 0 || key > 127)
        return;
    const auto* list = firstChild(track, "Notes");
    if (list == nullptr)
        return;
    for (const auto* note : list->getChildIterator())
    {
        if (!hasTag(*note, "MidiNoteEvent") || !readBool(*note, "IsEnabled", true))
            continue;
        const double start = readDouble(*note, "Time", 0.0);
        const double duration = std::max(0.0, readDouble(*note, "Duration", 0.0));
        const double end = start + duration;
        // Written as a negated test so that a NaN start or end, which fails every comparison, also
        // skips the note.
        if (!(std::abs(start) <= kMaxBeats && end <= kMaxBeats))
            continue;
        notes.push_back({ start, end, key, velocityOf(*note) });
        lastEnd = std::max(lastEnd, end);
    }
}

// Visits `root` and every element below it in document order, without
// recursion, until `visit` returns true; returns the element it stopped at.
template <typename Visit>
const juce::XmlElement* walkDocumentOrder(const juce::XmlElement& root, Visit&& visit)
{
    std::vector<const juce::XmlElement*> pending { &root };
    while (!pending.empty())
    {
        const auto* e = pending.back();
        pending.pop_back();
        if (visit(*e))
            return e;
        const size_t firstChildAt = pending.size();
        for (const auto* child : e->getChildIterator())
            if (!child->isTextElement())
                pending.push_back(child);
        // Children are reversed after pushing so the first child is popped next, which gives
        // pre-order document order.
        std::reverse(pending.begin() + (std::ptrdiff_t) firstChildAt, pending.end());
    }
    return nullptr;
}

struct TimedNote
{
    double beats;
    bool on;
    int key;
    int velocity;
};
}

void readKeyTracks(const juce::XmlElement& element, std::vector<AlcNote>& notes, double& lastEnd)
{
    walkDocumentOrder(element, [&](const juce::XmlElement& e) {
        if (hasTag(e, "KeyTrack"))
            readTrackNotes(e, notes, lastEnd);
        return false;
    });
}

const juce::XmlElement* findClipElement(const juce::XmlElement& element)
{
    return walkDocumentOrder(element, [](const juce::XmlElement& e) {
        return e.getTagName().endsWithIgnoreCase("Clip");
    });
}

std::optional<KeyClip> alcDocumentToClip(const juce::XmlElement& root)
{
    std::vector<AlcNote> notes;
    double lastEnd = 0.0;
    readKeyTracks(root, notes, lastEnd);
    if (notes.empty())
        return {};

    std::vector<TimedNote> timed;
    timed.reserve(notes.size() * 2);
    for (const auto& n : notes)
    {
        timed.push_back({ n.startBeats, true, n.key, n.velocity });
        timed.push_back({ n.endBeats, false, n.key, 0 });
    }
    // At equal beats offs come before ons, so a key ending where it restarts is released first;
    // the stable sort keeps document order among equal events.
    std::stable_sort(timed.begin(), timed.end(), [](const TimedNote& a, const TimedNote& b) {
        if (a.beats != b.beats)
            return a.beats < b.beats;
        return !a.on && b.on;
    });

    KeyClip clip;
    clip.bpm = kAlcBpm;
    clip.events.reserve(timed.size());
    double previous = 0.0;
    for (const auto& t : timed)
    {
        NoteEvent e;
        e.note = t.key;
        e.velocity = t.velocity;
        e.channel = 1;
        e.isOn = t.on;
        // Gaps are measured from beat 0 and clamped at 0: events at beats -2 and 1 get waits of 0
        // and 1500 ms.
        e.waitMs = std::max(0.0, (t.beats - previous) * kMsPerBeat);
        previous = t.beats;
        clip.events.push_back(e);
    }

    double end = lastEnd;
    if (const auto* clipElement = findClipElement(root))
        if (const auto* currentEnd = firstChild(*clipElement, "CurrentEnd"))
            end = std::max(lastEnd, std::min(kMaxBeats, readDouble(*currentEnd, "Value", lastEnd)));
    clip.tailMs = std::max(0.0, (end - lastEnd) * kMsPerBeat);
    updateClipStats(clip);
    return clip;
}

std::optional<juce::MemoryBlock> gunzip(const void* data, size_t size, size_t cap)
{
    if (data == nullptr || size == 0 || size > std::numeric_limits<uInt>::max())
        return {};

    z_stream stream {};
    // 16 + window bits: a gzip wrapper, whose checksum and length are checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = (uInt) size;

    constexpr size_t kChunk = 65536;
    juce::MemoryBlock out;
    size_t used = 0;
    int status = Z_OK;
    while (status == Z_OK)
    {
        // Output may grow to cap + 1 bytes; filling that extra byte proves an overrun and leaves
        // status Z_OK, which is rejected below.
        if (used == cap + 1)
            break;
        const size_t room = std::min(kChunk, cap + 1 - used);
        out.ensureSize(used + room);
        stream.next_out = static_cast<Bytef*>(out.getData()) + used;
        stream.avail_out = (uInt) room;
        status = inflate(&stream, Z_NO_FLUSH);
        used += room - stream.avail_out;
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // cut off: the stream wants more input than there is
    }
    inflateEnd(&stream);
    // Only a stream that reached its end within the cap is accepted; input after the first gzip
    // member is ignored.
    if (status != Z_STREAM_END || used > cap)
        return {};
    out.setSize(used);
    return out;
}

std::optional<KeyClip> alcBytesToClip(const void* data, size_t size)
{
    auto text = gunzip(data, size, kMaxAlcDocumentBytes);
    if (!text)
        return {};
    // A zero after the text stops the UTF-8 decoder at a sequence cut off at its end.
    const int length = (int) text->getSize();
    text->append("", 1);
    const auto root = parseDocument(juce::String::fromUTF8(static_cast<const char*>(text->getData()), length));
    if (root == nullptr)
        return {};
    return alcDocumentToClip(*root);
}
