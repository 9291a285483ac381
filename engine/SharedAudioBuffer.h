#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

// The samples of a key's audio. Copies share one buffer, so that records of
// the same audio that differ only in their small fields (a root note moved by
// a drag, a paste or an octave drop; the same audio in the undo history and
// the clipboard's store) hold the samples once.
//
// Readers see the buffer as const. The few mutating calls are for building
// audio that nothing else holds yet; when the samples are shared they first
// take a copy of their own, so no other holder ever sees a change.
class SharedAudioBuffer
{
public:
    using Buffer = juce::AudioBuffer<float>;

    SharedAudioBuffer() = default;
    // Takes the samples over (implicit, so that a decoded buffer can be
    // assigned as it is).
    SharedAudioBuffer(Buffer&& samplesToTake);
    explicit SharedAudioBuffer(std::shared_ptr<const Buffer> samplesToShare) : samples(std::move(samplesToShare)) {}

    int getNumChannels() const { return samples != nullptr ? samples->getNumChannels() : 0; }
    int getNumSamples() const { return samples != nullptr ? samples->getNumSamples() : 0; }
    const float* getReadPointer(int channel, int index = 0) const { return buffer().getReadPointer(channel, index); }
    const float* const* getArrayOfReadPointers() const { return buffer().getArrayOfReadPointers(); }
    float getSample(int channel, int index) const { return buffer().getSample(channel, index); }
    // The samples as a buffer (an empty one when there are none).
    const Buffer& buffer() const;
    operator const Buffer&() const { return buffer(); }

    // The storage the samples live in: the same for every copy, null when
    // there are none.
    const Buffer* storage() const { return samples.get(); }
    const std::shared_ptr<const Buffer>& shared() const { return samples; }

    // --- building -----------------------------------------------------------------
    void setSize(int channels, int count) { writable().setSize(channels, count); }
    void setSample(int channel, int index, float value) { writable().setSample(channel, index, value); }
    void clear() { writable().clear(); }
    float* getWritePointer(int channel, int index = 0) { return writable().getWritePointer(channel, index); }

private:
    Buffer& writable();

    std::shared_ptr<const Buffer> samples;
};

// The samples of `decoded`, or the storage of samples equal to them, bit for
// bit, that the process already holds (made by this function and still alive
// somewhere): loading the same document again takes no more memory.
SharedAudioBuffer shareIdenticalAudio(juce::AudioBuffer<float>&& decoded);
