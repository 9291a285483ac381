// Damaged or hostile documents (state chunks, presets, settings files) load
// or are refused quickly, in bounded memory, and a refused one changes
// nothing. The inputs are the committed regression files of the fuzz
// targets, so every input that once hung or crashed a reader stays here.

#include "AlcImport.h"
#include "AllocationCounter.h"
#include "Clipboard.h"
#include "MidiFixtures.h"
#include "PersistenceFixtures.h"
#include "PluginSettings.h"
#include "TempFolders.h"
#include "XmlValues.h"

#include <FLAC/stream_encoder.h>

#include <chrono>
#include <cstdio>
#include <future>

namespace
{
juce::File regressions(const char* target)
{
    // Each fuzz target keeps its regression inputs in a "regressions" folder under MK_FUZZ_DIR.
    return juce::File(MK_FUZZ_DIR).getChildFile(target).getChildFile("regressions");
}

juce::Array<juce::File> filesIn(const juce::File& folder)
{
    // Sorted, so the inputs run in the same order everywhere.
    auto files = folder.findChildFiles(juce::File::findFiles, false);
    files.sort();
    return files;
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    // A file that cannot be read is a test failure, but its block is still returned so the loop
    // can go on.
    EXPECT_TRUE(file.loadFileAsData(block)) << file.getFullPathName();
    return block;
}

// Runs `work` on a thread of its own; a run that has not ended after a
// second fails the test and ends the program, which would otherwise hang.
template <typename Work>
void withinASecond(const juce::String& what, Work&& work)
{
    // A future from std::async with launch::async would block in its destructor until the work
    // ended. On timeout the program therefore leaves through _Exit after flushing output, instead
    // of waiting on a hung thread.
    auto done = std::async(std::launch::async, std::forward<Work>(work));
    if (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
    {
        ADD_FAILURE() << what << " is still being read after a second";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // Rethrows anything the work threw.
    done.get();
}

// Inputs whose names start with "audio-" are expected to load, and they are checked by the audio
// length test instead.
bool refusedByName(const juce::File& file) { return !file.getFileName().startsWith("audio-"); }
}

TEST(HostileDocuments, StateChunksAreRefusedQuicklyAndChangeNothing)
{
    PluginProcessor p;
    fillProcessor(p);
    const auto before = documentText(p);
    for (const auto& file : filesIn(regressions("state")))
    {
        if (!refusedByName(file))
            continue;
        const auto chunk = bytesOf(file);
        withinASecond(file.getFileName(), [&] { setState(p, chunk); });
        EXPECT_EQ(documentText(p), before) << file.getFileName();
    }
}

TEST(HostileDocuments, PresetsAreRefusedQuicklyAndChangeNothing)
{
    TempFolders folders;
    PluginProcessor p;
    fillProcessor(p);
    const auto before = documentText(p);
    const auto files = filesIn(regressions("preset"));
    // An empty folder would let the loop pass without checking anything.
    ASSERT_FALSE(files.isEmpty());
    for (const auto& file : files)
    {
        // Starts as true so that only a load that returns false passes.
        bool loaded = true;
        withinASecond(file.getFileName(), [&] { loaded = p.loadPresetFile(file); });
        EXPECT_FALSE(loaded) << file.getFileName();
        EXPECT_EQ(documentText(p), before) << file.getFileName();
        // A refused preset must not leave an undo entry either.
        EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty()) << file.getFileName();
    }
}

TEST(HostileDocuments, SettingsFilesAreRefusedQuicklyAndKeepTheFields)
{
    TempFolders folders;
    const auto folder = folders.pluginFolder();
    ASSERT_TRUE(folder.createDirectory());
    const auto files = filesIn(regressions("settings"));
    ASSERT_FALSE(files.isEmpty());
    for (const auto& file : files)
    {
        // Each input becomes the folder's settings.xml, the file that load reads.
        ASSERT_TRUE(file.copyFileTo(folder.getChildFile("settings.xml")));
        PluginSettings s;
        // The values set before load must survive a refused file.
        s.windowWidth = 777;
        s.synthEnabled = false;
        withinASecond(file.getFileName(), [&] { s.load(folder); });
        EXPECT_EQ(s.windowWidth, 777) << file.getFileName();
        EXPECT_FALSE(s.synthEnabled) << file.getFileName();
        // Clearing the file keeps the settings from writing over the input.
        s.file = juce::File(); // keep the file as it is

        // Every processor reads the file when it is built.
        withinASecond(file.getFileName() + " (processor)", [] { PluginProcessor built; });
    }
}

TEST(HostileDocuments, AudioThatClaimsMoreSamplesThanItHoldsLoadsWhatItHolds)
{
    struct Case
    {
        const char* file;
        int keys;
        long long peakLimit;
    };
    // The old reader sized 128 MB per key from the declared length.
    const Case cases[] = { { "audio-length-lie", 1, 8ll << 20 }, { "audio-length-lie-128-keys", 128, 32ll << 20 } };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        ProcessorProbe::setClip(p, 5, 1, noteClip(50));
        const auto chunk = bytesOf(regressions("state").getChildFile(c.file));
        long long peak = 0;
        withinASecond(c.file, [&] {
            ScopedAllocationPeak measure;
            setState(p, chunk);
            peak = measure.peakBytes();
        });
        // The peak is only checked where the allocation counter is available.
        if (ScopedAllocationPeak::available())
        {
            EXPECT_LT(peak, c.peakLimit) << c.file;
        }
        // Each key keeps the one sample its stream actually holds, and its one event.
        for (int key = 0; key < c.keys; ++key)
        {
            const auto audio = p.getKeyAudio(key);
            ASSERT_NE(audio, nullptr) << c.file << " key " << key;
            EXPECT_EQ(audio->audio.getNumSamples(), 1) << c.file << " key " << key;
            EXPECT_EQ(p.getKeyClip(key, 0).events.size(), 1u) << c.file << " key " << key;
        }
        // Key 5's layer-1 clip, set before the load, is gone.
        EXPECT_TRUE(p.getKeyClip(5, 1).empty()) << "the loaded state replaced the clips";
    }
}

