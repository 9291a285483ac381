#include "FuzzChecks.h"

#include "AlcImport.h"
#include "ClipImport.h"
#include "ClipXml.h"
#include "Clipboard.h"
#include "ExternalMidiDrop.h"
#include "HostState.h"
#include "LinkBus.h"
#include "MemoryClipboard.h"
#include "MidiExport.h"
#include "PluginProcessor.h"
#include "PluginSettings.h"
#include "ProcessorProbe.h"
#include "XmlValues.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace mk::fuzz
{
namespace
{
// Decoded audio beyond this many samples (all keys and channels together) is
// read but not written back: encoding costs about a microsecond a sample under
// the sanitizers, and a few bytes of stream can decode to millions of
// samples. The seeds' audio stays below it.
constexpr int64_t kRoundTripAudioSamples = int64_t(1) << 13;

juce::String textOf(const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return {};
    // As a file or the clipboard gives it: UTF-16 with its byte-order mark, else UTF-8.
    // The framework reads one byte past a lone UTF-8 byte-order mark, so the
    // bytes are handed over with a terminating zero, as a file read gives them.
    juce::MemoryBlock terminated(data, size);
    terminated.append("\0\0", 2);
    return juce::String::createStringFromData(terminated.getData(), (int) size);
}

std::string clipProblem(const KeyClip& clip)
{
    if (!(clip.bpm >= 1.0 && clip.bpm <= 999.0))
        return "a tempo outside 1..999";
    if (!std::isfinite(clip.tailMs) || clip.tailMs < 0.0)
        return "a tail that is negative or not finite";
    for (const auto& e : clip.events)
    {
        if (e.note < 0 || e.note > 127 || e.velocity < 0 || e.velocity > 127 || e.channel < 1 || e.channel > 16)
            return "an event outside the MIDI ranges";
        if (!std::isfinite(e.waitMs) || e.waitMs < 0.0)
            return "a wait that is negative or not finite";
    }
    auto recomputed = clip;
    updateClipStats(recomputed);
    if (recomputed.noteOnCount != clip.noteOnCount || recomputed.singleNote != clip.singleNote
        || recomputed.chord != clip.chord)
        return "statistics that do not match the events";
    return {};
}

int64_t audioSamples(const AudioTable& audio)
{
    int64_t total = 0;
    for (const auto& ref : audio)
        if (ref != nullptr)
            total += (int64_t) ref->audio.getNumChannels() * ref->audio.getNumSamples();
    return total;
}

// No decoded sample lies outside full scale.
bool pastFullScale(const AudioTable& audio)
{
    for (const auto& ref : audio)
        if (ref != nullptr)
            for (int c = 0; c < ref->audio.getNumChannels(); ++c)
                if (ref->audio.buffer().getMagnitude(c, 0, ref->audio.getNumSamples()) > 1.0f)
                    return true;
    return false;
}

std::string tablesProblem(const ClipTable& clips)
{
    for (const auto& clip : clips)
        if (auto problem = clipProblem(clip); !problem.empty())
            return problem;
    return {};
}

// Layers read from a document, written, read and written again give the
// same text.
// Two written documents agree when they have the same elements, attributes
// and text, numbers compared to 15 significant digits: the framework writes
// numbers between 1e-5 and 1e-4 (and a few other ranges) with 16, so a number
// read back can differ in its last digit from the one written.
bool sameNumber(const juce::String& a, const juce::String& b)
{
    const auto isNumber = [](const juce::String& t) {
        return t.isNotEmpty() && t.containsOnly("0123456789.-+eE");
    };
    if (!isNumber(a) || !isNumber(b))
        return false;
    const double x = mk::xml::parseDouble(a);
    const double y = mk::xml::parseDouble(b);
    return juce::String::formatted("%.15g", x) == juce::String::formatted("%.15g", y);
}

bool sameElement(const juce::XmlElement& a, const juce::XmlElement& b)
{
    if (a.isTextElement() != b.isTextElement())
        return false;
    if (a.isTextElement())
        return a.getText() == b.getText();
    if (a.getTagName() != b.getTagName() || a.getNumAttributes() != b.getNumAttributes()
        || a.getNumChildElements() != b.getNumChildElements())
        return false;
    for (int i = 0; i < a.getNumAttributes(); ++i)
    {
        if (a.getAttributeName(i) != b.getAttributeName(i))
            return false;
        const auto& x = a.getAttributeValue(i);
        const auto& y = b.getAttributeValue(i);
        if (x != y && !sameNumber(x, y))
            return false;
    }
    for (int i = 0; i < a.getNumChildElements(); ++i)
        if (!sameElement(*a.getChildElement(i), *b.getChildElement(i)))
            return false;
    return true;
}

bool sameWrittenDocument(const juce::String& a, const juce::String& b)
{
    if (a == b)
        return true;
    const auto x = mk::xml::parseDocument(a);
    const auto y = mk::xml::parseDocument(b);
    return x != nullptr && y != nullptr && sameElement(*x, *y);
}

std::string layersRoundTrip(const juce::XmlElement& root, bool unnumberedFallback)
{
    const auto first = std::make_unique<LoadedLayers>(readLayersXml(root, unnumberedFallback));
    if (auto problem = tablesProblem(first->clips); !problem.empty())
        return "a base-layer clip with " + problem;
    for (const auto& layer : first->upperClips)
        if (auto problem = tablesProblem(layer); !problem.empty())
            return "an upper-layer clip with " + problem;
    if (audioSamples(first->audio) > kAudioBudgetSamples)
        return "more audio than a document may hold";
    if (pastFullScale(first->audio))
        return "audio past full scale";
    if (audioSamples(first->audio) > kRoundTripAudioSamples)
        return {};

    const auto write = [](const LoadedLayers& layers) {
        juce::XmlElement doc("Doc");
        writeLayersXml(doc, layers.clips, layers.audio, layers.upperClips);
        return doc.toString();
    };
    const auto text = write(*first);
    const auto again = mk::xml::parseDocument(text);
    if (again == nullptr)
        return "the written layers do not parse";
    const auto second = std::make_unique<LoadedLayers>(readLayersXml(*again, false));
    if (!sameWrittenDocument(write(*second), text))
        return "layers written and read again are written differently";
    return {};
}

std::string checkState(const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return {};
    const auto root = parseStateChunk(data, (int) size);
    if (root == nullptr || !isReadableState(*root))
        return {};
    return layersRoundTrip(*root, true);
}

std::string checkPreset(const std::uint8_t* data, std::size_t size)
{
    const auto root = mk::xml::parseDocument(textOf(data, size));
    if (root == nullptr || !mk::xml::hasTag(*root, "MotifKeeperSketch"))
        return {};
    return layersRoundTrip(*root, false);
}

std::string checkSettings(const std::uint8_t* data, std::size_t size)
{
    PluginSettings loaded;
    loaded.windowWidth = 4321;
    loaded.synthEnabled = false;
    loaded.pasteHintDismissed = true;
    const auto root = mk::xml::parseDocument(textOf(data, size));
    if (root == nullptr || !loaded.read(*root))
    {
        if (loaded.windowWidth != 4321 || loaded.synthEnabled || !loaded.pasteHintDismissed)
            return "a refused settings file changed the fields";
        return {};
    }
    const auto text = loaded.toXml()->toString();
    const auto again = mk::xml::parseDocument(text);
    PluginSettings reread;
    if (again == nullptr || !reread.read(*again))
        return "written settings do not read again";
    if (reread.windowWidth != loaded.windowWidth || reread.synthEnabled != loaded.synthEnabled
        || reread.pasteHintDismissed != loaded.pasteHintDismissed)
        return "settings written and read again differ";
    return {};
}

// A keys element, optionally followed by a zero byte and the raw bytes of a
// FLAC stream that fills every empty "Audio" element as Base64, so that the
// fuzzer changes the stream's bytes directly.
std::string checkClipXml(const std::uint8_t* data, std::size_t size)
{
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textSize = zero != nullptr ? (std::size_t) (zero - data) : size;
    const auto keys = mk::xml::parseDocument(textOf(data, textSize));
    if (keys == nullptr)
        return {};
    if (zero != nullptr && textSize + 1 < size)
    {
        const auto flac = juce::Base64::toBase64(zero + 1, size - textSize - 1);
        for (auto* key : keys->getChildIterator())
            for (auto* audio : key->getChildIterator())
                if (mk::xml::hasTag(*audio, "Audio") && audio->getAllSubText().isEmpty())
                    audio->addTextElement(flac);
    }

    auto first = std::make_unique<LoadedLayers>();
    readKeysXml(*keys, first->clips, first->audio);
    if (auto problem = tablesProblem(first->clips); !problem.empty())
        return "a clip with " + problem;
    if (audioSamples(first->audio) > kAudioBudgetSamples)
        return "more audio than a document may hold";
    if (pastFullScale(first->audio))
        return "audio past full scale";
    for (const auto& ref : first->audio)
        if (ref != nullptr && (int64_t) ref->audio.getNumChannels() * ref->audio.getNumSamples() > kMaxAudioSamples)
            return "more audio on a key than a key may hold";
    if (audioSamples(first->audio) > kRoundTripAudioSamples)
        return {};

    const auto write = [](const LoadedLayers& tables) {
        juce::XmlElement doc("Doc");
        writeKeysXml(doc, tables.clips, tables.audio, "Keys");
        return doc.toString();
    };
    const auto text = write(*first);
    const auto again = mk::xml::parseDocument(text);
    if (again == nullptr || mk::xml::firstChild(*again, "Keys") == nullptr)
        return "written keys do not parse";
    auto second = std::make_unique<LoadedLayers>();
    readKeysXml(*mk::xml::firstChild(*again, "Keys"), second->clips, second->audio);
    if (!sameWrittenDocument(write(*second), text))
        return "keys written and read again are written differently";
    return {};
}

juce::String writeClipboard(const ClipboardContent& content)
{
    std::vector<KeyedClip> clips;
    for (const auto& [offset, entry] : content.entries)
        clips.push_back({ offset, entry.clip });
    return writeClipboardText(content.base.value_or(0), content.span.value_or(0), clips, content.audioToken);
}

std::string checkClipboard(const std::uint8_t* data, std::size_t size)
{
    const auto first = readClipboardText(textOf(data, size));
    if (!first)
        return {};
    for (const auto& [offset, entry] : first->entries)
        if (auto problem = clipProblem(entry.clip); !problem.empty())
            return "a clip with " + problem;
    const auto text = writeClipboard(*first);
    const auto second = readClipboardText(text);
    if (!second)
        return "a written clipboard text does not read again";
    if (!sameWrittenDocument(writeClipboard(*second), text))
        return "a clipboard text written and read again is written differently";
    return {};
}

std::vector<KeyedClip> keyedInOrder(std::vector<KeyedClip> clips)
{
    for (size_t i = 0; i < clips.size(); ++i)
        clips[i].key = (int32_t) i;
    return clips;
}

std::string checkMidi(const std::uint8_t* data, std::size_t size)
{
    const auto clips = midiBytesToClips(data, size);
    for (const auto& kc : clips)
    {
        if (auto problem = clipProblem(kc.clip); !problem.empty())
            return "a clip with " + problem;
        if (kc.key < -1 || kc.key > 127)
            return "a key offset outside -1..127";
    }
    if (clips.empty())
        return {};

    // An export of the clips imports again, and that import exports. (Times
    // pass through whole ticks and tempos through whole microseconds, so the
    // clips are not compared.)
    const auto bytes = exportMidiBytes(keyedInOrder(clips));
    if (!bytes)
        return {};
    const auto again = midiBytesToClips(bytes->getData(), bytes->getSize());
    for (const auto& kc : again)
        if (auto problem = clipProblem(kc.clip); !problem.empty())
            return "a clip of an export with " + problem;
    if (!again.empty() && !exportMidiBytes(keyedInOrder(again)))
        return "imported clips of an export do not export";
    return {};
}

// A gzip stream as it is, or else the document text itself, which is
// compressed first: mutated compressed bytes rarely pass the stream's
// checksum, so the document reader would hardly be reached.
std::string checkAlc(const std::uint8_t* data, std::size_t size)
{
    juce::MemoryOutputStream packed;
    if (!(size >= 2 && data[0] == 0x1f && data[1] == 0x8b))
    {
        {
            juce::GZIPCompressorOutputStream gz(packed, 1, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            gz.write(data, size);
            gz.flush();
        }
        data = static_cast<const std::uint8_t*>(packed.getData());
        size = packed.getDataSize();
    }
    const auto clip = alcBytesToClip(data, size);
    if (clip)
    {
        if (clip->events.empty())
            return "an imported clip without events";
        if (auto problem = clipProblem(*clip); !problem.empty())
            return "a clip with " + problem;
    }
    return {};
}

std::string checkDescriptor(const std::uint8_t* data, std::size_t size)
{
    const auto names = ExternalMidiDrop::readFileGroupDescriptor(data, size);
    const std::size_t records = size < 4 ? 0 : (size - 4) / ExternalMidiDrop::kFileDescriptorBytes;
    if (names.size() > records)
        return "more names than records";
    for (const auto& name : names)
        if ((std::size_t) name.length() > ExternalMidiDrop::kFileDescriptorNameChars)
            return "a name longer than its field";
    return {};
}

// A ring file's mapping for the link-bus check, made once: page-aligned like
// a real one, large enough for every size the check hands the reader, and
// followed by an inaccessible page. It is zero except for the bytes an input
// copies in, which are cleared again afterwards. While the reader runs, every
// page after the first is read-only, so a write anywhere past the header's
// page faults, and the first page is compared afterwards with what it must
// hold. With AddressSanitizer, every byte past the size the reader is given is
// poisoned, so a read or write beyond it is reported where it happens.
class RingMapping
{
public:
    static constexpr std::size_t kLargest = mk::linkbus::kFileBytes + 4096;

    RingMapping()
    {
        page = (std::size_t) sysconf(_SC_PAGESIZE);
        bytes = (kLargest + page - 1) / page * page;
        void* p = mmap(nullptr, bytes + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED || mprotect(p, page, PROT_READ | PROT_WRITE) != 0)
            std::abort();
        base = static_cast<std::uint8_t*>(p);
        protectBeyondHeaderPage(bytes, PROT_READ);
    }

    std::uint8_t* data() const { return base; }

    // Copies `size` bytes to the start and leaves `visible` bytes to the reader.
    void fill(const std::uint8_t* input, std::size_t size, std::size_t visible)
    {
        protectBeyondHeaderPage(size, PROT_READ | PROT_WRITE);
        if (size > 0)
            std::memcpy(base, input, size);
        protectBeyondHeaderPage(size, PROT_READ);
        source = input;
        filled = size;
        ASAN_POISON_MEMORY_REGION(base + visible, bytes - visible);
    }

    // Whether the header page holds anything but the copied bytes followed by
    // zeros, outside [keepFrom, keepTo).
    bool headerPageChanged(std::size_t keepFrom, std::size_t keepTo) const
    {
        ASAN_UNPOISON_MEMORY_REGION(base, bytes);
        for (std::size_t i = 0; i < page; ++i)
            if (base[i] != (i < filled ? source[i] : 0) && (i < keepFrom || i >= keepTo))
                return true;
        return false;
    }

    void clear()
    {
        ASAN_UNPOISON_MEMORY_REGION(base, bytes);
        protectBeyondHeaderPage(filled, PROT_READ | PROT_WRITE);
        std::memset(base, 0, std::max(page, filled));
        protectBeyondHeaderPage(filled, PROT_READ);
        filled = 0;
    }

private:
    // The pages after the first that hold any of the first `size` bytes.
    void protectBeyondHeaderPage(std::size_t size, int protection) const
    {
        if (size > page && mprotect(base + page, (size - 1) / page * page, protection) != 0)
            std::abort();
    }

    std::size_t page = 0, bytes = 0, filled = 0;
    std::uint8_t* base = nullptr;
    const std::uint8_t* source = nullptr;
};

// The first 8 bytes choose the block length, the destination's shape and the
// mapping's size; the rest is the start of the ring file.
std::string checkLinkBus(const std::uint8_t* data, std::size_t size)
{
    namespace lb = mk::linkbus;
    if (size < 8)
        return {};
    const int blockLength = (int) (int16_t) (data[0] | (data[1] << 8));
    const int channels = data[2] % 4;
    const int samples = (data[3] | (data[4] << 8)) % 8193;
    const std::size_t sizes[] = { lb::kFileBytes, lb::kFileBytes - 1, lb::kHeaderBytes, RingMapping::kLargest, 0 };
    const std::size_t mapped = std::min(sizes[data[5] % 5] == 0 ? size - 8 : sizes[data[5] % 5], RingMapping::kLargest);

    static RingMapping mapping;
    mapping.fill(data + 8, std::min(mapped, size - 8), mapped);
    juce::AudioBuffer<float> destination(channels, samples);
    destination.clear();

    const bool readable = lb::headerIsReadable(mapping.data(), mapped);
    const auto frames = lb::readRing(mapping.data(), mapped, destination, blockLength);
    const bool changed = readable ? mapping.headerPageChanged(lb::offset::readPosition, lb::offset::readPosition + 8)
                                  : mapping.headerPageChanged(0, 0);
    mapping.clear();
    if (changed)
        return readable ? "a read changed the ring beyond its read position" : "an unreadable ring was changed";
    if (!readable)
        return frames == 0 ? std::string() : "an unreadable ring was read";
    if (frames < 0 || frames > std::max(0, blockLength) || frames > samples)
        return "more frames copied than the block or the destination holds";
    return {};
}

// --- the processor ---------------------------------------------------------------------

// One processor for every input: each input starts from the same loaded
// state, then loads the input as a state chunk, a preset or a paste, and
// plays a few blocks.
struct ProcessorRig
{
    PluginProcessor processor;
    juce::MemoryBlock baseline;
    juce::AudioBuffer<float> buffer { 2, 256 };

    ProcessorRig()
    {
        processor.prepareToPlay(48000.0, 256);
        ProcessorProbe::setClip(processor, 60, 0, clip({ 60, 64 }));
        ProcessorProbe::setClip(processor, 62, 2, clip({ 72 }));
        auto audio = std::make_shared<KeyAudio>();
        audio->audio.setSize(1, 64);
        for (int i = 0; i < 64; ++i)
            audio->audio.setSample(0, i, 0.5f * (float) std::sin(0.3 * i));
        ProcessorProbe::audio(processor)[64] = audio;
        processor.getStateInformation(baseline);
    }

    static KeyClip clip(std::initializer_list<int> notes)
    {
        KeyClip c;
        for (int n : notes)
            c.events.push_back({ n, 100, 1, true, 0.0 });
        for (int n : notes)
            c.events.push_back({ n, 0, 1, false, 120.0 });
        updateClipStats(c);
        return c;
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        return block;
    }

    void play()
    {
        for (int b = 0; b < 4; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                for (int key : { 60, 62, 64, 70, 127 })
                    midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), key % 200);
            if (b == 3)
                for (int key : { 60, 62, 64, 70, 127 })
                    midi.addEvent(juce::MidiMessage::noteOff(1, key), 10);
            buffer.clear();
            processor.processBlock(buffer, midi);
        }
        // The housekeeping frees what the blocks and loads let go of and
        // makes the onsets of the audio they brought.
        processor.freeRetiredMemory();
    }
};

// Deliberately not a static object: one destroyed at exit would outlive the
// link buses its processor detaches from.
ProcessorRig* sharedRig = nullptr;

std::string checkProcessor(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (std::size_t) std::numeric_limits<int>::max())
        return {};
    if (sharedRig == nullptr)
        sharedRig = new ProcessorRig();
    auto& rig = *sharedRig;
    auto& p = rig.processor;
    p.setStateInformation(rig.baseline.getData(), (int) rig.baseline.getSize());
    p.freeRetiredMemory(); // what the last input left behind
    const auto before = rig.state();
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    bool accepted = false;
    switch (data[0] % 3)
    {
        case 0:
        {
            p.setStateInformation(rest, (int) restSize);
            const auto root = parseStateChunk(rest, (int) restSize);
            accepted = root != nullptr && isReadableState(*root);
            break;
        }
        case 1:
        {
            const auto root = mk::xml::parseDocument(textOf(rest, restSize));
            accepted = p.applyPresetXml(root.get());
            break;
        }
        default:
        {
            MemoryClipboard board;
            board.text = textOf(rest, restSize);
            const bool readable = readClipboardText(board.text).has_value();
            pasteClipsFromClipboard(p, board, { 60, 64 }, true, (data[0] & 4) != 0, (data[0] >> 3) & 3);
            if (!readable && rig.state() != before)
                return "a paste of an unreadable text changed the processor";
            rig.play();
            return {};
        }
    }

    const auto after = rig.state();
    if (!accepted)
    {
        if (after != before)
            return "a refused document changed the processor";
        return {};
    }
    p.setStateInformation(after.getData(), (int) after.getSize());
    if (rig.state() != after)
        return "a loaded state saved and loaded again is saved differently";
    rig.play();
    return {};
}
}

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = {
        { "state", &checkState },         { "preset", &checkPreset },       { "settings", &checkSettings },
        { "clip-xml", &checkClipXml },    { "clipboard", &checkClipboard }, { "midi", &checkMidi },
        { "alc", &checkAlc },             { "descriptor", &checkDescriptor }, { "link-bus", &checkLinkBus },
        { "processor", &checkProcessor },
    };
    return all;
}

void releaseSharedProcessor()
{
    delete sharedRig;
    sharedRig = nullptr;
}

Check findCheck(const std::string& name)
{
    for (const auto& t : targets())
        if (name == t.name)
            return t.check;
    return nullptr;
}
}
