/*
 * Checks that MIDI import turns files into clips with the right offsets, times, tempo and tails.
 * Files are either exported with exportMidiBytes and read back, or built from raw bytes with the
 * fixtures. They are then read with midiBytesToClips, which reports each clip's own offset, and
 * with importClipFiles, which places clips from one or more files on keys. An own offset of -1
 * marks a track with no usable MK: text.
 */
#include "MidiExport.h"
#include "MidiFixtures.h"
#include "TempFolders.h"

namespace
{
// Offsets of a file's clips as one file of a drop places them.
std::vector<int> placedOffsets(const TempFolders& folders, const Bytes& bytes)
{
    // Goes through the file path used for a drop, so the placing rules apply on top of the offsets
    // the file carries.
    const auto file = writeFile(folders.temp(), "in.mid", bytes);
    std::vector<int> offsets;
    for (const auto& kc : importClipFiles({ file.getFullPathName() }))
        offsets.push_back(kc.key);
    return offsets;
}

std::vector<int> ownOffsets(const std::vector<KeyedClip>& clips)
{
    std::vector<int> offsets;
    for (const auto& kc : clips)
        offsets.push_back(kc.key);
    return offsets;
}

// Writes a note-on at tick at and its note-off length ticks later, then the end of the track; at
// division 480, 480 ticks is one quarter note.
TrackBytes noteTrack(int note, uint32_t at = 0, uint32_t length = 480)
{
    TrackBytes t;
    t.on(at, note).off(length, note).end();
    return t;
}

void expectSameWithinTicks(const KeyClip& original, const KeyClip& imported, const std::string& where)
{
    ASSERT_EQ(imported.events.size(), original.events.size()) << where;
    // Export rounds times to whole ticks, so one tick at the original tempo is the allowed error
    // for each time and for the tail.
    const double tickMs = 60000.0 / (original.bpm * kExportTicksPerQuarter);
    const auto a = eventTimes(original);
    const auto b = eventTimes(imported);
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_NEAR(b[i], a[i], tickMs) << where << " event " << i;
        const auto& x = original.events[i];
        const auto& y = imported.events[i];
        EXPECT_EQ(y.note, x.note) << where << " event " << i;
        EXPECT_EQ(y.channel, x.channel) << where << " event " << i;
        EXPECT_EQ(y.isOn, x.isOn) << where << " event " << i;
        EXPECT_EQ(y.velocity, x.velocity) << where << " event " << i;
    }
    // The tempo travels as whole microseconds per quarter note.
    EXPECT_NEAR(imported.bpm, original.bpm, original.bpm * original.bpm / 60e6) << where;
    EXPECT_NEAR(imported.tailMs, original.tailMs, tickMs) << where;
    EXPECT_EQ(imported.noteOnCount, original.noteOnCount) << where;
}
}

TEST(MidiImport, ClipsOfDifferentTempiComeBackAsTheyWereExported)
{
    TempFolders folders;
    const std::vector<KeyedClip> clips {
        { 60, clipAt({ { 0, 60, true, 100 }, { 333.3, 60, false }, { 333.3, 64, true, 1, 3 }, { 1000, 64, false, 0, 3 } }, 120.0, 250.0) },
        { 64, clipAt({ { 12.5, 40, true, 127, 16 }, { 80, 47, true, 64, 16 }, { 700, 40, false, 0, 16 }, { 701, 47, false, 0, 16 } }, 97.3) },
        { 67, clipAt({ { 1500, 72, true, 33 }, { 4000, 72, false } }, 60.0, 1234.5) },
    };
    const auto bytes = exportMidiBytes(clips);
    ASSERT_TRUE(bytes);

    const auto imported = midiBytesToClips(bytes->getData(), bytes->getSize());
    // Keys 60, 64 and 67 come back as offsets 0, 4 and 7 from the lowest.
    ASSERT_EQ(ownOffsets(imported), (std::vector<int> { 0, 4, 7 }));
    for (size_t i = 0; i < clips.size(); ++i)
        expectSameWithinTicks(clips[i].clip, imported[i].clip, "clip " + std::to_string(i));

    // A single exported clip comes back the same way.
    const auto single = exportMidiBytes({ clips[1] });
    const auto one = midiBytesToClips(single->getData(), single->getSize());
    // A single exported clip carries no offset text, so its own offset is -1.
    ASSERT_EQ(ownOffsets(one), (std::vector<int> { -1 }));
    expectSameWithinTicks(clips[1].clip, one[0].clip, "single");
}