namespace
{
// A FLAC stream at 48 kHz of `interleaved` samples, `repeats` times over, as
// the library's encoder writes it (a block size of 0 is the encoder's own).
struct FlacShape
{
    int channels = 1;
    int bits = 24;
    int blockSize = 0;
};
juce::MemoryBlock flacStream(const FlacShape& shape, const std::vector<FLAC__int32>& interleaved, int repeats = 1)
{
    juce::MemoryBlock bytes;
    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, (uint32_t) shape.channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, (uint32_t) shape.bits);
    FLAC__stream_encoder_set_sample_rate(encoder, 48000);
    // The streamable subset limits block sizes, so it is turned off to allow a set size such as
    // 65535.
    if (shape.blockSize > 0)
    {
        FLAC__stream_encoder_set_streamable_subset(encoder, false);
        FLAC__stream_encoder_set_blocksize(encoder, (uint32_t) shape.blockSize);
    }
    // The encoder's write callback appends each buffer to the MemoryBlock passed as client data.
    const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t count, uint32_t, uint32_t,
                          void* data) {
        static_cast<juce::MemoryBlock*>(data)->append(buffer, count);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, write, nullptr, nullptr, nullptr, &bytes),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    // Interleaved samples divided by the channel count give the frames per call.
    const auto frames = (uint32_t) (interleaved.size() / (size_t) shape.channels);
    for (int r = 0; r < repeats; ++r)
        FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), frames);
    // finish flushes the last frame into the block before the encoder is deleted.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    return bytes;
}

// A FLAC stream of `blocks` blocks of 65535 silent frames on eight channels:
// a few dozen bytes a block, the densest a stream can be (the plug-in writes
// blocks of 4096 frames).
juce::MemoryBlock denseSilence(int blocks)
{
    return flacStream({ 8, 24, 65535 }, std::vector<FLAC__int32>(65535 * 8, 0), blocks);
}
}

