// Cost of the editor's refresh tick with four keyboards full of clips, every
// clip playing, and of each hold of the processor's lock that the tick makes;
// and what painting that busy editor costs the message thread.
//
// "tick_ms" is the mean cost of one tick (syncFromProcessor), "worst_ms" the
// slowest of the run. The lock benchmarks time each locked copy the tick
// makes, called as the tick calls it with nothing else waiting: the call's
// time bounds the time the lock is held. "hold_us" is the mean, "worst_us"
// the longest; "block_pct" is the longest as a share of a 64-sample block at
// 44.1 kHz (1451 µs), the smallest block the audio thread may have to wait in.
//
// The paint benchmarks use four layers whose keys 24-107 each hold a looping
// clip of 64 notes, all playing, in an editor 1800 px wide. "paint_ms" is the
// thread CPU time of one paint of the whole editor into an image ("first_ms"
// the first paint after the editor opened, "worst_ms" the slowest after it).
// BM_PaintBusyEditorInAWindow opens the editor in a real window (it needs a
// display with a window manager, for example Xvfb with openbox, and a screen
// of at least 1800 x 1650) and plays for five seconds, the audio running on
// a thread of its own as a host runs it: "message_pct" is the message
// thread's CPU time as a share of that time, "paints_per_s" how often the
// window was drawn. Its arguments are the interaction mode (0 layer, where
// the three keyboards out of focus are dimmed, 1 mix, 2 cascade) and the
// desktop scale in percent; the screen must then be as much larger.
// BM_PictureMemory paints the busy editor once into an image at a scale (its
// second argument, in percent) and reports the memory the keyboards'
// pictures ("keyboards_mb") and the cascade links' picture ("links_mb")
// take, with the number of links shown.

#include "CascadeOverlay.h"
#include "EngineModes.h"
#include "MotifKeeperKeyboard.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "Folders.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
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

// Per key: 64 notes, 20 ms apart and 40 ms long, about 1.3 s.
std::vector<KeyedClip> sixtyFourNotesOnEveryKey(int layer)
{
    std::vector<KeyedClip> clips;
    for (int key = 24; key <= 107; ++key)
    {
        KeyedClip kc;
        kc.key = key;
        for (int i = 0; i < 64; ++i)
        {
            const int note = 36 + (key + i * 5 + layer * 7) % 60;
            kc.clip.events.push_back({ note, 100, 1, true, i == 0 ? 0.0 : 20.0 });
            kc.clip.events.push_back({ note, 0, 1, false, 40.0 });
        }
        kc.clip.tailMs = 50.0;
        clips.push_back(std::move(kc));
    }
    return clips;
}

// The plug-in's folders (its settings file) in a private place for the run.
struct PrivateFolders
{
    PrivateFolders()
    {
        root.createDirectory();
        mk::platform::overrideFolders(root);
    }
    ~PrivateFolders()
    {
        mk::platform::overrideFolders({});
        root.deleteRecursively();
    }
    juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getNonexistentChildFile("motif-keeper-bench", "", false);
};

struct Rig
{
    explicit Rig(std::function<std::vector<KeyedClip>(int layer)> clipsFor = clipsOnEveryKey, int width = 0,
                 int interaction = 1)
    {
        processor->setRateAndBufferSizeDetails(kRate, kBlock);
        processor->prepareToPlay(kRate, kBlock);
        processor->requestModifierOctaveBase(116); // keys 24..107 all play
        processor->loopEnabled = true;
        processor->setVisibleLayers(4);
        processor->keyboardInteraction = InteractionModes::kMix; // every key plays on every layer
        for (int layer = 0; layer < 4; ++layer)
            processor->replaceKeys(clipsFor(layer), {}, {}, layer);
        block();
        juce::MidiBuffer presses;
        for (int key = 24; key <= 107; ++key)
            presses.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), key % kBlock);
        processor->processBlock(audio, presses);
        for (int i = 0; i < 100; ++i)
            block();
        // The keys go on playing in the mode asked for.
        processor->keyboardInteraction = interaction;
        for (int i = 0; i < 10; ++i)
            block();
        processor->settings.windowWidth = width;
        editor.reset(dynamic_cast<PluginEditor*>(processor->createEditor()));
        // No display limits the size: the editor is as wide as asked.
        editor->displayUserHeight = [] { return std::optional<int>(); };
        editor->setKeyboardCount(4);
        editor->syncFromProcessor();
    }

    ~Rig() { editor.reset(); }

    void block()
    {
        midi.clear();
        processor->processBlock(audio, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    PrivateFolders folders;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    std::unique_ptr<PluginEditor> editor;
    juce::AudioBuffer<float> audio { 2, kBlock };
    juce::MidiBuffer midi;
};

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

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

// One paint of the whole busy editor at 1800 px, with the clips playing on
// and the editor refreshed between paints.
void BM_PaintBusyEditor(benchmark::State& state)
{
    Rig rig(sixtyFourNotesOnEveryKey, 1800);
    auto& editor = *rig.editor;
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    std::vector<double> times;
    double first = -1.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 3; ++i)
            rig.block();
        editor.syncFromProcessor();
        state.ResumeTiming();
        const double start = threadSeconds();
        {
            juce::Graphics g(image);
            editor.paintEntireComponent(g, false);
        }
        const double spent = threadSeconds() - start;
        if (first < 0.0)
            first = spent;
        else
            times.push_back(spent);
    }
    report(state, times, 1e3, "paint_ms", "worst_ms");
    state.counters["first_ms"] = first * 1e3;
    state.counters["width"] = editor.getWidth();
    state.counters["height"] = editor.getHeight();
}

