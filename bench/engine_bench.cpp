// Cost of the audio block (at 44.1 kHz unless a case names its rate) as a
// share of the block's real-time budget: the "budget_pct" counter is the percentage of the block's duration
// that processing it takes on one core, on average; "p999_pct" is the block
// that one in a thousand exceed, and "worst_pct" the slowest single block of
// the run (on a busy machine that one mostly measures preemption).
// "cpu_p999_pct" and "cpu_worst_pct" are the same two from the CPU time the
// processing thread itself spent on each block, which leaves out the time
// it was preempted.

#include "EngineModes.h"
#include "ModifierPositions.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <time.h>

namespace
{
constexpr double kRate = 44100.0;
// The modifier octave sits at the top, out of the played keys' way.
constexpr int kModifierOctaveBase = 116;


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
        processor->requestModifierOctaveBase(kModifierOctaveBase);
        processor->loopEnabled = true;
        processor->visibleLayers = layers;
        processor->keyboardInteraction = layers > 1 ? InteractionModes::kMix : InteractionModes::kCascade; // every key plays on every layer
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

    void prepareBlock() {}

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

// Two seconds of a stereo chord recorded at `rate`, with its root note.
KeyAudioRef chordAudio(int root, double rate)
{
    auto a = std::make_shared<KeyAudio>();
    a->sampleRate = rate;
    a->rootNote = root;
    const int length = (int) (2.0 * rate);
    a->audio.setSize(2, length);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < length; ++j)
        {
            const double t = j / rate;
            a->audio.setSample(c, j, (float) (0.2 * std::sin(6.2831853 * 220.0 * t) + 0.2 * std::sin(6.2831853 * 277.2 * t)
                                              + 0.2 * std::sin(6.2831853 * (330.0 + c) * t)));
        }
    return a;
}

// Sixteen keys sounding their audio at once: eight transposed through the
// pitch shifters (keys 61-68 of audio rooted at 60) and eight played directly
// at their own root, all pressed at the same sample so that the shifters do
// their transform work in the same blocks. The audio is two seconds of a
// chord recorded at 44.1 kHz and loops.
struct VoiceEngine
{
    VoiceEngine(int blockSize, double hostRate) : audio(2, blockSize), size(blockSize)
    {
        processor->setRateAndBufferSizeDetails(hostRate, blockSize);
        processor->prepareToPlay(hostRate, blockSize);
        processor->loopEnabled = true;
        processor->requestModifierOctaveBase(kModifierOctaveBase);
        run();

        std::vector<CopiedAudioEntry> entries;
        for (int key = 61; key <= 68; ++key)
            entries.push_back({ key, chordAudio(60, 44100.0) });
        for (int key = 70; key <= 77; ++key)
            entries.push_back({ key, chordAudio(key, 44100.0) });
        processor->replaceKeys({}, {}, entries, 0);
        processor->freeRetiredMemory(); // the housekeeping makes the keys' onsets

        juce::MidiBuffer presses;
        for (const auto& e : entries)
            presses.addEvent(juce::MidiMessage::noteOn(1, e.key, (juce::uint8) 100), 0);
        processor->processBlock(audio, presses);
    }

    void prepareBlock() {}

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

// A flood of host controllers in one 64-sample block at 48 kHz (a budget of
// 1333 us): `count` messages of controller `cc` with alternating values, on
// the block's samples in turn, the engine otherwise idle. Sustain (64) is
// sent on to all 16 channels, so 256 of them make 4096 output events; the
// mod wheel (1) passes once. A host chasing controllers at a transport start
// or a dense stream from a controller sends such floods. The input is written
// before the clock starts, into one buffer kept from block to block as the
// framework's VST3 client keeps its own.
struct FloodEngine
{
    static constexpr int kBlock = 64;
    static constexpr double kFloodRate = 48000.0;

    FloodEngine(int controller, int messages) : cc(controller), count(messages)
    {
        processor->setRateAndBufferSizeDetails(kFloodRate, kBlock);
        processor->prepareToPlay(kFloodRate, kBlock);
        midi.ensureSize(2048); // as that client prepares its buffer
        prepareBlock();
        run();
    }

