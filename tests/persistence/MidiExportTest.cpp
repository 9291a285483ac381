/*
 * Checks MIDI export end to end. Clips are set on a PluginProcessor through ProcessorProbe,
 * exported with exportKeysAsMidiFile or exportMidiBytes, then read back with JUCE's MidiFile or,
 * in two tests, with a Python script using mido. The helpers reduce a track to meta texts or
 * (tick, hex) pairs, so expectations can be written as raw bytes. Tests that write files create
 * TempFolders first and look for the export in its temp folder. Expected ticks follow from 960
 * ticks per quarter note, so at 120 bpm one millisecond is 1.92 ticks.
 */
#include "MidiExport.h"
#include "MidiFixtures.h"
#include "ProcessorProbe.h"
#include "TempFolders.h"

namespace
{
// Timestamps stay in ticks because nothing converts them to seconds. The false asks JUCE not to
// add matching note-offs, so the sequence holds exactly the events that were written.
juce::MidiFile readMidi(const juce::File& file)
{
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    EXPECT_TRUE(in.openedOk());
    EXPECT_TRUE(midi.readFrom(in, false));
    return midi;
}

// Same as the file overload, for bytes from exportMidiBytes. The stream reads the block in place
// rather than keeping its own copy.
juce::MidiFile readMidi(const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in(bytes, false);
    juce::MidiFile midi;
    EXPECT_TRUE(midi.readFrom(in, false));
    return midi;
}

// Collects, in track order, the text of each meta event of the given type. The tests pass 3 for
// track names and 1 for plain text events, which carry the MK: offsets.
std::vector<juce::String> texts(const juce::MidiMessageSequence& track, int type)
{
    std::vector<juce::String> found;
    for (const auto* h : track)
        if (h->message.getMetaEventType() == type)
            found.push_back(h->message.getTextFromTextMetaEvent());
    return found;
}

// (tick, raw bytes as hex) of a track's events.
std::vector<std::pair<int, juce::String>> events(const juce::MidiMessageSequence& track)
{
    std::vector<std::pair<int, juce::String>> list;
    // Timestamps are truncated to int ticks. The hex is lowercase with a space between bytes,
    // which matches expected strings such as "90 3c 64".
    for (const auto* h : track)
        list.push_back({ (int) h->message.getTimeStamp(),
                         juce::String::toHexString(h->message.getRawData(), h->message.getRawDataSize()) });
    return list;
}

// Exports one clip as if it were stored on key 60. An empty optional means the export refused the
// clip, as it does for clips too long to write.
std::optional<juce::MemoryBlock> bytesOf(const KeyClip& clip, int key = 60) { return exportMidiBytes({ { key, clip } }); }
}

TEST(MidiExport, SeveralClipsGoToOneFileWithOffsetsFromTheLowestKeyWithAClip)
{
    TempFolders folders;
    PluginProcessor p;
    ProcessorProbe::setClip(p, 60, 2, runOfNotes(60, 1, 0, 100));
    ProcessorProbe::setClip(p, 64, 2, runOfNotes(64, 1, 0, 100, 90.0));
    ProcessorProbe::setClip(p, 67, 2, runOfNotes(67, 1, 0, 100, 140.0));

    // Key 58 holds no clip, so three clips are exported and the lowest key with a clip, 60, sets
    // offset 0. The last argument matches the one given to setClip.
    const auto file = exportKeysAsMidiFile(p, { 58, 60, 64, 67 }, 2);
    ASSERT_EQ(file, folders.temp().getChildFile("MotifKeeper_3_clips.mid"));

    const auto bytes = toBytes([&] { juce::MemoryBlock b; file.loadFileAsData(b); return b; }());
    // Format 1, three tracks and a division of 0x03C0, which is 960 ticks per quarter note.
    const Bytes header { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x03, 0xC0 };
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));

    const auto midi = readMidi(file);
    ASSERT_EQ(midi.getNumTracks(), 3);
    const char* names[] = { "Motif Keeper C3", "Motif Keeper E3", "Motif Keeper G3" };
    // Each offset is the key minus 60, so 64 gives 4 and 67 gives 7.
    const char* offsets[] = { "MK:0", "MK:4", "MK:7" };
    // Each tempo is 60,000,000 divided by the bpm, truncated: 120 gives 500000, 90 gives 666666.67
    // written as 666666, and 140 gives 428571.
    const int tempos[] = { 500000, 666666, 428571 };
    for (int t = 0; t < 3; ++t)
    {
        const auto& track = *midi.getTrack(t);
        EXPECT_EQ(texts(track, 3), std::vector<juce::String> { names[t] });
        EXPECT_EQ(texts(track, 1), std::vector<juce::String> { offsets[t] });
        // Tempo, name and offset open the track at tick 0, in that order.
        EXPECT_EQ(*tempoMicroseconds(track.getEventPointer(0)->message), tempos[t]);
        EXPECT_EQ(track.getEventPointer(1)->message.getMetaEventType(), 3);
        EXPECT_EQ(track.getEventPointer(2)->message.getMetaEventType(), 1);
    }
}