double pictureMegabytes(PluginEditor& editor, bool links)
{
    size_t bytes = 0;
    if (links)
    {
        if (auto* overlay = editor.getCascadeOverlay())
            bytes += overlay->pictureBytes();
    }
    else
    {
        for (int layer = 0; layer < 4; ++layer)
            if (auto* keyboard = editor.getKeyboard(layer); keyboard != nullptr && keyboard->isVisible())
                bytes += keyboard->pictureBytes();
    }
    return (double) bytes / (1024.0 * 1024.0);
}

// The pictures' memory once the busy editor at 1800 px was painted at a scale.
void BM_PictureMemory(benchmark::State& state)
{
    Rig rig(sixtyFourNotesOnEveryKey, 1800, (int) state.range(0));
    auto& editor = *rig.editor;
    const float scale = (float) state.range(1) / 100.0f;
    juce::Image image(juce::Image::ARGB, juce::roundToInt((float) editor.getWidth() * scale),
                      juce::roundToInt((float) editor.getHeight() * scale), true);
    for (auto _ : state)
    {
        for (int i = 0; i < 3; ++i)
            rig.block();
        editor.syncFromProcessor();
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        editor.paintEntireComponent(g, false);
    }
    state.counters["keyboards_mb"] = pictureMegabytes(editor, false);
    state.counters["links_mb"] = pictureMegabytes(editor, true);
    state.counters["links"] = editor.getCascadeOverlay() != nullptr ? editor.getCascadeOverlay()->numLinks() : 0;
}

// The busy editor at 1800 px in a real window for five seconds of playing.
void BM_PaintBusyEditorInAWindow(benchmark::State& state)
{
    if (state.range(1) != 100)
        juce::Desktop::getInstance().setGlobalScaleFactor((float) state.range(1) / 100.0f);
    Rig rig(sixtyFourNotesOnEveryKey, 1800, (int) state.range(0));
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError("needs a display");
        return;
    }
    auto& editor = *rig.editor;

    struct PaintCounter : juce::Component
    {
        void paint(juce::Graphics&) override { ++paints; }
        int paints = 0;
    } counter;
    // A transparent layer over the whole window: whatever is repainted, it
    // is painted too.
    counter.setInterceptsMouseClicks(false, false);
    editor.addAndMakeVisible(counter);
    counter.setBounds(editor.getLocalBounds());
    editor.setTopLeftPosition(0, 0);
    editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor.setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1000);

    for (auto _ : state)
    {
        std::atomic<bool> playing { true };
        std::thread audio([&] {
            auto next = Clock::now();
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlock / kRate));
            while (playing)
            {
                rig.block();
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        const int paintsBefore = counter.paints;
        const double cpuBefore = threadSeconds();
        const auto wallBefore = Clock::now();
        // The loop waits for events as a host's does (runDispatchLoopUntil
        // would wake every millisecond to look for them).
        juce::Timer::callAfterDelay(5000, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        const double cpu = threadSeconds() - cpuBefore;
        playing = false;
        audio.join();
        state.counters["message_pct"] = cpu / wall * 100.0;
        state.counters["paints_per_s"] = (counter.paints - paintsBefore) / wall;
    }
    state.counters["width"] = editor.getWidth();
    state.counters["keyboards_mb"] = pictureMegabytes(editor, false);
    state.counters["links_mb"] = pictureMegabytes(editor, true);
    editor.removeFromDesktop();
    editor.removeChildComponent(&counter);
    juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
}
} // namespace

BENCHMARK(BM_RefreshTickFourFullKeyboards)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_LockHoldLayerDisplay)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_LockHoldClipCopy)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_LockHoldLinksKeysAndPresetName)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_PaintBusyEditor)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PictureMemory)->ArgsProduct({ { 0, 2 }, { 100, 200 } })->Iterations(3);
BENCHMARK(BM_PaintBusyEditorInAWindow)->ArgsProduct({ { 1, 0 }, { 100, 200 } })->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
