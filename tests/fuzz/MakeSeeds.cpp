// Writes the seed corpora of the fuzz targets from the plug-in's own writers:
//   build/asan/tests/make_fuzz_seeds tests/fuzz
// (each target's seeds go to tests/fuzz/<target>/corpus).
// Foreign formats the plug-in only reads (".alc", descriptor blocks, link-bus
// headers) are written here in the form their readers take.

#include "ClipXml.h"
#include "Clipboard.h"
#include "ExternalMidiDrop.h"
#include "LinkBus.h"
#include "MidiExport.h"
#include "PluginProcessor.h"
#include "PluginSettings.h"
#include "ProcessorProbe.h"
#include "TempFolders.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

namespace
{
// Set by main from its argument before any seed function runs; every write below lands under it.
juce::File outFolder;

void write(const char* target, const juce::String& name, const void* data, size_t size)
{
    // Each seed goes to <target>/corpus, created if missing, and replaces a file of the same name,
    // so running again overwrites earlier seeds.
    const auto folder = outFolder.getChildFile(target).getChildFile("corpus");
    folder.createDirectory();
    folder.getChildFile(name).replaceWithData(data, size);
}

void write(const char* target, const juce::String& name, const juce::MemoryBlock& block)
{
    write(target, name, block.getData(), block.getSize());
}

void write(const char* target, const juce::String& name, const juce::String& text)
{
    // The text's UTF-8 bytes without a terminating zero.
    write(target, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// The processor target takes a selector byte (0 state, 1 preset, 2 paste) before the input.
void writeForProcessor(int selector, const juce::String& name, const void* data, size_t size)
{
    juce::MemoryBlock block;
    const auto s = (uint8_t) selector;
    block.append(&s, 1);
    // checkProcessor takes data[0] % 3, so 0, 1 and 2 choose state, preset and paste; selector 2
    // also leaves clear the bits the paste reads from that byte (bit 2 and bits 3 to 4).
    block.append(data, size);
    write("processor", name, block);
}

KeyClip clipOf(std::initializer_list<NoteEvent> events, double bpm = 120.0, double tail = 0.0)
{
    KeyClip c;
    c.events = events;
    c.bpm = bpm;
    c.tailMs = tail;
    // The statistics are recomputed from the events because clipProblem refuses a clip whose
    // counts or flags do not match them.
    updateClipStats(c);
    return c;
}

KeyAudioRef audioOf(int channels, int samples, double rate, int root)
{
    auto a = std::make_shared<KeyAudio>();
    a->audio.setSize(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            a->audio.setSample(c, i, 0.7f * (float) std::sin(0.07 * (i + 1) * (c + 1)));
    a->sampleRate = rate;
    a->rootNote = root;
    a->bpm = 96.0;
    return a;
}

// Clips on four keys and layers 0 to 3 reach the edges of the checked ranges: velocity 1 and 127,
// channel 16, a 0.001 ms wait, a tempo of 999 and tails of 0, 1.5 and 40 ms. Audio on keys 60 and
// 70 differs in channels, length and rate.
void fill(PluginProcessor& p)
{
    ProcessorProbe::setClip(p, 60, 0, clipOf({ { 60, 100, 1, true, 0.0 }, { 64, 90, 2, true, 12.5 }, { 60, 0, 1, false, 250.0 }, { 64, 0, 2, false, 0.0 } }, 123.5, 40.0));
    ProcessorProbe::setClip(p, 36, 1, clipOf({ { 40, 127, 16, true, 0.0 }, { 40, 0, 16, false, 1000.0 } }));
    ProcessorProbe::setClip(p, 61, 2, clipOf({ { 72, 1, 3, true, 0.001 }, { 72, 0, 3, false, 5000.0 } }, 60.0, 1.5));
    ProcessorProbe::setClip(p, 99, 3, clipOf({ { 80, 64, 1, true, 0.0 }, { 80, 0, 1, false, 30.0 } }, 999.0));
    ProcessorProbe::audio(p)[60] = audioOf(2, 300, 48000.0, 60);
    ProcessorProbe::audio(p)[70] = audioOf(1, 40, 22050.0, 70);
    p.setVisibleLayers(4);
    p.setKeysnapRange(30, 90);
}

juce::MemoryBlock stateOf(PluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void stateSeeds()
{
    PluginProcessor fresh;
    PluginProcessor full;
    fill(full);
    // A default processor and a filled one, each written as a "state" seed and, with selector 0,
    // as a "processor" seed.
    const std::pair<const char*, juce::MemoryBlock> states[] = { { "fresh", stateOf(fresh) }, { "clips-on-all-layers-and-audio", stateOf(full) } };
    for (const auto& [name, block] : states)
    {
        write("state", name, block);
        writeForProcessor(0, juce::String("state-") + name, block.getData(), block.getSize());
    }

    full.saveUserPreset("seed");
    // saveUserPreset writes the preset file; the seed is that file's text, read back from "User
    // Presets/seed.sketch" under the presets folder.
    const auto preset = PluginProcessor::getPresetsFolder().getChildFile("User Presets/seed.sketch").loadFileAsString();
    write("preset", "clips-on-all-layers-and-audio", preset);
    writeForProcessor(1, "preset", preset.toRawUTF8(), preset.getNumBytesAsUTF8());
    fresh.saveUserPreset("fresh");
    write("preset", "fresh", PluginProcessor::getPresetsFolder().getChildFile("User Presets/fresh.sketch").loadFileAsString());
}

void settingsSeeds()
{
    PluginSettings s;
    write("settings", "defaults", s.toXml()->toString());
    // The three fields that checkSettings compares after writing and reading again.
    s.windowWidth = 1234;
    s.synthEnabled = false;
    s.pasteHintDismissed = true;
    write("settings", "changed", s.toXml()->toString());
}

// The keys element as text, a zero byte, then the raw FLAC stream of the
// first key with audio (its "Audio" element left empty).
void clipXmlSeeds()
{
    ClipTable clips;
    AudioTable audio;
    clips[60] = clipOf({ { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 250.0 } }, 140.0, 10.0);
    clips[61] = clipOf({ { 61, 100, 1, true, 0.0 }, { 61, 0, 1, false, 250.0 } });
    audio[60] = audioOf(2, 200, 44100.0, 60);
    audio[62] = audioOf(1, 5000, 96000.0, 50);
    // One seed per key with audio, each holding only that key's audio, so the stream after the
    // zero byte is that key's FLAC alone; key 62 has audio but no clip.
    for (const int withAudio : { 60, 62 })
    {
        AudioTable one;
        one[(size_t) withAudio] = audio[(size_t) withAudio];
        juce::XmlElement doc("Doc");
        writeKeysXml(doc, clips, one, "Keys");
        auto* keys = doc.getChildByName("Keys");
        juce::MemoryOutputStream flac;
        for (auto* key : keys->getChildIterator())
            if (auto* a = key->getChildByName("Audio"))
            {
                // The Base64 text is decoded back to raw FLAC and the element emptied, since
                // checkClipXml fills every empty "Audio" element with the Base64 of the bytes
                // after the zero byte.
                juce::Base64::convertFromBase64(flac, a->getAllSubText());
                a->deleteAllTextElements();
            }
        juce::MemoryBlock block;
        const auto text = keys->toString(juce::XmlElement::TextFormat().withoutHeader());
        block.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
        // The single zero byte that checkClipXml splits on; the text before it must hold no zero
        // byte itself.
        block.append("", 1);
        block.append(flac.getData(), flac.getDataSize());
        write("clip-xml", "keys-with-audio-on-" + juce::String(withAudio), block);
    }
    // Both audio entries encoded in place, with no trailing stream: 2 × 200 + 5000 = 5400 samples,
    // below the check's round-trip limit of 8192, so this seed is also written and read again.
    juce::XmlElement doc("Doc");
    writeKeysXml(doc, clips, audio, "Keys");
    write("clip-xml", "keys-with-encoded-audio", doc.getChildByName("Keys")->toString());
}

void clipboardSeeds()
{
    const std::vector<KeyedClip> clips { { 0, clipOf({ { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 250.0 } }, 97.5, 12.0) },
                                         { 4, clipOf({ { 64, 80, 2, true, 0.0 }, { 67, 80, 2, true, 0.0 }, { 64, 0, 2, false, 100.0 }, { 67, 0, 2, false, 0.0 } }) } };
    // Base 60 with a span of 5 covers offsets 0 and 4; the second clip is a two-note chord, and
    // "one-key" is written with an empty audio token.
    const auto text = writeClipboardText(60, 5, clips, "0123456789abcdef0123456789abcdef");
    write("clipboard", "two-keys-with-token", text);
    write("clipboard", "one-key", writeClipboardText(36, 1, { clips[0] }, {}));
    writeForProcessor(2, "paste-two-keys", text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void midiSeeds()
{
    const std::vector<KeyedClip> one { { 60, clipOf({ { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 250.0 } }, 133.0) } };
    const std::vector<KeyedClip> three { { 36, clipOf({ { 36, 100, 10, true, 0.0 }, { 36, 0, 10, false, 100.0 } }, 90.0) },
                                         { 48, clipOf({ { 48, 70, 1, true, 0.0 }, { 52, 70, 1, true, 5.0 }, { 48, 0, 1, false, 400.0 }, { 52, 0, 1, false, 1.0 } }) },
                                         { 50, clipOf({ { 62, 127, 16, true, 33.0 }, { 62, 0, 16, false, 2000.0 } }, 240.0, 500.0) } };
    // exportMidiBytes gives an optional; when an export fails no seed is written for it.
    if (const auto bytes = exportMidiBytes(one))
        write("midi", "one-clip", *bytes);
    if (const auto bytes = exportMidiBytes(three))
        write("midi", "three-clips", *bytes);
}

void alcSeeds()
{
    // A minimal uncompressed document with two key tracks, one note of which has IsEnabled false.
    const juce::String text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Archive><Track><MidiClip Id=\"0\"><CurrentEnd Value=\"4\"/>"
        "<Notes><KeyTracks><KeyTrack Id=\"1\"><MidiKey Value=\"60\"/><Notes>"
        "<MidiNoteEvent Time=\"0\" Duration=\"1\" Velocity=\"100\" IsEnabled=\"true\"/>"
        "<MidiNoteEvent Time=\"1.5\" Duration=\"0.25\" Velocity=\"64\" IsEnabled=\"true\"/>"
        "<MidiNoteEvent Time=\"2\" Duration=\"1\" Velocity=\"90\" IsEnabled=\"false\"/>"
        "</Notes></KeyTrack><KeyTrack Id=\"2\"><MidiKey Value=\"67\"/><Notes>"
        "<MidiNoteEvent Time=\"0.5\" Duration=\"2\" Velocity=\"127\" IsEnabled=\"true\"/>"
        "</Notes></KeyTrack></KeyTracks></Notes></MidiClip></Track></Archive>";
    juce::MemoryOutputStream out;
    {
        // Window bits of 31 (15 plus 16) give a gzip header, which checkAlc recognises by its
        // first two bytes and reads as it is; the plain text seed below is compressed by the check
        // itself.
        juce::GZIPCompressorOutputStream gz(out, 9, 31); // a gzip wrapper
        gz.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
        gz.flush();
    }
    write("alc", "two-key-tracks", out.getMemoryBlock());
    write("alc", "two-key-tracks-text", text);
}

void descriptorSeeds()
{
    for (const auto& names : { juce::StringArray { "Phrase.mid" }, juce::StringArray { "a.mid", "Drums & Bass.alc", "notes.txt" } })
    {
        // Zero-filled: a 4-byte count followed by one record of kFileDescriptorBytes per name, the
        // layout by which checkDescriptor counts (size - 4) / kFileDescriptorBytes records.
        juce::MemoryBlock block(4 + ExternalMidiDrop::kFileDescriptorBytes * (size_t) names.size(), true);
        auto* bytes = static_cast<uint8_t*>(block.getData());
        const auto count = (uint32_t) names.size();
        // The count is copied in the machine's own byte order.
        std::memcpy(bytes, &count, 4);
        for (int i = 0; i < names.size(); ++i)
        {
            auto* field = bytes + 4 + ExternalMidiDrop::kFileDescriptorBytes * (size_t) i + ExternalMidiDrop::kFileDescriptorNameOffset;
            const auto utf16 = names[i].toUTF16();
            for (int c = 0; c < names[i].length(); ++c)
            {
                // Each UTF-16 unit is stored low byte first; every name here is plain ASCII, so
                // its characters and units match one to one, and the record's remaining zeros end
                // the name.
                const auto unit = (uint16_t) utf16[c];
                field[2 * c] = (uint8_t) unit;
                field[2 * c + 1] = (uint8_t) (unit >> 8);
            }
        }
        write("descriptor", juce::String(names.size()) + "-names", block);
    }
}

// 8 bytes of read parameters (block length 256, two channels of 512 frames,
// the whole file mapped), then a ring header and a few frames.
void linkBusSeeds()
{
    namespace lb = mk::linkbus;
    for (const auto& [name, written, read] : { std::tuple<const char*, uint64_t, uint64_t> { "fresh", 0, 0 },
                                               { "behind", 1000, 200 },
                                               { "wrapped", 96000 * 3 + 17, 96000 * 3 - 100 } })
    {
        // Bytes 0 to 1 read as little-endian int16 0x0100 = 256 for the block length, byte 2 gives
        // 2 % 4 = 2 channels, bytes 3 to 4 give 0x0200 = 512 % 8193 = 512 frames, and byte 5 gives
        // 0 % 5 = 0, which selects kFileBytes mapped.
        uint8_t bytes[8 + lb::kHeaderBytes + 64] = { 0x00, 0x01, 2, 0x00, 0x02, 0, 0, 0 };
        auto* h = bytes + 8;
        // Header fields are stored little-endian, one byte at a time.
        const auto put32 = [h](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) h[at + (size_t) i] = (uint8_t) (v >> (8 * i)); };
        const auto put64 = [h](size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) h[at + (size_t) i] = (uint8_t) (v >> (8 * i)); };
        put32(lb::offset::magic, lb::kMagic);
        put32(lb::offset::version, (uint32_t) lb::kVersion);
        put32(lb::offset::channels, (uint32_t) lb::kChannels);
        put32(lb::offset::capacity, (uint32_t) lb::kCapacity);
        // "fresh" has both positions at 0, "behind" has 1000 - 200 = 800 frames pending, and
        // "wrapped" has 117 pending at positions above three times 96000.
        put64(lb::offset::writePosition, written);
        put64(lb::offset::readPosition, read);
        put64(lb::offset::reserved64, ~(uint64_t) 0);
        put32(lb::offset::readerActive, 1);
        for (size_t i = 0; i < 64; ++i)
            h[lb::kHeaderBytes + i] = (uint8_t) (i * 37);
        // Only the header and 64 bytes are written; the check copies at most the input, so the
        // rest of the kFileBytes it maps stays zero.
        write("link-bus", name, bytes, sizeof(bytes));
    }
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_fuzz_seeds <tests/fuzz folder>\n";
        return 2;
    }
    // The framework and the temporary folders stay alive until main returns, across every
    // processor made and every preset saved by the seed functions.
    juce::ScopedJuceInitialiser_GUI framework;
    TempFolders folders;
    outFolder = juce::File(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    stateSeeds();
    settingsSeeds();
    clipXmlSeeds();
    clipboardSeeds();
    midiSeeds();
    alcSeeds();
    descriptorSeeds();
    linkBusSeeds();
    return 0;
}
