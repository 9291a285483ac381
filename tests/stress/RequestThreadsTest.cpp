// The editor's requests against an audio thread that runs normal blocks,
// bypassed blocks and, now and then, none for a while: every request is
// carried out once and in order, by the block or, while no block runs, by
// the message thread's refresh.

#include "../support/ClipBuilder.h"
#include "../support/EngineDriver.h"

#include "ModifierPositions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(RequestThreads, EveryRequestIsCarriedOutOnceInOrderWhateverTheAudioThreadDoes)
{
    using namespace std::chrono_literals;
    EngineDriver d(48000.0, 256);
    auto& p = d.processor();
    // Key 72 holds 1 to 40 notes after 40 edits.
    for (int notes = 1; notes <= 40; ++notes)
        p.replaceKeys({ { 72, runOfNotes(60, notes, 20.0, 10.0) } }, {}, {}, 0);
    d.block();

    std::atomic<bool> done { false };
    std::thread audio([&] {
        for (int round = 0; !done; ++round)
        {
            d.setBypassed(round % 4 >= 2);
            for (int i = 0; i < 20 && !done; ++i)
                d.block();
            if (round % 2 == 1)
                std::this_thread::sleep_for(80ms); // the host runs no block for a while
        }
    });

    // Five rounds of five undos and two redos (each possible when carried
    // out in order): 40 - 15 notes at the end. The octave-up latch is
    // toggled 21 times; the modifier octave moves away and back.
    auto refreshAWhile = [&p] {
        for (int i = 0; i < 3; ++i)
        {
            p.carryOutRequestsWhenIdle();
            std::this_thread::sleep_for(7ms);
        }
    };
    for (int round = 0; round < 5; ++round)
    {
        for (int i = 0; i < 5; ++i)
        {
            p.requestUndoRedo(-1);
            p.requestModifierToggle(ModifierPositions::kOctaveUp);
        }
        refreshAWhile();
        p.requestModifierOctaveBase(36);
        p.requestUndoRedo(1);
        p.requestUndoRedo(1);
        p.requestModifierOctaveBase(48);
        p.requantizeRequest = true;
        refreshAWhile();
    }
    p.requestModifierToggle(ModifierPositions::kOctaveUp); // after the last move of the octave

    done = true;
    audio.join();
    d.setBypassed(false);
    d.block();
    EXPECT_EQ(p.getKeyNoteCount(72, 0), 25);
    EXPECT_EQ(p.modOctaveBase.load(), 48);
    EXPECT_TRUE(p.publishedModifierLatched[ModifierPositions::kOctaveUp].load());
}