TEST(MidiExport, OneClipIsNamedAfterItsKeyAndCarriesNoOffset)
{
    TempFolders folders;
    PluginProcessor p;
    ProcessorProbe::setClip(p, 62, 0, runOfNotes(62, 2, 250, 100));

    // Key 61 holds no clip, so only 62 is exported and the file takes its note name.
    const auto file = exportKeysAsMidiFile(p, { 61, 62 }, 0);
    ASSERT_EQ(file.getFileName(), "MotifKeeper_D3.mid");
    const auto midi = readMidi(file);
    ASSERT_EQ(midi.getNumTracks(), 1);
    EXPECT_TRUE(texts(*midi.getTrack(0), 1).empty());
    // Key 0 is C-2, which makes key 60 C3; sharps are written with #.
    EXPECT_EQ(exportFileName({ { 0, {} } }), "MotifKeeper_C-2.mid");
    EXPECT_EQ(exportFileName({ { 61, {} } }), "MotifKeeper_C#3.mid");
}

TEST(MidiExport, EventsTempoAndTailAsTicks)
{
    struct Case
    {
        const char* what;
        KeyClip clip;
        std::vector<std::pair<int, juce::String>> expected; // after the tempo and name events
        int tempo;
    };
    // Times are rounded to ticks at 1.92 per ms: 10 ms gives 19, 1 ms gives 2 and 500 ms gives
    // 960. Velocity 200 is clamped to 7f, and channel 0 is written as channel 1. A 500 ms tail
    // after the last event at tick 480 ends the track at 1440. At 2 bpm the tempo would be
    // 30,000,000 µs, which is above 0xFFFFFF, so the limit is written instead and 1000 ms becomes
    // 960e6 / 16777215 ≈ 57 ticks.
    const Case cases[] = {
        { "120 bpm: 1.92 ticks per millisecond",
          clipAt({ { 0, 60, true, 100 }, { 500, 60, false } }),
          { { 0, "90 3c 64" }, { 960, "80 3c 00" }, { 960, "ff 2f 00" } }, 500000 },
        { "a tempo of 0 is written at 120 bpm",
          clipAt({ { 10, 60, true, 100 }, { 500, 60, false } }, 0.0),
          { { 19, "90 3c 64" }, { 960, "80 3c 00" }, { 960, "ff 2f 00" } }, 500000 },
        { "a tail of 500 ms ends the track 960 ticks after the last event",
          clipAt({ { 0, 60, true, 100 }, { 250, 60, false } }, 120.0, 500.0),
          { { 0, "90 3c 64" }, { 480, "80 3c 00" }, { 1439, "b0 66 00" }, { 1440, "ff 2f 00" } }, 500000 },
        { "channel 16 and channel 0, velocity above 127",
          clipAt({ { 0, 60, true, 200, 16 }, { 0, 61, true, 5, 0 }, { 1, 60, false, 0, 16 }, { 1, 61, false, 0, 0 } }),
          { { 0, "9f 3c 7f" }, { 0, "90 3d 05" }, { 2, "8f 3c 00" }, { 2, "80 3d 00" }, { 2, "ff 2f 00" } }, 500000 },
        { "a repeated note-on is preceded by a note-off",
          clipAt({ { 0, 60, true, 100 }, { 100, 60, true, 90 }, { 200, 60, false } }),
          { { 0, "90 3c 64" }, { 192, "80 3c 00" }, { 192, "90 3c 5a" }, { 384, "80 3c 00" }, { 384, "ff 2f 00" } }, 500000 },
        { "a tempo below the field's limit is written at the limit, times at the same tempo",
          clipAt({ { 0, 60, true, 100 }, { 1000, 60, false } }, 2.0),
          { { 0, "90 3c 64" }, { 57, "80 3c 00" }, { 57, "ff 2f 00" } }, 0xFFFFFF },
    };
    for (const auto& c : cases)
    {
        const auto bytes = bytesOf(c.clip);
        ASSERT_TRUE(bytes) << c.what;
        const auto midi = readMidi(*bytes);
        const auto& track = *midi.getTrack(0);
        EXPECT_EQ(*tempoMicroseconds(track.getEventPointer(0)->message), c.tempo) << c.what;
        auto list = events(track);
        // Drops the tempo and track-name events. A single clip has no offset text, so its notes
        // start at index 2.
        list.erase(list.begin(), list.begin() + 2);
        EXPECT_EQ(list, c.expected) << c.what;
    }
}

