/*
 * Round-trips per-key clips and audio through the XML that writeKeysXml and readKeysXml exchange,
 * and through the layered document of readLayersXml and writeLayersXml. Most tests build the XML
 * as text, read it with readKeysText and check which values are clamped, defaulted or dropped.
 * Audio travels as Base64-encoded FLAC, so the helpers at the top decode such text, alter its
 * bytes and encode it again to test declared lengths. Reading fills tables the caller passes in,
 * so keys the text never names keep what they held.
 */
#include "PersistenceFixtures.h"
#include "XmlValues.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// Holds both tables that readKeysXml writes into, so a helper can return them together.
struct Tables
{
    ClipTable clips;
    AudioTable audio;
};

// Parses the text and reads it into a copy of start, which defaults to empty tables; passing
// filled tables shows what a read leaves alone. A parse failure is reported as a test failure and
// the tables come back as given.
Tables readKeysText(const juce::String& keysXml, Tables start = {})
{
    const auto keys = juce::parseXML(keysXml);
    EXPECT_NE(keys, nullptr) << keysXml;
    if (keys != nullptr)
        readKeysXml(*keys, start.clips, start.audio);
    return start;
}

juce::String flacText(const KeyAudioRef& audio) { return encodeAudioText(*audio); }

// The Base64 text of a FLAC stream with its bytes changed by `edit`.
juce::String editedFlac(const KeyAudioRef& audio, const std::function<void(juce::MemoryBlock&)>& edit)
{
    // The Base64 is decoded back to raw FLAC bytes first; the edit works on that block, and the
    // result is encoded again so it can go inside an Audio element.
    juce::MemoryOutputStream bytes;
    EXPECT_TRUE(juce::Base64::convertFromBase64(bytes, flacText(audio)));
    auto block = bytes.getMemoryBlock();
    edit(block);
    return juce::Base64::toBase64(block.getData(), block.getSize());
}

