// Requests the editor hands to the engine: each is carried out once, in the
// order made, by the next audio block, bypassed or not, however many come
// between two blocks.

#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "EngineRequests.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

using namespace ModifierPositions;

TEST(EngineRequestQueue, GivesRequestsBackInOrderAndRefusesOnlyWhenFull)
{
    EngineRequestQueue queue;
    EngineRequest taken;
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.pop(taken));

    // Round the ring several times, a few requests at a time.
    int next = 0, expected = 0;
    for (int round = 0; round < 200; ++round)
    {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(queue.push({ EngineRequest::Kind::toggleModifier, next++ }));
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(queue.pop(taken));
            EXPECT_EQ(taken.value, expected++);
        }
    }
    EXPECT_TRUE(queue.empty());

    for (uint32_t i = 0; i < EngineRequestQueue::kCapacity; ++i)
        ASSERT_TRUE(queue.push({ EngineRequest::Kind::redo, (int32_t) i }));
    EXPECT_FALSE(queue.push({ EngineRequest::Kind::undo, -1 }));
    ASSERT_TRUE(queue.pop(taken));
    EXPECT_EQ(taken.value, 0);
    EXPECT_TRUE(queue.push({ EngineRequest::Kind::undo, -1 }));
}

namespace
{
// Key 60 holds 1, 2, 3, 4 notes after four edits; one block has run.
void fourEdits(EngineDriver& d)
{
    for (int notes = 1; notes <= 4; ++notes)
        d.processor().replaceKeys({ { 60, runOfNotes(60, notes, 100.0, 80.0) } }, {}, {}, 0);
    d.block();
}
}

// Made between two blocks, normal or bypassed, the requests wait for the
// next one, which carries out every one of them in the order made: two
// undos and a redo; a latch toggled twice and one toggled once; a toggle
// made before a move of the modifier octave (which lets every modifier go)
// and one made after it; key detection and requantising.
TEST(EngineRequests, AllMadeBetweenTwoBlocksAreCarriedOutInOrderAtTheNext)
{
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE(bypassed ? "bypassed" : "normal blocks");
        EngineDriver d;
        auto& p = d.processor();
        fourEdits(d);
        d.setBypassed(bypassed);
        d.block();

        p.requestUndoRedo(-1);
        p.requestUndoRedo(-1);
        p.requestUndoRedo(1);
        p.requestModifierToggle(kOctaveUp);
        p.requestModifierToggle(kOctaveUp);
        p.requestModifierToggle(kHalfSpeed);
        p.requestModifierToggle(kDoubleSpeed);
        p.requestModifierOctaveBase(36);
        p.requestModifierToggle(kOctaveDown);
        p.keyDetectRequest = true;
        p.requantizeRequest = true;
        EXPECT_EQ(p.getKeyNoteCount(60, 0), 4) << "waits for the block";
        d.block();
        EXPECT_FALSE(p.keyDetectRequest.load());
        EXPECT_FALSE(p.requantizeRequest.load());

        EXPECT_EQ(p.getKeyNoteCount(60, 0), 3);
        EXPECT_EQ(p.publishedModOctaveBase.load(), 36);
        for (int position = 0; position < PluginProcessor::kModifierKeys; ++position)
            EXPECT_EQ(p.publishedModifierLatched[(size_t) position].load(), position == kOctaveDown) << position;
        d.block();
        EXPECT_EQ(p.getKeyNoteCount(60, 0), 3) << "carried out once";
    }
}

// More requests than the queue holds, between two blocks: the thread that
// adds the one that does not fit carries out those before it, and none is
// lost.
TEST(EngineRequests, AFullQueueIsCarriedOutRatherThanLoseARequest)
{
    EngineDriver d;
    auto& p = d.processor();
    fourEdits(d);
    const int toggles = (int) EngineRequestQueue::kCapacity + 45;
    for (int i = 0; i < toggles; ++i)
        p.requestModifierToggle(kOctaveUp);
    p.requestUndoRedo(-1);
    d.block();
    EXPECT_TRUE(p.publishedModifierLatched[kOctaveUp].load()) << "an odd number of toggles";
    EXPECT_EQ(p.getKeyNoteCount(60, 0), 3);
}
