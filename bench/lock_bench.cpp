// How long message-thread work keeps the audio thread waiting.
//
// Lock holds: a watcher thread takes and releases the processor's lock over
// and over; the longest it had to wait (waking up included) is the longest
// time the operation held the lock. "hold_max_us" is that wait,
// "hold_p99_us" the one that one in a hundred waits exceeds,
// "waits_over_20us" how many waits were longer than 20 microseconds.
//
// Worst block: an audio thread runs 64-sample blocks at 48 kHz on their real
// schedule while another thread repeats the operation; "mean_pct" and
// "worst_pct" are the block's processing time (waiting for the lock
// included) as a share of the block's 1.33 ms budget.
//
// Also how long prepareToPlay takes when the link buses' ring files hold
// headers that never became valid.
//
// The state is the largest a musician builds: all four layers full (128 keys
// of 64 notes each) and eight keys with two seconds of stereo audio.
//
// Every thread runs at a real-time priority (the audio thread highest, as
// hosts run it), so that the figures show the program's own work rather
// than other processes that happen to share the machine.

#include "EngineModes.h"
#include "Folders.h"
#include "LinkBus.h"
#include "PluginProcessor.h"
#include "ProcessorProbe.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

KeyClip sixtyFourNotes(int key)
{
    KeyClip clip;
    for (int i = 0; i < 64; ++i)
    {
        NoteEvent on;
        on.note = 36 + (key + i * 5) % 60;
        on.velocity = 100;
        on.isOn = true;
        on.waitMs = i == 0 ? 0.0 : 20.0;
        NoteEvent off = on;
        off.isOn = false;
        off.velocity = 0;
        off.waitMs = 40.0;
        clip.events.push_back(on);
        clip.events.push_back(off);
    }
    clip.tailMs = 50.0;
    return clip;
}

KeyAudioRef twoSecondsOfAudio()
{
    auto audio = std::make_shared<KeyAudio>();
    audio->sampleRate = kRate;
    audio->audio.setSize(2, (int) (2 * kRate));
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < audio->audio.getNumSamples(); ++s)
            audio->audio.setSample(c, s, 0.25f * std::sin(0.01f * (float) s + (float) c));
    return audio;
}

struct FullProcessor
{
    FullProcessor()
    {
        processor->setRateAndBufferSizeDetails(kRate, kBlock);
        processor->prepareToPlay(kRate, kBlock);
        processor->requestModifierOctaveBase(116);
        processor->loopEnabled = true;
        processor->setVisibleLayers(4);
        processor->keyboardInteraction = InteractionModes::kMix; // the host's keys play on every layer
        processor->cascadeEnabled = false;
        for (int layer = 0; layer < kNumLayers; ++layer)
        {
            std::vector<KeyedClip> clips;
            for (int key = 0; key < kNumKeys; ++key)
                clips.push_back({ key, sixtyFourNotes(key) });
            processor->replaceKeys(clips, {}, {}, layer);
        }
        std::vector<CopiedAudioEntry> audio;
        for (int key = 40; key < 48; ++key)
            audio.push_back({ key, twoSecondsOfAudio() });
        processor->replaceKeys({}, {}, audio, 0);

        // Eight keys play on every layer, two of them with audio.
        juce::MidiBuffer presses;
        for (int key = 44; key < 52; ++key)
            presses.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), key - 44);
        block(presses);
        for (int i = 0; i < 200; ++i)
            block();
    }

    void block()
    {
        midi.clear();
        block(midi);
    }

    void block(juce::MidiBuffer& events) { processor->processBlock(audio, events); }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    juce::AudioBuffer<float> audio { 2, kBlock };
    juce::MidiBuffer midi;
};

FullProcessor& fullProcessor()
{
    static FullProcessor full;
    return full;
}

// Runs the calling thread under the first-in first-out real-time policy while
// it lives (when the system allows it).
class RealTimePriority
{
public:
    explicit RealTimePriority(int priority)
    {
        pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam);
        sched_param param {};
        param.sched_priority = priority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    ~RealTimePriority() { pthread_setschedparam(pthread_self(), oldPolicy, &oldParam); }
    RealTimePriority(const RealTimePriority&) = delete;
    RealTimePriority& operator=(const RealTimePriority&) = delete;

private:
    int oldPolicy = SCHED_OTHER;
    sched_param oldParam {};
};

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// While an operation runs, takes the processor's lock over and over on its
// own thread, as the audio thread would, and keeps how long each take had
// to wait.
class LockWatch
{
public:
    // `spin`: each take spins on the lock instead of sleeping until it is
    // free, so that the waits leave out waking up and measure the holds.
    explicit LockWatch(PluginProcessor& p, bool spin = false) : mutex(ProcessorProbe::mutex(p)), spinning(spin)
    {
        waits.reserve(1 << 22);
        thread = std::thread([this] { watch(); });
    }

