#pragma once

#include "FakePlayHead.h"
#include "PluginProcessor.h"

#include <array>
#include <memory>
#include <vector>

// One MIDI event at an absolute sample position.
struct TimedMidi
{
    int64_t time = 0;
    juce::MidiMessage message;

    bool isNoteOn() const { return message.isNoteOn(); }
    bool isNoteOff() const { return message.isNoteOff(true); }
    int note() const { return message.getNoteNumber(); }
    int channel() const { return message.getChannel(); }
    int velocity() const { return message.getVelocity(); }
};

// Drives a processor headless: feeds it MIDI at absolute sample positions
// over many blocks of a chosen size and collects its MIDI output with
// absolute times.
class EngineDriver
{
public:
    explicit EngineDriver(double sampleRate = 44100.0, int blockSize = 512, bool withPlayHead = true);

    PluginProcessor& processor() { return *proc; }

    // As a host does between sessions: prepares the processor (again) for a
    // sample rate and the largest block it will be given, or lets it release
    // its resources. Blocks are then that size unless given one.
    void prepare(double sampleRate, int largestBlock);
    void release() { proc->releaseResources(); }
    // As the host's bypass does: from the next block on, the blocks go to
    // processBlockBypassed while it is set.
    void setBypassed(bool on) { bypassed = on; }
    // For hours of playing: one MIDI buffer is kept across blocks, as a
    // host keeps it, and the input is not kept for input() once sent.
    void playForHours()
    {
        keepInput = false;
        sent.clear();
        sent.shrink_to_fit();
        reuseMidi = true;
    }
    FakePlayHead& playHead() { return head; }

    // Input at an absolute sample position (must not lie in the past).
    void noteOn(int64_t time, int note, int velocity = 100, int channel = 1);
    void noteOff(int64_t time, int note, int channel = 1);
    void send(int64_t time, const juce::MidiMessage& m);

    // Runs blocks until `samples` more samples have been processed.
    void run(int64_t samples);
    void runMs(double ms) { run((int64_t) std::llround(ms * 0.001 * rate)); }
    // Runs until the absolute sample position `time` (a block boundary at or after it).
    void runUntil(int64_t time);
    // Runs exactly one block of the given size (the driver's block size by default).
    void block(int size = -1);

    int64_t now() const { return clock; }
    double sampleRate() const { return rate; }
    int64_t samplesForMs(double ms) const { return (int64_t) std::llround(ms * 0.001 * rate); }

    const std::vector<TimedMidi>& output() const { return out; }
    // Every event given as input so far, in time order (none after
    // playForHours).
    const std::vector<TimedMidi>& input() const { return sent; }
    void clearOutput() { out.clear(); }
    std::vector<TimedMidi> noteOns() const;
    std::vector<TimedMidi> noteOffs() const;
    // Notes (channel, note) switched on and not switched off by the output so far.
    std::vector<std::pair<int, int>> hangingNotes() const;

    juce::AudioBuffer<float>& lastAudio() { return audio; }
    // From now on every block's audio output is kept, channel by channel.
    void recordAudio() { keepAudio = true; }
    const std::vector<float>& recordedAudio(int channel) const { return kept[(size_t) channel]; }

private:
    std::unique_ptr<PluginProcessor> proc;
    FakePlayHead head;
    double rate;
    int blockSize;
    int64_t clock = 0;
    std::vector<TimedMidi> pending;
    std::vector<TimedMidi> sent;
    std::vector<TimedMidi> out;
    juce::AudioBuffer<float> audio;
    bool keepAudio = false;
    bool bypassed = false;
    bool keepInput = true;
    bool reuseMidi = false;
    juce::MidiBuffer hostMidi;
    std::array<std::vector<float>, 2> kept;
};
