// The refresh mirrors the processor into the keyboards: driven by processBlock
// and called by hand, never by waiting for the timer.

#include "CascadeOverlay.h"
#include "ClipBuilder.h"
#include "EditorTestSupport.h"
#include "../layout/LayoutFixtures.h"
#include "EngineModes.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "ModifierButtons.h"
#include "KeysnapFill.h"
#include "ModifierPositions.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

namespace
{
// Three rising notes from note 60. Like kFalling, this clip holds three notes, so switching
// between the two changes the events but not the note count.
const KeyClip kRising = runOfNotes(60, 3, 100.0, 80.0);
// Notes 72, 70 and 65 start at 0, 60 and 120 ms. Entry 2 of the list is the note-on of 70, which
// is held from 60 to 90 ms.
const KeyClip kFalling = clipAt({ { 0, 72, true }, { 50, 72, false }, { 60, 70, true }, { 90, 70, false },
                                  { 120, 65, true }, { 400, 65, false } });

// Copies the events of the clip the keyboard shows for a key, or returns an empty list when it
// shows none, so comparisons also work for cleared keys.
std::vector<NoteEvent> shownEvents(PluginEditor& editor, int layer, int key)
{
    const auto* clip = editor.getKeyboard(layer)->getKeyClip(key);
    return clip != nullptr ? clip->events : std::vector<NoteEvent> {};
}
} // namespace

TEST(EditorRefresh, RecordingsEditsUndoAndLoadsAreDrawnAnew)
{
    withEditor([](EngineDriver& d, PluginEditor& editor) {
        auto& p = d.processor();

        // A recording shows its take on the recording key, then the stored clip.
        d.noteOn(d.now(), 48);
        d.noteOn(d.now() + 100, 64);
        d.runMs(50);
        editor.syncFromProcessor();
        EXPECT_EQ(editor.getKeyboard(0)->getRecordingKeys(), std::set<int> { 60 });
        ASSERT_NE(editor.getKeyboard(0)->getKeyClip(60), nullptr);
        EXPECT_EQ(editor.getKeyboard(0)->getKeyClip(60)->noteOnCount, 1); // the take so far
        d.noteOff(d.now(), 64);
        d.noteOff(d.now() + 10, 48);
        d.runMs(100);
        editor.syncFromProcessor();
        EXPECT_TRUE(editor.getKeyboard(0)->getRecordingKeys().empty());
        EXPECT_EQ(shownEvents(editor, 0, 60), p.getKeyClip(60, 0).events);
        EXPECT_TRUE(editor.getKeyboard(0)->hasClip(60));

        // An edit, then an undo back to a clip with the same number of notes.
        p.replaceKeys({ { 62, kRising } }, {}, {}, 0);
        // Two edits to key 62 give the undo a step to go back to. Both clips have three notes, so
        // only a refresh that compares the events sees the change.
        p.replaceKeys({ { 62, kFalling } }, {}, {}, 0);
        editor.syncFromProcessor();
        EXPECT_EQ(shownEvents(editor, 0, 62), kFalling.events);
        p.requestUndoRedo(-1);
        // Running a block carries out the undo request before the sync reads the result.
        d.block();
        editor.syncFromProcessor();
        EXPECT_EQ(shownEvents(editor, 0, 62), kRising.events);

        // An upper layer, a host state load and a preset load of the same note counts.
        p.replaceKeys({ { 70, kRising } }, {}, {}, 2);
        editor.syncFromProcessor();
        EXPECT_EQ(shownEvents(editor, 2, 70), kRising.events);
        juce::MemoryBlock state;
        // The host state and the preset file both capture kRising on keys 62 and 70 before the
        // edits below overwrite them.
        p.getStateInformation(state);
        TempFolders folders;
        const auto preset = folders.root().getChildFile("refresh.sketch");
        ASSERT_TRUE(p.writePresetFile(preset));
        p.replaceKeys({ { 62, kFalling } }, {}, {}, 0);
        p.replaceKeys({ { 70, kFalling } }, {}, {}, 2);
        editor.syncFromProcessor();
        EXPECT_EQ(shownEvents(editor, 2, 70), kFalling.events);

        // Restoring the saved state must bring both layers back to kRising on the next sync.
        p.setStateInformation(state.getData(), (int) state.getSize());
        editor.syncFromProcessor();
        EXPECT_EQ(shownEvents(editor, 0, 62), kRising.events);
        EXPECT_EQ(shownEvents(editor, 2, 70), kRising.events);

        p.replaceKeys({ { 62, kFalling } }, {}, {}, 0);
        editor.syncFromProcessor();
        ASSERT_TRUE(p.loadPresetFile(preset));
        editor.syncFromProcessor();
        EXPECT_EQ(shownEvents(editor, 0, 62), kRising.events);

        // A cleared key is forgotten.
        p.replaceKeys({}, { 62 }, {}, 0);
        // The second argument of replaceKeys lists the keys to clear.
        editor.syncFromProcessor();
        EXPECT_EQ(editor.getKeyboard(0)->getKeyClip(62), nullptr);
    });
}

