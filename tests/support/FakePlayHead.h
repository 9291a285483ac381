#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A host transport the tests control: tempo, metre, position in quarter
// notes and the playing flag. `advance` moves the position on by a number of
// samples while playing, as a host would between blocks.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    double ppq = 0.0;
    bool playing = false;
    bool reportsPosition = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!reportsPosition)
            return {};
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature { numerator, denominator });
        info.setPpqPosition(ppq);
        info.setIsPlaying(playing);
        return info;
    }

    void advance(int samples, double sampleRate)
    {
        if (playing)
            ppq += samples / sampleRate * bpm / 60.0;
    }
};