    void prepareBlock()
    {
        midi.clear();
        for (int i = 0; i < count; ++i)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, cc, i % 2 ? 127 : 0), i % kBlock);
    }

    void run() { processor->processBlock(audio, midi); }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    juce::AudioBuffer<float> audio { 2, kBlock };
    juce::MidiBuffer midi;
    int cc;
    int count;
};

// Runs the block for every iteration and reports its cost as a percentage
// of the block's real-time budget.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

template <typename AnyEngine>
void measure(benchmark::State& state, AnyEngine& engine, int blockSize, double rate = kRate)
{
    using clock = std::chrono::steady_clock;
    std::vector<double> times, cpuTimes;
    times.reserve(1 << 21);
    cpuTimes.reserve(1 << 21);
    for (auto _ : state)
    {
        engine.prepareBlock();
        const double cpuStart = threadCpuSeconds();
        const auto start = clock::now();
        engine.run();
        times.push_back(std::chrono::duration<double>(clock::now() - start).count());
        cpuTimes.push_back(threadCpuSeconds() - cpuStart);
    }
    if (times.empty())
        return;
    const double budget = blockSize / rate;
    double total = 0.0;
    for (const double t : times)
        total += t;
    const auto share = [budget](double seconds) { return seconds / budget * 100.0; };
    const auto percentile = [](std::vector<double>& sorted, double q) {
        return sorted[(size_t) (q * (double) (sorted.size() - 1))];
    };
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    state.counters["budget_pct"] = share(total / (double) times.size());
    state.counters["p999_pct"] = share(percentile(times, 0.999));
    state.counters["worst_pct"] = share(times.back());
    state.counters["cpu_p999_pct"] = share(percentile(cpuTimes, 0.999));
    state.counters["cpu_worst_pct"] = share(cpuTimes.back());
}

// The block in which transposed audio keys are pressed. Two seconds of
// stereo audio recorded at 48 kHz lie on keys 61-68 with root 60 and loop.
// Each iteration presses `count` of them together at the first sample of a
// 64-sample block (keys 61 upward), holds them for half a second (past the
// end of their onsets, into the shifters' steady work) and lets them go;
// with `busy` set, keys 65-68 (transposed) and 70-73 (at their own root)
// already sound throughout, so that a chord of four transposed keys comes on
// top of eight voices. The counters are those of `measure` for the press
// block alone, and the same ("held_...") over the held blocks that follow
// it, in which the shifters catch up with their voices and then keep pace
// with them; "held_budget_pct" is their mean.
struct PressEngine
{
    static constexpr int kBlock = 64;

    PressEngine(double hostRate, int count, bool busy)
        : rate(hostRate), keys(count), heldBlocks((int) (0.5 * hostRate) / kBlock)
    {
        processor->setRateAndBufferSizeDetails(hostRate, kBlock);
        processor->prepareToPlay(hostRate, kBlock);
        processor->loopEnabled = true;
        processor->requestModifierOctaveBase(kModifierOctaveBase);
        block(midi);

        std::vector<CopiedAudioEntry> entries;
        for (int key = 61; key <= 68; ++key)
            entries.push_back({ key, chordAudio(60, 48000.0) });
        for (int key = 70; key <= 73; ++key)
            entries.push_back({ key, chordAudio(key, 48000.0) });
        processor->replaceKeys({}, {}, entries, 0);
        processor->freeRetiredMemory(); // the housekeeping makes the keys' onsets
        block(midi);
        if (busy)
        {
            for (const int key : { 65, 66, 67, 68, 70, 71, 72, 73 })
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
            block(midi);
            for (int i = 0; i < heldBlocks; ++i)
                block(midi);
        }
    }

