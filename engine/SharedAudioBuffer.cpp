/*
 * Implements the copy-on-write sample holder and the process-wide pooling of identical decoded
 * audio. A SharedAudioBuffer reaches its samples through a shared pointer to a const buffer, and
 * writable() swaps in a private copy whenever another holder shares it. shareIdenticalAudio hashes
 * the decoded samples and looks that hash up in a mutex-guarded registry of weak references. It
 * returns existing storage whose samples match bit for bit, or else registers and returns the new
 * buffer.
 */
#include "SharedAudioBuffer.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

SharedAudioBuffer::SharedAudioBuffer(Buffer&& samplesToTake)
    : samples(std::make_shared<Buffer>(std::move(samplesToTake)))
{
}

const SharedAudioBuffer::Buffer& SharedAudioBuffer::buffer() const
{
    // One empty buffer for the whole program, so the returned reference stays valid even when
    // there are no samples.
    static const Buffer none;
    return samples != nullptr ? *samples : none;
}

SharedAudioBuffer::Buffer& SharedAudioBuffer::writable()
{
    // Every buffer here was made non-const by make_shared; once no other
    // holder shares it, changing it is seen by nobody else.
    if (samples == nullptr)
        samples = std::make_shared<Buffer>();
    else if (samples.use_count() > 1)
        samples = std::make_shared<Buffer>(*samples);
    return const_cast<Buffer&>(*samples);
}

namespace
{
uint64_t hashSamples(const juce::AudioBuffer<float>& b)
{
    // FNV-1a over the samples' bits, a 32-bit word at a time.
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint32_t word) { h = (h ^ word) * 0x100000001b3ull; };
    // The shape is hashed first, so buffers with the same sample bits laid out differently (one
    // channel of 4 against two of 2) still hash apart.
    mix((uint32_t) b.getNumChannels());
    mix((uint32_t) b.getNumSamples());
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        const float* s = b.getReadPointer(c);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            uint32_t word;
            // Hashing raw bits matches sameSamples's memcmp, so 0.0 and -0.0 count as different
            // audio in both places.
            std::memcpy(&word, s + i, sizeof word);
            mix(word);
        }
    }
    return h;
}

bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp(a.getReadPointer(c), b.getReadPointer(c), sizeof(float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Audio that shareIdenticalAudio made and that is still held, by the hash of
// its samples. Entries do not keep the samples alive.
struct SharedAudioRegistry
{
    std::mutex mutex;
    std::unordered_multimap<uint64_t, std::weak_ptr<const juce::AudioBuffer<float>>> entries;
};

SharedAudioRegistry& registry()
{
    static SharedAudioRegistry r;
    return r;
}
}

SharedAudioBuffer shareIdenticalAudio(juce::AudioBuffer<float>&& decoded)
{
    const uint64_t hash = hashSamples(decoded);
    auto& r = registry();
    std::shared_ptr<const juce::AudioBuffer<float>> found;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Each call sweeps the whole map and drops entries whose audio nobody holds any more, so
        // dead entries do not pile up; the cost grows with the number of entries.
        for (auto it = r.entries.begin(); it != r.entries.end();)
            it = it->second.expired() ? r.entries.erase(it) : std::next(it);
        const auto [first, last] = r.entries.equal_range(hash);
        // Different audio can share a hash, so each candidate is compared in full; the loop stops
        // at the first match.
        for (auto it = first; it != last && found == nullptr; ++it)
            if (auto held = it->second.lock(); held != nullptr && sameSamples(*held, decoded))
                found = std::move(held);
        if (found == nullptr)
        {
            // This is made and registered under the lock, so two threads loading the same audio at
            // once cannot register two copies.
            SharedAudioBuffer made(std::move(decoded));
            r.entries.emplace(hash, made.shared());
            return made;
        }
    }
    // On a match, `decoded` is left unmoved and the result shares the storage already held.
    return SharedAudioBuffer(std::move(found));
}
