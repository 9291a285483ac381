// The editor's refresh beside a running audio thread: while the audio thread
// plays, records, undoes and redoes from the modifier octave, the message
// thread edits clips, presses on-screen keys, refreshes the editor and lets
// its timers run; once the audio stops, one refresh shows exactly what the
// processor holds and plays.

#include "../editor/EditorTestSupport.h"
#include "../support/ClipBuilder.h"

#include "EngineModes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
constexpr int kModifierBase = 116; // the played keys stay below the modifier octave

std::vector<NoteEvent> shownEvents(PluginEditor& editor, int layer, int key)
{
    const auto* clip = editor.getKeyboard(layer)->getKeyClip(key);
    return clip != nullptr ? clip->events : std::vector<NoteEvent> {};
}
} // namespace

TEST(EditorRefreshThreads, OneRefreshAfterConcurrentPlayShowsWhatTheProcessorHolds)
{
    withEditor([](EngineDriver& d, PluginEditor& editor) {
        auto& p = d.processor();
        p.requestModifierOctaveBase(kModifierBase);
        p.keyboardInteraction = InteractionModes::kCascade;
        for (int layer = 0; layer < kNumLayers; ++layer)
        {
            std::vector<KeyedClip> clips;
            for (int key = 36; key <= 96; key += 4)
                clips.push_back({ key, runOfNotes(key + layer, 3, 60.0, 40.0) });
            p.replaceKeys(clips, {}, {}, layer);
        }
        d.block();

        std::atomic<bool> done { false };
        std::thread audio([&] {
            std::mt19937 dice(3);
            for (int i = 0; i < 1200; ++i)
            {
                const int key = 36 + (int) (dice() % 61);
                d.noteOn(d.now(), key);
                d.noteOff(d.now() + 1500, key);
                if (i % 40 == 0) // record, undo, redo, steps, layers, speeds
                {
                    const int modifier = kModifierBase + (int) (dice() % 12);
                    d.noteOn(d.now(), modifier);
                    d.noteOff(d.now() + 200, modifier);
                }
                d.block();
            }
            done = true;
        });

        int rounds = 0;
        while (!done)
        {
            const int layer = rounds % kNumLayers;
            p.replaceKeys({ { 62, runOfNotes(50 + rounds % 30, 2 + rounds % 3, 40.0, 30.0) } }, {}, {}, layer);
            auto& keys = p.keyboardStates[(size_t) layer]; // what a click on an on-screen key sends
            keys.noteOn(1, 40 + rounds % 40, 0.8f);
            editor.refreshTick();
            keys.noteOff(1, 40 + rounds % 40, 0.0f);
            if (rounds % 10 == 0)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(40); // the editor's own timers
            ++rounds;
        }
        audio.join();
        EXPECT_GT(rounds, 0);

        d.runMs(30);
        editor.refreshTick();
        const auto recordingKeys = p.getRecordingKeys();
        for (int layer = 0; layer < kNumLayers; ++layer)
        {
            EXPECT_EQ(editor.getKeyboard(layer)->getActiveKeys(), p.getActiveKeys(layer)) << layer;
            for (int key = 0; key < kNumKeys; ++key)
            {
                if (std::find(recordingKeys.begin(), recordingKeys.end(), key) != recordingKeys.end())
                    continue; // shows the take
                EXPECT_EQ(shownEvents(editor, layer, key), p.getKeyClip(key, layer).events)
                    << "layer " << layer << ", key " << key;
            }
        }
    });
}