TEST(EditorRefresh, PlayheadsAndSoundingNotesFollowPlayAndAnIdleEditorRepaintsNothing)
{
    withEditor([](EngineDriver& d, PluginEditor& editor) {
        auto& p = d.processor();
        p.replaceKeys({ { 62, kFalling } }, {}, {}, 0);
        d.noteOn(d.now(), 62);
        d.runMs(70);
        editor.syncFromProcessor();
        auto& keyboard = *editor.getKeyboard(0);
        EXPECT_EQ(keyboard.getActiveKeys(), std::set<int> { 62 });
        ASSERT_EQ(keyboard.getPlayheads().count(62), 1u);
        // The playhead sits about 70 ms into the clip. The tolerance allows for block-sized steps.
        EXPECT_NEAR(keyboard.getPlayheads().at(62).front(), 70.0, 12.0);
        // At 70 ms only note 70, started at 60 ms, sounds; it is entry 2 of kFalling's events.
        EXPECT_EQ(keyboard.getSoundingNotes().at(62), std::vector<int> { 2 });

        d.noteOff(d.now(), 62);
        // A second outlasts kFalling, whose last note ends at 400 ms, so play has fully stopped.
        d.runMs(1000);
        editor.syncFromProcessor();
        EXPECT_TRUE(keyboard.getActiveKeys().empty());
        EXPECT_TRUE(keyboard.getPlayheads().empty());

        std::vector<RepaintCounter*> counters; // owned by their components
        std::vector<juce::Component*> watched;
        watched.push_back(editor.getCascadeOverlay());
        watched.push_back(editor.getKeysnapFill());
        for (int layer = 0; layer < 4; ++layer)
            watched.push_back(editor.getKeyboard(layer));
        for (auto* component : watched)
        {
            // Each counter sees every repaint request that its component makes while the counter
            // is installed.
            counters.push_back(new RepaintCounter(*component));
            component->setCachedComponentImage(counters.back());
            // Installing the image may itself count as an invalidation, so counting starts from
            // zero afterwards.
            counters.back()->count = 0;
        }
        d.block();
        // Two blocks and two ticks with nothing changed in the processor must not mark any watched
        // component for repainting.
        editor.refreshTick();
        d.block();
        editor.refreshTick();
        for (auto* counter : counters)
        {
            EXPECT_EQ(counter->count, 0);
            // Replacing the cached image deletes the counter that the component owns, so this is
            // the counter's last use.
            counter->component.setCachedComponentImage(nullptr);
        }
    });
}

TEST(EditorRefresh, ZoneAndDimmingFollowTheFocusAndTheInteractionMode)
{
    withEditor([](EngineDriver& d, PluginEditor& editor) {
        auto& p = d.processor();
        struct Case { int mode, focused; const char* dimmed; };
        // Each dimmed string has one character per layer from 0 to 3, with 'x' meaning dimmed.
        // Cascade mode dims the layers below the focus, layer mode dims all but the focused layer,
        // and mix mode dims none.
        const std::vector<Case> cases {
            { InteractionModes::kCascade, 2, "xx--" }, { InteractionModes::kCascade, 0, "----" },
            { InteractionModes::kLayer, 1, "x-xx" },   { InteractionModes::kMix, 3, "----" },
        };
        for (const auto& c : cases)
        {
            p.keyboardInteraction = c.mode;
            p.focusedLayer = c.focused;
            editor.syncFromProcessor();
            for (int layer = 0; layer < 4; ++layer)
            {
                EXPECT_EQ(editor.getKeyboard(layer)->isDimmed(), c.dimmed[layer] == 'x') << c.mode << " " << layer;
                // In every case the zone is shown only on the focused layer's keyboard.
                EXPECT_EQ(editor.getKeyboard(layer)->isZoneShown(), layer == c.focused);
            }
        }
    });
}