TEST(HostileDocuments, AudioDenserThanThePlugInWritesAsksForNoLargeBuffer)
{
    // Eight million samples, a quarter of what a key may hold, in about a kilobyte.
    const auto stream = denseSilence(16);
    ASSERT_GT(stream.getSize(), 42u);
    EXPECT_LT(stream.getSize(), 2048u);
    const auto text = juce::Base64::toBase64(stream.getData(), stream.getSize());
    long long peak = 0;
    {
        ScopedAllocationPeak measure;
        // The dense stream is refused, and the refusal must peak under 8 MiB.
        EXPECT_FALSE(decodeAudioText(text).has_value());
        peak = measure.peakBytes();
    }
    if (ScopedAllocationPeak::available())
    {
        EXPECT_LT(peak, 8ll << 20);
    }
}

TEST(HostileDocuments, AudioPastTheDocumentAllowanceIsLeftOutAndTheOtherKeysLoad)
{
    AudioTable audio;
    // Samples across channels: key 10 has 6000, key 11 has 5000 and key 12 has 2000.
    audio[10] = makeAudio(2, 3000);
    audio[11] = makeAudio(1, 5000);
    audio[12] = makeAudio(1, 2000);
    juce::XmlElement root("Doc");
    writeKeysXml(root, ClipTable {}, audio, "Keys");

    ClipTable clips;
    AudioTable back;
    back[11] = makeAudio(1, 7); // held before: a key left without audio keeps it
    // Traced through the allowance of 9000: key 10 takes 6000, leaving 3000. Key 11 needs 5000, so
    // it is left out and keeps the 7 samples it held. Key 12 takes 2000, leaving 1000.
    AudioAllowance allowance { 9000 };
    readKeysXml(*root.getChildByName("Keys"), clips, back, allowance);
    ASSERT_NE(back[10], nullptr);
    EXPECT_EQ(back[11]->audio.getNumSamples(), 7) << "6000 + 5000 samples pass the allowance";
    ASSERT_NE(back[12], nullptr);
    EXPECT_EQ(back[12]->audio.getNumSamples(), 2000);
    EXPECT_EQ(allowance.samples, 1000);
}

TEST(HostileDocuments, EveryDocumentThePlugInWritesReadsBackByteForByte)
{
    TempFolders folders;
    PluginProcessor full;
    fillProcessor(full);
    // 70000 frames span more than one FLAC frame.
    ProcessorProbe::audio(full)[5] = makeAudio(2, 70000, 44100.0, 5); // more than one FLAC frame
    PluginProcessor empty;

    ASSERT_TRUE(full.saveUserPreset("Everything"));
    const auto presetFile = PluginProcessor::getPresetsFolder().getChildFile("User Presets/Everything.sketch");
    juce::File settingsFile;
    {
        PluginSettings s;
        s.load(folders.pluginFolder());
        s.windowWidth = 1234;
        s.pasteHintDismissed = true;
        settingsFile = s.file;
    } // saved here

    std::vector<KeyedClip> copied { { 0, noteClip(60, 97.5, 12.0) }, { 3, runOfNotes(40, 4, 33.3, 10.0) } };
    struct Written
    {
        const char* what;
        juce::String text;
        juce::XmlElement::TextFormat format;
    };
    // The state chunk is written on a single line, and the other documents in the default format.
    const auto chunkFormat = juce::XmlElement::TextFormat().singleLine();
    const Written documents[] = {
        { "state with clips on all layers and audio", documentText(full), chunkFormat },
        { "state of a fresh processor", documentText(empty), chunkFormat },
        { "preset", presetFile.loadFileAsString(), {} },
        { "settings file", settingsFile.loadFileAsString(), {} },
        { "clipboard text", writeClipboardText(60, 5, copied, "0123456789abcdef0123456789abcdef"), {} },
        { "empty clipboard text", writeClipboardText(0, 0, {}, {}), {} },
    };
    // The plug-in's own parser must read each document back to the same text in the format it was
    // written with, and it must agree with JUCE's parser.
    for (const auto& [what, text, format] : documents)
    {
        ASSERT_TRUE(text.isNotEmpty()) << what;
        const auto ours = mk::xml::parseDocument(text);
        ASSERT_NE(ours, nullptr) << what;
        EXPECT_EQ(ours->toString(format), text) << what;
        EXPECT_TRUE(ours->isEquivalentTo(juce::parseXML(text).get(), false)) << what;
    }
}

