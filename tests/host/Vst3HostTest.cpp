// End-to-end: loads the built VST3 bundle through JUCE's VST3 hosting, as a
// host would, and checks what the host sees and that it plays.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// Fixture giving each test a fresh instance of the one plug-in type found in the bundle, created
// at 44.1 kHz with 512-sample blocks. A fatal ASSERT in SetUp stops the test before its body runs,
// so the bodies can use description and instance freely.
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The bundle path comes from the MK_VST3_BUNDLE macro, so the test loads whatever bundle
        // that macro names rather than a class linked into the test.
        bundle = juce::File(MK_VST3_BUNDLE);
        ASSERT_TRUE(bundle.exists()) << bundle.getFullPathName();

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, bundle.getFullPathName());
        // Exactly one type is expected. The copied description is both what
        // DescribesItselfAsTheInstrument checks and what createInstanceFromDescription builds
        // from.
        ASSERT_EQ(found.size(), 1);
        description = *found[0];

        juce::String error;
        // The rate and block size here only create the instance; the playing tests set their
        // layout and call prepareToPlay again with their own values.
        instance = format.createInstanceFromDescription(description, 44100.0, 512, error);
        ASSERT_NE(instance, nullptr) << error;
    }

    // Wraps a state document as the hosting side hands it to the plug-in.
    static juce::MemoryBlock hostChunk(const juce::XmlElement& state)
    {
        // Two layers of wrapping. The state XML is turned into binary and put as base 64 text in
        // an IComponent child of a VST3PluginState element, and that element is turned into binary
        // again. This is the form the tests feed to setStateInformation and unpack from
        // getStateInformation.
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary(state, chunk);
        juce::XmlElement hostState("VST3PluginState"); // the hosting side's wrapper of the component state
        hostState.createNewChildElement("IComponent")->addTextElement(chunk.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary(hostState, wrapped);
        return wrapped;
    }

    // Plays one 512-sample stereo block of silence with the given events. The tests read the same
    // MidiBuffer after processBlock as the plug-in's MIDI output, so the returned buffer is what
    // it emitted for that block.
    static juce::MidiBuffer runBlock(juce::AudioPluginInstance& p, const juce::MidiBuffer& input)
    {
        juce::AudioBuffer<float> audio(2, 512);
        // Cleared so the block starts as silence rather than whatever the new buffer held.
        audio.clear();
        // A copy, so processBlock never changes the caller's buffer.
        juce::MidiBuffer midi(input);
        p.processBlock(audio, midi);
        return midi;
    }

    juce::File bundle;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
}

// Checks what a host reads before playing: an instrument with no inputs and a stereo output, which
// both takes and produces MIDI.
TEST_F(Vst3Host, DescribesItselfAsTheInstrument)
{
    EXPECT_EQ(description.name, "Motif Keeper");
    EXPECT_EQ(description.manufacturerName, "Quillmarsh Sounds");
    EXPECT_EQ(description.version, "0.2.1");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_TRUE(description.category.contains("Instrument"));
    EXPECT_EQ(description.numInputChannels, 0);
    EXPECT_EQ(description.numOutputChannels, 2);
    EXPECT_TRUE(instance->acceptsMidi());
    EXPECT_TRUE(instance->producesMidi());
}

