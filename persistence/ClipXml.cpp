#include "ClipXml.h"

#include "XmlValues.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace mk::xml;

namespace
{
constexpr double kDefaultBpm = 120.0;
constexpr double kDefaultAudioRate = 44100.0;
constexpr double kMaxFlacRate = 655350.0; // the highest rate a streamable FLAC header can name

double readBpm(const juce::XmlElement& e)
{
    const double bpm = readDouble(e, "bpm", kDefaultBpm);
    return juce::jlimit(kSlowestTempo, kFastestTempo, bpm);
}

double readTail(const juce::XmlElement& e)
{
    return std::max(0.0, readDouble(e, "tail", 0.0));
}

void writeTail(juce::XmlElement& e, double tailMs)
{
    if (tailMs > 0.0)
        e.setAttribute("tail", tailMs);
}

std::unique_ptr<juce::AudioFormatWriter> createFlacWriter(juce::MemoryBlock& bytes, double rate, int channels)
{
    juce::FlacAudioFormat flac;
    auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        flac.createWriterFor(stream.get(), rate, (unsigned int) channels, 24, {}, 5));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
}

// Writes the samples as 24-bit values v = round(sample x 2^23), the exact
// inverse of the reader's v / 2^23, so that audio saved, loaded and saved again
// gives the same stream. (The framework's own float conversion scales by
// 2^31 - 1 and truncates, which lowers loud positive samples by one step on
// every such round.) The FLAC writer takes 32-bit values and keeps their top
// 24 bits.
bool writeSamples24(juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& audio)
{
    constexpr int kBlock = 4096;
    const int channels = audio.getNumChannels();
    std::vector<int> storage((size_t) channels * kBlock);
    std::vector<const int*> pointers((size_t) channels + 1, nullptr);
    for (int c = 0; c < channels; ++c)
        pointers[(size_t) c] = storage.data() + (size_t) c * kBlock;

    for (int start = 0; start < audio.getNumSamples(); start += kBlock)
    {
        const int n = std::min(kBlock, audio.getNumSamples() - start);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = audio.getReadPointer(c, start);
            int* out = storage.data() + (size_t) c * kBlock;
            for (int i = 0; i < n; ++i)
            {
                const double scaled = std::round((double) in[i] * 8388608.0);
                // NaN fails both comparisons and is written as silence.
                const int v = scaled >= 8388607.0 ? 8388607 : scaled <= -8388608.0 ? -8388608 : scaled == scaled ? (int) scaled : 0;
                out[i] = v * 256;
            }
        }
        if (!writer.write(pointers.data(), n))
            return false;
    }
    return true;
}

// Decodes a FLAC stream held in memory into float samples, keeping only the
// frames it really holds: the length its header declares is never used to
// size anything, only to cut the last frame. Samples are scaled as the
// framework's reader scales them (v / 2^(bits - 1)), so audio written by
// writeSamples24 reads back exactly. Decoding stops, giving nothing, as soon
// as the samples of all channels together would pass `limit`, or as soon as
// a frame's sample size differs from the stream header's or a sample lies
// outside it: scaled by the header's size such samples would pass full scale
// (24-bit frames under a 16-bit header play 48 dB above it).
class FlacMemoryDecoder
{
public:
    FlacMemoryDecoder(const juce::MemoryBlock& stream, int64_t limit)
        : bytes(static_cast<const FLAC__byte*>(stream.getData())), size(stream.getSize()), limit(limit)
    {
    }

    std::optional<juce::AudioBuffer<float>> decode()
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return std::nullopt;
        const bool opened = FLAC__stream_decoder_init_stream(decoder, &FlacMemoryDecoder::onRead, nullptr, nullptr,
                                                             nullptr, nullptr, &FlacMemoryDecoder::onWrite,
                                                             &FlacMemoryDecoder::onMetadata, &FlacMemoryDecoder::onError,
                                                             this)
                         == FLAC__STREAM_DECODER_INIT_STATUS_OK;
        if (opened)
            FLAC__stream_decoder_process_until_end_of_stream(decoder);
        FLAC__stream_decoder_delete(decoder);

        if (!opened || overLimit || refused || channels < 1 || decodedFrames < 1)
            return std::nullopt;
        juce::AudioBuffer<float> samples(channels, (int) decodedFrames);
        int at = 0;
        for (const auto& piece : pieces)
        {
            const int n = (int) (piece.size() / (size_t) channels);
            for (int c = 0; c < channels; ++c)
                std::copy_n(piece.data() + (size_t) c * (size_t) n, n, samples.getWritePointer(c, at));
            at += n;
        }
        return samples;
    }