TEST(HostileDocuments, EveryReaderTakesBlanksAndAByteOrderMarkBeforeTheDeclaration)
{
    TempFolders folders;
    PluginProcessor full;
    fillProcessor(full);
    const auto state = documentText(full);
    const auto presetFile = folders.root().getChildFile("Written.sketch");
    ASSERT_TRUE(full.writePresetFile(presetFile));
    const auto preset = presetFile.loadFileAsString();
    const auto folder = folders.pluginFolder();
    juce::String settings;
    {
        PluginSettings s;
        s.load(folder);
        s.windowWidth = 1234;
        s.save();
        settings = s.file.loadFileAsString();
    }
    const auto clipboard = writeClipboardText(60, 5, { { 0, noteClip(60) }, { 4, noteClip(64) } }, {});
    const std::string alc = "<?xml version='1.0'?><MidiClip><KeyTrack><MidiKey Value='70'/><Notes>"
                            "<MidiNoteEvent Time='0' Duration='1'/></Notes></KeyTrack></MidiClip>";

    // The prefixes are blank lines with spaces, a UTF-8 byte order mark, and the mark followed by
    // a newline and a tab.
    for (const char* before : { "\r\n\r\n  ", "\xEF\xBB\xBF", "\xEF\xBB\xBF\n\t" })
    {
        const auto prefix = juce::String::fromUTF8(before);
        PluginProcessor fromState;
        setState(fromState, chunkOf(prefix + state));
        EXPECT_EQ(documentText(fromState), state) << before;

        const auto edited = folders.root().getChildFile("Edited.sketch");
        ASSERT_TRUE(edited.replaceWithText(prefix + preset, false, false, nullptr));
        PluginProcessor fromPreset;
        EXPECT_TRUE(fromPreset.loadPresetFile(edited)) << before;
        EXPECT_EQ(documentText(fromPreset), state) << before;

        ASSERT_TRUE(folder.getChildFile("settings.xml").replaceWithText(prefix + settings, false, false, nullptr));
        PluginSettings s;
        s.load(folder);
        EXPECT_EQ(s.windowWidth, 1234) << before;
        s.file = juce::File(); // keep the file as it is

        const auto pasted = readClipboardText(prefix + clipboard);
        ASSERT_TRUE(pasted.has_value()) << before;
        EXPECT_EQ(pasted->entries.size(), 2u) << before;

        // The prefix goes inside the gzip stream, before the XML of the clip.
        const auto compressed = gzipBytes(before + alc);
        EXPECT_TRUE(alcBytesToClip(compressed.data(), compressed.size()).has_value()) << before;
    }
}

