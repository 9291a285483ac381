#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>

// A host transport the tests control: tempo, metre, position in quarter
// notes and the playing flag. `advance` moves the position on by a number of
// samples while playing, as a host would between blocks. Like a host, it
// works the position out from the samples played since the position or the
// tempo was last set, so the position at a sample does not depend on how the
// samples were cut into blocks. With `tickBeats` above 0 it reports the
// position rounded to the nearest multiple of it, as a host that keeps its
// song position in ticks does.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    double ppq = 0.0;
    bool playing = false;
    bool reportsPosition = true;
    double tickBeats = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!reportsPosition)
            return {};
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature { numerator, denominator });
        info.setPpqPosition(tickBeats > 0.0 ? std::round(ppq / tickBeats) * tickBeats : ppq);
        info.setIsPlaying(playing);
        return info;
    }

    void advance(int samples, double sampleRate)
    {
        if (!playing)
            return;
        if (ppq != lastPpq || bpm != lastBpm)
        {
            anchorPpq = ppq;
            samplesSinceAnchor = 0;
        }
        samplesSinceAnchor += samples;
        ppq = anchorPpq + (double) samplesSinceAnchor / sampleRate * bpm / 60.0;
        lastPpq = ppq;
        lastBpm = bpm;
    }

private:
    double anchorPpq = 0.0;
    int64_t samplesSinceAnchor = 0;
    double lastPpq = 0.0;
    double lastBpm = 120.0;
};
