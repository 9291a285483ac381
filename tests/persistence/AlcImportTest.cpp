/*
 * Tests the import of gzip-compressed clip documents. alcText, keyTrack and note build the XML,
 * clipOf compresses it with gzipBytes and hands the bytes to alcBytesToClip, and eventsOf pairs
 * each event with its absolute time from eventTimes so that whole timelines compare as lists. The
 * cases check note timing at 120 bpm, the tail from the last note end to the clip end, key and
 * velocity limits, disabled notes, letter case, the search for the clip element, loading a file
 * whose name ends in upper-case ".ALC", and the decompressor's size cap and its refusal of damaged
 * or non-gzip streams.
 */
#include "AlcImport.h"
#include "MidiFixtures.h"
#include "TempFolders.h"

namespace
{
// A clip document: `clipEnd` (when not empty) as the clip's "CurrentEnd",
// `tracks` as the text of its "KeyTrack" elements.
std::string alcText(const std::string& tracks, const std::string& clipEnd = "", const char* clipTag = "MidiClip")
{
    // The CurrentEnd element is written only for a non-empty clipEnd; the cases that leave it out
    // expect a tail of 0.
    std::string end = clipEnd.empty() ? "" : "<CurrentEnd Value=\"" + clipEnd + "\"/>";
    // The clip element sits inside Track inside Archive, so the importer has to search below the
    // root to find it.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Archive><Track><") + clipTag + " Id=\"0\">" + end
         + "<Notes><KeyTracks>" + tracks + "</KeyTracks></Notes></" + clipTag + "></Track></Archive>";
}

// Every track carries Id 1, so cases with several tracks repeat that Id and still expect each
// track's notes.
std::string keyTrack(const std::string& key, const std::string& notes)
{
    return "<KeyTrack Id=\"1\"><MidiKey Value=\"" + key + "\"/><Notes>" + notes + "</Notes></KeyTrack>";
}

// Passing an empty extra leaves the Velocity attribute out, which the velocity case expects to
// read as 100.
std::string note(const std::string& time, const std::string& duration, const std::string& extra = "Velocity=\"100\"")
{
    // Always enabled; the disabled-note case writes its element by hand.
    return "<MidiNoteEvent Time=\"" + time + "\" Duration=\"" + duration + "\" " + extra + " IsEnabled=\"true\"/>";
}

std::optional<KeyClip> clipOf(const std::string& text)
{
    // The bytes are gzip-compressed first because alcBytesToClip reads compressed input, as the
    // import of a whole file does.
    const auto gz = gzipBytes(text);
    return alcBytesToClip(gz.data(), gz.size());
}

struct Ev
{
    double atMs;
    int note;
    bool on;
    int velocity;
};

std::vector<Ev> eventsOf(const KeyClip& clip)
{
    std::vector<Ev> list;
    // eventTimes gives one absolute time per event, indexed in step with clip.events.
    const auto times = eventTimes(clip);
    for (size_t i = 0; i < clip.events.size(); ++i)
        list.push_back({ times[i], clip.events[i].note, clip.events[i].isOn, clip.events[i].velocity });
    return list;
}

bool operator==(const Ev& a, const Ev& b)
{
    // Times come from double arithmetic, so they match within 1e-9; the other fields must match
    // exactly.
    return std::abs(a.atMs - b.atMs) < 1e-9 && a.note == b.note && a.on == b.on && a.velocity == b.velocity;
}

std::ostream& operator<<(std::ostream& o, const Ev& e)
{
    return o << "{" << e.atMs << " " << e.note << (e.on ? " on " : " off ") << e.velocity << "}";
}
}

