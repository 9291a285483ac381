/*
 * Runs a PluginProcessor block by block against its own sample clock. Input MIDI waits in
 * `pending`, sorted by absolute time, until the block that covers it takes it, shifted to its
 * offset inside that block. After each block, whatever the processor left in that MIDI buffer is
 * stored in `out` with absolute times. The clock then moves on, and the fake play head advances by
 * the same number of samples. run, runUntil and runMs only call block repeatedly, so they all use
 * the size that prepare or the constructor set.
 */
#include "EngineDriver.h"

#include <algorithm>
#include <map>

EngineDriver::EngineDriver(double sampleRate, int size, bool withPlayHead)
    : proc(std::make_unique<PluginProcessor>()), rate(sampleRate), blockSize(size), audio(2, size)
{
    if (withPlayHead)
        proc->setPlayHead(&head);
    prepare(sampleRate, size);
}

void EngineDriver::prepare(double sampleRate, int largestBlock)
{
    rate = sampleRate;
    blockSize = largestBlock;
    audio.setSize(2, largestBlock);
    proc->setRateAndBufferSizeDetails(sampleRate, largestBlock);
    proc->prepareToPlay(sampleRate, largestBlock);
}

void EngineDriver::noteOn(int64_t time, int note, int velocity, int channel)
{
    send(time, juce::MidiMessage::noteOn(channel, note, (juce::uint8) velocity));
}

void EngineDriver::noteOff(int64_t time, int note, int channel)
{
    send(time, juce::MidiMessage::noteOff(channel, note, (juce::uint8) 0));
}

void EngineDriver::send(int64_t time, const juce::MidiMessage& m)
{
    // upper_bound places a new event after every event already waiting at the same sample, so
    // events at one sample keep the order they were sent in: an off and then an on at sample 100
    // reach the processor in that order.
    auto byTime = [](int64_t t, const TimedMidi& e) { return t < e.time; };
    pending.insert(std::upper_bound(pending.begin(), pending.end(), time, byTime), TimedMidi { time, m });
    if (keepInput)
        sent.insert(std::upper_bound(sent.begin(), sent.end(), time, byTime), TimedMidi { time, m });
}

void EngineDriver::block(int size)
{
    // A negative size, the default, stands for the driver's block size.
    const int n = size < 0 ? blockSize : size;
    // The buffer only ever grows; the view below covers just its first n samples, so the processor
    // sees a block of exactly n.
    if (audio.getNumSamples() < n)
        audio.setSize(2, n);
    juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), 2, n);

    juce::MidiBuffer fresh;
    // With reuseMidi, one member buffer is cleared and refilled each block and keeps its storage,
    // as a host's does; otherwise each block gets a new one.
    auto& midi = reuseMidi ? hostMidi : fresh;
    midi.clear();
    auto it = pending.begin();
    while (it != pending.end() && it->time < clock + n)
    {
        // An event timed before the clock is clamped to offset 0 of this block rather than
        // dropped.
        midi.addEvent(it->message, (int) std::max<int64_t>(0, it->time - clock));
        ++it;
    }
    pending.erase(pending.begin(), it);

    if (bypassed)
        proc->processBlockBypassed(view, midi);
    else
        proc->processBlock(view, midi);
    if (keepAudio)
        for (int c = 0; c < 2; ++c)
            kept[(size_t) c].insert(kept[(size_t) c].end(), view.getReadPointer(c), view.getReadPointer(c) + n);
    // After processing, the buffer holds the processor's output; its block-relative positions are
    // made absolute here.
    for (const auto meta : midi)
        out.push_back({ clock + meta.samplePosition, meta.getMessage() });

    clock += n;
    // The play head advances after the block, so the next block's position query reports the
    // position at the new clock.
    head.advance(n, rate);
}

void EngineDriver::run(int64_t samples)
{
    const int64_t end = clock + samples;
    // The last block is cut short so the run ends exactly at clock + samples: run(1000) at block
    // size 512 gives 512, then 488.
    while (clock < end)
        block((int) std::min<int64_t>(blockSize, end - clock));
}

void EngineDriver::runUntil(int64_t time)
{
    // Only whole default blocks are run, so this can overshoot: runUntil(600) at size 512 from 0
    // stops at 1024.
    while (clock < time)
        block();
}

std::vector<TimedMidi> EngineDriver::noteOns() const
{
    std::vector<TimedMidi> r;
    for (const auto& e : out)
        if (e.isNoteOn())
            r.push_back(e);
    return r;
}

std::vector<TimedMidi> EngineDriver::noteOffs() const
{
    std::vector<TimedMidi> r;
    for (const auto& e : out)
        if (e.isNoteOff())
            r.push_back(e);
    return r;
}

std::vector<std::pair<int, int>> EngineDriver::hangingNotes() const
{
    // Each note-on sets its (channel, note) to 1 and each note-off sets it to 0, so the last event
    // decides: two ons and then one off count as ended.
    std::map<std::pair<int, int>, int> counts;
    for (const auto& e : out)
    {
        const auto k = std::make_pair(e.channel(), e.note());
        if (e.isNoteOn())
            counts[k] = 1;
        else if (e.isNoteOff())
            counts[k] = 0;
    }
    std::vector<std::pair<int, int>> r;
    for (const auto& [k, c] : counts)
        if (c > 0)
            r.push_back(k);
    return r;
}
