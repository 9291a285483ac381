// How long a host save and a load of the state take with one key holding a
// long clip (10,000 to 40,000 events, as a long loop recording may leave),
// the text of a clipboard copy of that key, and the work on such a clip that
// the audio thread does when it launches it on an input grid or detects the
// key's root (with some notes left unended, as a take cut while keys were
// held leaves them). Time in proportion to the events shows as times in
// proportion to the argument.

#include "Clipboard.h"
#include "KeySnap.h"
#include "PluginProcessor.h"
#include "Quantize.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace
{
// Notes one after another; with `unendedEvery`, every that many notes one
// has no note-off.
KeyClip longClip(int events, int unendedEvery = 0)
{
    KeyClip clip;
    for (int i = 0; i < events; ++i)
    {
        NoteEvent e;
        e.note = 36 + (i / 2) % 60;
        e.isOn = i % 2 == 0;
        e.velocity = e.isOn ? 100 : 0;
        e.waitMs = e.isOn ? 12.5 : 7.25;
        if (!e.isOn && unendedEvery > 0 && (i / 2) % unendedEvery == 0)
            e.note = 127; // ends a note that never began instead
        clip.events.push_back(e);
    }
    updateClipStats(clip);
    return clip;
}

struct Saved
{
    explicit Saved(int events)
    {
        processor->replaceKeys({ { 60, longClip(events) } }, {}, {}, 0);
        processor->getStateInformation(state);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    juce::MemoryBlock state;
};

void BM_StateSaveOfALongClip(benchmark::State& s)
{
    Saved saved((int) s.range(0));
    for (auto _ : s)
    {
        juce::MemoryBlock state;
        saved.processor->getStateInformation(state);
        benchmark::DoNotOptimize(state.getData());
    }
}

void BM_StateLoadOfALongClip(benchmark::State& s)
{
    Saved saved((int) s.range(0));
    for (auto _ : s)
        saved.processor->setStateInformation(saved.state.getData(), (int) saved.state.getSize());
}

void BM_ClipboardTextOfALongClip(benchmark::State& s)
{
    const std::vector<KeyedClip> clips { { 0, longClip((int) s.range(0)) } };
    for (auto _ : s)
        benchmark::DoNotOptimize(writeClipboardText(60, 1, clips, {}));
}

void BM_InputQuantiseOfALongClip(benchmark::State& s)
{
    const auto clip = longClip((int) s.range(0), 20);
    QuantizeScratch scratch;
    scratch.reserve(clip.events.size());
    std::vector<NoteEvent> events;
    events.reserve(clip.events.size());
    for (auto _ : s)
    {
        events.assign(clip.events.begin(), clip.events.end());
        quantizeEventList(events, 125.0, 7, 100, scratch);
        benchmark::DoNotOptimize(events.data());
    }
}

void BM_NoteLengthsForKeyDetectionOfALongClip(benchmark::State& s)
{
    const auto clip = longClip((int) s.range(0), 20);
    for (auto _ : s)
    {
        PitchClassHistogram histogram {};
        benchmark::DoNotOptimize(addNoteDurations(clip.events, histogram));
        benchmark::DoNotOptimize(histogram.data());
    }
}
}

BENCHMARK(BM_StateSaveOfALongClip)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateLoadOfALongClip)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipboardTextOfALongClip)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputQuantiseOfALongClip)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteLengthsForKeyDetectionOfALongClip)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