namespace
{
// A FLAC stream of a full-scale sine in frames of `frameBits` bits whose
// header then declares `headerBits`, as a document's "Audio" text.
juce::String sineStream(int frameBits, int headerBits)
{
    // Full scale for the frame size: 8388607 for 24 bits, 32767 for 16 bits and 127 for 8 bits.
    const double peak = (double) ((1 << (frameBits - 1)) - 1);
    std::vector<FLAC__int32> sine(9000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = (FLAC__int32) std::lround(peak * std::sin(0.01 * (double) i));
    auto bytes = flacStream({ 1, frameBits }, sine);

    // "fLaC", the block header, then the stream information, whose bits per
    // sample less one are 5 bits from bit 103.
    auto* b = static_cast<uint8_t*>(bytes.getData());
    // Bit 103 of the stream information is the lowest bit of byte 20, so the field's top bit goes
    // there and its low four bits go in the top nibble of byte 21. For 16 bits the field is 15, so
    // byte 20's low bit is 0 and byte 21's top nibble is 1111.
    const int field = headerBits - 1;
    b[20] = (uint8_t) ((b[20] & 0xfe) | (field >> 4));
    b[21] = (uint8_t) ((b[21] & 0x0f) | ((field & 0x0f) << 4));
    return juce::Base64::toBase64(bytes.getData(), bytes.getSize());
}

// Puts `text` in place of the stream of key 60's audio in a document.
juce::String withKeyAudioText(const juce::String& document, const juce::String& text)
{
    // The document must have a Keys element, and key 60 in it must hold an Audio child.
    auto root = juce::parseXML(document);
    auto* keys = root->getChildByName("Keys");
    for (auto* key : keys->getChildIterator())
        if (key->getIntAttribute("key") == 60)
        {
            auto* audio = key->getChildByName("Audio");
            audio->deleteAllTextElements();
            audio->addTextElement(text);
        }
    return root->toString();
}

float peakOf(const KeyAudioRef& audio)
{
    float peak = 0.0f;
    for (int c = 0; c < audio->audio.getNumChannels(); ++c)
        peak = std::max(peak, audio->audio.buffer().getMagnitude(c, 0, audio->audio.getNumSamples()));
    return peak;
}
}

TEST(HostileDocuments, AudioWhoseFramesAreNotTheSampleSizeItsHeaderDeclaresIsRefused)
{
    struct Case
    {
        int frameBits, headerBits;
        bool plays;
    };
    // Only streams whose header declares the sample size their frames use may play.
    const Case cases[] = {
        { 24, 24, true }, { 16, 16, true }, { 24, 16, false }, { 24, 8, false },
        { 24, 4, false }, { 16, 24, false }, { 8, 16, false },
    };
    TempFolders folders;
    PluginProcessor source;
    ProcessorProbe::setClip(source, 60, 0, noteClip(67));
    // Key 60's audio is the one each case replaces; key 62's audio must load untouched in every
    // case.
    ProcessorProbe::audio(source)[60] = makeAudio(1, 100);
    ProcessorProbe::audio(source)[62] = makeAudio(2, 300);
    const auto presetFile = folders.root().getChildFile("Source.sketch");
    ASSERT_TRUE(source.writePresetFile(presetFile));
    const auto state = documentText(source);
    const auto preset = presetFile.loadFileAsString();
    // Already held by the table before the direct clip XML read, so a refused stream must leave it
    // in place.
    const auto held = makeAudio(1, 7);

    for (const auto& c : cases)
    {
        const auto text = sineStream(c.frameBits, c.headerBits);
        const auto what = std::to_string(c.frameBits) + "-bit frames, " + std::to_string(c.headerBits) + "-bit header";
        // The clip and key 62's audio load in every case. Refused audio leaves `kept`, which is
        // null for the state and preset routes. Audio that plays has all 9000 samples and a peak
        // just under full scale, which shows the samples were scaled by the right bit depth.
        auto check = [&](const char* route, const KeyAudioRef& audio, const KeyAudioRef& kept, const KeyClip& clip,
                         const KeyAudioRef& other) {
            EXPECT_EQ(clip.events.size(), 2u) << what << " " << route << ": the key's clip loads";
            ASSERT_NE(other, nullptr) << what << " " << route << ": the other key's audio loads";
            EXPECT_EQ(other->audio.getNumSamples(), 300) << what << " " << route;
            if (!c.plays)
            {
                EXPECT_EQ(audio, kept) << what << " " << route;
                return;
            }
            ASSERT_NE(audio, nullptr) << what << " " << route;
            EXPECT_EQ(audio->audio.getNumSamples(), 9000) << what << " " << route;
            EXPECT_LE(peakOf(audio), 1.0f) << what << " " << route;
            EXPECT_GT(peakOf(audio), 0.99f) << what << " " << route;
        };

        PluginProcessor fromState;
        setState(fromState, chunkOf(withKeyAudioText(state, text)));
        check("state", fromState.getKeyAudio(60), nullptr, fromState.getKeyClip(60, 0), fromState.getKeyAudio(62));

        const auto edited = folders.root().getChildFile("Edited.sketch");
        ASSERT_TRUE(edited.replaceWithText(withKeyAudioText(preset, text), false, false, nullptr));
        PluginProcessor fromPreset;
        ASSERT_TRUE(fromPreset.loadPresetFile(edited)) << what;
        check("preset", fromPreset.getKeyAudio(60), nullptr, fromPreset.getKeyClip(60, 0), fromPreset.getKeyAudio(62));

        const auto document = juce::parseXML(withKeyAudioText(state, text));
        ClipTable clips;
        AudioTable audio;
        audio[60] = held;
        // Read directly, without an allowance, into a table whose key 60 already holds `held`.
        readKeysXml(*document->getChildByName("Keys"), clips, audio);
        check("clip XML", audio[60], held, clips[60], audio[62]);
    }
}
