#include "MidiExport.h"

#include "FileReplacement.h"
#include "Folders.h"
#include "MidiClipFile.h"

#include <cmath>

namespace
{
// Ticks per millisecond at one beat per minute: 960 ticks per beat, 60,000 ms per minute.
constexpr double kTicksPerMsPerBpm = kExportTicksPerQuarter / 60000.0;
// The largest delta time a file can write (four bytes of seven bits). Every
// tick of a track lies at or below it, so every delta fits too.
constexpr double kMaxTick = 0x0FFFFFFF;
// The controller that marks the end of a clip's tail, one tick before the track ends.
constexpr int kTailController = 102;

// The tempo a clip is written with: microseconds per quarter note for the
// tempo event and the bpm at which its times become ticks. A tempo that the
// three bytes of the field cannot hold is written at the field's limit, and
// the times are converted at that same tempo, so the file still plays every
// event at its time.
struct ExportTempo
{
    int microseconds = 500000;
    double bpm = 120.0;
};

ExportTempo exportTempo(double clipBpm)
{
    const double bpm = clipBpm > 0.0 ? clipBpm : 120.0;
    const double micros = std::floor(60000000.0 / bpm);
    if (!(micros <= kMaxTempoMicroseconds))
        return { kMaxTempoMicroseconds, 60000000.0 / kMaxTempoMicroseconds };
    if (!(micros >= 1.0))
        return { 1, 60000000.0 };
    return { (int) micros, bpm };
}

bool buildTrack(const KeyedClip& kc, bool withOffset, int baseKey, juce::MidiMessageSequence& track)
{
    const auto tempo = exportTempo(kc.clip.bpm);
    const double ticksPerMs = tempo.bpm * kTicksPerMsPerBpm;

    std::vector<TimedMidiEvent> events;
    events.reserve(kc.clip.events.size() + 6);
    auto add = [&events](double tick, juce::MidiMessage m) {
        m.setTimeStamp(tick);
        events.push_back({ tick, std::move(m) });
    };

    add(0.0, juce::MidiMessage::tempoMetaEvent(tempo.microseconds));
    add(0.0, juce::MidiMessage::textMetaEvent(3, "Motif Keeper " + noteName(kc.key)));
    if (withOffset)
        add(0.0, juce::MidiMessage::textMetaEvent(1, "MK:" + juce::String(kc.key - baseKey)));

    double positionMs = 0.0;
    double lastTick = 0.0;
    for (const auto& e : kc.clip.events)
    {
        positionMs += std::max(0.0, e.waitMs);
        lastTick = positionMs * ticksPerMs;
        if (!(lastTick <= kMaxTick))
            return false;
        const int status = (e.isOn ? 0x90 : 0x80) | juce::jlimit(0, 15, e.channel - 1);
        const int velocity = e.isOn ? juce::jlimit(0, 127, e.velocity) : 0;
        add(lastTick, juce::MidiMessage(status, e.note & 0x7F, velocity));
    }

    insertMissingNoteOffs(events);

    if (kc.clip.tailMs > 0.0)
    {
        const double end = (positionMs + kc.clip.tailMs) * ticksPerMs;
        if (!(end <= kMaxTick))
            return false;
        add(std::max(end - 1.0, 0.0), juce::MidiMessage::controllerEvent(1, kTailController, 0));
        add(end, juce::MidiMessage::endOfTrack());
    }
    else
    {
        add(lastTick, juce::MidiMessage::endOfTrack());
    }

    // The sequence keeps events of equal time in the order they are added.
    for (const auto& e : events)
        track.addEvent(e.message);
    return true;
}
}

std::vector<KeyedClip> clipsForExport(PluginProcessor& processor, const std::set<int>& keys, int layer)
{
    std::vector<KeyedClip> result;
    for (const int key : keys)
    {
        KeyClip clip = processor.getKeyClip(key, layer);
        processor.applyInputQuantize(clip.events, clip.bpm, 0);
        PluginProcessor::updateClipStats(clip);
        if (!clip.events.empty())
            result.push_back({ key, std::move(clip) });
    }
    return result;
}

std::optional<juce::MidiFile> buildExportMidiFile(const std::vector<KeyedClip>& clips)
{
    if (clips.empty())
        return {};
    juce::MidiFile file;
    file.setTicksPerQuarterNote(kExportTicksPerQuarter);
    const bool withOffsets = clips.size() > 1;
    for (const auto& kc : clips)
    {
        juce::MidiMessageSequence track;
        if (!buildTrack(kc, withOffsets, clips.front().key, track))
            return {};
        file.addTrack(track);
    }
    return file;
}

std::optional<juce::MemoryBlock> exportMidiBytes(const std::vector<KeyedClip>& clips)
{
    const auto file = buildExportMidiFile(clips);
    if (!file)
        return {};
    juce::MemoryOutputStream out;
    if (!file->writeTo(out, 1))
        return {};
    return out.getMemoryBlock();
}

juce::String exportFileName(const std::vector<KeyedClip>& clips)
{
    if (clips.size() == 1)
        return "MotifKeeper_" + noteName(clips.front().key) + ".mid";
    return "MotifKeeper_" + juce::String((int) clips.size()) + "_clips.mid";
}

bool writeExportFile(const juce::File& file, const juce::MemoryBlock& bytes)
{
    return mk::platform::replaceFileContents(file, bytes);
}

juce::File exportKeysAsMidiFile(PluginProcessor& processor, const std::set<int>& keys, int layer)
{
    const auto clips = clipsForExport(processor, keys, layer);
    const auto bytes = exportMidiBytes(clips);
    if (!bytes)
        return {};
    const auto folder = mk::platform::temporaryFolder();
    if (!folder.createDirectory())
        return {};
    const auto file = folder.getChildFile(exportFileName(clips));
    if (!writeExportFile(file, *bytes))
        return {};
    return file;
}