TEST_F(Vst3Host, PlaysAKeyAndRoundTripsState)
{
    // The buses and the 0-in, 2-out layout are set before prepareToPlay, so the plug-in prepares
    // for the layout it then plays in.
    instance->enableAllBuses();
    instance->setPlayConfigDetails(0, 2, 44100.0, 512);
    instance->prepareToPlay(44100.0, 512);

    // A key without a clip sounds its own note; the output carries it.
    juce::MidiBuffer in;
    // Note 64 at sample 10 of the first block, with no clip stored for that key.
    in.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100), 10);
    const auto out = runBlock(*instance, in);
    bool sawNote = false;
    // Any note-on for 64 anywhere in the block counts; its position is not checked.
    for (const auto meta : out)
        sawNote = sawNote || (meta.getMessage().isNoteOn() && meta.getMessage().getNoteNumber() == 64);
    EXPECT_TRUE(sawNote);

    juce::MidiBuffer release;
    release.addEvent(juce::MidiMessage::noteOff(1, 64), 0);
    // The key is released before the state is read, so the following steps start with no key held.
    runBlock(*instance, release);

    juce::MemoryBlock state;
    // Get, set, get again: equal bytes show that loading the plug-in's own state changes nothing a
    // later save would see.
    instance->getStateInformation(state);
    instance->setStateInformation(state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    instance->getStateInformation(again);
    EXPECT_EQ(state, again);

    // A state with clips on two layers goes in through the host and comes back
    // the same; the key then plays its clip.
    const auto ours = juce::parseXML(
        "<MotifKeeperState version=\"5\" launchQuantPower=\"0\" inputQuantPower=\"0\" visibleLayers=\"3\">"
        "<Keys><Key key=\"60\" bpm=\"120.0\"><E n=\"72\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\"/>"
        "<E n=\"72\" v=\"0\" c=\"1\" on=\"0\" w=\"500.0\"/></Key></Keys>"
        "<KeysUpper2><Key key=\"40\" bpm=\"90.5\" tail=\"250.0\"><E n=\"41\" v=\"64\" c=\"2\" on=\"1\" w=\"12.5\"/>"
        "</Key></KeysUpper2></MotifKeeperState>");
    // A parse failure would leave nothing to compare, so the test stops here. The document puts
    // key 60, whose events sound note 72, on the Keys layer and key 40 on KeysUpper2.
    ASSERT_NE(ours, nullptr);
    juce::MemoryBlock chunk;
    // The same two-layer wrapping as hostChunk, written out inline.
    juce::AudioProcessor::copyXmlToBinary(*ours, chunk);
    juce::XmlElement hostState("VST3PluginState"); // the hosting side's wrapper of the component state
    hostState.createNewChildElement("IComponent")->addTextElement(chunk.toBase64Encoding());
    juce::MemoryBlock withClips;
    juce::AudioProcessor::copyXmlToBinary(hostState, withClips);
    instance->setStateInformation(withClips.getData(), (int) withClips.getSize());

    juce::MemoryBlock back;
    instance->getStateInformation(back);
    // Unwraps in reverse order: the host element, then the base 64 text of IComponent, then the
    // plug-in's own XML.
    const auto backHost = juce::AudioProcessor::getXmlFromBinary(back.getData(), (int) back.getSize());
    ASSERT_NE(backHost, nullptr);
    ASSERT_NE(backHost->getChildByName("IComponent"), nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE(component.fromBase64Encoding(backHost->getChildByName("IComponent")->getAllSubText()));
    const auto backState = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
    ASSERT_NE(backState, nullptr);
    EXPECT_TRUE(backState->hasTagName("MotifKeeperState"));
    // visibleLayers was 3 in the loaded document and must come back unchanged.
    EXPECT_EQ(backState->getIntAttribute("visibleLayers"), 3);
    for (const char* layer : { "Keys", "KeysUpper2" })
    {
        ASSERT_NE(backState->getChildByName(layer), nullptr) << layer;
        // isEquivalentTo with false also requires the attributes to appear in the same order, so
        // each layer must come back exactly as it went in.
        EXPECT_TRUE(backState->getChildByName(layer)->isEquivalentTo(ours->getChildByName(layer), false)) << layer;
    }
    // KeysUpper1 had no content in the loaded document; it comes back as an element with no
    // children.
    EXPECT_EQ(backState->getChildByName("KeysUpper1")->getNumChildElements(), 0);

    juce::MemoryBlock backAgain;
    instance->getStateInformation(backAgain);
    // Two reads with nothing in between must give identical bytes.
    EXPECT_EQ(back, backAgain);

    juce::MidiBuffer press;
    // Key 60 now has a clip whose events sound note 72. The note must come out within this first
    // block after a press at sample 0.
    press.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    bool sawClipNote = false;
    for (const auto meta : runBlock(*instance, press))
        sawClipNote = sawClipNote || (meta.getMessage().isNoteOn() && meta.getMessage().getNoteNumber() == 72);
    EXPECT_TRUE(sawClipNote);

    // Pairs with the prepareToPlay above.
    instance->releaseResources();
}

namespace
{
// The state stores audio as a FLAC stream in base 64. This writes the
// simplest valid stream, verbatim subframes of 24-bit mono samples, so the
// host test needs no audio-file library of its own.
class VerbatimFlac
{
public:
    // Writes the "fLaC" marker, a single STREAMINFO block, then one frame per kBlock samples. Each
    // frame has a header with a CRC-8, a verbatim subframe of 24-bit samples and a CRC-16. The
    // field widths follow the FLAC format.
    static juce::MemoryBlock encode(const std::vector<float>& samples, int sampleRate)
    {
        VerbatimFlac f;
        f.bytes.append("fLaC", 4);
        const auto total = (std::uint64_t) samples.size();
        // Last-metadata flag 1, block type 0 and a body length of 34 bytes.
        f.bits(1, 1); f.bits(0, 7); f.bits(34, 24);                  // the last metadata block: STREAMINFO
        // The minimum and maximum block sizes are both kBlock, and both frame sizes are 0, meaning
        // unknown.
        f.bits(kBlock, 16); f.bits(kBlock, 16); f.bits(0, 24); f.bits(0, 24);
        // The 20-bit sample rate, channels minus one (0, mono), bits per sample minus one (23, 24
        // bits) and the 36-bit total sample count.
        f.bits((std::uint64_t) sampleRate, 20); f.bits(0, 3); f.bits(23, 5); f.bits(total, 36);
        for (int i = 0; i < 16; ++i)
            f.bits(0, 8);                                              // no MD5 signature
        // For one second at 44.1 kHz there are frames starting at 0, 4096, ... 40960, which makes
        // 11 frames. The last one holds 44100 - 40960 = 3140 samples.
        for (std::uint64_t first = 0, frame = 0; first < total; first += kBlock, ++frame)
        {
            const auto count = std::min<std::uint64_t>(kBlock, total - first);
            // The header's start is recorded so that both CRCs cover the frame from its sync code.
            const size_t start = f.bytes.getSize();
            f.bits(0x3FFE, 14); f.bits(0, 2);                          // sync, fixed block size
            f.bits(7, 4); f.bits(0, 4); f.bits(0, 4); f.bits(6, 3); f.bits(0, 1); // size below, rate of STREAMINFO, mono, 24 bits
            // A single byte is the UTF-8 coded frame number only below 128; the one-second sine
            // needs frames 0 to 10.
            f.bits(frame, 8);                                          // frame number (< 128)
            // The size minus one, for example 3139 for the last frame of 3140 samples.
            f.bits(count - 1, 16);
            // The header so far is 14+2+4+4+4+3+1+8+16 = 56 bits, which is 7 whole bytes, so the
            // CRC sees complete bytes with nothing still pending.
            f.bits(crc8(f.data(start), f.bytes.getSize() - start), 8);
            // A zero padding bit, subframe type 1 (verbatim) and no wasted bits.
            f.bits(0x02, 8);                                           // verbatim subframe
            for (std::uint64_t i = 0; i < count; ++i)
            {
                // The sample is clamped to [-1, 1], scaled to the 24-bit peak and rounded: 0.5
                // gives 4194304. The mask keeps 24 bits of two's complement, so -1 becomes
                // 0xFFFFFF.
                const auto v = (std::int32_t) std::lround(juce::jlimit(-1.0f, 1.0f, samples[first + i]) * 8388607.0f);
                f.bits((std::uint32_t) v & 0xFFFFFFu, 24);
            }
            // Samples of 3 bytes keep the frame byte-aligned, so the CRC-16 covers every byte from
            // the sync code through the last sample.
            f.bits(crc16(f.data(start), f.bytes.getSize() - start), 16);
        }
        return f.bytes;
    }

private:
    static constexpr std::uint64_t kBlock = 4096;

    // Pushes the low count bits of value, most significant first, and appends a byte at each
    // eighth bit. Every field sequence in encode adds up to whole bytes, for example STREAMINFO's
    // 32+80+64+128 bits, so no bits are left pending at the end.
    void bits(std::uint64_t value, int count)
    {
        for (int b = count - 1; b >= 0; --b)
        {
            pending = (std::uint8_t) ((pending << 1) | ((value >> b) & 1u));
            if (++pendingBits == 8)
            {
                bytes.append(&pending, 1);
                pending = 0;
                pendingBits = 0;
            }
        }
    }
    // The pointer is only used at once by the CRCs, before any further append can move the block's
    // storage.
    const std::uint8_t* data(size_t from) const { return static_cast<const std::uint8_t*>(bytes.getData()) + from; }

    // CRC-8 with polynomial 0x07, an initial value of 0 and the high bit first, as FLAC frame
    // headers use.
    static std::uint8_t crc8(const std::uint8_t* p, size_t n)
    {
        std::uint8_t crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= p[i];
            for (int b = 0; b < 8; ++b)
                crc = (std::uint8_t) ((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    }
    // CRC-16 with polynomial 0x8005, an initial value of 0 and the high bit first, as FLAC frame
    // footers use.
    static std::uint16_t crc16(const std::uint8_t* p, size_t n)
    {
        std::uint16_t crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= (std::uint16_t) (p[i] << 8);
            for (int b = 0; b < 8; ++b)
                crc = (std::uint16_t) ((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        return crc;
    }

    juce::MemoryBlock bytes;
    // Bits collected toward the next byte, with their count in pendingBits.
    std::uint8_t pending = 0;
    int pendingBits = 0;
};

// One second of a 440 Hz sine at 44.1 kHz as the state stores audio.
juce::String sineAsStoredAudio()
{
    std::vector<float> sine(44100);
    for (size_t j = 0; j < sine.size(); ++j)
        sine[j] = 0.5f * (float) std::sin(2.0 * 3.141592653589793 * 440.0 * (double) j / 44100.0);
    const auto flac = VerbatimFlac::encode(sine, 44100);
    // The state keeps audio as base 64 text of the stream.
    return juce::Base64::toBase64(flac.getData(), flac.getSize());
}

// Frequency from the upward zero crossings of samples [from, to).
double measuredFrequency(const std::vector<float>& s, size_t from, size_t to)
{
    // periods starts at -1 because n crossings span n - 1 periods, and -1 in first marks that no
    // crossing has been found yet.
    double first = -1.0, last = -1.0;
    int periods = -1;
    for (size_t i = from + 1; i < to && i < s.size(); ++i)
        if (s[i - 1] < 0.0f && s[i] >= 0.0f)
        {
            // The crossing is interpolated linearly between samples i-1 and i. For s[i-1] = -0.2
            // and s[i] = 0.2, t is i - 0.5.
            const double t = (double) (i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            first = first < 0.0 ? t : first;
            last = t;
            ++periods;
        }
    // Fewer than two crossings give 0. Otherwise periods are divided by elapsed seconds at 44.1
    // kHz: 100 periods over 6800 samples is about 648.5 Hz.
    return periods < 1 ? 0.0 : periods * 44100.0 / (last - first);
}
}

// Audio recorded on key 60 and kept on key 67 (its root stays 60), loaded
// with a host state: key 67 plays it a fifth higher.
TEST_F(Vst3Host, PlaysAudioFromTheStateTransposedOnAnotherKey)
{
    instance->enableAllBuses();
    instance->setPlayConfigDetails(0, 2, 44100.0, 512);
    instance->prepareToPlay(44100.0, 512);

    const auto audio = sineAsStoredAudio();
    ASSERT_TRUE(audio.isNotEmpty());
    // The Audio element sits on key 67 but keeps root 60, so playing key 67 must raise the pitch
    // by 7 semitones.
    const auto state = juce::parseXML("<MotifKeeperState version=\"5\"><Keys><Key key=\"67\" bpm=\"120.0\">"
                                      "<Audio sr=\"44100\" bpm=\"120\" root=\"60\">" + audio
                                      + "</Audio></Key></Keys></MotifKeeperState>");
    ASSERT_NE(state, nullptr);
    const auto chunk = hostChunk(*state);
    instance->setStateInformation(chunk.getData(), (int) chunk.getSize());
    juce::MemoryBlock back;
    instance->getStateInformation(back);
    const auto backHost = juce::AudioProcessor::getXmlFromBinary(back.getData(), (int) back.getSize());
    ASSERT_NE(backHost, nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE(component.fromBase64Encoding(backHost->getChildByName("IComponent")->getAllSubText()));
    const auto backState = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
    ASSERT_NE(backState, nullptr);
    // The round trip must keep the audio and its root; otherwise the pitch check below would test
    // nothing stored.
    ASSERT_NE(backState->getChildByName("Keys"), nullptr);
    const auto* key = backState->getChildByName("Keys")->getChildByName("Key");
    ASSERT_NE(key, nullptr) << backState->toString();
    ASSERT_NE(key->getChildByName("Audio"), nullptr) << "the audio was not taken";
    EXPECT_EQ(key->getChildByName("Audio")->getIntAttribute("root"), 60);

    std::vector<float> left;
    juce::AudioBuffer<float> block(2, 512);
    // 90 blocks of 512 samples is 46080 samples, just over the one second of stored audio. The
    // note-on goes only in the first block, and the key stays held throughout.
    for (int b = 0; b < 90; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 67, (juce::uint8) 127), 0);
        block.clear();
        instance->processBlock(block, midi);
        // Channel 0 of every block is collected for the pitch measurement.
        left.insert(left.end(), block.getReadPointer(0), block.getReadPointer(0) + 512);
        // Mono audio sounds on both channels.
        EXPECT_NEAR(juce::FloatVectorOperations::findMaximum(block.getReadPointer(0), 512),
                    juce::FloatVectorOperations::findMaximum(block.getReadPointer(1), 512), 0.02f);
    }
    // Samples 13230 to 39690 are 0.3 s to 0.9 s, away from the note's start and the sample's end.
    // The expected frequency is 440 times 2^(7/12), about 659.26 Hz, and the ratio must be within
    // 0.3%.
    EXPECT_NEAR(measuredFrequency(left, 13230, 39690) / (440.0 * std::exp2(7.0 / 12.0)), 1.0, 0.003);
    instance->releaseResources();
}


namespace
{
// Output events of one block with their absolute sample positions.
struct HostEvent
{
    int64_t time;
    juce::MidiMessage message;
};
}

// The host's bypass parameter, through the VST3 interface: key 60 loops four
// notes (70-73) in gate mode at 48 kHz in 512-sample blocks; about 300 ms
// after its press the host bypasses the plug-in, 100 ms into the bypass key
// 60 is released and 200 ms into it the empty key 62 pressed; the bypass
// ends after 400 ms and key 62 is released 100 ms later. The clip's note ends
// at the bypass's first sample, the host's notes pass through it, key 62's
// release passes after it and the loop stays silent.
TEST_F(Vst3Host, TheHostsBypassEndsWhatSoundsAndPassesItsNotesThrough)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    instance->enableAllBuses();
    instance->setPlayConfigDetails(0, 2, kRate, kBlock);
    // The 48 kHz rate here makes ms() and the block counts below differ from the other tests.
    instance->prepareToPlay(kRate, kBlock);
    const auto state = juce::parseXML(
        "<MotifKeeperState version=\"5\" triggerMode=\"0\" loopEnabled=\"1\" launchQuantPower=\"0\" "
        "inputQuantPower=\"0\"><Keys><Key key=\"60\" bpm=\"120.0\">"
        "<E n=\"70\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\"/><E n=\"71\" v=\"100\" c=\"1\" on=\"1\" w=\"100.0\"/>"
        "<E n=\"70\" v=\"0\" c=\"1\" on=\"0\" w=\"50.0\"/><E n=\"72\" v=\"100\" c=\"1\" on=\"1\" w=\"50.0\"/>"
        "<E n=\"71\" v=\"0\" c=\"1\" on=\"0\" w=\"50.0\"/><E n=\"73\" v=\"100\" c=\"1\" on=\"1\" w=\"50.0\"/>"
        "<E n=\"72\" v=\"0\" c=\"1\" on=\"0\" w=\"50.0\"/><E n=\"73\" v=\"0\" c=\"1\" on=\"0\" w=\"100.0\"/>"
        "</Key></Keys></MotifKeeperState>");
    ASSERT_NE(state, nullptr);
    const auto chunk = hostChunk(*state);
    instance->setStateInformation(chunk.getData(), (int) chunk.getSize());
    // Bypass is switched through the instance's bypass parameter, as a host does through the VST3
    // interface.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE(bypass, nullptr) << "the framework's client adds the host's bypass parameter";

    // Milliseconds to samples at 48 kHz, rounded: ms(100) is 4800.
    const auto ms = [kRate](double milliseconds) { return (int64_t) std::llround(milliseconds * 0.001 * kRate); };
    // 28 × 512 = 14336 samples. Putting the switch on a block boundary lets the loop below flip it
    // exactly at a block's first sample.
    const int64_t bypassOn = 28 * kBlock; // 298.7 ms
    // 38 blocks later: 14336 + 19456 = 33792 samples, about 405 ms of bypass.
    const int64_t bypassOff = bypassOn + 38 * kBlock;
    // The input's absolute times are 0, 19136, 23936 and 38592 samples.
    std::vector<HostEvent> input = { { 0, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100) },
                                     { bypassOn + ms(100), juce::MidiMessage::noteOff(1, 60) },
                                     { bypassOn + ms(200), juce::MidiMessage::noteOn(1, 62, (juce::uint8) 100) },
                                     { bypassOff + ms(100), juce::MidiMessage::noteOff(1, 62) } };
    std::vector<HostEvent> output;
    juce::AudioBuffer<float> audio(2, kBlock);
    juce::MidiBuffer midi;
    // This runs to 4 s after the bypass ends, 225792 samples or 441 blocks, so a loop that
    // restarted after the bypass would show up.
    for (int64_t start = 0; start < bypassOff + ms(4000); start += kBlock)
    {
        if (start == bypassOn || start == bypassOff)
            bypass->setValueNotifyingHost(start == bypassOn ? 1.0f : 0.0f);
        midi.clear();
        // Each input event goes into the block that covers its time, at its offset within that
        // block.
        for (const auto& e : input)
            if (e.time >= start && e.time < start + kBlock)
                midi.addEvent(e.message, (int) (e.time - start));
        audio.clear();
        instance->processBlock(audio, midi);
        // Output positions are made absolute so the events of all blocks can be compared on one
        // timeline.
        for (const auto meta : midi)
            output.push_back({ start + meta.samplePosition, meta.getMessage() });
    }

    std::set<int> sounding;
    for (const auto& e : output)
    {
        // Blocks are processed in order and each buffer is sorted, so the output is in time order
        // and the scan can stop at the bypass.
        if (e.time >= bypassOn)
            break;
        if (e.message.isNoteOn())
            sounding.insert(e.message.getNoteNumber());
        else if (e.message.isNoteOff())
            sounding.erase(e.message.getNoteNumber());
    }
    // At least one clip note must still sound at the bypass, or the expected note-offs would be an
    // empty check.
    ASSERT_FALSE(sounding.empty());
    std::vector<std::string> after;
    // Each event from the bypass onward is written relative to it, for example "4800 off 60".
    for (const auto& e : output)
        if (e.time >= bypassOn)
            after.push_back(std::to_string(e.time - bypassOn) + (e.message.isNoteOn() ? " on " : " off ")
                            + std::to_string(e.message.getNoteNumber()));
    std::vector<std::string> expected;
    // A note-off at offset 0 for each note still sounding, in ascending note order because the set
    // is ordered. Then the host's events: 4800 off 60, 9600 on 62, and 19456 + 4800 = 24256 off
    // 62. Nothing may follow them.
    for (const int note : sounding)
        expected.push_back("0 off " + std::to_string(note));
    expected.push_back(std::to_string(ms(100)) + " off 60");
    expected.push_back(std::to_string(ms(200)) + " on 62");
    expected.push_back(std::to_string(bypassOff - bypassOn + ms(100)) + " off 62");
    EXPECT_EQ(after, expected);
    instance->releaseResources();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The JUCE initialiser lives until RUN_ALL_TESTS returns, so every test hosts the plug-in with
    // JUCE's message manager in place.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
