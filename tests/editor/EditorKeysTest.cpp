/*
 * Checks two pieces of EditorKeys logic without an editor. undoRedoCommand turns a key press into
 * -1 for undo, 1 for redo and 0 for keys it leaves alone. HeldPresses records where each press was
 * routed, so its release can be routed the same way.
 */
#include "EditorKeys.h"

#include <gtest/gtest.h>

TEST(EditorKeys, CtrlZUndoesAndCtrlShiftZOrCtrlYRedoInEitherCase)
{
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto alt = juce::ModifierKeys::altModifier;
    const struct
    {
        int code;
        int mods;
        int expected;
    } cases[] = {
        { 'Z', ctrl, -1 },         { 'z', ctrl, -1 },        { 'Z', ctrl | shift, 1 }, { 'z', ctrl | shift, 1 },
        { 'Y', ctrl, 1 },          { 'y', ctrl | shift, 1 }, { 'Z', ctrl | alt, -1 },  // Alt does not matter
        { 'Z', 0, 0 },             { 'Y', shift, 0 },        { 'z', alt, 0 },           // no Ctrl: not ours
        { 'C', ctrl, 0 },          { 'V', ctrl, 0 },         { juce::KeyPress::deleteKey, ctrl, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditorKeys::undoRedoCommand(juce::KeyPress(c.code, juce::ModifierKeys(c.mods), 0)), c.expected)
            << (char) c.code << " mods " << c.mods;
}

TEST(EditorKeys, AReleaseGoesWhereItsPressWent)
{
    EditorKeys::HeldPresses held;
    // Each press is keyed by its first two arguments and stores the target given third: state 0
    // and state 3, both on note 49.
    held.pressed(2, 49, { 0, 49 });
    held.pressed(3, 49, { 3, 49 });
    EXPECT_TRUE(held.isHeld(2, 49));
    const auto first = held.released(2, 49);
    EXPECT_EQ(first.state, 0);
    EXPECT_EQ(first.note, 49);
    EXPECT_FALSE(held.isHeld(2, 49));
    EXPECT_EQ(held.released(2, 49).state, -1);   // released once only
    // Releasing one key leaves the other press on note 49 in place.
    EXPECT_EQ(held.released(3, 49).state, 3);
}