TEST(MidiExport, AClipTooLongForTheFileIsNotWritten)
{
    // Ticks beyond 0x0FFFFFFF cannot be written as a delta time.
    EXPECT_FALSE(bytesOf(clipAt({ { 0, 60, true }, { 2.0e8, 60, false } }, 999.0)));
    // At 999 bpm one ms is 15.984 ticks, so 2e8 ms comes to about 3.2e9 ticks whether it is a note
    // time or a tail.
    EXPECT_FALSE(bytesOf(clipAt({ { 0, 60, true }, { 1, 60, false } }, 999.0, 2.0e8)));
    // 1e7 ms is about 1.6e8 ticks, which is under the limit, so this clip is written.
    EXPECT_TRUE(bytesOf(clipAt({ { 0, 60, true }, { 1.0e7, 60, false } }, 999.0)));
}

TEST(MidiExport, TheFileHoldsTheQuantisedClipWhileTheStoredClipStaysAsItWas)
{
    TempFolders folders;
    PluginProcessor p;
    const auto loose = clipAt({ { 0, 60, true }, { 130, 60, false }, { 490, 62, true }, { 700, 62, false } });
    ProcessorProbe::setClip(p, 60, 0, loose);
    p.inputQuantPower = true;
    p.inputQuantNote = 2; // quarter notes: 500 ms at 120 bpm
    p.inputQuantAmount = 100;

    // clipsForExport applies the processor's input quantisation to a copy. The note-on at 490 ms
    // moves to the 500 ms grid line while the stored clip keeps its events.
    const auto exported = clipsForExport(p, { 60 }, 0);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_NEAR(eventTimes(exported[0].clip)[2], 500.0, 1e-9);
    EXPECT_EQ(p.getKeyClip(60, 0).events, loose.events);

    const auto midi = readMidi(exportKeysAsMidiFile(p, { 60 }, 0));
    const auto list = events(*midi.getTrack(0));
    // Index 4 comes after tempo, name and the note-on and note-off of 60. It is the quantised
    // note-on of 62 at 500 ms, which is 960 ticks.
    EXPECT_EQ(list[4], (std::pair<int, juce::String> { 960, "90 3e 64" }));
}