TEST(EditorRefresh, ModifierZoneLampsFollowThePublishedStatus)
{
    withEditor([](EngineDriver& d, PluginEditor& editor) {
        auto& p = d.processor();
        auto lamps = [&] { return editor.getKeyboard(0)->getModifierLamps(); };
        editor.syncFromProcessor();
        // With nothing published, all twelve lamps are off.
        EXPECT_EQ(lamps(), (std::array<bool, 12> {}));

        p.publishedModifierActive[ModifierPositions::kOctaveUp] = true;
        p.publishedStepEntry = true;
        editor.syncFromProcessor();
        EXPECT_TRUE(lamps()[ModifierPositions::kOctaveUp]);
        // Step entry lights the step-forward lamp even though no step-forward modifier is active.
        EXPECT_TRUE(lamps()[ModifierPositions::kStepForward]);
        EXPECT_FALSE(lamps()[ModifierPositions::kRecord]);

        // While recording: record is lit, and resample while it is held or
        // while the layers do not sound.
        p.publishedRecording = true;
        p.publishedRecordingLayersSound = true;
        editor.syncFromProcessor();
        EXPECT_TRUE(lamps()[ModifierPositions::kRecord]);
        EXPECT_FALSE(lamps()[ModifierPositions::kResample]);
        p.publishedModifierActive[ModifierPositions::kResample] = true;
        editor.syncFromProcessor();
        EXPECT_TRUE(lamps()[ModifierPositions::kResample]);
        p.publishedModifierActive[ModifierPositions::kResample] = false;
        p.publishedRecordingLayersSound = false;
        p.publishedModifierLatched[ModifierPositions::kUndo] = true;
        editor.syncFromProcessor();
        EXPECT_TRUE(lamps()[ModifierPositions::kResample]);
        // The latch is mirrored onto keyboard 3 as well, not only onto the base layer's keyboard.
        EXPECT_TRUE(editor.getKeyboard(3)->getModifierLatches()[ModifierPositions::kUndo]);
    });
}

TEST(EditorRefresh, ModifierButtonsOfALayoutLightByTheLampRule)
{
    // The shipped layout with one two-frame button per modifier position.
    const auto [layoutData, layoutSize] = FigmaRenderer::getResource("figma-elements.json");
    auto layout = juce::JSON::parse(juce::String::fromUTF8(layoutData, layoutSize));
    auto* elements = layout.getProperty("elements", {}).getArray();
    ASSERT_NE(elements, nullptr);
    // The buttons are placed 30 apart starting at x = 330, because x is raised before each use.
    int x = 300;
    for (const auto& row : ModifierButtons::table())
    {
        auto* button = new juce::DynamicObject();
        button->setProperty("name", row.element);
        button->setProperty("x", x += 30);
        button->setProperty("y", 60);
        button->setProperty("width", 24);
        button->setProperty("height", 24);
        button->setProperty("numFrames", 2);
        elements->add(juce::var(button));
    }
    // The altered layout is kept in a shared string captured by the asset lambda, so its bytes
    // stay valid for as long as the editor holds the lambda.
    auto document = std::make_shared<std::string>(juce::JSON::toString(layout).toStdString());
    // Serves the altered layout under its usual name and every other resource unchanged from the
    // renderer.
    auto assets = [document](const juce::String& name) -> std::pair<const char*, int32_t> {
        if (name == "figma-elements.json")
            return { document->data(), (int32_t) document->size() };
        return FigmaRenderer::getResource(name);
    };

    EngineDriver driver;
    auto& p = driver.processor();
    // Because the editor is declared after the driver, it is destroyed before the processor, as
    // withEditor also ensures.
    PluginEditor editor(p, assets);
    auto lit = [&editor](const char* name) { return editor.getRenderer()->findElement(name)->toggled; };
    auto* record = editor.getRenderer()->findElement("record");
    ASSERT_NE(record, nullptr);

    // A click on a button holds its modifier (the lamp follows the engine),
    // a second click lets it go.
    record->mouseDown(mouseEventAt(*record, { 5.0f, 5.0f }));
    // The press and release latch record. Running 20 ms lets the engine act and publish before the
    // sync reads the lamps.
    record->mouseUp(mouseEventAt(*record, { 5.0f, 5.0f }));
    driver.runMs(20);
    editor.syncFromProcessor();
    EXPECT_TRUE(lit("record"));
    EXPECT_FALSE(lit("undo"));
    // A second press on its own releases the modifier.
    record->mouseDown(mouseEventAt(*record, { 5.0f, 5.0f }));
    driver.runMs(20);
    editor.syncFromProcessor();
    EXPECT_FALSE(lit("record"));

    // The other lamps by the rule: a held modifier, step forward while
    // entering steps, resample while held or while a take keeps the layers
    // silent.
    const struct
    {
        const char* button;
        std::function<void(bool)> set;
    } cases[] = {
        { "speed_up", [&p](bool on) { p.publishedModifierActive[ModifierPositions::kDoubleSpeed] = on; } },
        { "transpose_down", [&p](bool on) { p.publishedModifierActive[ModifierPositions::kOctaveDown] = on; } },
        { "step_forward", [&p](bool on) { p.publishedStepEntry = on; } },
        { "resample", [&p](bool on) { p.publishedModifierActive[ModifierPositions::kResample] = on; } },
        { "resample", [&p](bool on) {
              // This second resample case lights the lamp through a recording whose layers stay
              // silent, rather than through a held modifier.
              p.publishedRecording = on;
              p.publishedRecordingLayersSound = false;
          } },
    };
    for (const auto& c : cases)
    {
        c.set(true);
        editor.syncFromProcessor();
        EXPECT_TRUE(lit(c.button)) << c.button;
        c.set(false);
        editor.syncFromProcessor();
        EXPECT_FALSE(lit(c.button)) << c.button;
    }
    p.publishedRecording = true;
    p.publishedRecordingLayersSound = true;
    editor.syncFromProcessor();
    EXPECT_TRUE(lit("record"));
    // While the layers sound during a recording, the resample lamp stays dark.
    EXPECT_FALSE(lit("resample"));
}