private:
    static FlacMemoryDecoder& self(void* data) { return *static_cast<FlacMemoryDecoder*>(data); }

    static FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* count, void* data)
    {
        auto& d = self(data);
        const size_t n = std::min(*count, d.size - d.position);
        std::copy_n(d.bytes + d.position, n, buffer);
        d.position += n;
        *count = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        auto& d = self(data);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || d.channels != 0)
            return;
        d.channels = (int) metadata->data.stream_info.channels;
        d.bitsPerSample = (int) metadata->data.stream_info.bits_per_sample;
        d.scale = std::ldexp(1.0, 1 - d.bitsPerSample);
        d.declaredFrames = (int64_t) metadata->data.stream_info.total_samples;
    }

    static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* data)
    {
        auto& d = self(data);
        const int frameChannels = (int) frame->header.channels;
        if (d.channels < 1 || frameChannels < 1)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        if ((int) frame->header.bits_per_sample != d.bitsPerSample)
        {
            d.refused = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // A declared length of 0 means "unknown"; a longer one is only an upper bound.
        int64_t n = (int64_t) frame->header.blocksize;
        if (d.declaredFrames > 0)
            n = std::min(n, d.declaredFrames - d.decodedFrames);
        if (n <= 0)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        if ((d.decodedFrames + n) * d.channels > d.limit)
        {
            d.overLimit = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        const int64_t fullScale = int64_t(1) << (d.bitsPerSample - 1);
        std::vector<float> piece((size_t) (n * d.channels));
        for (int c = 0; c < d.channels; ++c)
        {
            // A frame with fewer channels than the stream repeats its last one.
            const FLAC__int32* in = buffer[std::min(c, frameChannels - 1)];
            float* out = piece.data() + (size_t) c * (size_t) n;
            for (int64_t i = 0; i < n; ++i)
            {
                if (in[i] < -fullScale || in[i] >= fullScale)
                {
                    d.refused = true;
                    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
                }
                out[i] = (float) ((double) in[i] * d.scale);
            }
        }
        d.pieces.push_back(std::move(piece));
        d.decodedFrames += n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    const FLAC__byte* bytes;
    size_t size;
    size_t position = 0;
    int64_t limit;
    int channels = 0;
    int bitsPerSample = 0;
    double scale = 1.0;
    int64_t declaredFrames = 0;
    int64_t decodedFrames = 0;
    bool overLimit = false;
    bool refused = false;
    std::vector<std::vector<float>> pieces;
};
}

// --- one clip --------------------------------------------------------------------------

void writeEventsXml(juce::XmlElement& parent, const std::vector<NoteEvent>& events)
{
    // Appending walks the whole list of children; putting each in front does not.
    for (auto event = events.rbegin(); event != events.rend(); ++event)
    {
        auto* e = new juce::XmlElement("E");
        e->setAttribute("n", event->note);
        e->setAttribute("v", event->velocity);
        e->setAttribute("c", event->channel);
        e->setAttribute("on", event->isOn ? 1 : 0);
        e->setAttribute("w", event->waitMs);
        parent.prependChildElement(e);
    }
}

NoteEvent readEventXml(const juce::XmlElement& e)
{
    NoteEvent event;
    event.note = readIntClamped(e, "n", 0, 0, 127);
    event.velocity = readIntClamped(e, "v", 0, 0, 127);
    event.channel = readIntClamped(e, "c", 1, 1, 16);
    event.isOn = readInt(e, "on", 1) != 0;
    event.waitMs = std::max(0.0, readDouble(e, "w", 0.0));
    return event;
}

void writeClipXml(juce::XmlElement& keyElement, const KeyClip& clip)
{
    keyElement.setAttribute("bpm", clip.bpm);
    writeTail(keyElement, clip.tailMs);
    writeEventsXml(keyElement, clip.events);
}

KeyClip readClipXml(const juce::XmlElement& keyElement, EventChildren children)
{
    KeyClip clip;
    clip.bpm = readBpm(keyElement);
    clip.tailMs = readTail(keyElement);
    for (const auto* child : keyElement.getChildIterator())
        if (!child->isTextElement() && (children == EventChildren::any || hasTag(*child, "E")))
            clip.events.push_back(readEventXml(*child));
    updateClipStats(clip);
    return clip;
}

// --- per-key audio -----------------------------------------------------------------

juce::String encodeAudioText(const KeyAudio& audio)
{
    const int channels = audio.audio.getNumChannels();
    const int samples = audio.audio.getNumSamples();
    if (channels < 1 || samples < 1)
        return {};

    // The stream's own rate is never read back ("sr" carries the rate), so a
    // rate that a FLAC stream cannot carry is replaced by 44100 rather than
    // losing the audio.
    const double stored = audio.sampleRate;
    const double rate = stored > 0.0 && stored <= kMaxFlacRate ? stored : kDefaultAudioRate;
    juce::MemoryBlock bytes;
    {
        auto writer = createFlacWriter(bytes, rate, channels);
        if (writer == nullptr && rate != kDefaultAudioRate)
            writer = createFlacWriter(bytes, kDefaultAudioRate, channels);
        if (writer == nullptr || !writeSamples24(*writer, audio.audio))
            return {};
    } // destroying the writer finishes the stream
    return juce::Base64::toBase64(bytes.getData(), bytes.getSize());
}

std::optional<juce::AudioBuffer<float>> decodeAudioText(const juce::String& text, int64_t limit)
{
    if (text.isEmpty())
        return std::nullopt;
    juce::MemoryOutputStream decoded;
    if (!juce::Base64::convertFromBase64(decoded, text))
        return std::nullopt;
    const auto& stream = decoded.getMemoryBlock();
    const int64_t held = (int64_t) stream.getSize() * kMaxSamplesPerStreamByte;
    return FlacMemoryDecoder(stream, std::min({ limit, kMaxAudioSamples, held })).decode();
}

KeyAudioRef readAudioXml(const juce::XmlElement& audioElement, int key, AudioAllowance& allowance)
{
    auto samples = decodeAudioText(audioElement.getAllSubText(), allowance.samples);
    if (!samples)
        return {};
    allowance.samples -= (int64_t) samples->getNumChannels() * samples->getNumSamples();
    auto audio = std::make_shared<KeyAudio>();
    audio->audio = shareIdenticalAudio(std::move(*samples));
    audio->sampleRate = sanitizedAudioRate(readDouble(audioElement, "sr", kDefaultAudioRate));
    audio->bpm = readBpm(audioElement);
    audio->tailMs = readTail(audioElement);
    audio->rootNote = readIntClamped(audioElement, "root", key, 0, 127);
    return audio;
}

// --- a layer -------------------------------------------------------------------------

void writeKeysXml(juce::XmlElement& root, const ClipTable& clips, const AudioTable& audio, const juce::String& name)
{
    auto* keys = root.createNewChildElement(name);
    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& clip = clips[(size_t) key];
        const auto& ref = audio[(size_t) key];
        const bool withAudio = ref != nullptr && ref->audio.getNumSamples() != 0;
        if (clip.events.empty() && !withAudio)
            continue;

        auto* k = keys->createNewChildElement("Key");
        k->setAttribute("key", key);
        writeClipXml(*k, clip);
        if (!withAudio)
            continue;

        const auto text = encodeAudioText(*ref);
        if (text.isEmpty())
            continue;
        auto* a = k->createNewChildElement("Audio");
        a->setAttribute("sr", ref->sampleRate);
        a->setAttribute("bpm", ref->bpm);
        writeTail(*a, ref->tailMs);
        // A root of -1 means "the key that holds it"; it is stored as that key,
        // which reads back with the same meaning.
        a->setAttribute("root", ref->rootNote < 0 ? key : ref->rootNote);
        a->addTextElement(text);
    }
}

