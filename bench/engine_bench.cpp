// Cost of the audio block at 44.1 kHz as a share of the block's real-time
// budget: the "budget_pct" counter is the percentage of the block's duration
// that processing it takes on one core.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>

namespace
{
constexpr double kRate = 44100.0;


// Per key: 32 notes over two seconds, each 250 ms long, so four overlap at any time.
std::vector<KeyedClip> denseClips(int firstKey, int lastKey)
{
    std::vector<KeyedClip> clips;
    for (int key = firstKey; key <= lastKey; ++key)
    {
        KeyedClip kc;
        kc.key = key;
        struct Timed { double at; int note; bool on; };
        std::vector<Timed> timed;
        for (int i = 0; i < 32; ++i)
        {
            const int note = 36 + (key + i * 7) % 60;
            timed.push_back({ i * 62.5, note, true });
            timed.push_back({ i * 62.5 + 250.0, note, false });
        }
        std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
        double last = 0.0;
        for (const auto& t : timed)
        {
            NoteEvent e;
            e.note = t.note;
            e.isOn = t.on;
            e.velocity = t.on ? 100 : 0;
            e.waitMs = t.at - last;
            last = t.at;
            kc.clip.events.push_back(e);
        }
        kc.clip.tailMs = 60.0;
        clips.push_back(std::move(kc));
    }
    return clips;
}

struct Engine
{
    explicit Engine(int blockSize, bool heavy, int layers)
        : audio(2, blockSize), size(blockSize)
    {
        processor->setRateAndBufferSizeDetails(kRate, blockSize);
        processor->prepareToPlay(kRate, blockSize);
        if (!heavy)
            return;

        // The modifier octave sits at the top, so keys 0..115 can all play.
        processor->modOctaveBaseRequest = 116;
        processor->loopEnabled = true;
        processor->visibleLayers = layers;
        processor->keyboardInteraction = layers > 1 ? 1 : 2; // mix: every key plays on every layer
        processor->cascadeEnabled = false;
        for (int layer = 0; layer < layers; ++layer)
            processor->replaceKeys(denseClips(0, 115), {}, {}, layer);
        run(); // takes the base move

        juce::MidiBuffer presses;
        for (int key = 0; key <= 115; ++key)
            presses.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), key % blockSize);
        processor->processBlock(audio, presses);
        for (int i = 0; i < 400; ++i) // two seconds: every loop has turned once
            run();
    }

    void run()
    {
        midi.clear();
        processor->processBlock(audio, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    int size;
};

// Runs the block for every iteration and reports its cost as a percentage
// of the block's real-time budget.
void measure(benchmark::State& state, Engine& engine, int blockSize)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        engine.run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double perBlock = elapsed.count() / (double) std::max<benchmark::IterationCount>(1, state.iterations());
    state.counters["budget_pct"] = perBlock / (blockSize / kRate) * 100.0;
}

void BM_BlockIdle(benchmark::State& state)
{
    const int blockSize = (int) state.range(0);
    Engine engine(blockSize, false, 1);
    measure(state, engine, blockSize);
}

void BM_BlockDense116Keys(benchmark::State& state)
{
    const int blockSize = (int) state.range(0);
    Engine engine(blockSize, true, 1);
    measure(state, engine, blockSize);
}

void BM_BlockDense116KeysTwoLayers(benchmark::State& state)
{
    const int blockSize = (int) state.range(0);
    Engine engine(blockSize, true, 2);
    measure(state, engine, blockSize);
}
}

BENCHMARK(BM_BlockIdle)->Arg(64)->Arg(512);
BENCHMARK(BM_BlockDense116Keys)->Arg(64)->Arg(512);
BENCHMARK(BM_BlockDense116KeysTwoLayers)->Arg(64)->Arg(512);

BENCHMARK_MAIN();
