// A save made while the audio thread changes several keys at once records
// one moment: never half of an edit, however the save's short lock holds
// fall between the audio thread's blocks.

#include "../support/ClipBuilder.h"
#include "../support/EngineDriver.h"
#include "../support/TempFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr int kMovedFrom = 10;
constexpr int kMovedTo = 100;

// Each key's own clip: one note of the key's number.
KeyClip keyClip(int key) { return runOfNotes(key, 1, 100.0, 50.0); }
} // namespace

TEST(SaveMoment, SavesWhileTheAudioThreadUndoesAndRedoesAMoveHoldTheClipOnExactlyOneKey)
{
    TempFolders folders;
    EngineDriver d(48000.0, 64);
    auto& p = d.processor();
    std::vector<KeyedClip> everyKey;
    for (int key = 0; key < kNumKeys; ++key)
        everyKey.push_back({ key, keyClip(key) });
    p.replaceKeys(everyKey, {}, {}, 0);
    // The move: one undo entry that changes two keys.
    p.replaceKeys({ { kMovedTo, keyClip(kMovedFrom) } }, { kMovedFrom }, {}, 0);

    // The audio thread undoes and redoes the move in every block; blocks
    // follow each other closely, with a short rest as a host's audio thread
    // has between them.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        while (!stop)
        {
            p.requestUndoRedo(blocks % 2 == 0 ? -1 : 1);
            d.block();
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    // Each save is loaded into a processor of its own as soon as it is
    // made (a load replaces every key, so one processor serves for all).
    constexpr int kSaves = 400;
    std::vector<juce::MemoryBlock> saves((size_t) kSaves);
    std::atomic<int> saved { 0 };
    int moved = 0, inPlace = 0, torn = 0;
    PluginProcessor loader;
    std::thread checker([&] {
        for (int i = 0; i < kSaves; ++i)
        {
            while (saved <= i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto& save = saves[(size_t) i];
            loader.setStateInformation(save.getData(), (int) save.getSize());
            const auto from = loader.getKeyClip(kMovedFrom, 0).events;
            const auto to = loader.getKeyClip(kMovedTo, 0).events;
            if (from.empty() && to == keyClip(kMovedFrom).events)
                ++moved;
            else if (from == keyClip(kMovedFrom).events && to == keyClip(kMovedTo).events)
                ++inPlace;
            else
                ++torn;
        }
    });
    for (int i = 0; i < kSaves; ++i)
    {
        p.getStateInformation(saves[(size_t) i]);
        saved = i + 1;
    }
    checker.join();
    stop = true;
    audio.join();

    EXPECT_EQ(torn, 0) << "of " << kSaves << " saves";
    // Both sides of the move were saved, so the saves did race the edits.
    EXPECT_GT(moved, 0);
    EXPECT_GT(inPlace, 0);
    EXPECT_EQ(loader.getKeyClip(kMovedFrom + 1, 0).events, keyClip(kMovedFrom + 1).events);
}
