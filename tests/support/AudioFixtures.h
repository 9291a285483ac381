#pragma once

// Per-key audio for tests: buffers made from a formula, and the frequency of
// a tone measured from its zero crossings.

#include "ClipModel.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// Audio of `count` samples whose sample j on every channel is sampleAt(j).
inline KeyAudioRef makeKeyAudio(int count, double sampleRate, int root, const std::function<float(int)>& sampleAt,
                                int channels = 1)
{
    auto audio = std::make_shared<KeyAudio>();
    audio->audio.setSize(channels, count);
    for (int c = 0; c < channels; ++c)
        for (int j = 0; j < count; ++j)
            audio->audio.setSample(c, j, sampleAt(j));
    audio->sampleRate = sampleRate;
    audio->rootNote = root;
    return audio;
}

// A sine of `frequency` Hz recorded at `sampleRate`, at half scale.
inline KeyAudioRef sineAudio(double frequency, double sampleRate, int count, int root)
{
    return makeKeyAudio(count, sampleRate, root, [=](int j) {
        return 0.5f * (float) std::sin(2.0 * 3.141592653589793 * frequency * j / sampleRate);
    });
}

// Frequency of a tone over samples [from, to): whole periods between the
// first and the last upward zero crossing, each crossing placed between its
// two samples by linear interpolation. 0 without two crossings.
inline double measuredFrequency(const std::vector<float>& s, size_t from, size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int periods = -1;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < s.size(); ++i)
        if (s[i - 1] < 0.0f && s[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++periods;
        }
    if (periods < 1)
        return 0.0;
    return periods * sampleRate / (last - first);
}
