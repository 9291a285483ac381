/*
 * Tests that the editor mounts one keyboard per layer from the layout, passes what those keyboards
 * report to the processor, and sizes its window. Each test runs inside withEditor, which builds an
 * editor on a driven processor with four visible layers unless told otherwise. Key presses land in
 * the processor's per-layer keyboard states. Modifier keys and selections become atomic fields on
 * the processor. setKeyboardCount works out the window size from the keyboard count, the
 * remembered width and the display height.
 */
#include "CascadeOverlay.h"
#include "EditorTestSupport.h"
#include "FigmaRenderer.h"
#include "ModifierPositions.h"

#include <gtest/gtest.h>

TEST(EditorMount, EveryKeyboardGetsTheKeysOfTheLayoutInRows)
{
    withEditor([](EngineDriver&, PluginEditor& editor) {
        for (int layer = 0; layer < 4; ++layer)
        {
            auto* keyboard = editor.getKeyboard(layer);
            ASSERT_NE(keyboard, nullptr);
            const auto& keys = keyboard->getKeys();
            // The 84 keys run from note 24 to note 107 inclusive (107 − 24 + 1 = 84), and seven
            // octaves of seven white keys give the 49 white keys checked below.
            ASSERT_EQ(keys.size(), 84u);
            std::set<int> notes;
            int white = 0;
            for (const auto& key : keys)
            {
                notes.insert(key.note);
                EXPECT_EQ(key.black, isBlackKey(key.note));
                // Black keys in a row above the white keys, every key 21 x 100.
                EXPECT_EQ(key.y, key.black ? 0.0f : 101.0f);
                EXPECT_EQ(key.width, 21.0f);
                EXPECT_EQ(key.height, 100.0f);
                white += key.black ? 0 : 1;
            }
            EXPECT_EQ(*notes.begin(), 24);
            EXPECT_EQ(*notes.rbegin(), 107);
            EXPECT_EQ(notes.size(), 84u);
            EXPECT_EQ(white, 49);
            // Neighbouring white keys sit 23 apart, the 21-wide key plus a gap of 2, so the seven
            // white steps of an octave give 7 × 23 = 161.
            EXPECT_EQ(keyboard->findKey(26)->x - keyboard->findKey(24)->x, 23.0f);
            EXPECT_EQ(keyboard->findKey(36)->x - keyboard->findKey(24)->x, 161.0f); // an octave
        }
        EXPECT_NE(editor.getCascadeOverlay(), nullptr);
        EXPECT_NE(editor.getKeysnapFill(), nullptr);
        EXPECT_EQ(editor.keyboardForLayer(2), editor.getKeyboard(2));
        // A layer past the last keyboard falls back to the base layer's keyboard instead of giving
        // null.
        EXPECT_EQ(editor.keyboardForLayer(7), editor.getKeyboard(0));
    });
}

TEST(EditorMount, KeyboardPressesGoToTheKeyboardStateOfTheirLayer)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        auto& p = driver.processor();
        p.focusedLayer = 2;
        p.publishedKeySnapStart = 36; // keys below 36 teach the scale
        p.layerKeysnap[1] = true;
        // Presses a key on one layer's keyboard and returns the index of the last keyboard state
        // that holds it on channel 1, or -1 if none does. It then releases the key and checks that
        // no state keeps the note.
        auto pressedIn = [&](int layer, int key) {
            editor.getKeyboard(layer)->onNoteOn(key, 0.5f);
            int found = -1;
            for (int state = 0; state < 4; ++state)
                if (p.keyboardStates[(size_t) state].isNoteOn(1, key))
                    found = state;
            editor.getKeyboard(layer)->onNoteOff(key);
            for (auto& state : p.keyboardStates)
                EXPECT_FALSE(state.isNoteOn(1, key));
            return found;
        };
        struct Case { int layer, key, state; };
        const std::vector<Case> cases {
            { 0, 60, 0 }, { 0, 50, 0 }, { 1, 60, 1 }, { 3, 60, 3 },
            { 2, 50, 0 },   // the modifier octave of the focused layer
            { 1, 50, 1 },   // the same key on a layer without the focus plays there
            { 1, 30, 0 },   // a learning key teaches the base layer's scale
            { 3, 30, 0 },
        };
        for (const auto& c : cases)
            EXPECT_EQ(pressedIn(c.layer, c.key), c.state) << c.layer << " " << c.key;

        // Velocities reach the state clamped to 0..1.
        juce::MidiBuffer buffer;
        // Drains the events that the presses above left queued in state 1, so each pass of the
        // loop sees only its own note-on.
        p.keyboardStates[1].processNextMidiBuffer(buffer, 0, 16, true); // what the presses above left
        for (const float velocity : { 1.7f, -0.5f })
        {
            editor.getKeyboard(1)->onNoteOn(70, velocity);
            buffer.clear();
            p.keyboardStates[1].processNextMidiBuffer(buffer, 0, 16, true);
            ASSERT_EQ(buffer.getNumEvents(), 1);
            ASSERT_FALSE(buffer.isEmpty());
            const auto message = (*buffer.begin()).getMessage();
            // A velocity of 1.7 must arrive as 1.0, and -0.5 must arrive as 0.0.
            EXPECT_EQ(message.getFloatVelocity(), velocity > 1.0f ? 1.0f : 0.0f);
            editor.getKeyboard(1)->onNoteOff(70);
            buffer.clear();
            // Drains the note-off so that the next pass again finds exactly one event.
            p.keyboardStates[1].processNextMidiBuffer(buffer, 0, 16, true);
        }
    });
}