    ~LockWatch() { stop(); }

    // Runs the operation with the watch on, then rests as long as it took,
    // so that the real-time threads leave the machine time of its own.
    void during(const std::function<void()>& operation)
    {
        watching = true;
        const auto start = Clock::now();
        operation();
        const auto took = Clock::now() - start;
        watching = false;
        std::this_thread::sleep_for(std::max<Clock::duration>(took, std::chrono::microseconds(200)));
    }

    void report(benchmark::State& state)
    {
        stop();
        if (waits.empty())
            return;
        std::sort(waits.begin(), waits.end());
        state.counters["hold_max_us"] = waits.back();
        state.counters["hold_p99_us"] = waits[(size_t) (0.99 * (double) (waits.size() - 1))];
        state.counters["waits_over_20us"] =
            (double) std::count_if(waits.begin(), waits.end(), [](double w) { return w > 20.0; });
    }

private:
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    void watch()
    {
        const RealTimePriority priority(30);
        while (running)
        {
            if (!watching)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            const auto start = Clock::now();
            if (spinning)
                while (!mutex.try_lock())
                {
                }
            else
                mutex.lock();
            const auto got = Clock::now();
            mutex.unlock();
            if (waits.size() < waits.capacity())
                waits.push_back(microseconds(got - start));
            // Leaves the lock free for a moment, as the audio thread does.
            const auto until = got + std::chrono::microseconds(2);
            while (Clock::now() < until)
            {
            }
        }
    }

    std::mutex& mutex;
    const bool spinning;
    std::atomic<bool> running { true };
    std::atomic<bool> watching { false };
    std::vector<double> waits;
    std::thread thread;
};

void measureHold(benchmark::State& state, PluginProcessor& p, const std::function<void(PluginProcessor&)>& operation,
                 bool spin = false)
{
    const RealTimePriority priority(20);
    LockWatch watch(p, spin);
    for (auto _ : state)
        watch.during([&] { operation(p); });
    watch.report(state);
}

void measureHold(benchmark::State& state, const std::function<void(PluginProcessor&)>& operation)
{
    measureHold(state, *fullProcessor().processor, operation);
}

// --- lock holds --------------------------------------------------------------------

void BM_LockHoldStateSave(benchmark::State& state)
{
    measureHold(state, [](PluginProcessor& p) {
        juce::MemoryBlock block;
        p.getStateInformation(block);
        benchmark::DoNotOptimize(block.getData());
    });
}

void BM_LockHoldPresetLoad(benchmark::State& state)
{
    auto& p = *fullProcessor().processor;
    const auto file = juce::File::createTempFile(".sketch");
    p.writePresetFile(file);
    const auto document = juce::parseXML(file);
    file.deleteFile();
    measureHold(state, [&document](PluginProcessor& q) { q.applyPresetXml(document.get()); });
}

void BM_LockHoldStateLoad(benchmark::State& state)
{
    juce::MemoryBlock saved;
    fullProcessor().processor->getStateInformation(saved);
    measureHold(state, [&saved](PluginProcessor& p) { p.setStateInformation(saved.getData(), (int) saved.getSize()); });
}

// The housekeeping's look for storage that no clip needs, after a change of
// the clips, on the full state with `range(0)` preset loads in the undo
// history (each holds the four layers' tables it replaced). The look takes
// the lock many times for a few microseconds: the watch spins on it, so that
// its waits are the holds and not the time to wake up after one.
void BM_LockHoldStorageCheck(benchmark::State& state)
{
    FullProcessor full;
    auto& p = *full.processor;
    const auto file = juce::File::createTempFile(".sketch");
    p.writePresetFile(file);
    const auto document = juce::parseXML(file);
    file.deleteFile();
    for (int i = 0; i < state.range(0); ++i)
        p.applyPresetXml(document.get());
    // Only the measured look runs: the housekeeping thread's own rounds wait.
    Housekeeping::setAutomatic(false);
    p.freeRetiredMemory();
    measureHold(state, p, [](PluginProcessor& q) { ProcessorProbe::checkUnneededStorage(q); }, true);
    Housekeeping::setAutomatic(true);
}

// The floor of the measure: as many holds of nothing as the look above
// takes with 64 entries, at its pace. What it shows beyond a microsecond is
// the machine (another program, or the host of a virtual machine, taking
// the processor from a thread that holds the lock), not the plug-in.
void BM_LockHoldNothingAtTheLooksPace(benchmark::State& state)
{
    auto& p = *fullProcessor().processor;
    Housekeeping::setAutomatic(false);
    p.freeRetiredMemory();
    measureHold(
        state, p,
        [](PluginProcessor& q) {
            for (int i = 0; i < 342; ++i)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                const std::lock_guard<std::mutex> lock(ProcessorProbe::mutex(q));
                benchmark::ClobberMemory();
            }
        },
        true);
    Housekeeping::setAutomatic(true);
}

