#pragma once

#include "ProcessorProbe.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// A host's message thread beside an audio thread that the test runs faster
// than real time. In a host both run in real time: the message loop runs the
// processor's timers at their interval while the audio thread renders as
// much audio. Here, after every 20 ms of audio, the message loop is
// dispatched until the processor's housekeeping timer has come round once.
// No editor is open.
class HostMessageThread
{
public:
    static constexpr double kIntervalMs = 20.0;

    HostMessageThread(PluginProcessor& p, double sampleRate)
        : processor(p), intervalSamples(sampleRate * kIntervalMs / 1000.0)
    {
    }

    // Called after each block the audio thread renders.
    void afterBlock(int samples)
    {
        pending += samples;
        while (pending >= intervalSamples)
        {
            pending -= intervalSamples;
            dispatchOneRound();
        }
    }

    int rounds() const { return dispatched; }

private:
    void dispatchOneRound()
    {
        const int before = ProcessorProbe::housekeepingRounds(processor);
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (ProcessorProbe::housekeepingRounds(processor) == before && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        if (ProcessorProbe::housekeepingRounds(processor) == before)
            ADD_FAILURE() << "the processor's housekeeping did not come round within 5 s";
        ++dispatched;
    }

    PluginProcessor& processor;
    double intervalSamples;
    double pending = 0.0;
    int dispatched = 0;
};
