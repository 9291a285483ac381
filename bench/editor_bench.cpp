// Cost of the editor's refresh tick with four keyboards full of clips, every
// clip playing, and of each hold of the processor's lock that the tick makes.
//
// "tick_ms" is the mean cost of one tick (syncFromProcessor), "worst_ms" the
// slowest of the run. The lock benchmarks time each locked copy the tick
// makes, called as the tick calls it with nothing else waiting: the call's
// time bounds the time the lock is held. "hold_us" is the mean, "worst_us"
// the longest; "block_pct" is the longest as a share of a 64-sample block at
// 44.1 kHz (1451 µs), the smallest block the audio thread may have to wait in.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
using Clock = std::chrono::steady_clock;

// Per key: 16 notes over two seconds, two sounding at a time.
std::vector<KeyedClip> clipsOnEveryKey(int layer)
{
    std::vector<KeyedClip> clips;
    for (int key = 24; key <= 107; ++key)
    {
        KeyedClip kc;
        kc.key = key;
        double last = 0.0;
        for (int i = 0; i < 16; ++i)
        {
            const int note = 36 + (key * 3 + i * 5 + layer) % 60;
            for (const bool on : { true, false })
            {
                const double at = i * 125.0 + (on ? 0.0 : 240.0);
                kc.clip.events.push_back({ note, on ? 100 : 0, 1, on, std::max(0.0, at - last) });
                last = std::max(last, at);
            }
        }
        kc.clip.tailMs = 40.0;
        clips.push_back(std::move(kc));
    }
    return clips;
}

struct Rig
{
    Rig()
    {
        processor->setRateAndBufferSizeDetails(kRate, kBlock);
        processor->prepareToPlay(kRate, kBlock);
        processor->modOctaveBaseRequest = 116; // keys 24..107 all play
        processor->loopEnabled = true;
        processor->setVisibleLayers(4);
        processor->keyboardInteraction = 1; // mix: every key plays on every layer
        for (int layer = 0; layer < 4; ++layer)
            processor->replaceKeys(clipsOnEveryKey(layer), {}, {}, layer);
        block();
        juce::MidiBuffer presses;
        for (int key = 24; key <= 107; ++key)
            presses.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), key % kBlock);
        processor->processBlock(audio, presses);
        for (int i = 0; i < 100; ++i)
            block();
        editor.reset(dynamic_cast<PluginEditor*>(processor->createEditor()));
        editor->syncFromProcessor();
    }

    ~Rig() { editor.reset(); }

    void block()
    {
        midi.clear();
        processor->processBlock(audio, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    std::unique_ptr<PluginEditor> editor;
    juce::AudioBuffer<float> audio { 2, kBlock };
    juce::MidiBuffer midi;
};

void report(benchmark::State& state, std::vector<double>& seconds, double unit, const char* mean, const char* worst)
{
    if (seconds.empty())
        return;
    double total = 0.0;
    for (const double s : seconds)
        total += s;
    std::sort(seconds.begin(), seconds.end());
    state.counters[mean] = total / (double) seconds.size() * unit;
    state.counters["p99"] = seconds[(size_t) (0.99 * (double) (seconds.size() - 1))] * unit;
    state.counters[worst] = seconds.back() * unit;
}

// One tick, with the clips playing on between ticks (three blocks, about 35 ms).
void BM_RefreshTickFourFullKeyboards(benchmark::State& state)
{
    Rig rig;
    std::vector<double> times;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 3; ++i)
            rig.block();
        state.ResumeTiming();
        const auto start = Clock::now();
        rig.editor->syncFromProcessor();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    report(state, times, 1e3, "tick_ms", "worst_ms");
}

// Each locked copy of a tick, timed alone.
void measureHolds(benchmark::State& state, const std::function<void(Rig&)>& locked)
{
    Rig rig;
    std::vector<double> times;
    for (auto _ : state)
    {
        state.PauseTiming();
        rig.block();
        state.ResumeTiming();
        const auto start = Clock::now();
        locked(rig);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    report(state, times, 1e6, "hold_us", "worst_us");
    state.counters["block_pct"] = state.counters["worst_us"] / (64.0 / kRate * 1e6) * 100.0;
}

void BM_LockHoldLayerDisplay(benchmark::State& state)
{
    auto display = std::make_unique<LayerDisplay>();
    measureHolds(state, [&](Rig& rig) { rig.processor->getLayerDisplay(3, *display); });
}

void BM_LockHoldClipCopy(benchmark::State& state)
{
    KeyClip clip;
    clip.events.reserve(64);
    measureHolds(state, [&](Rig& rig) { rig.processor->copyKeyClip(60, 2, clip); });
}

void BM_LockHoldLinksKeysAndPresetName(benchmark::State& state)
{
    std::vector<CascadeLink> links;
    links.reserve(256);
    std::vector<int> keys;
    keys.reserve(16);
    measureHolds(state, [&](Rig& rig) {
        rig.processor->copyCascadeLinks(links);
        rig.processor->copyRecordingKeys(keys);
        benchmark::DoNotOptimize(rig.processor->getCurrentPresetName());
    });
}
} // namespace

BENCHMARK(BM_RefreshTickFourFullKeyboards)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_LockHoldLayerDisplay)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_LockHoldClipCopy)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_LockHoldLinksKeysAndPresetName)->Unit(benchmark::kMicrosecond)->Iterations(20000);

BENCHMARK_MAIN();
