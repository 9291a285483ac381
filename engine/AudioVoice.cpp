#include "AudioVoice.h"

#include "ClipModel.h"

#include <algorithm>

double audioVoiceRate(double audioRate, double hostRate)
{
    const double host = hostRate > 0.0 && std::isfinite(hostRate) ? hostRate : 44100.0;
    const double source = sanitizedAudioRate(audioRate);
    return (source > 0.0 ? source : host) / host;
}

int audioVoiceVelocity(int velocity)
{
    return velocity > 0 ? std::min(velocity, 127) : 1;
}

float audioVoiceGain(int velocity)
{
    return (float) audioVoiceVelocity(velocity) / 127.0f;
}

float fadeInStep(double hostRate)
{
    return (float) (1.0 / std::max(0.002 * hostRate, 1.0));
}

float releaseStep(double hostRate)
{
    const double rate = hostRate > 0.0 ? hostRate : 44100.0;
    return (float) (-1.0 / std::max(0.006 * rate, 1.0));
}

double wrapLoopPosition(double position, double start, double end)
{
    const double length = end - start;
    if (!(length > 0.0) || (position >= start && position < end))
        return position;
    const double wrapped = std::fmod(position - start, length);
    return start + (wrapped < 0.0 ? wrapped + length : wrapped);
}

float interpolateSample(const float* samples, int count, double position)
{
    const double whole = std::floor(position);
    const int j = (int) std::clamp(whole, 0.0, (double) (count - 1));
    const int j1 = std::min(j + 1, count - 1);
    const float f = (float) std::clamp(position - whole, 0.0, 1.0);
    return samples[j] + (samples[j1] - samples[j]) * f;
}