TEST(AlcImport, NotesTracksAndTails)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<Ev> events;
        double tailMs;
    };
    // Times and durations are in beats, and at 120 bpm a beat is 500 ms. In the first case the
    // note at beat 3 lasting 0.5 turns on at 1500 and off at 1750, and a clip end at beat 4 (2000
    // ms) leaves a tail of 250. An end at beat 2 (1000) lies before 1750, so the tail is 0, not
    // negative. A zero-length note lists its off before its on at 500. Velocity 0.4 is expected as
    // 1, 126.5 and 300 as 127. The disabled note of 8 beats does not stretch the end, so the tail
    // is 1500 − 500 = 1000.
    const Case cases[] = {
        { "notes up to beat 3.5 in a clip ending at beat 4",
          alcText(keyTrack("60", note("0", "1") + note("3", "0.5")), "4"),
          { { 0, 60, true, 100 }, { 500, 60, false, 0 }, { 1500, 60, true, 100 }, { 1750, 60, false, 0 } }, 250 },
        { "a clip end before the last note end gives no tail",
          alcText(keyTrack("60", note("0", "1") + note("3", "0.5")), "2"),
          { { 0, 60, true, 100 }, { 500, 60, false, 0 }, { 1500, 60, true, 100 }, { 1750, 60, false, 0 } }, 0 },
        { "two tracks at the same time make a chord",
          alcText(keyTrack("60", note("0", "1")) + keyTrack("64", note("0", "2"))),
          { { 0, 60, true, 100 }, { 0, 64, true, 100 }, { 500, 60, false, 0 }, { 1000, 64, false, 0 } }, 0 },
        { "a note of duration 0 ends before it starts",
          alcText(keyTrack("60", note("1", "0"))),
          { { 500, 60, false, 0 }, { 500, 60, true, 100 } }, 0 },
        { "tracks with a key outside 0..127 are skipped",
          alcText(keyTrack("128", note("0", "1")) + keyTrack("-1", note("0", "1")) + keyTrack("7", note("0", "1"))),
          { { 0, 7, true, 100 }, { 500, 7, false, 0 } }, 0 },
        { "velocities are rounded and limited",
          alcText(keyTrack("1", note("0", "1", "Velocity=\"0.4\"")) + keyTrack("2", note("1", "1", "Velocity=\"126.5\""))
                  + keyTrack("3", note("2", "1", "Velocity=\"300\"")) + keyTrack("4", note("3", "1", ""))),
          { { 0, 1, true, 1 }, { 500, 1, false, 0 }, { 500, 2, true, 127 }, { 1000, 2, false, 0 },
            { 1000, 3, true, 127 }, { 1500, 3, false, 0 }, { 1500, 4, true, 100 }, { 2000, 4, false, 0 } }, 0 },
        { "a disabled note is skipped and does not count for the tail",
          alcText(keyTrack("60", note("0", "1") + "<MidiNoteEvent Time=\"0\" Duration=\"8\" IsEnabled=\"false\"/>"), "3"),
          { { 0, 60, true, 100 }, { 500, 60, false, 0 } }, 1000 },
        { "tags in another letter case read the same",
          "<archive><midiclip><currentend Value=\"2\"/><keytrack><MIDIKEY Value=\"60\"/><NOTES>"
          "<midinoteevent Time=\"1\" Duration=\"0.5\"/></NOTES></keytrack></midiclip></archive>",
          { { 500, 60, true, 100 }, { 750, 60, false, 0 } }, 250 },
        { "notes without a clip element get no tail",
          "<Archive><KeyTrack><MidiKey Value=\"60\"/><Notes>" + note("0", "1") + "</Notes></KeyTrack></Archive>",
          { { 0, 60, true, 100 }, { 500, 60, false, 0 } }, 0 },
    };
    for (const auto& c : cases)
    {
        const auto clip = clipOf(c.text);
        ASSERT_TRUE(clip) << c.what;
        EXPECT_EQ(eventsOf(*clip), c.events) << c.what;
        EXPECT_NEAR(clip->tailMs, c.tailMs, 1e-9) << c.what;
        // Every case expects 120 bpm, including documents that give no tempo at all.
        EXPECT_EQ(clip->bpm, 120.0) << c.what;
        // Each imported event is expected on channel 1.
        for (const auto& e : clip->events)
            EXPECT_EQ(e.channel, 1) << c.what;
    }
}

TEST(AlcImport, FindsTheClipElementInDocumentOrder)
{
    // DeepClip, nested inside b, comes before its later sibling OtherClip in document order, so
    // the search goes depth first and returns the first match.
    const auto root = juce::parseXML("<a><b><c/><DeepClip n='1'/></b><OtherClip n='2'/></a>");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(findClipElement(*root), nullptr);
    EXPECT_EQ(findClipElement(*root)->getIntAttribute("n"), 1);
    // The root element itself can match, so AudioClip is returned before its MidiClip child is
    // reached.
    const auto self = juce::parseXML("<AudioClip n='3'><MidiClip/></AudioClip>");
    EXPECT_EQ(findClipElement(*self), self.get());
    // An element named Clips does not count as a clip element.
    EXPECT_EQ(findClipElement(*juce::parseXML("<a><Clips/></a>")), nullptr);
}

TEST(AlcImport, AFileDroppedAsAlcBecomesOneClipWithoutOffset)
{
    TempFolders folders;
    // The note at beat 1 lasting one beat ends at 1000 ms, and the clip end at beat 4 (2000 ms)
    // gives the 1000 ms tail checked below; the key of -1 is what the test name calls no offset.
    const auto file = writeFile(folders.temp(), "Phrase.ALC", gzipBytes(alcText(keyTrack("60", note("1", "1")), "4")));
    const auto clips = clipFileToClips(file);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].key, -1);
    EXPECT_EQ(clips[0].clip.noteOnCount, 1);
    EXPECT_NEAR(clips[0].clip.tailMs, 1000.0, 1e-9);
}

TEST(AlcImport, ADecompressedDocumentIsCappedAndADamagedStreamRefused)
{
    const std::string text = alcText(keyTrack("60", note("0", "1")));
    const auto gz = gzipBytes(text);

    // The third argument caps the decompressed size: exactly the text's length succeeds, and one
    // byte less fails.
    const auto whole = gunzip(gz.data(), gz.size(), text.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::string(static_cast<const char*>(whole->getData()), whole->getSize()), text);
    EXPECT_FALSE(gunzip(gz.data(), gz.size(), text.size() - 1));

    auto cut = gz;
    // Dropping the last 5 bytes cuts into the gzip trailer, so the stream can't be read to its
    // end.
    cut.resize(cut.size() - 5);
    EXPECT_FALSE(gunzip(cut.data(), cut.size(), 1 << 20));
    auto badChecksum = gz;
    // The gzip trailer is eight bytes, a CRC-32 followed by the length, so the byte 6 from the end
    // lies in the CRC and the data no longer matches it.
    badChecksum[badChecksum.size() - 6] ^= 0x55;
    EXPECT_FALSE(gunzip(badChecksum.data(), badChecksum.size(), 1 << 20));
    // JUCE's compressor stream with its default settings writes a zlib stream, not a gzip file, so
    // gunzip must refuse it; the inner scope destroys the compressor so that it finishes writing
    // before the block is taken.
    const Bytes zlibOnly = toBytes([&] {
        juce::MemoryOutputStream out;
        {
            juce::GZIPCompressorOutputStream z(out);
            z.write(text.data(), text.size());
        }
        return out.getMemoryBlock();
    }());
    EXPECT_FALSE(gunzip(zlibOnly.data(), zlibOnly.size(), 1 << 20));
}
