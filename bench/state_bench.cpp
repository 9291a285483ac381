// How long a host save and a load of the state take with one key holding a
// long clip (10,000 to 40,000 events, as a long loop recording may leave),
// and the text of a clipboard copy of that key. Time in proportion to the
// events shows as times in proportion to the argument.

#include "Clipboard.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace
{
KeyClip longClip(int events)
{
    KeyClip clip;
    for (int i = 0; i < events; ++i)
    {
        NoteEvent e;
        e.note = 36 + (i / 2) % 60;
        e.isOn = i % 2 == 0;
        e.velocity = e.isOn ? 100 : 0;
        e.waitMs = e.isOn ? 12.5 : 7.25;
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
}

BENCHMARK(BM_StateSaveOfALongClip)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateLoadOfALongClip)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipboardTextOfALongClip)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