TEST(MidiExport, NothingToExportWritesNoFile)
{
    TempFolders folders;
    PluginProcessor p;
    // Keys without clips and an empty key list both return the default File.
    EXPECT_EQ(exportKeysAsMidiFile(p, { 60, 61 }, 0), juce::File());
    EXPECT_EQ(exportKeysAsMidiFile(p, {}, 0), juce::File());
    EXPECT_EQ(folders.temp().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST(MidiExport, TheFileIsWrittenFreshOrNotAtAll)
{
    TempFolders folders;
    const auto bytes = bytesOf(runOfNotes(60, 1, 0, 100));
    ASSERT_TRUE(bytes);

    // A longer file of the same name leaves nothing of itself behind.
    const auto file = folders.temp().getChildFile("MotifKeeper_C3.mid");
    ASSERT_TRUE(file.replaceWithText(juce::String::repeatedString("x", 5000)));
    ASSERT_TRUE(writeExportFile(file, *bytes));
    juce::MemoryBlock written;
    ASSERT_TRUE(file.loadFileAsData(written));
    EXPECT_EQ(written, *bytes);

    // A file that cannot be opened is reported.
    EXPECT_FALSE(writeExportFile(folders.temp().getChildFile("missing folder/x.mid"), *bytes));
}

namespace
{
// Reads a MIDI file with Debian's python3-mido and prints, per track, the
// tempo, name, texts, end and every note with its time in seconds at that
// track's tempo, as JSON.
const char* const kMidoReader = R"(
import json, sys, mido
f = mido.MidiFile(sys.argv[1])
out = {"type": f.type, "ticks": f.ticks_per_beat, "tracks": []}
for track in f.tracks:
    tick, tempo, name, texts, notes, end = 0, 500000, None, [], [], None
    for m in track:
        tick += m.time
        if m.type == "set_tempo":
            tempo = m.tempo
        elif m.type == "track_name":
            name = m.name
        elif m.type == "text":
            texts.append(m.text)
        elif m.type in ("note_on", "note_off"):
            notes.append([m.type == "note_on" and m.velocity > 0, m.note, m.velocity, m.channel,
                          mido.tick2second(tick, f.ticks_per_beat, tempo)])
        elif m.type == "end_of_track":
            end = mido.tick2second(tick, f.ticks_per_beat, tempo)
    out["tracks"].append({"tempo": tempo, "name": name, "texts": texts, "notes": notes, "end": end})
print(json.dumps(out))
)";

// Runs the mido script on the file and parses what it prints as JSON. If the interpreter cannot
// start it returns a void var, which the callers' isObject checks reject. The wait is capped at 10
// seconds, and a non-zero exit code fails the test with the script's output attached.
juce::var readWithMido(const juce::File& file)
{
    juce::ChildProcess python;
    // Debian's own interpreter, which has the packaged module.
    const juce::StringArray command { "/usr/bin/python3", "-c", kMidoReader, file.getFullPathName() };
    if (!python.start(command, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = python.readAllProcessOutput();
    python.waitForProcessToFinish(10000);
    EXPECT_EQ(python.getExitCode(), 0u) << output;
    return juce::JSON::parse(output);
}
}

TEST(MidiExport, AnIndependentReaderSeesTheNotesTimesAndTempoOfTheClips)
{
    TempFolders folders;
    PluginProcessor p;
    // Low sits on key 48 at 87.5 bpm with a 300 ms tail on channel 2. High sits on key 53 at 150
    // bpm on channel 16, with two notes that start together.
    const auto low = clipAt({ { 20, 48, true, 90, 2 }, { 400, 48, false, 0, 2 }, { 400, 52, true, 127, 2 }, { 900, 52, false, 0, 2 } }, 87.5, 300.0);
    const auto high = clipAt({ { 0, 72, true, 64, 16 }, { 0, 76, true, 65, 16 }, { 1999, 72, false, 0, 16 }, { 2000, 76, false, 0, 16 } }, 150.0);
    ProcessorProbe::setClip(p, 48, 1, low);
    ProcessorProbe::setClip(p, 53, 1, high);

    const auto json = readWithMido(exportKeysAsMidiFile(p, { 48, 53 }, 1));
    ASSERT_TRUE(json.isObject());
    EXPECT_EQ((int) json["type"], 1);
    EXPECT_EQ((int) json["ticks"], 960);
    const auto* tracks = json["tracks"].getArray();
    ASSERT_NE(tracks, nullptr);
    ASSERT_EQ(tracks->size(), 2);

    const KeyClip* clips[] = { &low, &high };
    const char* names[] = { "Motif Keeper C2", "Motif Keeper F2" };
    const char* offsets[] = { "MK:0", "MK:5" };
    for (int t = 0; t < 2; ++t)
    {
        const auto& track = (*tracks)[t];
        const auto& clip = *clips[t];
        // One tick in ms at the clip's own tempo serves as the tolerance; at 150 bpm it is 60000 /
        // 144000 ≈ 0.42 ms.
        const double tickMs = 60000.0 / (clip.bpm * 960.0);
        EXPECT_EQ((int) track["tempo"], (int) (60000000.0 / clip.bpm));
        EXPECT_EQ(track["name"].toString(), names[t]);
        ASSERT_EQ(track["texts"].size(), 1);
        EXPECT_EQ(track["texts"][0].toString(), offsets[t]);

        const auto* notes = track["notes"].getArray();
        ASSERT_EQ(notes->size(), (int) clip.events.size());
        const auto times = eventTimes(clip);
        for (int i = 0; i < notes->size(); ++i)
        {
            const auto& n = (*notes)[i];
            const auto& e = clip.events[(size_t) i];
            EXPECT_EQ((bool) n[0], e.isOn) << t << " " << i;
            EXPECT_EQ((int) n[1], e.note) << t << " " << i;
            EXPECT_EQ((int) n[2], e.velocity) << t << " " << i;
            // mido numbers channels from 0, while the clips number them from 1.
            EXPECT_EQ((int) n[3] + 1, e.channel) << t << " " << i;
            // The script converts ticks at each track's own tempo, so a match within one tick
            // shows that each track carries its own tempo.
            EXPECT_NEAR((double) n[4] * 1000.0, times[(size_t) i], tickMs) << t << " " << i;
        }
        EXPECT_NEAR((double) track["end"] * 1000.0, clip.lengthMs(), tickMs) << t;
    }
}

TEST(MidiExport, AClipSlowerThanTheTempoFieldPlaysAtItsOwnTimes)
{
    TempFolders folders;
    PluginProcessor p;
    // At 1.5 bpm the tempo would be 40,000,000 µs per quarter, which is above 0xFFFFFF. The times
    // run to 30000 ms, followed by a 4000 ms tail.
    const auto slow = clipAt({ { 0, 60, true }, { 2500, 60, false }, { 9000, 62, true }, { 30000, 62, false } }, 1.5, 4000.0);
    ProcessorProbe::setClip(p, 60, 0, slow);

    const auto file = exportKeysAsMidiFile(p, { 60 }, 0);
    const auto json = readWithMido(file);
    ASSERT_TRUE(json.isObject());
    const auto& track = json["tracks"][0];
    EXPECT_EQ((int) track["tempo"], 0xFFFFFF);
    // One tick at the field's limit lasts 60000 / (3.576 x 960) ms.
    const double tickMs = 0xFFFFFF / 960000.0;
    const auto times = eventTimes(slow);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR((double) track["notes"][i][4] * 1000.0, times[(size_t) i], tickMs) << i;
    EXPECT_NEAR((double) track["end"] * 1000.0, slow.lengthMs(), tickMs);

    // Read back, the clip keeps its times at the tempo it was written with.
    const auto back = clipFileToClips(file);
    ASSERT_EQ(back.size(), 1u);
    // The imported bpm is the capped one, about 3.576, not the clip's original 1.5.
    EXPECT_NEAR(back[0].clip.bpm, 60000000.0 / 0xFFFFFF, 1e-9);
    const auto backTimes = eventTimes(back[0].clip);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(backTimes[(size_t) i], times[(size_t) i], tickMs) << i;
    EXPECT_NEAR(back[0].clip.tailMs, slow.tailMs, tickMs);
}
