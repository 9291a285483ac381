#include "PluginEditor.h"
#include "StressPlaying.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace stress;

// The host opens and closes the editor, in a window of its own, while the
// audio thread plays live input: the editor refreshes from the playing
// processor, and closing it leaves the processor playing and then silent.
TEST(EditorStress, OpeningAndClosingTheEditorWhileTheAudioThreadPlays)
{
    EngineDriver d(44100.0, 256);
    auto& p = d.processor();
    p.settings.windowWidth = 0; // what an earlier test's editor remembered
    PerformanceWriter w(31);
    w.add("three layers", [](EngineDriver& driver) { driver.processor().setVisibleLayers(3); });
    w.fillClips(20);
    w.randomPlayStyle();
    play(d, w.steps);

    // A round of live input that ends with every key up, played over and
    // over until the editor has been opened often enough.
    w.steps.clear();
    for (int i = 0; i < 400; ++i)
    {
        const int size = w.dice.between(1, 256);
        w.randomInput(w.dice.below(3), size);
        w.block(size);
        // As an audio thread does, it waits for the next block.
        w.add("wait", [](EngineDriver&) { std::this_thread::sleep_for(std::chrono::microseconds(500)); });
    }
    w.releaseEverything(256);
    const auto round = w.steps;
    w.steps.clear();
    w.finish(256);
    const auto ending = w.steps;

    std::atomic<bool> closedEnough { false };
    std::atomic<int> rounds { 0 };
    std::thread audio([&] {
        while (!closedEnough || rounds < 2)
        {
            play(d, round);
            ++rounds;
        }
        play(d, ending);
    });

    for (int opening = 0; opening < 3; ++opening)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor";
            break;
        }
        editor->setSize(640, 400);
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(0);
        editor->setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        editor->removeFromDesktop();
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    closedEnough = true;
    audio.join();
    EXPECT_TRUE(endsSilent(d));
}