void readKeysXml(const juce::XmlElement& keys, ClipTable& clips, AudioTable& audio)
{
    AudioAllowance allowance;
    readKeysXml(keys, clips, audio, allowance);
}

void readKeysXml(const juce::XmlElement& keys, ClipTable& clips, AudioTable& audio, AudioAllowance& allowance)
{
    for (const auto* k : keys.getChildIterator())
    {
        if (!hasTag(*k, "Key") || !k->hasAttribute("key"))
            continue;
        const int key = parseInt(k->getStringAttribute("key"));
        if (!isValidKey(key))
            continue;

        clips[(size_t) key] = readClipXml(*k);
        if (const auto* a = firstChild(*k, "Audio"))
            if (auto decoded = readAudioXml(*a, key, allowance))
                audio[(size_t) key] = std::move(decoded);
    }
}

// --- all four layers -------------------------------------------------------------------

juce::String keysElementName(int layer)
{
    return layer == 0 ? juce::String("Keys") : "KeysUpper" + juce::String(layer);
}

void writeLayersXml(juce::XmlElement& root, const ClipTable& clips, const AudioTable& audio,
                    const std::array<ClipTable, kNumUpperLayers>& upperClips)
{
    writeKeysXml(root, clips, audio, keysElementName(0));
    const AudioTable noAudio {};
    for (int layer = 1; layer <= kNumUpperLayers; ++layer)
        writeKeysXml(root, upperClips[(size_t) layer - 1], noAudio, keysElementName(layer));
}

LoadedLayers readLayersXml(const juce::XmlElement& root, bool unnumberedFallback, int64_t audioBudget)
{
    LoadedLayers layers;
    AudioAllowance allowance { audioBudget };
    if (const auto* keys = firstChild(root, keysElementName(0)))
        readKeysXml(*keys, layers.clips, layers.audio, allowance);

    for (int layer = 1; layer <= kNumUpperLayers; ++layer)
    {
        const auto* keys = firstChild(root, keysElementName(layer));
        if (keys == nullptr && layer == 1 && unnumberedFallback)
            keys = firstChild(root, "KeysUpper");
        if (keys == nullptr)
            continue;
        layers.hasUpper[(size_t) layer - 1] = true;
        AudioTable scratch;
        readKeysXml(*keys, layers.upperClips[(size_t) layer - 1], scratch, allowance);
    }
    return layers;
}