    void block(juce::MidiBuffer& input)
    {
        processor->processBlock(audio, input);
        input.clear();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    juce::AudioBuffer<float> audio { 2, kBlock };
    juce::MidiBuffer midi;
    double rate;
    int keys;
    int heldBlocks; // half a second
};

void BM_PressTransposedKeys(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const auto rate = (double) state.range(0);
    const int count = (int) state.range(1);
    const bool busy = state.range(2) != 0;
    PressEngine engine(rate, count, busy);
    std::vector<double> times, cpuTimes, heldTimes, heldCpuTimes;
    heldTimes.reserve((size_t) state.max_iterations * (size_t) engine.heldBlocks);
    heldCpuTimes.reserve((size_t) state.max_iterations * (size_t) engine.heldBlocks);
    // Each block of the press and the hold, its CPU time in every iteration.
    std::vector<std::vector<double>> byBlock((size_t) engine.heldBlocks + 1);
    for (auto& list : byBlock)
        list.reserve((size_t) state.max_iterations);
    for (auto _ : state)
    {
        for (int k = 0; k < count; ++k)
            engine.midi.addEvent(juce::MidiMessage::noteOn(1, 61 + k, (juce::uint8) 100), 0);
        const double cpuStart = threadCpuSeconds();
        const auto start = clock::now();
        engine.block(engine.midi);
        times.push_back(std::chrono::duration<double>(clock::now() - start).count());
        cpuTimes.push_back(threadCpuSeconds() - cpuStart);
        byBlock[0].push_back(cpuTimes.back());

        for (int i = 0; i < engine.heldBlocks; ++i)
        {
            const double heldCpuStart = threadCpuSeconds();
            const auto heldStart = clock::now();
            engine.block(engine.midi);
            heldTimes.push_back(std::chrono::duration<double>(clock::now() - heldStart).count());
            heldCpuTimes.push_back(threadCpuSeconds() - heldCpuStart);
            byBlock[(size_t) i + 1].push_back(heldCpuTimes.back());
        }
        for (int k = 0; k < count; ++k)
            engine.midi.addEvent(juce::MidiMessage::noteOff(1, 61 + k), 0);
        for (int i = 0; i < 10; ++i) // the releases' 6 ms fades end
            engine.block(engine.midi);
    }
    if (times.empty())
        return;
    const double budget = PressEngine::kBlock / rate;
    const auto share = [budget](double seconds) { return seconds / budget * 100.0; };
    const auto percentile = [](std::vector<double>& sorted, double q) {
        return sorted[(size_t) (q * (double) (sorted.size() - 1))];
    };
    double heldTotal = 0.0;
    for (const double t : heldTimes)
        heldTotal += t;
    for (auto* list : { &times, &cpuTimes, &heldTimes, &heldCpuTimes })
        std::sort(list->begin(), list->end());
    state.counters["p999_pct"] = share(percentile(times, 0.999));
    state.counters["worst_pct"] = share(times.back());
    state.counters["cpu_p999_pct"] = share(percentile(cpuTimes, 0.999));
    state.counters["cpu_worst_pct"] = share(cpuTimes.back());
    state.counters["held_budget_pct"] = share(heldTotal / (double) heldTimes.size());
    state.counters["held_p999_pct"] = share(percentile(heldTimes, 0.999));
    state.counters["held_worst_pct"] = share(heldTimes.back());
    state.counters["cpu_held_p999_pct"] = share(percentile(heldCpuTimes, 0.999));
    state.counters["cpu_held_worst_pct"] = share(heldCpuTimes.back());
    // Every iteration plays the same blocks: the median of each block over
    // the iterations leaves out what other programs on the machine did to
    // single runs. "block_worst_pct" is the costliest block so measured,
    // "block_mean_pct" their mean, from the press to the end of the hold.
    double worstMedian = 0.0, medianTotal = 0.0;
    for (auto& list : byBlock)
    {
        std::sort(list.begin(), list.end());
        const double median = percentile(list, 0.5);
        worstMedian = std::max(worstMedian, median);
        medianTotal += median;
    }
    state.counters["block_worst_pct"] = share(worstMedian);
    state.counters["block_mean_pct"] = share(medianTotal / (double) byBlock.size());
}

// The press of transposed keys whose audio was put on them a moment ago,
// against the same press with the keys' onsets ready, in one run so that
// both meet the same machine. Each iteration either clears keys 61-68 by an
// edit, the housekeeping done, and presses the undo key in the block after
// (path 0: the audio comes back with its onsets), or pastes new records of
// their audio on them by an edit, the housekeeping not yet come round (path
// 1: the voices wait for their shifters); then presses the first `count` of
// them together at the first sample of the following block, holds them half
// a second and lets them go; then presses them again once the housekeeping
// has run, onsets ready. The housekeeping runs only where the benchmark runs
// it. "press_..." are the press block after the undo or the paste, "ready_..."
// the press with onsets ready: the mean and the worst, wall clock and CPU
// time of the processing thread, and "..._held_cpu_worst_pct" the CPU time
// of the slowest of the blocks held after each (its median over the
// iterations), as shares of the block's budget;
// "ratio_cpu_median" is the median press block after the undo or paste over
// the median press with onsets ready.
void BM_PressTransposedKeysAfterTheirAudioCame(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const auto rate = (double) state.range(0);
    const int count = (int) state.range(1);
    const bool paste = state.range(2) != 0;
    Housekeeping::setAutomatic(false);
    PressEngine engine(rate, count, false);
    auto& p = *engine.processor;
    const int undoKey = kModifierOctaveBase + ModifierPositions::kUndo;
    std::vector<double> pressTimes, pressCpu, readyTimes, readyCpu, pressHeldCpu, readyHeldCpu;
    auto pressAndHold = [&](std::vector<double>& times, std::vector<double>& cpu, std::vector<double>& heldCpu) {
        for (int k = 0; k < count; ++k)
            engine.midi.addEvent(juce::MidiMessage::noteOn(1, 61 + k, (juce::uint8) 100), 0);
        const double cpuStart = threadCpuSeconds();
        const auto start = clock::now();
        engine.block(engine.midi);
        times.push_back(std::chrono::duration<double>(clock::now() - start).count());
        cpu.push_back(threadCpuSeconds() - cpuStart);
        double worstHeld = 0.0;
        for (int i = 0; i < engine.heldBlocks; ++i)
        {
            const double heldStart = threadCpuSeconds();
            engine.block(engine.midi);
            worstHeld = std::max(worstHeld, threadCpuSeconds() - heldStart);
        }
        heldCpu.push_back(worstHeld);
        for (int k = 0; k < count; ++k)
            engine.midi.addEvent(juce::MidiMessage::noteOff(1, 61 + k), 0);
        for (int i = 0; i < 10; ++i)
            engine.block(engine.midi);
    };
    std::vector<int> keys;
    for (int key = 61; key <= 68; ++key)
        keys.push_back(key);
    for (auto _ : state)
    {
        if (paste)
        {
            std::vector<CopiedAudioEntry> records;
            for (const int key : keys)
            {
                auto record = std::make_shared<KeyAudio>(*p.getKeyAudio(key)); // the same samples
                records.push_back({ key, std::move(record) });
            }
            p.replaceKeys({}, {}, records, 0);
        }
        else
        {
            p.replaceKeys({}, keys, {}, 0);
            p.freeRetiredMemory();
            engine.midi.addEvent(juce::MidiMessage::noteOn(1, undoKey, (juce::uint8) 100), 0);
            engine.block(engine.midi);
            engine.midi.addEvent(juce::MidiMessage::noteOff(1, undoKey), 0);
        }
        engine.block(engine.midi);
        pressAndHold(pressTimes, pressCpu, pressHeldCpu);

        p.freeRetiredMemory();
        pressAndHold(readyTimes, readyCpu, readyHeldCpu);
    }
    Housekeeping::setAutomatic(true);
    if (pressTimes.empty())
        return;
    const double budget = PressEngine::kBlock / rate;
    const auto share = [budget](double seconds) { return seconds / budget * 100.0; };
    const auto mean = [](const std::vector<double>& list) {
        double total = 0.0;
        for (const double t : list)
            total += t;
        return total / (double) list.size();
    };
    const auto median = [](std::vector<double> list) {
        std::sort(list.begin(), list.end());
        return list[list.size() / 2];
    };
    const auto worst = [](const std::vector<double>& list) { return *std::max_element(list.begin(), list.end()); };
    state.SetLabel(paste ? "after a paste" : "after an undo");
    state.counters["press_mean_pct"] = share(mean(pressTimes));
    state.counters["press_worst_pct"] = share(worst(pressTimes));
    state.counters["press_cpu_mean_pct"] = share(mean(pressCpu));
    state.counters["press_cpu_worst_pct"] = share(worst(pressCpu));
    state.counters["press_held_cpu_worst_pct"] = share(median(pressHeldCpu));
    state.counters["ready_mean_pct"] = share(mean(readyTimes));
    state.counters["ready_worst_pct"] = share(worst(readyTimes));
    state.counters["ready_cpu_mean_pct"] = share(mean(readyCpu));
    state.counters["ready_cpu_worst_pct"] = share(worst(readyCpu));
    state.counters["ready_held_cpu_worst_pct"] = share(median(readyHeldCpu));
    state.counters["ratio_cpu_median"] = median(pressCpu) / median(readyCpu);
}

void BM_ControllerFlood(benchmark::State& state)
{
    FloodEngine engine((int) state.range(0), (int) state.range(1));
    measure(state, engine, FloodEngine::kBlock, FloodEngine::kFloodRate);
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

// Eight transposed and eight direct audio voices sounding at once; the
// second argument is the host's rate. Each shifter's frame of transform work
// is cut into small pieces and every voice does a share of it per 32-sample
// run of its mixing, spread over most of a hop at any rate, so a 64-sample
// block carries about the mean share of the work, not whole frames
// ("worst_pct" far above "budget_pct" on a busy machine is preemption;
// "cpu_worst_pct" leaves it out).
void BM_BlockSixteenAudioVoices(benchmark::State& state)
{
    const int blockSize = (int) state.range(0);
    const auto rate = (double) state.range(1);
    VoiceEngine engine(blockSize, rate);
    measure(state, engine, blockSize, rate);
}
}

BENCHMARK(BM_BlockSixteenAudioVoices)
    ->Args({ 64, 44100 })->Args({ 512, 44100 })->Args({ 64, 48000 })->Args({ 512, 48000 })
    ->Args({ 64, 96000 })->Args({ 64, 192000 });
// Arguments: host rate, keys pressed together, eight voices already sounding.
// Eight keys pressed together at 88.2 to 192 kHz: the worst block follows the
// mean (the voices catch up during their onsets at about 30% above their
// steady work).
BENCHMARK(BM_PressTransposedKeys)
    ->ArgNames({ "rate", "keys", "busy" })
    ->Args({ 44100, 1, 0 })->Args({ 44100, 4, 0 })->Args({ 44100, 8, 0 })->Args({ 44100, 4, 1 })
    ->Args({ 48000, 1, 0 })->Args({ 48000, 4, 0 })->Args({ 48000, 8, 0 })->Args({ 48000, 4, 1 })
    ->Args({ 88200, 8, 0 })->Args({ 96000, 8, 0 })->Args({ 176400, 8, 0 })->Args({ 192000, 8, 0 })
    ->Iterations(300);
// Arguments: host rate, keys pressed together, the paste's path (else the undo's).
BENCHMARK(BM_PressTransposedKeysAfterTheirAudioCame)
    ->ArgNames({ "rate", "keys", "paste" })
    ->Args({ 48000, 8, 0 })->Args({ 96000, 8, 0 })->Args({ 48000, 1, 0 })->Args({ 48000, 8, 1 })->Args({ 96000, 8, 1 })
    ->Iterations(40);
// Arguments: controller number, messages in the block.
BENCHMARK(BM_ControllerFlood)
    ->ArgNames({ "cc", "messages" })
    ->Args({ 64, 16 })->Args({ 64, 64 })->Args({ 64, 256 })->Args({ 1, 64 })->Args({ 1, 1024 })
    ->Iterations(2000);
BENCHMARK(BM_BlockIdle)->Arg(64)->Arg(512);
BENCHMARK(BM_BlockDense116Keys)->Arg(64)->Arg(512);
BENCHMARK(BM_BlockDense116KeysTwoLayers)->Arg(64)->Arg(512);
BENCHMARK(BM_BlockDense116KeysWithInput)->Arg(64)->Arg(512);

BENCHMARK_MAIN();
