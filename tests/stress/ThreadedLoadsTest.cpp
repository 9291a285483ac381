// State and preset loads, saves and the undo of a preset load on the message
// thread while the audio thread plays: every load is installed whole, and
// what is saved in the middle of playback is what was loaded.

#include "../support/ClipBuilder.h"
#include "../support/EngineDriver.h"
#include "../support/TempFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace
{
constexpr int kFirstKey = 36;
constexpr int kLastKey = 96;

// Every third key of both layers holds a clip; document 1 plays an octave
// above document 0.
KeyClip documentClip(int document, int key, int layer)
{
    return runOfNotes(key + 12 * document + layer, 3, 70.0, 50.0);
}

void fillKeys(PluginProcessor& p, int document)
{
    for (int layer = 0; layer < 2; ++layer)
    {
        std::vector<KeyedClip> clips;
        for (int key = kFirstKey; key <= kLastKey; key += 3)
            clips.push_back({ key, documentClip(document, key, layer) });
        p.replaceKeys(clips, {}, {}, layer);
    }
}

void expectDocument(PluginProcessor& p, int document, int round)
{
    for (int layer = 0; layer < 2; ++layer)
        for (const int key : { kFirstKey, kLastKey })
            EXPECT_EQ(p.getKeyClip(key, layer).events, documentClip(document, key, layer).events)
                << "round " << round << ", layer " << layer << ", key " << key;
}

// Runs blocks with random presses and releases until told to stop.
class AudioThread
{
public:
    explicit AudioThread(EngineDriver& d) : thread([this, &d] {
        std::mt19937 dice(11);
        while (!stop)
        {
            const int key = kFirstKey + (int) (dice() % (kLastKey - kFirstKey + 1));
            d.noteOn(d.now(), key);
            d.noteOff(d.now() + 3000, key);
            d.block();
            ++blocks;
        }
    })
    {
    }
    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    std::atomic<int> blocks { 0 };

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

void waitForBlocks(const AudioThread& audio, int count)
{
    const int target = audio.blocks + count;
    while (audio.blocks < target)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

TEST(ThreadedLoads, StateAndPresetLoadsWhileTheAudioThreadPlays)
{
    TempFolders folders;
    EngineDriver d(48000.0, 128);
    auto& p = d.processor();
    p.setVisibleLayers(2);
    p.requestModifierOctaveBase(116); // the played keys stay out of the modifier octave
    d.block();

    juce::MemoryBlock states[2];
    juce::File presets[2];
    for (int i = 0; i < 2; ++i)
    {
        fillKeys(p, i);
        p.getStateInformation(states[i]);
        presets[i] = folders.root().getChildFile("load" + juce::String(i) + ".sketch");
        ASSERT_TRUE(p.writePresetFile(presets[i]));
    }

    AudioThread audio(d);
    for (int round = 0; round < 6; ++round)
    {
        const int which = round % 2;
        p.setStateInformation(states[which].getData(), (int) states[which].getSize());
        waitForBlocks(audio, 3);
        juce::MemoryBlock saved;
        p.getStateInformation(saved);
        EXPECT_EQ(saved, states[which]) << round;

        // A preset load replaces both layers and is undone in one step.
        const int other = 1 - which;
        ASSERT_TRUE(p.loadPresetFile(presets[other]));
        expectDocument(p, other, round);
        EXPECT_EQ(p.getCurrentPresetName(), "load" + juce::String(other));
        p.requestUndoRedo(-1);
        waitForBlocks(audio, 3);
        expectDocument(p, which, round);
    }
    EXPECT_GT(audio.blocks, 0);
}