// Sets the 36-bit total sample count of the stream's STREAMINFO block.
void declareLength(juce::MemoryBlock& flac, uint64_t samples)
{
    // By the FLAC format the stream starts with the 4-byte marker, a 4-byte block header and then
    // STREAMINFO, whose 36-bit sample count takes the low nibble of byte 21 and all of bytes 22 to
    // 25, most significant first.
    auto* b = static_cast<uint8_t*>(flac.getData());
    ASSERT_EQ(std::memcmp(b, "fLaC", 4), 0);
    // The high nibble belongs to the field before the count and is kept; for samples = 1000 the
    // nibble becomes 0 and bytes 22 to 25 become 0x00 0x00 0x03 0xE8.
    b[21] = (uint8_t) ((b[21] & 0xF0) | ((samples >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        b[22 + i] = (uint8_t) (samples >> (8 * (3 - i)));
}
}

// Writes keys with extreme tempos, waits and tails plus audio on a key without a clip, then reads
// them back field by field.
TEST(ClipXml, TablesRoundTripWithEveryField)
{
    ClipTable clips;
    AudioTable audio;
    clips[0] = clipAt({ { 0, 0, true, 1, 16 }, { 1.0 / 3.0, 0, false, 0, 16 } }, 999.0, 1e-7);
    clips[60] = runOfNotes(60, 5, 123.456, 61.5, 120.0);
    clips[64] = clipAt({ { 0, 64, true }, { 20, 67, true }, { 500, 64, false }, { 500, 67, false } }, 77.7, 250.0);
    clips[127] = runOfNotes(120, 3, 0.5, 0.25, 1.0, 1e7);
    audio[64] = makeAudio(2, 5000, 44100.0, 52, 77.7, 99.0);
    audio[90] = makeAudio(1, 1, 96000.0, 90); // audio without a clip

    juce::XmlElement root("Doc");
    writeKeysXml(root, clips, audio, "Keys");
    const auto* keys = root.getChildByName("Keys");
    ASSERT_NE(keys, nullptr);

    // Occupied keys only, ascending; tempo always, tail only when there is one.
    juce::StringArray written;
    for (const auto* k : keys->getChildIterator())
        written.add(k->getStringAttribute("key"));
    // Key 90 is written because it has audio, although its clip is empty.
    EXPECT_EQ(written.joinIntoString(","), "0,60,64,90,127");
    // Child 1 is key 60, since key 0 comes first.
    const auto* key60 = keys->getChildElement(1);
    EXPECT_EQ(key60->getStringAttribute("bpm"), "120.0");
    EXPECT_FALSE(key60->hasAttribute("tail"));
    EXPECT_EQ(key60->getNumChildElements(), 10);
    const auto* key90 = keys->getChildElement(3);
    // Key 90 holds only its Audio element; an empty clip writes no events.
    EXPECT_EQ(key90->getNumChildElements(), 1);
    EXPECT_TRUE(key90->getChildElement(0)->hasTagName("Audio"));

    Tables back;
    readKeysXml(*keys, back.clips, back.audio);
    // Every key is compared, so empty keys must also read back empty.
    for (int k = 0; k < kNumKeys; ++k)
        expectSameClip(back.clips[(size_t) k], clips[(size_t) k], "key " + std::to_string(k));
    for (const int k : { 64, 90 })
    {
        const auto& got = back.audio[(size_t) k];
        ASSERT_NE(got, nullptr);
        expectSameSamples(got->audio, audio[(size_t) k]->audio);
        EXPECT_EQ(got->sampleRate, audio[(size_t) k]->sampleRate);
        EXPECT_EQ(got->rootNote, audio[(size_t) k]->rootNote);
        EXPECT_TRUE(nearlyEqual(got->bpm, audio[(size_t) k]->bpm));
        EXPECT_TRUE(nearlyEqual(got->tailMs, audio[(size_t) k]->tailMs));
    }
    // Key 0 has a clip but no audio, so its audio slot stays null.
    EXPECT_EQ(back.audio[0], nullptr);

    // The same tables give the same text again.
    juce::XmlElement again("Doc");
    writeKeysXml(again, back.clips, back.audio, "Keys");
    // Comparing whole strings also catches any change in number formatting or attribute order.
    EXPECT_EQ(again.toString(), root.toString());
}

TEST(ClipXml, EventsAndClipsReadWithDefaultsAndClamps)
{
    struct Case
    {
        const char* e;
        NoteEvent expected;
    };
    // Each expected event lists note, velocity, channel, on flag and wait. Notes and velocities
    // clamp into 0-127 and channels into 1-16; the on flag is false only when it reads as 0, so
    // 'no' is false but '-1' and '7' are true. Waits that are negative or not finite become 0; '
    // 64x' yields its leading 64 and 'abc' yields 0. The lowercase tag shows events are read
    // whatever their tag name.
    const std::vector<Case> cases = {
        { "<E/>", { 0, 0, 1, true, 0.0 } },
        { "<E n='200' v='-3' c='0' on='0' w='-5'/>", { 127, 0, 1, false, 0.0 } },
        { "<E n='-1' v='300' c='17' on='7' w='12.5'/>", { 0, 127, 16, true, 12.5 } },
        { "<E n=' 64x' v='abc' c='3' on='no' w='nan'/>", { 64, 0, 3, false, 0.0 } },
        { "<E n='99999999999' v='1' c='-99999999999' on='-1' w='inf'/>", { 127, 1, 1, true, 0.0 } },
        { "<e n='5' v='6' c='7' on='1' w='1e-9'/>", { 5, 6, 7, true, 1e-9 } },
    };
    for (const auto& c : cases)
    {
        // Each event sits alone under key 1, its text spliced in unchanged.
        const auto t = readKeysText(juce::String("<Keys><Key key='1'>") + c.e + "</Key></Keys>");
        ASSERT_EQ(t.clips[1].events.size(), 1u) << c.e;
        EXPECT_EQ(t.clips[1].events[0], c.expected) << c.e;
    }

    // A missing, NaN or infinite tempo gives 120, while finite tempos clamp into 1-999, so 0 and
    // the unparsed 'fast' both become 1. Tails below 0, non-numeric or not finite become 0.
    const std::vector<std::tuple<const char*, double, double>> clipCases = {
        { "", 120.0, 0.0 },
        { "bpm='0' tail='-1'", 1.0, 0.0 },
        { "bpm='5000' tail='12.5'", 999.0, 12.5 },
        { "bpm='fast' tail='long'", 1.0, 0.0 },
        { "bpm='nan' tail='inf'", 120.0, 0.0 },
        { "bpm='-inf' tail='nan'", 120.0, 0.0 },
    };
    for (const auto& [attributes, bpm, tail] : clipCases)
    {
        const auto t = readKeysText(juce::String("<Keys><Key key='2' ") + attributes + "><E/></Key></Keys>");
        EXPECT_EQ(t.clips[2].bpm, bpm) << attributes;
        EXPECT_EQ(t.clips[2].tailMs, tail) << attributes;
        // The default <E/> is a note-on, so each clip counts one.
        EXPECT_EQ(t.clips[2].noteOnCount, 1) << attributes;
    }
}

TEST(ClipXml, KeysThatAreMissingInvalidOrRepeated)
{
    Tables start;
    // Keys 5 and 7 already hold clips before the read.
    start.clips[5] = runOfNotes(50, 1, 10, 5);
    start.clips[7] = runOfNotes(70, 1, 10, 5);
    const auto audio = flacText(makeAudio(1, 100));
    // Elements without a key, with a key outside 0-127 or with a tag other than Key are skipped.
    // The uppercase KEY element is read, so key 9 appears twice.
    const auto t = readKeysText("<Keys>"
                                "<Key><E n='1'/></Key>"
                                "<Key key='128'><E n='1'/></Key>"
                                "<Key key='-1'><E n='1'/></Key>"
                                "<Other key='3'><E n='1'/></Other>"
                                "<Key key='7'><E n='71'/></Key>"
                                "<KEY key='9' bpm='90'><E n='1'/><Audio root='30'>" + audio + "</Audio></KEY>"
                                "<Key key='9' bpm='100'><E n='2'/><Junk/><Audio>@@@</Audio></Key>"
                                "</Keys>",
                                start);

    EXPECT_EQ(t.clips[5].events, start.clips[5].events); // not mentioned: kept
    // Key 3 stays empty because its element was named Other.
    EXPECT_TRUE(t.clips[3].empty());
    // Key 7's old clip is replaced, not merged.
    EXPECT_EQ(t.clips[7].events.size(), 1u);
    EXPECT_EQ(t.clips[7].events[0].note, 71);
    // The later element's clip wins; the earlier one's audio stays.
    EXPECT_EQ(t.clips[9].bpm, 100.0);
    EXPECT_EQ(t.clips[9].events[0].note, 2);
    // The second Audio holds no valid Base64, so it loads nothing and the audio from the first
    // element is kept.
    ASSERT_NE(t.audio[9], nullptr);
    EXPECT_EQ(t.audio[9]->rootNote, 30);
    // Neither the out-of-range keys nor the keyless element were moved onto an edge key.
    for (int k : { 0, 127 })
        EXPECT_TRUE(t.clips[(size_t) k].empty());
}

TEST(ClipXml, UnusableAudioIsLeftOutAndTheClipStillLoads)
{
    const auto source = makeAudio(2, 20000);
    // Two channels of 20000 frames, the source every case is cut or edited from.
    const auto good = flacText(source);
    ASSERT_TRUE(good.isNotEmpty());
    const auto mid = good.length() / 2;

    // What the key's audio becomes: nothing, the 20000 samples the stream
    // holds whatever length it declares, or those of its frames that are whole.
    enum class Audio
    {
        none,
        whole,
        part
    };
    struct Case
    {
        const char* name;
        juce::String text;
        Audio expected;
    };
    // A line break or leading blank makes the text refused rather than trimmed. Cutting at a
    // multiple of four characters keeps whole Base64 groups, so that half decodes to the frames it
    // holds completely. Declared lengths past the cap, at the 36-bit maximum or 0 are not trusted;
    // the frames present decode. Resizing to 42 bytes keeps the marker, block header and 34-byte
    // STREAMINFO but no frames, so nothing decodes.
    const std::vector<Case> cases = {
        { "empty", "", Audio::none },
        { "line break", good.substring(0, 40) + "\n" + good.substring(40), Audio::none },
        { "blank", " " + good, Audio::none },
        { "not base64", "%%%%", Audio::none },
        { "not flac", juce::Base64::toBase64("hello world, this is no audio", 29), Audio::none },
        { "flac cut short", good.substring(0, (mid / 4) * 4), Audio::part },
        { "only the header", good.substring(0, 60), Audio::none },
        { "length beyond the cap", editedFlac(source, [](juce::MemoryBlock& b) { declareLength(b, (uint64_t) kMaxAudioSamples); }), Audio::whole },
        { "length of 2^36 - 1", editedFlac(source, [](juce::MemoryBlock& b) { declareLength(b, (uint64_t(1) << 36) - 1); }), Audio::whole },
        { "length of 0 and no frames", editedFlac(source, [](juce::MemoryBlock& b) { declareLength(b, 0); b.setSize(42); }), Audio::none },
        { "length of 0 (unknown)", editedFlac(source, [](juce::MemoryBlock& b) { declareLength(b, 0); }), Audio::whole },
    };
    for (const auto& c : cases)
    {
        const auto t = readKeysText("<Keys><Key key='60'><E n='60'/><Audio>" + c.text + "</Audio></Key></Keys>");
        EXPECT_EQ(t.clips[60].events.size(), 1u) << c.name;
        if (c.expected == Audio::none)
        {
            EXPECT_EQ(t.audio[60], nullptr) << c.name;
            continue;
        }
        ASSERT_NE(t.audio[60], nullptr) << c.name;
        const auto& got = t.audio[60]->audio;
        if (c.expected == Audio::whole)
        {
            expectSameSamples(got, source->audio);
            continue;
        }
        // A partial decode is judged by a count strictly between 0 and 20000 and by its last
        // sample matching the source at the same index within 1/4194304 on each channel.
        EXPECT_GT(got.getNumSamples(), 0) << c.name;
        EXPECT_LT(got.getNumSamples(), 20000) << c.name;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(got.getSample(ch, got.getNumSamples() - 1), source->audio.getSample(ch, got.getNumSamples() - 1),
                        1.0f / (1 << 22))
                << c.name;
    }

    // A shorter declared length cuts the stream there; audio of more samples
    // than a key may hold is left out.
    const auto shorter = editedFlac(source, [](juce::MemoryBlock& b) { declareLength(b, 1000); });
    // A declared 1000, below the 20000 frames present, stops decoding at 1000.
    ASSERT_TRUE(decodeAudioText(shorter).has_value());
    EXPECT_EQ(decodeAudioText(shorter)->getNumSamples(), 1000);
    // The limit counts samples over all channels: 2 channels of 20000 frames make 40000, so 39999
    // refuses the stream and 40000 accepts it.
    EXPECT_FALSE(decodeAudioText(good, 39999).has_value());
    EXPECT_TRUE(decodeAudioText(good, 40000).has_value());
}

TEST(ClipXml, SilenceTheDensestAudioThePlugInWritesDecodesWhole)
{
    // Silent blocks are stored as constants: the most samples a byte of the
    // plug-in's streams carries, highest with the most channels and blocks.
    constexpr int kFrames = 40 * 4096;
    // Encodes 163840 frames of silence for 1, 2 and 8 channels and checks each decodes to exactly
    // that size; a failure reports the text length.
    for (const int channels : { 1, 2, 8 })
    {
        auto silence = std::make_shared<KeyAudio>();
        silence->audio.setSize(channels, kFrames);
        silence->audio.clear();
        const auto text = flacText(silence);
        ASSERT_TRUE(text.isNotEmpty()) << channels;
        const auto decoded = decodeAudioText(text);
        ASSERT_TRUE(decoded.has_value()) << channels << " channels: " << text.length() << " characters";
        EXPECT_EQ(decoded->getNumChannels(), channels);
        EXPECT_EQ(decoded->getNumSamples(), kFrames);
    }
}

TEST(ClipXml, AudioAttributes)
{
    ClipTable clips;
    AudioTable audio;
    // Key 12 below has no samples, so only keys 10, 11 and 13 get elements, in that order.
    audio[10] = makeAudio(1, 64, 0.0, -1);         // rate unknown, root "the key itself"
    audio[11] = makeAudio(2, 64, 2000000.0, 200);  // a rate no FLAC stream can carry
    audio[12] = std::make_shared<KeyAudio>();       // no samples: nothing written
    audio[13] = makeAudio(1, 64, 96001.5, 13);      // in range, but not a rate FLAC streams name
    juce::XmlElement root("Doc");
    writeKeysXml(root, clips, audio, "Keys");
    const auto* keys = root.getChildByName("Keys");
    ASSERT_EQ(keys->getNumChildElements(), 3);

    const auto* a10 = keys->getChildElement(0)->getChildByName("Audio");
    ASSERT_NE(a10, nullptr);
    // A rate of 0 is written as 0, and a root of -1 is written as the key's own number.
    EXPECT_EQ(a10->getDoubleAttribute("sr", -1.0), 0.0);
    EXPECT_EQ(a10->getStringAttribute("root"), "10");
    EXPECT_FALSE(a10->hasAttribute("tail"));
    const auto* a11 = keys->getChildElement(1)->getChildByName("Audio");
    ASSERT_NE(a11, nullptr);

    Tables t;
    readKeysXml(*keys, t.clips, t.audio);
    ASSERT_NE(t.audio[10], nullptr);
    EXPECT_EQ(t.audio[10]->sampleRate, 0.0);
    EXPECT_EQ(t.audio[10]->rootNote, 10);
    ASSERT_NE(t.audio[11], nullptr);
    EXPECT_EQ(t.audio[11]->sampleRate, 768000.0); // no recording's rate: clamped on the way in
    EXPECT_EQ(t.audio[11]->rootNote, 127); // stored as given, clamped on the way in
    expectSameSamples(t.audio[11]->audio, audio[11]->audio);
    // Audio alone leaves the key's clip empty.
    EXPECT_TRUE(t.clips[10].empty());
    ASSERT_NE(t.audio[13], nullptr);
    // A rate inside the range is kept even when it is not a whole number.
    EXPECT_EQ(t.audio[13]->sampleRate, 96001.5);

    // Missing attributes: the key's own root, 44100, tempo 120, no tail.
    const auto d = readKeysText("<Keys><Key key='33'><Audio sr='nan' bpm='0'>" + a10->getAllSubText() + "</Audio></Key></Keys>");
    ASSERT_NE(d.audio[33], nullptr);
    EXPECT_EQ(d.audio[33]->rootNote, 33);
    EXPECT_EQ(d.audio[33]->sampleRate, 44100.0);
    EXPECT_EQ(d.audio[33]->bpm, 1.0);
    EXPECT_EQ(d.audio[33]->tailMs, 0.0);

    // Rates outside 1000-768000 Hz are clamped into it; one that is not
    // positive means the host's rate.
    struct RateCase { const char* stored; double loaded; };
    // '10' rises to 1000, '1e300' falls to 768000 and '-5' loads as 0.
    for (const auto& c : { RateCase { "10", 1000.0 }, RateCase { "1e300", 768000.0 }, RateCase { "-5", 0.0 } })
    {
        const auto r = readKeysText(juce::String("<Keys><Key key='33'><Audio sr='") + c.stored + "'>"
                                    + a10->getAllSubText() + "</Audio></Key></Keys>");
        ASSERT_NE(r.audio[33], nullptr) << c.stored;
        EXPECT_EQ(r.audio[33]->sampleRate, c.loaded) << c.stored;
    }
}

TEST(ClipXml, LayersOfADocument)
{
    const auto audio = flacText(makeAudio(1, 50));
    // Tag names are matched without case, so KEYS is the base layer.
    const auto root = juce::parseXML("<Doc><KEYS><Key key='1'><E/></Key></KEYS>"
                                     "<KeysUpper><Key key='2'><E/><Audio>" + audio + "</Audio></Key></KeysUpper>"
                                     "<KeysUpper3><Key key='3'><E/></Key></KeysUpper3></Doc>");
    ASSERT_NE(root, nullptr);

    // The flag decides whether an unnumbered KeysUpper element counts as layer 1; with false it is
    // ignored and hasUpper marks layer 3 only.
    const auto state = readLayersXml(*root, true);
    EXPECT_FALSE(state.clips[1].empty());
    EXPECT_FALSE(state.upperClips[0][2].empty()); // layer 1 from the unnumbered element
    EXPECT_TRUE(state.upperClips[1][2].empty());
    EXPECT_FALSE(state.upperClips[2][3].empty());
    EXPECT_EQ(state.audio[2], nullptr); // audio under an upper layer is dropped
    EXPECT_EQ(state.hasUpper, (std::array<bool, 3> { true, false, true }));

    const auto preset = readLayersXml(*root, false);
    EXPECT_TRUE(preset.upperClips[0][2].empty());
    EXPECT_EQ(preset.hasUpper, (std::array<bool, 3> { false, false, true }));

    juce::XmlElement out("Doc");
    writeLayersXml(out, state.clips, state.audio, state.upperClips);
    juce::StringArray names;
    for (const auto* e : out.getChildIterator())
        names.add(e->getTagName());
    // Each upper layer is written under its numbered tag, layer 2 included although it holds no
    // clip, and the unnumbered tag is not written back.
    EXPECT_EQ(names.joinIntoString(","), "Keys,KeysUpper1,KeysUpper2,KeysUpper3");
}
