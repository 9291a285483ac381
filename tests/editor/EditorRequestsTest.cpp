// What the editor asks of the engine (Ctrl+Z and Ctrl+Y, latch toggles in the
// modifier zone, moving the modifier octave, requantising) is carried out
// promptly, each request once and in order, whether the host runs normal
// audio blocks, bypassed ones or none at all.

#include "ClipBuilder.h"
#include "EditorTestSupport.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "ModifierPositions.h"

#include <gtest/gtest.h>

using namespace ModifierPositions;

namespace
{
const juce::KeyPress kCtrlZ('z', juce::ModifierKeys::ctrlModifier, 0);
const juce::KeyPress kCtrlY('y', juce::ModifierKeys::ctrlModifier, 0);

juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> down, juce::Point<float> now)
{
    const auto time = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), now, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                            time, down, time, 1, false);
}

// Drags the modifier octave's handle one octave to the right.
void moveTheOctaveUp(PluginEditor& editor)
{
    auto* handle = editor.getRenderer()->findElement("move_modifiers");
    ASSERT_NE(handle, nullptr);
    handle->mouseDown(mouseAt(*handle, { 10.0f, 5.0f }, { 10.0f, 5.0f }));
    handle->mouseDrag(mouseAt(*handle, { 10.0f, 5.0f }, { 171.0f, 5.0f }));
    handle->mouseUp(mouseAt(*handle, { 10.0f, 5.0f }, { 171.0f, 5.0f }));
}

// Key 72 holds 1, 2, 3, 4 notes after four edits.
void fourEdits(PluginProcessor& p)
{
    for (int notes = 1; notes <= 4; ++notes)
        p.replaceKeys({ { 72, runOfNotes(60, notes, 100.0, 80.0) } }, {}, {}, 0);
}
}

// Four Ctrl+Z and a Ctrl+Y over bypassed blocks, two of them between the
// same two blocks; the modifier zone's octave-up key clicked twice and its
// half-speed key once; the octave moved; quantising switched on. Each block
// carries out everything asked before it, in order, and nothing of it
// sounds; the blocks after the bypass have nothing left to do.
TEST(EditorRequests, EachIsCarriedOutInOrderWhileTheHostBypasses)
{
    withEditor([](EngineDriver& d, PluginEditor& editor) {
        auto& p = d.processor();
        fourEdits(p);
        d.block();
        d.setBypassed(true);
        d.block();
        d.clearOutput();

        EXPECT_TRUE(editor.keyPressed(kCtrlZ));
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 4) << "the host runs blocks: the next one carries it out";
        d.block();
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 3);
        EXPECT_TRUE(editor.keyPressed(kCtrlZ));
        EXPECT_TRUE(editor.keyPressed(kCtrlZ));
        d.block();
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 1);

        EXPECT_TRUE(editor.keyPressed(kCtrlY));
        editor.getKeyboard(0)->onModifierKey(kOctaveUp);
        editor.getKeyboard(0)->onModifierKey(kHalfSpeed);
        editor.getKeyboard(0)->onModifierKey(kOctaveUp);
        moveTheOctaveUp(editor);
        auto* power = editor.getRenderer()->findElement("note_quantize_power");
        ASSERT_NE(power, nullptr);
        power->mouseDown(mouseAt(*power, { 2.0f, 2.0f }, { 2.0f, 2.0f }));
        power->mouseUp(mouseAt(*power, { 2.0f, 2.0f }, { 2.0f, 2.0f }));
        ASSERT_TRUE(p.requantizeRequest.load());
        d.block();
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 2);
        EXPECT_EQ(p.modOctaveBase.load(), 60);
        // The octave's move lets go of every modifier, so the toggles made
        // before it are undone by it.
        EXPECT_FALSE(p.publishedModifierLatched[kHalfSpeed].load());
        editor.getKeyboard(0)->onModifierKey(kHalfSpeed);
        EXPECT_FALSE(p.requantizeRequest.load());
        d.block();
        EXPECT_TRUE(p.publishedModifierLatched[kHalfSpeed].load());
        EXPECT_FALSE(p.publishedModifierLatched[kOctaveUp].load());
        EXPECT_TRUE(d.noteOns().empty());

        d.setBypassed(false);
        d.runMs(100);
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 2);
        EXPECT_TRUE(p.publishedModifierLatched[kHalfSpeed].load());
        EXPECT_EQ(p.modOctaveBase.load(), 60);
    });
}

// The host runs no audio block for a while (stopped, or switched off): the
// editor's refresh finds no block begun since its last look and carries out
// what was asked meanwhile; from then on, a request is carried out as it is
// made, until the host runs a block again.
TEST(EditorRequests, AreCarriedOutWhenTheHostRunsNoBlocks)
{
    withEditor([](EngineDriver& d, PluginEditor& editor) {
        auto& p = d.processor();
        fourEdits(p);
        d.runMs(50);
        editor.refreshTick();

        // The host stops calling the block.
        EXPECT_TRUE(editor.keyPressed(kCtrlZ));
        EXPECT_TRUE(editor.keyPressed(kCtrlZ));
        editor.getKeyboard(0)->onModifierKey(kOctaveUp);
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 4);
        editor.refreshTick();
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 2);
        EXPECT_TRUE(p.publishedModifierLatched[kOctaveUp].load());

        EXPECT_TRUE(editor.keyPressed(kCtrlY));
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 3);
        moveTheOctaveUp(editor);
        EXPECT_EQ(p.modOctaveBase.load(), 60);
        EXPECT_FALSE(p.publishedModifierLatched[kOctaveUp].load());

        // The host runs blocks again: they carry the requests out.
        d.block();
        EXPECT_TRUE(editor.keyPressed(kCtrlZ));
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 3);
        d.block();
        EXPECT_EQ(p.getKeyNoteCount(72, 0), 2);
    });
}