TEST(EditorMount, ModifierKeysAndSelectionsBecomeRequests)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        auto& p = driver.processor();
        // No audio block runs: the toggles are made at once.
        editor.getKeyboard(0)->onModifierKey(ModifierPositions::kOctaveUp);
        editor.getKeyboard(1)->onModifierKey(ModifierPositions::kHalfSpeed);
        editor.getKeyboard(1)->onModifierKey(12);
        editor.getKeyboard(1)->onModifierKey(-1);
        // Only the octave-up and half-speed positions may be latched, so the calls with 12 and -1
        // must have latched nothing.
        for (int position = 0; position < PluginProcessor::kModifierKeys; ++position)
            EXPECT_EQ(p.publishedModifierLatched[(size_t) position].load(),
                      position == ModifierPositions::kOctaveUp || position == ModifierPositions::kHalfSpeed)
                << position;

        p.focusedLayer = 1;
        // The value -2 marks the request as untouched, so any write by the selections below shows
        // up.
        p.selectedKeyRequest = -2;
        editor.getKeyboard(0)->onSelectionChanged({ 62 }, 62); // not the focused layer
        EXPECT_EQ(p.selectedKeyRequest.load(), -2);
        editor.getKeyboard(1)->onSelectionChanged({}, -1); // a cleared selection
        EXPECT_EQ(p.selectedKeyRequest.load(), -2);
        editor.getKeyboard(1)->onSelectionChanged({ 62, 64 }, 64);
        // The request takes the second argument, 64, rather than 62, the first key of the
        // selection.
        EXPECT_EQ(p.selectedKeyRequest.load(), 64);
    });
}

TEST(EditorMount, MountingALayerAgainReplacesItsKeyboard)
{
    withEditor([](EngineDriver&, PluginEditor& editor) {
        std::unique_ptr<MotifKeeperKeyboard> slot;
        editor.mountKeyboardLayer("keyboard_3", 2, slot);
        ASSERT_NE(slot, nullptr);
        juce::Component::SafePointer<MotifKeeperKeyboard> first(slot.get());
        editor.mountKeyboardLayer("keyboard_3", 2, slot);
        // A SafePointer turns null once its component is deleted, so mounting again destroyed the
        // first keyboard instead of keeping it alive.
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(slot->getKeys().size(), 84u);
        editor.mountKeyboardLayer("no_such_element", 2, slot);
        // An element name that the layout lacks leaves the slot's existing keyboard in place.
        EXPECT_NE(slot, nullptr);
    });
}

TEST(EditorWindow, SizeFollowsTheKeyboardCountTheRememberedWidthAndTheDisplay)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        editor.displayUserHeight = [] { return std::optional<int>(); };
        struct Case { int count, width, height, visible; };
        // One keyboard gives 406 pixels and each further keyboard adds 226, so four give 406 + 3 ×
        // 226 = 1084. Counts of 0 and 7 are clamped to 1 and 4.
        for (const auto& c : std::vector<Case> { { 1, 1200, 406, 1 }, { 2, 1200, 632, 2 }, { 3, 1200, 858, 3 },
                                                 { 4, 1200, 1084, 4 }, { 0, 1200, 406, 1 }, { 7, 1200, 1084, 4 } })
        {
            editor.setKeyboardCount(c.count);
            EXPECT_EQ(editor.getWidth(), c.width) << c.count;
            EXPECT_EQ(editor.getHeight(), c.height) << c.count;
            for (int layer = 0; layer < 4; ++layer)
                EXPECT_EQ(editor.getKeyboard(layer)->isVisible(), layer < c.visible);
        }
        // With one keyboard the base layer's keyboard moves up by three rows.
        editor.setKeyboardCount(1);
        // 826 − 3 × 226 = 826 − 678 = 148.
        EXPECT_EQ(editor.getKeyboard(0)->getY(), 826 - 3 * 226);

        driver.processor().settings.windowWidth = 2000;
        editor.setKeyboardCount(1);
        // The width of 2000 is clamped to 1800, a 1.5 scale of the 1200 design width, so the
        // 406-pixel height becomes 609.
        EXPECT_EQ(editor.getWidth(), 1800);
        EXPECT_EQ(editor.getHeight(), 609);
        driver.processor().settings.windowWidth = 500;
        editor.setKeyboardCount(1);
        // The width of 500 is raised to 900.
        EXPECT_EQ(editor.getWidth(), 900);

        driver.processor().settings.windowWidth = 0;
        editor.displayUserHeight = [] { return std::optional<int>(700); };
        editor.setKeyboardCount(4);
        EXPECT_EQ(editor.getHeight(), 652);
        // The four-keyboard height of 1084 is shrunk to 652 to fit the 700-pixel display. The
        // width follows the same ratio: 1200 × 652 / 1084 ≈ 721.8, rounded to 722.
        EXPECT_EQ(editor.getWidth(), 722);

        // Sizes set while the editor is built are not remembered; after the first tick every resize is.
        EXPECT_EQ(driver.processor().settings.windowWidth, 0);
        editor.refreshTick();
        editor.setSize(1500, 1355);
        // 1500 is 1.25 × 1200, and 1355 is 1.25 × 1084, the four-keyboard design size.
        EXPECT_EQ(driver.processor().settings.windowWidth, 1500);
        // The layout is drawn scaled; its own coordinates stay those of the design.
        EXPECT_EQ(editor.getRenderer()->root.getWidth(), 1200);
        EXPECT_FLOAT_EQ(editor.getRenderer()->root.getTransform().mat00, 1.25f);
    });
}
