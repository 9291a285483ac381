#pragma once

#include "PluginProcessor.h"

// While one lives, the processors' housekeeping rounds start by themselves on
// the plug-in's housekeeping thread, as in a host. The tests run them by
// hand otherwise (freeRetiredMemory), so that each sees the processor change
// only where it drives it.
struct AutomaticHousekeeping
{
    AutomaticHousekeeping() { Housekeeping::setAutomatic(true); }
    ~AutomaticHousekeeping() { Housekeeping::setAutomatic(false); }
    AutomaticHousekeeping(const AutomaticHousekeeping&) = delete;
    AutomaticHousekeeping& operator=(const AutomaticHousekeeping&) = delete;
};

// The processor's housekeeping beside an audio thread that the test runs
// faster than real time. In a host both run in real time: the housekeeping
// comes round every 20 ms while the audio thread renders as much audio. Here,
// after every 20 ms of audio, one round runs to its end. No editor is open.
class HostHousekeeping
{
public:
    static constexpr double kIntervalMs = 20.0;

    HostHousekeeping(PluginProcessor& p, double sampleRate)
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
            processor.freeRetiredMemory();
            ++done;
        }
    }

    int rounds() const { return done; }

private:
    PluginProcessor& processor;
    double intervalSamples;
    double pending = 0.0;
    int done = 0;
};
