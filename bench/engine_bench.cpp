// Cost of the audio block at 44.1 kHz as a share of the block's real-time
// budget: the "budget_pct" counter is the percentage of the block's duration
// that processing it takes on one core, on average; "p999_pct" is the block
// that one in a thousand exceed, and "worst_pct" the slowest single block of
// the run (on a busy machine that one mostly measures preemption).

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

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
        // With host input: a mod-wheel message every 64 samples, as a
        // controller sweep would send, so that the block has work at many
        // positions inside it.
        if (withInput)
            for (int s = 0; s < size; s += 64)
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, (s / 64) % 128), s);
        processor->processBlock(audio, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    int size;
    bool withInput = false;
};

// Runs the block for every iteration and reports its cost as a percentage
// of the block's real-time budget.
void measure(benchmark::State& state, Engine& engine, int blockSize)
{
    using clock = std::chrono::steady_clock;
    std::vector<double> times;
    times.reserve(1 << 21);
    for (auto _ : state)
    {
        const auto start = clock::now();
        engine.run();
        times.push_back(std::chrono::duration<double>(clock::now() - start).count());
    }
    if (times.empty())
        return;
    const double budget = blockSize / kRate;
    double total = 0.0;
    for (const double t : times)
        total += t;
    std::sort(times.begin(), times.end());
    const auto percentile = [&times](double q) { return times[(size_t) (q * (double) (times.size() - 1))]; };
    state.counters["budget_pct"] = total / (double) times.size() / budget * 100.0;
    state.counters["p999_pct"] = percentile(0.999) / budget * 100.0;
    state.counters["worst_pct"] = times.back() / budget * 100.0;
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

// The dense case with a mod-wheel sweep in the host input.
void BM_BlockDense116KeysWithInput(benchmark::State& state)
{
    const int blockSize = (int) state.range(0);
    Engine engine(blockSize, true, 1);
    engine.withInput = true;
    measure(state, engine, blockSize);
}
}

BENCHMARK(BM_BlockIdle)->Arg(64)->Arg(512);
BENCHMARK(BM_BlockDense116Keys)->Arg(64)->Arg(512);
BENCHMARK(BM_BlockDense116KeysTwoLayers)->Arg(64)->Arg(512);
BENCHMARK(BM_BlockDense116KeysWithInput)->Arg(64)->Arg(512);

BENCHMARK_MAIN();