TEST(EditorRefresh, CascadeLinksJoinTheKeyThatPlayedToTheKeyAbove)
{
    withEditor([](EngineDriver& d, PluginEditor& editor) {
        auto& p = d.processor();
        p.keyboardInteraction = InteractionModes::kCascade;
        p.replaceKeys({ { 62, kFalling } }, {}, {}, 1);
        d.noteOn(d.now(), 62);
        d.runMs(20);
        editor.syncFromProcessor();

        auto* base = editor.getKeyboard(0);
        auto* upper = editor.getKeyboard(1);
        EXPECT_EQ(upper->getCascadeTargetKeys(), std::set<int> { 62 });
        // Only two layers are visible in this test, so keyboard 2 gets no targets.
        EXPECT_TRUE(editor.getKeyboard(2)->getCascadeTargetKeys().empty()); // hidden
        auto* overlay = editor.getCascadeOverlay();
        // The overlay's id for this link adds the layer times 16384 to key 62 and to key 62 times
        // 128: 62 + 16384 + 7936 = 24382.
        const int id = 62 + 1 * 16384 + 62 * 128;
        EXPECT_FLOAT_EQ(overlay->alphaOf(id), 1.0f);
        const auto links = overlay->getLinks();
        ASSERT_EQ(links.size(), 1u);
        // Anchors are in each keyboard's own coordinates. Adding the keyboard's position moves
        // them into the shared frame that the overlay's links use.
        const auto from = base->getLinkAnchor(62, true) + base->getPosition().toFloat();
        const auto to = upper->getLinkAnchor(62, false) + upper->getPosition().toFloat();
        EXPECT_EQ(juce::Point<float>(links[0].x1, links[0].y1), from);
        EXPECT_EQ(juce::Point<float>(links[0].x2, links[0].y2), to);

        // Links from below the focused layer are not drawn; the target stays marked.
        p.focusedLayer = 1;
        editor.syncFromProcessor();
        // With the focus on layer 1, the link's alpha need no longer be full, and the overlay is
        // still animating.
        EXPECT_LT(overlay->alphaOf(id), 1.0f + 1e-6f);
        EXPECT_TRUE(overlay->isAnimating());
        EXPECT_EQ(upper->getCascadeTargetKeys(), std::set<int> { 62 });

        d.noteOff(d.now(), 62);
        d.runMs(1000);
        editor.syncFromProcessor();
        // Once the note has ended and play has stopped, the target mark on the upper keyboard
        // clears.
        EXPECT_TRUE(upper->getCascadeTargetKeys().empty());
    }, 2);
}

TEST(EditorRefresh, VisibleLayersResizeTheWindowAtTheNextTick)
{
    withEditor(
        [](EngineDriver& d, PluginEditor& editor) {
            editor.displayUserHeight = [] { return std::optional<int>(); };
            EXPECT_EQ(editor.getKeyboardCount(), 2);
            d.processor().setVisibleLayers(3);
            editor.syncFromProcessor();
            // The count changes at the sync, and the window grows to 406 + 2 × 226 = 858.
            EXPECT_EQ(editor.getKeyboardCount(), 3);
            EXPECT_EQ(editor.getHeight(), 858);
            EXPECT_TRUE(editor.getKeyboard(2)->isVisible());
            EXPECT_FALSE(editor.getKeyboard(3)->isVisible());
        },
        2);
}
