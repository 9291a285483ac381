#include "StressPlaying.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace stress;

namespace
{
// Random host input and nothing else, in blocks of up to 512 samples at 48 kHz.
std::vector<Step> writeLiveInput(uint32_t seed, int blocks)
{
    PerformanceWriter w(seed);
    for (int i = 0; i < blocks; ++i)
    {
        const int size = w.dice.between(1, 512);
        w.randomInput(w.dice.below(3), size);
        if (w.dice.percent(2))
            w.toggle(w.dice.percent(60) ? w.dice.between(ModifierPositions::kStepBackward, ModifierPositions::kStepForward)
                                        : w.dice.below(12));
        w.block(size);
    }
    w.finish(512);
    return w.steps;
}

juce::MemoryBlock stateOf(PluginProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation(state);
    return state;
}

void restore(PluginProcessor& p, const juce::MemoryBlock& state)
{
    p.setStateInformation(state.getData(), (int) state.getSize());
}

// Writes a preset with random clips on every layer.
juce::File writeRandomPreset(uint32_t seed, const juce::File& file)
{
    PluginProcessor source;
    source.setVisibleLayers(4);
    Dice dice(seed);
    for (int layer = 0; layer < kNumLayers; ++layer)
        for (int i = 0; i < 20; ++i)
            source.replaceKeys({ { dice.between(0, 127), storableClip(dice) } }, {}, {}, layer);
    EXPECT_TRUE(source.writePresetFile(file));
    return file;
}
}

// While the audio thread plays live input, a second thread saves the state,
// restores saved states and loads presets, and a third queries and edits as
// the editor does. Nothing crashes, a restored state reads back as it was
// saved, and once everything is released nothing sounds.
TEST(ThreadStress, StateLoadsPresetsAndEditsWhileTheAudioThreadPlays)
{
    EngineDriver d(48000.0, 512);
    auto& p = d.processor();
    PerformanceWriter setUp(11);
    setUp.add("four layers", [](EngineDriver& driver) { driver.processor().setVisibleLayers(4); });
    setUp.fillClips(30);
    setUp.randomPlayStyle();
    play(d, setUp.steps);

    TempFolders folders;
    const juce::File presets[] = { writeRandomPreset(21, folders.root().getChildFile("a.mkpreset")),
                                   writeRandomPreset(22, folders.root().getChildFile("b.mkpreset")) };
    const auto live = writeLiveInput(12, soakSeconds() > 0.0 ? 40000 : 4000);

    std::atomic<bool> done { false };
    std::thread audio([&] {
        play(d, live);
        done = true;
    });

    std::vector<juce::MemoryBlock> saved;
    std::thread state([&] {
        Dice dice(14);
        for (int round = 0; !done; ++round)
        {
            // A few saved states are kept, the newest last.
            if (saved.size() == 8)
                saved.erase(saved.begin() + dice.below(7));
            saved.push_back(stateOf(p));
            if (dice.percent(30))
                restore(p, saved[(size_t) dice.below((int) saved.size())]);
            if (dice.percent(20))
            {
                EXPECT_TRUE(p.loadPresetFile(presets[(size_t) dice.below(2)]));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    int edits = 0;
    {
        Dice dice(13);
        LayerDisplay display;
        KeyClip clip;
        std::vector<CascadeLink> links;
        std::vector<int> recordingKeys;
        while (!done)
        {
            const int layer = dice.below(4), key = dice.between(0, 127);
            p.getLayerDisplay(layer, display);
            p.copyKeyClip(key, layer, clip);
            p.copyCascadeLinks(links);
            p.copyRecordingKeys(recordingKeys);
            p.getSoundingNotes(layer);
            p.getPlayheadPositions(layer);
            p.getCurrentPresetName();
            switch (dice.below(5))
            {
                case 0: p.replaceKeys({ { key, storableClip(dice) } }, { dice.between(0, 127) }, {}, layer); break;
                case 1: p.applyLayerEdits({ { layer, { { key, storableClip(dice) } }, {}, { dice.between(0, 127) } } }); break;
                case 2: p.setKeysnapRange(dice.between(24, 60), dice.between(70, 107)); break;
                case 3: p.setFocusedLayer(dice.below(4)); break;
                default: p.freeRetiredMemory(); break;
            }
            ++edits;
        }
    }
    audio.join();
    state.join();
    EXPECT_GT(edits, 0);
    ASSERT_GT(saved.size(), 2u);

    // A state saved while everything ran reads back as it was saved, in a
    // fresh processor and in this one.
    for (const auto* s : { &saved.front(), &saved.back() })
    {
        PluginProcessor fresh;
        restore(fresh, *s);
        EXPECT_TRUE(stateOf(fresh) == *s);
        restore(p, *s);
        EXPECT_TRUE(stateOf(p) == *s);
    }

    EXPECT_TRUE(endsSilent(d));
}
