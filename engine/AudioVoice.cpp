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

int endFadeSamples(double hostRate)
{
    const double rate = hostRate > 0.0 && std::isfinite(hostRate) ? hostRate : 44100.0;
    return std::max(1, (int) std::lround(0.003 * rate));
}

float endFadeGain(double remaining, int fadeSamples)
{
    if (!(remaining < (double) fadeSamples))
        return 1.0f;
    return (float) (std::max(remaining, 0.0) / (double) std::max(fadeSamples, 1));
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

float readVoiceSource(const float* samples, int64_t count, double position, bool loops, int64_t start, int64_t end)
{
    const auto sampleAt = [&](int64_t j) {
        if (loops && end - start > 0 && j >= end)
            j = start + (j - start) % (end - start);
        return j >= 0 && j < count ? samples[j] : 0.0f;
    };
    const double whole = std::floor(position);
    const auto j = (int64_t) whole;
    const float a = sampleAt(j);
    const auto f = (float) (position - whole);
    return f == 0.0f ? a : a + (sampleAt(j + 1) - a) * f;
}

double heardPosition(const AudioVoice& v, bool loops)
{
    const double heard = v.startSample + v.outputSamplesPlayed * v.rate;
    return loops ? wrapLoopPosition(heard, v.startSample, v.endSample) : std::min(heard, v.endSample);
}

bool advanceFade(AudioVoice& v)
{
    v.fadeGain += v.fadeStep;
    if (v.releasing)
    {
        if (v.fadeGain > 0.0f)
            return true;
        v.fadeGain = 0.0f;
        return false;
    }
    if (v.fadeGain >= 1.0f)
    {
        v.fadeGain = 1.0f;
        v.fadeStep = 0.0f;
    }
    return true;
}

ShifterPacing shifterPacing(const PhaseVocoder::WorkCosts& costs, int hop)
{
    // Work units of reading a sample of input for both channels.
    constexpr float kReadCost = 11.0f;
    // The steady pace leaves a sixth to spare: a frame's work is done in
    // five sixths of a hop, so a voice that starts behind its lead, as one
    // primed at its press does, gains on it with every hop.
    constexpr float kSpare = 1.2f;

    ShifterPacing pacing;
    pacing.hop = std::max(hop, 1);
    pacing.run = ShiftedOutput::kRun;
    pacing.costs = costs;
    pacing.readCost = kReadCost;
    pacing.runCost = costs.run + kReadCost * (float) ShiftedOutput::kRun;
    const float runsPerHop = (float) pacing.hop / (float) ShiftedOutput::kRun;
    pacing.steady = std::max((costs.frame + runsPerHop * pacing.runCost) * kSpare / runsPerHop, 1.0f);
    // A frame begun as the output's lead runs out is done, at the steady
    // pace, before the mixing reaches it, with three runs to spare.
    const auto frameRuns = (int) std::ceil((costs.frame + pacing.runCost) / pacing.steady);
    pacing.minimumLead = (frameRuns + 3) * ShiftedOutput::kRun;
    // Voices pressed together spread the start of their catching up over
    // half a hop.
    pacing.stagger = std::max((int) (runsPerHop / 16.0f), 1);
    return pacing;
}

void noteRunSettings(ShiftedOutput& output, int64_t at, int semitones, bool wraps)
{
    auto& list = output.settings;
    int& count = output.settingsCount;
    if (count > 0 && list[(size_t) count - 1].semitones == semitones && list[(size_t) count - 1].wraps == wraps)
        return;
    if (count > 0 && list[(size_t) count - 1].from >= at)
        --count; // replaced at the same position
    else if (count == ShiftedOutput::kSettings)
    {
        std::move(list.begin() + 1, list.end(), list.begin());
        --count;
    }
    list[(size_t) count++] = { at, semitones, wraps };
}

ShiftedOutput::RunSettings takeRunSettings(ShiftedOutput& output)
{
    auto& list = output.settings;
    int& count = output.settingsCount;
    if (count == 0)
        return {};
    const int64_t at = output.made - output.lead;
    int first = 0;
    while (first + 1 < count && list[(size_t) first + 1].from <= at)
        ++first;
    if (first > 0)
    {
        std::move(list.begin() + first, list.begin() + count, list.begin());
        count -= first;
    }
    return list[0];
}

int samplesUntilNextHop(const ShiftedOutput& output, int hop)
{
    // Hops fall every `hop` samples of the shifter's output from its first
    // sample; each is done with the run that holds it, when the mixing
    // comes within `lead` samples of that run.
    const int64_t run = ShiftedOutput::kRun;
    int64_t k = (output.made + hop - 1) / hop;
    while ((k * hop / run) * run < output.made)
        ++k;
    const int64_t at = (k * hop / run) * run - output.lead - output.mixed;
    return (int) (((at % hop) + hop) % hop);
}

int leadAtLeast(int lead, int hop, int minimum)
{
    if (lead >= minimum || hop < 1)
        return std::max(lead, minimum);
    return lead + (minimum - lead + hop - 1) / hop * hop;
}

int spreadLead(const int* others, int count, int hop)
{
    if (count < 1 || hop < 2)
        return 0;
    std::array<int, 16> phases {};
    count = std::min(count, (int) phases.size());
    std::copy(others, others + count, phases.begin());
    std::sort(phases.begin(), phases.begin() + count);
    // The middle of the widest gap between neighbours on the circle.
    int target = 0, widest = -1;
    for (int i = 0; i < count; ++i)
    {
        const int from = phases[(size_t) i];
        const int to = i + 1 < count ? phases[(size_t) i + 1] : phases[0] + hop;
        if (to - from > widest)
        {
            widest = to - from;
            target = (from + (to - from) / 2) % hop;
        }
    }
    // A voice with lead L does its hops L samples before they are mixed:
    // from now, at -L modulo the hop.
    return (hop - target) % hop;
}