TEST(MidiImport, OffsetsOfTracksAndFiles)
{
    TempFolders folders;
    // Puts a type 1 text event at tick 0 ahead of the track's own bytes.
    auto withText = [](TrackBytes t, const std::string& text) {
        TrackBytes out;
        out.text(0, 1, text);
        out.data.insert(out.data.end(), t.data.begin(), t.data.end());
        return out;
    };
    TrackBytes tempoTrack;
    tempoTrack.tempo(0, 500000).end();

    struct Case
    {
        const char* what;
        Bytes file;
        std::vector<int> own;
        std::vector<int> placed;
    };
    // A tempo-only track yields no clip. An own offset is read from the digits after MK:, optional
    // blanks and a sign. It is 0 when letters follow, -1 for lower case or a negative value, and
    // capped at kMaxKeyOffset. As the cases show, tracks without an offset are placed on
    // consecutive keys from 0 when no track has one, and on 0 otherwise.
    const Case cases[] = {
        { "a format 0 file with one track", midiFileBytes(0, 480, { noteTrack(60) }), { -1 }, { 0 } },
        { "a tempo track and one note track with an offset text",
          midiFileBytes(1, 480, { tempoTrack, withText(noteTrack(60), "MK:5") }), { 5 }, { 5 } },
        { "a tempo track and one note track without", midiFileBytes(1, 480, { tempoTrack, noteTrack(60) }), { -1 }, { 0 } },
        { "two note tracks without offsets", midiFileBytes(1, 480, { noteTrack(60), noteTrack(62) }), { -1, -1 }, { 0, 1 } },
        { "an offset on the second track only",
          midiFileBytes(1, 480, { noteTrack(60), withText(noteTrack(62), "MK:3") }), { -1, 3 }, { 0, 3 } },
        { "an offset text followed by letters", midiFileBytes(1, 480, { withText(noteTrack(60), "MK:abc") }), { 0 }, { 0 } },
        { "the prefix in lower case is no offset", midiFileBytes(1, 480, { withText(noteTrack(60), "mk:4") }), { -1 }, { 0 } },
        { "blanks and a sign before the digits", midiFileBytes(1, 480, { withText(noteTrack(60), "MK:  +9x") }), { 9 }, { 9 } },
        { "a negative offset is none", midiFileBytes(1, 480, { withText(noteTrack(60), "MK:-40") }), { -1 }, { 0 } },
        { "negative offsets only: consecutive keys",
          midiFileBytes(1, 480, { withText(noteTrack(60), "MK:-1"), withText(noteTrack(62), "MK:-3") }), { -1, -1 }, { 0, 1 } },
        { "a negative offset beside one of 0 counts as 0",
          midiFileBytes(1, 480, { withText(noteTrack(60), "MK:0"), withText(noteTrack(62), "MK:-3") }), { 0, -1 }, { 0, 0 } },
        { "offsets above 127 keep their value",
          midiFileBytes(1, 480, { withText(noteTrack(60), "MK:0"), withText(noteTrack(62), "MK:200"),
                                  withText(noteTrack(64), "MK:300") }), { 0, 200, 300 }, { 0, 200, 300 } },
        { "a huge offset stops far past every key",
          midiFileBytes(1, 480, { withText(noteTrack(60), "MK:99999999999999999999") }), { kMaxKeyOffset }, { kMaxKeyOffset } },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ownOffsets(importBytes(c.file)), c.own) << c.what;
        EXPECT_EQ(placedOffsets(folders, c.file), c.placed) << c.what;
    }
}

TEST(MidiImport, FilesStackSideBySide)
{
    TempFolders folders;
    TrackBytes spaced;
    // The second track of b carries offset 4.
    spaced.text(0, 1, "MK:4").on(0, 60).off(10, 60).end();
    const auto a = writeFile(folders.temp(), "a.mid", midiFileBytes(0, 480, { noteTrack(60) }));
    const auto b = writeFile(folders.temp(), "b.MID", midiFileBytes(1, 480, { noteTrack(62), spaced }));
    const auto empty = writeFile(folders.temp(), "empty.mid", {});
    const auto c = writeFile(folders.temp(), "c.midi", midiFileBytes(0, 480, { noteTrack(64) }));

    // The empty file and the bare name clip.mid add no clips. The extensions .MID and .midi are
    // accepted alongside .mid.
    const auto clips = importClipFiles({ a.getFullPathName(), empty.getFullPathName(), b.getFullPathName(),
                                         "clip.mid", c.getFullPathName() });
    // a on 0; b's tracks at 0 and 4 from key 1; c after b's highest key.
    EXPECT_EQ(ownOffsets(clips), (std::vector<int> { 0, 1, 5, 6 }));
    // The last clip is c's, so files keep the order they were given in.
    EXPECT_EQ(clips[3].clip.events[0].note, 64);
}

