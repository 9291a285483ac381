/*
 * Plays a scripted performance through a fresh engine driver and compares MIDI outputs. The
 * BlockPlan factories give the block sizes, and ScriptedPerformance gathers set-ups, host MIDI and
 * editor edits. play runs the set-ups, queues all the MIDI with the driver, then cuts blocks so
 * each edit falls on a block boundary. firstDifference pairs expected events with actual ones by
 * their bytes within a tolerance, and reports the first mismatch with the events near it, written
 * by describeEvent.
 */
#include "ScriptedPerformance.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

BlockPlan BlockPlan::fixed(int size)
{
    return { std::to_string(size) + "-sample blocks", [size](int64_t) { return size; }, size };
}

BlockPlan BlockPlan::varying(uint32_t seed, int smallest, int largest)
{
    // One generator per plan, shared by the copies of the plan's function.
    auto generator = std::make_shared<std::mt19937>(seed);
    // The block index is ignored, so sizes follow the order of calls; a copy of the plan carries
    // on the same sequence rather than starting it again.
    auto next = [generator, smallest, largest](int64_t) {
        // Half of the blocks short (up to 64 samples), half of any size.
        std::uniform_int_distribution<int> coin(0, 1);
        // With smallest 1 and largest 4096, the top is 64 or 4096. With smallest 100, the short
        // side's top is 100, so those blocks are exactly 100 samples.
        const int top = coin(*generator) == 0 ? std::min(largest, std::max(smallest, 64)) : largest;
        return std::uniform_int_distribution<int>(smallest, top)(*generator);
    };
    return { "blocks of " + std::to_string(smallest) + "-" + std::to_string(largest) + " samples (seed "
                 + std::to_string(seed) + ")",
             next, largest };
}

int64_t ScriptedPerformance::ms(double milliseconds) const
{
    // Rounds to the nearest sample: 10 ms at 44100 Hz gives 441.
    return (int64_t) std::llround(milliseconds * 0.001 * rate);
}

ScriptedPerformance& ScriptedPerformance::setUp(std::function<void(EngineDriver&)> step)
{
    setUps.push_back(std::move(step));
    return *this;
}

ScriptedPerformance& ScriptedPerformance::press(int64_t at, int note, int velocity, int channel)
{
    return send(at, juce::MidiMessage::noteOn(channel, note, (juce::uint8) velocity));
}

ScriptedPerformance& ScriptedPerformance::release(int64_t at, int note, int channel)
{
    return send(at, juce::MidiMessage::noteOff(channel, note, (juce::uint8) 0));
}

ScriptedPerformance& ScriptedPerformance::hold(int64_t from, int64_t to, int note, int velocity, int channel)
{
    press(from, note, velocity, channel);
    return release(to, note, channel);
}

ScriptedPerformance& ScriptedPerformance::send(int64_t at, const juce::MidiMessage& message)
{
    midi.push_back({ at, message });
    // The end lies one past the event, so the block that holds it is played.
    end = std::max(end, at + 1);
    return *this;
}

ScriptedPerformance& ScriptedPerformance::edit(int64_t at, std::function<void(EngineDriver&)> change)
{
    edits.push_back({ at, std::move(change) });
    end = std::max(end, at + 1);
    return *this;
}

ScriptedPerformance& ScriptedPerformance::until(int64_t last)
{
    end = std::max(end, last);
    return *this;
}

std::vector<TimedMidi> ScriptedPerformance::play(const BlockPlan& plan,
                                                 const std::function<void(EngineDriver&)>& atEnd) const
{
    // The driver is prepared for the plan's largest block, so no block asked for can exceed it.
    EngineDriver d(rate, plan.largest);
    for (const auto& step : setUps)
        step(d);
    // All host MIDI is queued before the first block; the driver has to place each message at its
    // own sample within the blocks.
    for (const auto& m : midi)
        d.send(m.time, m.message);

    auto changes = edits;
    // The sort is stable, so edits at the same sample run in the order they were given.
    std::stable_sort(changes.begin(), changes.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    size_t nextChange = 0;
    for (int64_t index = 0; d.now() < end; ++index)
    {
        // Edits at sample 0 run after the set-ups and before the first block. Later edits are met
        // exactly at their sample, since blocks stop there.
        for (; nextChange < changes.size() && changes[nextChange].at <= d.now(); ++nextChange)
            changes[nextChange].change(d);
        int64_t stop = end;
        if (nextChange < changes.size())
            stop = std::min(stop, changes[nextChange].at);
        // The block is at least one sample and never runs past the next edit or the end: at 1000
        // with an edit at 1100 and a plan size of 512, the block is 100.
        d.block((int) std::min<int64_t>(std::max(1, plan.nextSize(index)), stop - d.now()));
    }
    if (atEnd)
        atEnd(d);
    return d.output();
}

std::string describeEvent(const TimedMidi& e)
{
    std::ostringstream s;
    s << e.time << ' ';
    const auto& m = e.message;
    if (m.isNoteOn())
        s << "on " << m.getChannel() << '/' << m.getNoteNumber() << " v" << (int) m.getVelocity();
    else if (m.isNoteOff(true))
        s << "off " << m.getChannel() << '/' << m.getNoteNumber();
    else if (m.isController())
        s << "cc " << m.getChannel() << '/' << m.getControllerNumber() << '=' << m.getControllerValue();
    else
        s << m.getDescription();
    return s.str();
}

namespace
{
bool sameMessage(const TimedMidi& a, const TimedMidi& b)
{
    const auto& x = a.message;
    const auto& y = b.message;
    return x.getRawDataSize() == y.getRawDataSize()
        && std::equal(x.getRawData(), x.getRawData() + x.getRawDataSize(), y.getRawData());
}

// Lists every event within 64 samples of the time, for context in a failure message.
std::string around(const std::vector<TimedMidi>& list, int64_t time)
{
    std::string s;
    for (const auto& e : list)
        if (std::llabs(e.time - time) <= 64)
            s += "\n    " + describeEvent(e);
    return s.empty() ? "\n    (nothing)" : s;
}
}

std::string firstDifference(const std::vector<TimedMidi>& expected, const std::vector<TimedMidi>& actual,
                            int tolerance)
{
    // Each expected event takes the first unused actual event with the same
    // bytes within the tolerance; events of one note thus keep their order.
    std::vector<bool> used(actual.size(), false);
    // Skips the matched prefix, so each search starts at the earliest actual event still free.
    size_t firstUnused = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        while (firstUnused < used.size() && used[firstUnused])
            ++firstUnused;
        bool found = false;
        for (size_t j = firstUnused; j < actual.size() && actual[j].time <= e.time + tolerance; ++j)
        {
            if (used[j] || std::llabs(actual[j].time - e.time) > tolerance || !sameMessage(actual[j], e))
                continue;
            // With no tolerance, only the first free event may match; a match further on counts as
            // missing.
            if (tolerance == 0 && j != firstUnused)
                break; // without a tolerance the order of events must match as well
            used[j] = true;
            found = true;
            break;
        }
        if (!found)
            return "event " + std::to_string(i) + " (" + describeEvent(e) + ") is missing; expected around it:"
                 + around(expected, e.time) + "\n  got:" + around(actual, e.time);
    }
    // Any actual event that no expected one claimed is reported as unexpected.
    for (size_t j = 0; j < actual.size(); ++j)
        if (!used[j])
            return "unexpected " + describeEvent(actual[j]) + "; expected around it:" + around(expected, actual[j].time)
                 + "\n  got:" + around(actual, actual[j].time);
    return {};
}