// Everything the editor asks in one refresh, all four layers.
void editorQueries(PluginProcessor& p)
{
    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        benchmark::DoNotOptimize(p.getActiveKeys(layer));
        benchmark::DoNotOptimize(p.getPlayheadPositions(layer));
        benchmark::DoNotOptimize(p.getSoundingNotes(layer));
        for (int key = 24; key < 108; ++key)
            benchmark::DoNotOptimize(p.getKeyNoteCount(key, layer));
    }
    benchmark::DoNotOptimize(p.getCascadeLinks());
    benchmark::DoNotOptimize(p.getRecordingKeys());
    benchmark::DoNotOptimize(p.getCaptureClip());
    benchmark::DoNotOptimize(p.getCurrentPresetName());
}

void BM_LockHoldEditorRefresh(benchmark::State& state) { measureHold(state, editorQueries); }

// The editor's own queries and edits, one at a time.
void BM_LockHoldEditorCall(benchmark::State& state)
{
    struct Call
    {
        const char* name;
        std::function<void(PluginProcessor&)> run;
    };
    static const Call calls[] = {
        { "getActiveKeys", [](PluginProcessor& p) { benchmark::DoNotOptimize(p.getActiveKeys(0)); } },
        { "getPlayheadPositions", [](PluginProcessor& p) { benchmark::DoNotOptimize(p.getPlayheadPositions(0)); } },
        { "getSoundingNotes", [](PluginProcessor& p) { benchmark::DoNotOptimize(p.getSoundingNotes(0)); } },
        { "getKeyNoteCount", [](PluginProcessor& p) { benchmark::DoNotOptimize(p.getKeyNoteCount(60, 0)); } },
        { "getKeyClip", [](PluginProcessor& p) { benchmark::DoNotOptimize(p.getKeyClip(60, 1)); } },
        { "getKeyAudio", [](PluginProcessor& p) { benchmark::DoNotOptimize(p.getKeyAudio(40)); } },
        { "getCascadeLinks", [](PluginProcessor& p) { benchmark::DoNotOptimize(p.getCascadeLinks()); } },
        { "getCaptureClip", [](PluginProcessor& p) { benchmark::DoNotOptimize(p.getCaptureClip()); } },
        { "getCurrentPresetName", [](PluginProcessor& p) { benchmark::DoNotOptimize(p.getCurrentPresetName()); } },
        { "replaceKeys", [](PluginProcessor& p) { p.replaceKeys({ { 70, sixtyFourNotes(70) } }, {}, {}, 0); } },
        { "applyLayerEdits",
          [](PluginProcessor& p) {
              LayerEdit edit;
              edit.layer = 2;
              for (int key = 60; key < 72; ++key)
                  edit.setClips.push_back({ key, sixtyFourNotes(key) });
              p.applyLayerEdits({ edit });
          } },
        { "setKeysnapRange", [](PluginProcessor& p) { p.setKeysnapRange(36, 96); } },
    };
    const auto& call = calls[(size_t) state.range(0)];
    state.SetLabel(call.name);
    measureHold(state, call.run);
}

// --- the audio thread beside message-thread work ------------------------------------

// Blocks on their real schedule for a second while `operation` repeats every
// `everyMs` on another thread.
void measureBlocksBeside(benchmark::State& state, int everyMs, const std::function<void(PluginProcessor&)>& operation)
{
    auto& full = fullProcessor();
    auto& p = *full.processor;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlock / kRate));
    std::vector<double> times;
    times.reserve(1 << 20);

    std::atomic<bool> running { true };
    std::thread beside([&] {
        const RealTimePriority priority(20);
        auto next = Clock::now();
        while (running)
        {
            operation(p);
            next += std::chrono::milliseconds(everyMs);
            std::this_thread::sleep_until(next);
        }
    });

    const RealTimePriority priority(80);
    for (auto _ : state)
    {
        auto due = Clock::now();
        for (int b = 0; b < (int) (kRate / kBlock); ++b)
        {
            const auto start = Clock::now();
            full.block();
            times.push_back(microseconds(Clock::now() - start));
            due += period;
            std::this_thread::sleep_until(due);
        }
    }
    running = false;
    beside.join();

    const double budget = kBlock / kRate * 1.0e6;
    double total = 0.0;
    for (const double t : times)
        total += t;
    std::sort(times.begin(), times.end());
    state.counters["mean_pct"] = total / (double) times.size() / budget * 100.0;
    state.counters["p999_pct"] = times[(size_t) (0.999 * (double) (times.size() - 1))] / budget * 100.0;
    state.counters["worst_pct"] = times.back() / budget * 100.0;
}