TEST(MidiImport, EventsTimesAndTails)
{
    TrackBytes conductor;
    // 1,000,000 µs per quarter is 60 bpm and 500,000 is 120. A track with no tempo event of its
    // own follows the tempo track if there is one, or 120 bpm otherwise.
    conductor.tempo(0, 1000000).end();
    TrackBytes slowOwn;
    slowOwn.tempo(0, 1000000).on(960, 60).off(960, 60).end();
    TrackBytes fastOwn;
    fastOwn.tempo(0, 500000).on(960, 62).off(960, 62).end();
    TrackBytes velocityZero;
    velocityZero.on(480, 60).on(480, 60, 0).end();
    TrackBytes offsOnly;
    offsOnly.off(0, 60).off(480, 61).end();
    TrackBytes longEnd;
    longEnd.on(0, 60).off(480, 60).end(3840);
    TrackBytes repeated;
    repeated.on(0, 60, 90).on(480, 60, 80).off(480, 60).end();

    struct Case
    {
        const char* what;
        Bytes file;
        std::vector<std::vector<double>> times; // per clip
        std::vector<double> bpm;
        std::vector<double> tail;
    };
    // At division 960 and 120 bpm a tick is 500/960 ms, so 480 ticks is 250 ms; at 60 bpm, 960
    // ticks is 1000 ms. The end 3840 ticks after the last note makes a 2000 ms tail.
    const Case cases[] = {
        { "the first wait is the silence before the first note", midiFileBytes(0, 960, { noteTrack(60, 480) }),
          { { 250, 500 } }, { 120 }, { 0 } },
        { "a note track without tempo follows the file's tempo track",
          midiFileBytes(1, 960, { conductor, noteTrack(60, 960, 960) }), { { 1000, 2000 } }, { 60 }, { 0 } },
        { "each note track follows its own tempo",
          midiFileBytes(1, 960, { slowOwn, fastOwn }), { { 1000, 2000 }, { 500, 1000 } }, { 60, 120 }, { 0, 0 } },
        { "a note-on of velocity 0 ends the note", midiFileBytes(0, 960, { velocityZero }), { { 250, 500 } }, { 120 }, { 0 } },
        { "note-offs alone make a clip", midiFileBytes(0, 960, { offsOnly }), { { 0, 250 } }, { 120 }, { 0 } },
        { "the end of the track 2 s after the last note gives the tail",
          midiFileBytes(0, 960, { longEnd }), { { 0, 250 } }, { 120 }, { 2000 } },
        { "a repeated note-on gets a note-off first",
          midiFileBytes(0, 960, { repeated }), { { 0, 250, 250, 500 } }, { 120 }, { 0 } },
    };
    for (const auto& c : cases)
    {
        const auto clips = importBytes(c.file);
        ASSERT_EQ(clips.size(), c.times.size()) << c.what;
        for (size_t i = 0; i < clips.size(); ++i)
        {
            const auto times = eventTimes(clips[i].clip);
            ASSERT_EQ(times.size(), c.times[i].size()) << c.what;
            for (size_t e = 0; e < times.size(); ++e)
                EXPECT_NEAR(times[e], c.times[i][e], 1e-9) << c.what << " clip " << i << " event " << e;
            EXPECT_NEAR(clips[i].clip.bpm, c.bpm[i], 1e-9) << c.what;
            EXPECT_NEAR(clips[i].clip.tailMs, c.tail[i], 1e-9) << c.what;
        }
    }

    // The velocity-0 note-on is stored as a note-off with velocity 0.
    const auto velocity = importBytes(midiFileBytes(0, 960, { velocityZero }))[0].clip;
    EXPECT_FALSE(velocity.events[1].isOn);
    EXPECT_EQ(velocity.events[1].velocity, 0);
    const auto offs = importBytes(midiFileBytes(0, 960, { offsOnly }));
    // A clip with no note-ons has no own offset and a note-on count of 0.
    EXPECT_EQ(offs[0].key, -1);
    EXPECT_EQ(offs[0].clip.noteOnCount, 0);
    // Index 1 is the inserted note-off and index 2 is the second note-on, which keeps its own
    // velocity.
    const auto pair = importBytes(midiFileBytes(0, 960, { repeated }))[0].clip;
    EXPECT_EQ(pair.events[1].isOn, false);
    EXPECT_EQ(pair.events[2].velocity, 80);
}

TEST(MidiImport, AFileInsideARiffContainerReadsLikeAPlainOne)
{
    const auto plain = midiFileBytes(0, 480, { noteTrack(60, 240) });
    // Wraps the plain file in a RIFF RMID container whose data chunk is sized to the plain bytes.
    // The import must find the same events in both.
    Bytes riff { 'R', 'I', 'F', 'F' };
    appendBigEndian(riff, 0, 4);
    riff.insert(riff.end(), { 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a' });
    appendBigEndian(riff, (uint32_t) plain.size(), 4);
    riff.insert(riff.end(), plain.begin(), plain.end());

    const auto a = importBytes(plain);
    const auto b = importBytes(riff);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].clip.events, b[0].clip.events);
}