void BM_BlocksAlone(benchmark::State& state)
{
    measureBlocksBeside(state, 1000, [](PluginProcessor&) {});
}

void BM_BlocksBesideStateSave(benchmark::State& state)
{
    measureBlocksBeside(state, 10, [](PluginProcessor& p) {
        juce::MemoryBlock block;
        p.getStateInformation(block);
    });
}

void BM_BlocksBesideEditorRefresh(benchmark::State& state)
{
    measureBlocksBeside(state, 33, editorQueries);
}

// prepareToPlay under the watch; the longest it took goes to `longestMs`.
void watchedPrepare(LockWatch& watch, PluginProcessor& p, double rate, int block, double& longestMs)
{
    watch.during([&] {
        const auto start = Clock::now();
        p.prepareToPlay(rate, block);
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    });
}
}

// Each iteration of a lock-hold case also rests as long as the operation took.
// prepareToPlay with all 16 link-bus ring files left with a header that
// never became valid (a writer that died while initialising them): the
// buses' folder is a private one. "prepare_ms" is the longest prepareToPlay
// took; "hold_max_us" the longest the processor's lock was held meanwhile.
void BM_PrepareWithSixteenUnfinishedRingHeaders(benchmark::State& state)
{
    const auto root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getNonexistentChildFile("motif-keeper-bench", "", false);
    root.createDirectory();
    mk::platform::overrideFolders(root);
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        PluginProcessor p;
        const RealTimePriority priority(20);
        LockWatch watch(p);
        double longest = 0.0;
        for (auto _ : state)
        {
            state.PauseTiming();
            mk::linkbus::closeAllBuses();
            juce::MemoryBlock ring(mk::linkbus::kFileBytes, true);
            static_cast<std::uint32_t*>(ring.getData())[0] = 0xFFFFFFFFu; // the initialising claim
            mk::linkbus::busFolder().createDirectory();
            for (int bus = 1; bus <= mk::linkbus::kNumBuses; ++bus)
                mk::linkbus::busFile(bus).replaceWithData(ring.getData(), ring.getSize());
            state.ResumeTiming();
            watchedPrepare(watch, p, kRate, kBlock, longest);
        }
        watch.report(state);
        state.counters["prepare_ms"] = longest;
        p.releaseResources();
    }
    mk::linkbus::closeAllBuses();
    mk::platform::overrideFolders({});
    root.deleteRecursively();
}

// prepareToPlay with 128 keys of five seconds of stereo audio at 48 kHz,
// each its own, so every key has onsets of transposed voices to make: again
// at the same rate with another block size (range 0), or at another rate
// (range 1), the two alternating. "prepare_ms" is the longest prepareToPlay
// took (the onsets at a new rate are made after it, by the housekeeping on
// its own thread, a key at a time); "hold_max_us" the longest the
// processor's lock was held meanwhile, the housekeeping's holds included.
void BM_PrepareWith128AudioKeys(benchmark::State& state)
{
    const bool newRate = state.range(0) != 0;
    const juce::ScopedJuceInitialiser_GUI juce;
    PluginProcessor p;
    p.prepareToPlay(48000.0, 512);
    std::vector<CopiedAudioEntry> audio;
    for (int key = 0; key < kNumKeys; ++key)
    {
        auto a = std::make_shared<KeyAudio>();
        a->sampleRate = 48000.0;
        a->rootNote = 60;
        a->audio.setSize(2, 5 * 48000);
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < a->audio.getNumSamples(); ++s)
                a->audio.setSample(c, s, 0.25f * std::sin(0.001f * (float) ((key + 1) * s) + (float) c));
        audio.push_back({ key, std::move(a) });
    }
    p.replaceKeys({}, {}, audio, 0);
    p.freeRetiredMemory(); // makes the onsets at 48 kHz
    audio.clear();

    const RealTimePriority priority(20);
    LockWatch watch(p);
    double longest = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        ++round;
        const double rate = newRate && round % 2 == 1 ? 44100.0 : 48000.0;
        const int block = !newRate && round % 2 == 1 ? 256 : 512;
        watchedPrepare(watch, p, rate, block, longest);
    }
    watch.report(state);
    state.counters["prepare_ms"] = longest;
    state.SetLabel(newRate ? "new rate" : "new block size");
    p.releaseResources();
}

BENCHMARK(BM_LockHoldStateSave)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_LockHoldPresetLoad)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LockHoldStateLoad)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_LockHoldStorageCheck)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_LockHoldNothingAtTheLooksPace)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_LockHoldEditorRefresh)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_LockHoldEditorCall)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_PrepareWithSixteenUnfinishedRingHeaders)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PrepareWith128AudioKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_BlocksAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlocksBesideStateSave)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BlocksBesideEditorRefresh)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
