/*
 * Drives a real PluginEditor over a PluginProcessor with synthetic mouse and key events. After
 * each event it checks the processor's atomics and the named elements' text, toggled state and
 * opacity. The fixture builds the editor in SetUp. Tests that need other starting state set
 * processor fields and then rebuild the editor so it reads them at construction. Menus are found
 * as visible DropdownMenu children of the editor and driven by item index. Requantisation is seen
 * by swapping the processor's request flag back to false, so each check sees only the requests
 * made since the one before.
 */
#include "ClipBuilder.h"
#include "DropdownMenu.h"
#include "EditorKeys.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "ModifierButtons.h"
#include "ModifierPositions.h"
#include "KeysnapFill.h"
#include "MotifKeeperKeyboard.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TempFolders.h"

#include "MenuItemsText.h"

#include <gtest/gtest.h>

namespace
{
// Builds an event from the main mouse source with the component as both event component and
// originator, so points are in its local coordinates. `down` is the mouse-down position and `now`
// the current one, and a drag's distance is their difference. Pressure, orientation, rotation and
// tilt are fixed, the click count is 1 and the event is not flagged as dragged.
juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> down, juce::Point<float> now,
                            juce::ModifierKeys mods = {})
{
    // One timestamp serves as both the event time and the mouse-down time.
    const auto time = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), now, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                            time, down, time, 1, false);
}


// A real processor and its window, the presets in a private folder.
struct EditorControlsTest : ::testing::Test
{
    // Declared first, so it is built before the processor and editor and destroyed after them.
    TempFolders folders;
    PluginProcessor processor;
    // Held by pointer so a test can destroy it early, or rebuild it after changing processor
    // state.
    std::unique_ptr<PluginEditor> editor;

    void SetUp() override { editor = std::make_unique<PluginEditor>(processor); }
    // Destroys the editor before the fixture's members go; when a test has already reset it, this
    // does nothing.
    void TearDown() override { editor.reset(); }

    // Looks the element up by name through the renderer and records a failure that names it when
    // it is absent.
    FigmaElement& element(const char* name)
    {
        auto* found = editor->getRenderer()->findElement(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    // Sends only a mouse-down at (2, 2). Menus and the interaction-mode buttons respond to this
    // alone.
    void press(const char* name, juce::ModifierKeys mods = {})
    {
        auto& e = element(name);
        e.mouseDown(mouseEvent(e, { 2.0f, 2.0f }, { 2.0f, 2.0f }, mods));
    }

    // Down then up at the same point with no drag between, for controls that act on a full click.
    void click(const char* name, juce::ModifierKeys mods = {})
    {
        auto& e = element(name);
        e.mouseDown(mouseEvent(e, { 2.0f, 2.0f }, { 2.0f, 2.0f }, mods));
        e.mouseUp(mouseEvent(e, { 2.0f, 2.0f }, { 2.0f, 2.0f }, mods));
    }

    // Presses on the element and drags it `dy` pixels down (negative: up).
    void drag(const char* name, int dy, juce::ModifierKeys mods = {})
    {
        // Both the drag and the release report the start at (5, 5) and a current point dy below
        // it, so the element sees a total vertical distance of dy.
        auto& e = element(name);
        e.mouseDown(mouseEvent(e, { 5.0f, 5.0f }, { 5.0f, 5.0f }, mods));
        e.mouseDrag(mouseEvent(e, { 5.0f, 5.0f }, { 5.0f, 5.0f + (float) dy }, mods));
        e.mouseUp(mouseEvent(e, { 5.0f, 5.0f }, { 5.0f, 5.0f + (float) dy }, mods));
    }

    // The menu the window has open (nullptr when none).
    DropdownMenu* openMenu()
    {
        // Only direct, visible children of the editor count, so a hidden or dismissed menu reads
        // as none.
        for (auto* child : editor->getChildren())
            if (auto* menu = dynamic_cast<DropdownMenu*>(child); menu != nullptr && menu->isVisible())
                return menu;
        return nullptr;
    }

    // Opens the element's menu and chooses the item with `text`.
    void choose(const char* name, const juce::String& text)
    {
        // The ASSERT below returns from this helper only, so the calling test goes on after a
        // missing menu. Items are matched on exact text, the first match wins, and it is selected
        // by index.
        press(name);
        auto* menu = openMenu();
        ASSERT_NE(menu, nullptr) << name;
        const auto& items = menu->getItems();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].text == text)
            {
                menu->selectItem((int) i);
                return;
            }
        ADD_FAILURE() << text << " is not in the menu of " << name;
    }

    // Reads and clears the flag in one atomic step, so one request makes at most one call return
    // true.
    bool takeRequantize() { return processor.requantizeRequest.exchange(false); }
};
}

TEST_F(EditorControlsTest, SwitchesStoreTheirSettingsAndShowThem)
{
    // Choosing one_shot and then latch leaves latch; this test expects trigger mode 2 for latch
    // and 0 for gate.
    click("one_shot");
    click("latch");
    EXPECT_EQ(processor.triggerMode.load(), 2);
    EXPECT_TRUE(element("latch").toggled);
    EXPECT_FALSE(element("one_shot").toggled);
    click("latch");   // a radio group: the lit button stays lit
    EXPECT_EQ(processor.triggerMode.load(), 2);
    EXPECT_TRUE(element("latch").toggled);
    click("gate");
    EXPECT_EQ(processor.triggerMode.load(), 0);
    EXPECT_FALSE(element("latch").toggled);

    // A second click on mono leaves it on: like the trigger buttons, these select rather than
    // toggle.
    click("mono");
    click("mono");
    EXPECT_TRUE(processor.monoMode.load());
    EXPECT_TRUE(element("mono").toggled);
    EXPECT_FALSE(element("poly").toggled);
    click("poly");
    EXPECT_FALSE(processor.monoMode.load());
    EXPECT_TRUE(element("poly").toggled);

    click("legato");
    EXPECT_TRUE(processor.legato.load());

    // Turning live resampling on also changes the button's own label.
    click("resampling");
    EXPECT_TRUE(processor.liveResample.load());
    EXPECT_EQ(element("resampling").text, "RESAMPLE ALL");

    // The interaction mode switches on the press; only cascade switches
    // cascading on.
    const struct
    {
        const char* name;
        int mode;
    } modes[] = { { "layer", 0 }, { "mix", 1 }, { "cascade", 2 }, { "mix", 1 } };
    // The list returns to mix after cascade, so it checks that leaving cascade turns
    // cascadeEnabled back off.
    for (const auto& m : modes)
    {
        press(m.name);
        EXPECT_EQ(processor.keyboardInteraction.load(), m.mode) << m.name;
        EXPECT_EQ(processor.cascadeEnabled.load(), m.mode == 2) << m.name;
        EXPECT_EQ(element("layer").toggled, m.mode == 0);
        EXPECT_EQ(element("mix").toggled, m.mode == 1);
        EXPECT_EQ(element("cascade").toggled, m.mode == 2);
    }
}

TEST_F(EditorControlsTest, PowerSwitchesLightTheirControlsAndTheInputSwitchRequantises)
{
    // Cleared first, so the takeRequantize calls below see only requests made by the clicks in
    // this test.
    processor.requantizeRequest = false;
    click("note_quantize_power");
    EXPECT_TRUE(processor.inputQuantPower.load());
    EXPECT_TRUE(takeRequantize());
    EXPECT_TRUE(element("input_quantization_time_value").toggled);
    EXPECT_TRUE(element("input_quantization_time_unit").toggled);
    // Powered controls are drawn at full opacity and unpowered ones at 0.5.
    EXPECT_EQ(element("note_quantize_amt").opacity, 1.0f);
    click("note_quantize_power");
    EXPECT_FALSE(processor.inputQuantPower.load());
    EXPECT_TRUE(takeRequantize());
    EXPECT_EQ(element("note_quantize_amt").opacity, 0.5f);

    click("clip_launch_power");
    EXPECT_TRUE(processor.launchQuantPower.load());
    EXPECT_TRUE(element("clip_quantization_time_value").toggled);
    // Only the input quantiser's power asks for requantisation; the launch power leaves the flag
    // false.
    EXPECT_FALSE(takeRequantize());

    click("loop_length_power");
    EXPECT_TRUE(processor.loopEnabled.load());
    EXPECT_TRUE(element("loop_length").toggled);

    // Dynamics starts powered, so one click turns it off; the ASSERT stops the test if that
    // default differs.
    ASSERT_TRUE(processor.velControlPower.load());
    click("dynamics_power");
    EXPECT_FALSE(processor.velControlPower.load());
    EXPECT_FALSE(element("dynamics_control").toggled);
    EXPECT_EQ(element("dynamics_control_amt").opacity, 0.5f);
}

TEST_F(EditorControlsTest, KeyboardsAreAddedUpToFourAndRemovedDownToOne)
{
    // Starting from one layer, the fourth add and the fourth remove repeat the bound, so the
    // counts clamp at 4 and 1.
    for (int expected : { 2, 3, 4, 4 })
    {
        click("add_keyboard");
        EXPECT_EQ(processor.visibleLayers.load(), expected);
    }
    for (int expected : { 3, 2, 1, 1 })
    {
        click("remove_keyboard");
        EXPECT_EQ(processor.visibleLayers.load(), expected);
    }
}

TEST_F(EditorControlsTest, AmountsAreDraggedResetAndShown)
{
    EXPECT_EQ(element("dynamics_control_amt").text, "50%");
    // 300 pixels up takes the amount from 50 past the top of its range, so it stops at 100.
    drag("dynamics_control_amt", -300);
    EXPECT_EQ(processor.velControlAmount.load(), 100);
    EXPECT_EQ(element("dynamics_control_amt").text, "100%");
    press("dynamics_control_amt", juce::ModifierKeys::ctrlModifier);   // back to 50, and drags start there
    EXPECT_EQ(processor.velControlAmount.load(), 50);
    // From the reset value of 50, 300 pixels down stops at 0.
    drag("dynamics_control_amt", 300);
    EXPECT_EQ(processor.velControlAmount.load(), 0);
    // With Shift the drag is finer: 300 pixels up moves 50 steps here and 150 pixels moves 25
    // below, six pixels per step.
    drag("dynamics_control_amt", -300, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(processor.velControlAmount.load(), 50);
    // The amount is already 50, and the double-click must leave it there.
    element("dynamics_control_amt").mouseDoubleClick(mouseEvent(element("dynamics_control_amt"), {}, {}));
    EXPECT_EQ(processor.velControlAmount.load(), 50);

    // Set to 0 directly with the flag cleared, so the Ctrl-press below has nothing to reset and
    // must not ask for requantisation.
    processor.inputQuantAmount = 0;
    processor.requantizeRequest = false;
    press("note_quantize_amt", juce::ModifierKeys::ctrlModifier);   // already 0: nothing changes
    EXPECT_FALSE(takeRequantize());
    drag("note_quantize_amt", -150, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(processor.inputQuantAmount.load(), 25);
    EXPECT_TRUE(takeRequantize());
    EXPECT_EQ(element("note_quantize_amt").text, "25%");
    // Without Shift the same 150 pixels lifts 25 to 100, the ceiling the first drag also hit.
    drag("note_quantize_amt", -150);
    EXPECT_EQ(processor.inputQuantAmount.load(), 100);
    // Ctrl resets this amount to 0, where the dynamics amount resets to 50; a real change asks for
    // requantisation.
    press("note_quantize_amt", juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(processor.inputQuantAmount.load(), 0);
    EXPECT_TRUE(takeRequantize());
}

TEST_F(EditorControlsTest, MenusTickTheSettingAndTheChoiceStoresIt)
{
    // A free input grid is stored as -1, and the editor is rebuilt so it reads that value at
    // construction.
    processor.inputQuantNote = -1;
    editor = std::make_unique<PluginEditor>(processor);
    EXPECT_EQ(element("input_quantization_time_value").text, "FREE");
    press("input_quantization_time_value");
    ASSERT_NE(openMenu(), nullptr);
    // The free setting has no ticked item to report. The panel must be at least as wide as the
    // button that opened it.
    EXPECT_EQ(tickedText(openMenu()->getItems()), "");
    EXPECT_GE(openMenu()->getPanelBounds().getWidth(), element("input_quantization_time_value").getWidth());
    // Dismissed, so the next press opens a fresh menu and openMenu cannot find this one.
    openMenu()->dismiss();

    processor.requantizeRequest = false;
    // Choosing 1/16 stores 4 and asks for requantisation, because the value changed.
    choose("input_quantization_time_value", "1/16");
    EXPECT_EQ(processor.inputQuantNote.load(), 4);
    EXPECT_TRUE(takeRequantize());
    EXPECT_EQ(element("input_quantization_time_value").text, "1/16");

    choose("input_quantization_time_unit", "Straight");   // already chosen: no requantisation
    EXPECT_FALSE(takeRequantize());
    choose("input_quantization_time_unit", "Triplet");
    EXPECT_EQ(processor.inputQuantFeel.load(), 2);
    EXPECT_TRUE(takeRequantize());
    // Menu items use mixed case, while the button shows its choice in capitals.
    EXPECT_EQ(element("input_quantization_time_unit").text, "TRIPLET");

    choose("clip_quantization_time_value", "1/2");
    choose("clip_quantization_time_unit", "Dotted");
    EXPECT_EQ(processor.launchQuantNote.load(), 1);
    EXPECT_EQ(processor.launchQuantFeel.load(), 1);
    EXPECT_FALSE(takeRequantize());   // the launch grid never requantises
    EXPECT_EQ(element("clip_quantization_time_unit").text, "DOTTED");

    press("loop_length");
    // Loop length starts free, so Free is the ticked item.
    EXPECT_EQ(tickedText(openMenu()->getItems()), "Free");
    openMenu()->dismiss();
    choose("loop_length", "8 Bars");
    // 8 Bars is stored as index 7; choosing Free below stores -1.
    EXPECT_EQ(processor.loopLengthIdx.load(), 7);
    EXPECT_EQ(element("loop_length").text, "8 BARS");
    choose("loop_length", "Free");
    EXPECT_EQ(processor.loopLengthIdx.load(), -1);
    EXPECT_EQ(element("loop_length").text, "FREE");

    choose("dynamics_control", "Mod Wheel");
    EXPECT_EQ(processor.velModSource.load(), 2);
    EXPECT_EQ(element("dynamics_control").text, "MOD WHEEL");
    // Choosing an item closes the menu, so no visible one is left.
    EXPECT_EQ(openMenu(), nullptr);
}

TEST_F(EditorControlsTest, TheCurrentItemOfAnOpenMenuShowsItsTick)
{
    ASSERT_EQ(editor->getWidth(), editor->getRenderer()->getDesignWidth());   // menus at scale 1
    // With index 1 the ticked row must be 1/4, as the loop below checks.
    processor.loopLengthIdx = 1;
    press("loop_length");
    auto* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    // A snapshot of the open menu's pixels, taken once and read by inkIn.
    const auto image = menu->createComponentSnapshot(menu->getLocalBounds());
    const auto& style = DropdownMenu::style();

    // The pixels of an area that differ clearly from the panel, and their bounds.
    struct Ink
    {
        int count = 0;
        juce::Rectangle<int> box;
    };
    // Counts the pixels whose summed red, green and blue distance from the panel background is
    // over 150, and grows a box around them; the first such pixel starts the box.
    auto inkIn = [&](juce::Rectangle<int> area)
    {
        Ink ink;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                if (std::abs(pixel.getRed() - style.bg.getRed()) + std::abs(pixel.getGreen() - style.bg.getGreen())
                        + std::abs(pixel.getBlue() - style.bg.getBlue())
                    > 150)
                    ink.box = ink.count++ == 0 ? juce::Rectangle<int>(x, y, 1, 1) : ink.box.getUnion({ x, y, 1, 1 });
            }
        return ink;
    };
    // The panel bounds less the shadow margin, so columns are measured from the drawn panel edge.
    const auto panel = menu->getPanelBounds().reduced(style.shadowMargin);
    auto tickColumn = [&](int row)
    {
        // A row's tick column: leftPad wide and one item high, starting `padding` in from the
        // panel edge at the row's top.
        return juce::Rectangle<int>(panel.getX() + style.padding, menu->getRowTop(row), style.leftPad, style.itemHeight);
    };

    const auto& items = menu->getItems();
    // Unticked rows must have no ink in the tick column. The ticked row must hold a shape at least
    // 5 by 4 with at least 8 pixels.
    for (int row = 0; row < (int) items.size(); ++row)
    {
        const auto ink = inkIn(tickColumn(row));
        if (! items[(size_t) row].ticked)
        {
            EXPECT_EQ(ink.count, 0) << items[(size_t) row].text;
            continue;
        }
        EXPECT_EQ(items[(size_t) row].text, "1/4");
        // A check mark, not the empty box of a missing glyph: no ink in the
        // top left and bottom right corners of the mark's bounds.
        ASSERT_GE(ink.count, 8);
        EXPECT_GE(ink.box.getWidth(), 5);
        EXPECT_GE(ink.box.getHeight(), 4);
        // Each corner is a third of the box each way and at least one pixel; a 9 by 6 box gives 3
        // by 2 corners.
        const int cornerWidth = juce::jmax(1, ink.box.getWidth() / 3);
        const int cornerHeight = juce::jmax(1, ink.box.getHeight() / 3);
        EXPECT_EQ(inkIn(ink.box.withSize(cornerWidth, cornerHeight)).count, 0);
        // Trimming the left and top leaves only the bottom-right corner, the same size as the
        // top-left one.
        EXPECT_EQ(inkIn(ink.box.withTrimmedLeft(ink.box.getWidth() - cornerWidth)
                            .withTrimmedTop(ink.box.getHeight() - cornerHeight))
                      .count,
                  0);
    }
    // Dismissed, so no menu is left open for TearDown.
    menu->dismiss();
}

TEST_F(EditorControlsTest, ClosingTheWindowWithAMenuOpenLeavesNothingBehind)
{
    press("loop_length");
    ASSERT_NE(openMenu(), nullptr);
    // The editor is destroyed with the menu open; the test expects no live menu to remain.
    editor.reset();
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 0);
}

TEST_F(EditorControlsTest, TheTitleShowsAndHidesTheVersion)
{
    auto* label = editor->getVersionLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "0.2.1");
    EXPECT_FALSE(label->isVisible());
    // The label sits 10 pixels to the right of the title's right edge.
    EXPECT_EQ(label->getX(), element("title").getRight() + 10);
    // Each press on the title flips the label's visibility.
    press("title");
    EXPECT_TRUE(label->isVisible());
    press("title");
    EXPECT_FALSE(label->isVisible());
}

// The host has run no audio block: every Ctrl+Z and Ctrl+Y is carried out
// as it is pressed.
TEST_F(EditorControlsTest, EveryCtrlZAndCtrlYUndoesAndRedoesOneStep)
{
    // Three replacements of key 60 hold runs of one, two and three notes, which leaves three steps
    // to undo.
    for (int notes = 1; notes <= 3; ++notes)
        processor.replaceKeys({ { 60, runOfNotes(60, notes, 100.0, 80.0) } }, {}, {}, 0);
    const juce::KeyPress ctrlZ('z', juce::ModifierKeys::ctrlModifier, 0);
    // keyPressed returns true when it handles the key; each Ctrl+Z steps back one replacement,
    // from 3 notes to 2 and then to 1.
    EXPECT_TRUE(editor->keyPressed(ctrlZ));
    EXPECT_EQ(processor.getKeyNoteCount(60, 0), 2);
    EXPECT_TRUE(editor->keyPressed(ctrlZ));
    EXPECT_EQ(processor.getKeyNoteCount(60, 0), 1);
    // Ctrl with an upper-case Y redoes, bringing back two notes.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('Y', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ(processor.getKeyNoteCount(60, 0), 2);
    // Z without Ctrl is not handled and changes nothing.
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('Z', {}, 0)));
    EXPECT_EQ(processor.getKeyNoteCount(60, 0), 2);
}

TEST(ModifierButtonsOnTheProcessor, UndoIsHeldUntilReleasedWhereverTheOctaveMovedAndOthersToggle)
{
    PluginProcessor processor;
    EditorKeys::HeldPresses held;
    auto& baseLayer = processor.keyboardStates[0];
    // The press sounds the undo key, note 49 on channel 1 of the base layer, and `held` records
    // where it went.
    ModifierButtons::press(processor, ModifierPositions::kUndo, held, 1);
    EXPECT_TRUE(baseLayer.isNoteOn(1, 49));
    processor.publishedModOctaveBase = 60;   // the octave moved while held
    // The release goes through `held`, which remembers 49, so it turns 49 off and never sounds 61,
    // the undo key at the new base.
    ModifierButtons::release(processor, ModifierPositions::kUndo, held, 1);
    EXPECT_FALSE(baseLayer.isNoteOn(1, 49));
    EXPECT_FALSE(baseLayer.isNoteOn(1, 61));
    ModifierButtons::release(processor, ModifierPositions::kUndo, held, 1);   // a second release does nothing

    // Record: a first click holds it, a second lets it go, a latched one is unlatched.
    processor.publishedModOctaveBase = 48;
    // With the base at 48, the record key is note 48, and the first press holds it.
    ModifierButtons::press(processor, ModifierPositions::kRecord, held, 1);
    EXPECT_TRUE(baseLayer.isNoteOn(1, 48));
    // Publishes the modifier as active, so the second press lets the key go instead of holding it.
    processor.publishedModifierActive[0] = true;
    ModifierButtons::press(processor, ModifierPositions::kRecord, held, 1);
    EXPECT_FALSE(baseLayer.isNoteOn(1, 48));
    processor.requestModifierToggle(ModifierPositions::kRecord);   // latched by the engine
    ASSERT_TRUE(processor.publishedModifierLatched[ModifierPositions::kRecord].load());
    // A press on a latched record clears the latch and sounds no note.
    ModifierButtons::press(processor, ModifierPositions::kRecord, held, 1);
    EXPECT_FALSE(processor.publishedModifierLatched[ModifierPositions::kRecord].load());
    EXPECT_FALSE(baseLayer.isNoteOn(1, 48));
}

namespace
{
// Creates the parent folder and writes a minimal sketch holding one key with a single note-on
// entry. Its ASSERTs return from this helper only.
void writePreset(const juce::File& file, int key)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("<?xml version='1.0'?><MotifKeeperSketch version='3'><Keys><Key key='"
                                     + juce::String(key) + "'><E n='60' on='1'/></Key></Keys></MotifKeeperSketch>"));
}
}

TEST_F(EditorControlsTest, PresetBrowserListsStepsAndShowsTheCurrentPreset)
{
    // With nothing loaded, the browser shows Init and no preset name is set.
    EXPECT_EQ(element("preset_browser").text, "Init");
    press("preset_browser");
    ASSERT_NE(openMenu(), nullptr);
    // With no files, the menu holds one disabled placeholder item.
    ASSERT_EQ(openMenu()->getItems().size(), 1u);
    EXPECT_EQ(openMenu()->getItems()[0].text, "No presets saved");
    EXPECT_FALSE(openMenu()->getItems()[0].enabled);
    openMenu()->dismiss();
    click("inc_preset");   // nothing to step to
    EXPECT_EQ(processor.getCurrentPresetName(), "");

    const auto folder = PluginProcessor::getPresetsFolder();
    // The name kept is the path from the presets folder without its extension; the browser shows
    // only the file's base name.
    writePreset(folder.getChildFile("Keys/Rhodes.sketch"), 40);
    writePreset(folder.getChildFile("User Presets/Bass.sketch"), 41);
    // Next goes to Keys/Rhodes, then User Presets/Bass, then wraps to the first; previous wraps
    // the other way.
    click("inc_preset");
    EXPECT_EQ(processor.getCurrentPresetName(), "Keys/Rhodes");
    EXPECT_EQ(element("preset_browser").text, "Rhodes");
    click("inc_preset");
    EXPECT_EQ(element("preset_browser").text, "Bass");
    click("inc_preset");   // wraps
    EXPECT_EQ(processor.getCurrentPresetName(), "Keys/Rhodes");
    click("dec_preset");   // wraps back
    EXPECT_EQ(processor.getCurrentPresetName(), "User Presets/Bass");

    // The menu: one submenu per folder, the current one ticked; choosing loads.
    press("preset_browser");
    ASSERT_NE(openMenu(), nullptr);
    const auto& items = openMenu()->getItems();
    // There are two top-level items, one per folder, and the folder of the current preset is
    // ticked.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text, "User Presets");
    EXPECT_TRUE(items[1].ticked);
    // Opening the first folder's submenu and selecting its only file loads Rhodes and closes the
    // whole menu.
    openMenu()->showSubmenu(0);
    ASSERT_NE(openMenu()->getSubmenu(), nullptr);
    openMenu()->getSubmenu()->selectItem(0);
    EXPECT_EQ(processor.getCurrentPresetName(), "Keys/Rhodes");
    EXPECT_EQ(openMenu(), nullptr);
}

TEST_F(EditorControlsTest, NextAndPreviousGoPastAPresetThatFailsToLoadAndSaySo)
{
    const auto folder = PluginProcessor::getPresetsFolder();
    writePreset(folder.getChildFile("A.sketch"), 40);
    // B is cut off mid-element so it cannot be parsed; it lies between A and C in stepping order.
    ASSERT_TRUE(folder.getChildFile("B.sketch").replaceWithText("<?xml version='1.0'?><MotifKeeperSketch version='3'><Ke"));
    writePreset(folder.getChildFile("C.sketch"), 42);
    ASSERT_TRUE(processor.loadPreset("A"));

    // Next from A passes B and lands on C, showing the load-failure notice; previous from C passes
    // B back to A.
    click("inc_preset");
    EXPECT_EQ(element("preset_browser").text, "C");
    EXPECT_TRUE(editor->isShowingNotice(PluginEditor::kLoadFailureTitle));
    click("dec_preset");
    EXPECT_EQ(element("preset_browser").text, "A");
    EXPECT_TRUE(editor->isShowingNotice(PluginEditor::kLoadFailureTitle));
}

TEST_F(EditorControlsTest, SaveAsDialogTakesSixtyFourCharactersAndSavesAUserPreset)
{
    EXPECT_FALSE(element("save_preset_as_dialog").isVisible());
    click("save_preset");
    EXPECT_TRUE(element("save_preset_as_dialog").isVisible());
    auto* field = editor->getRenderer()->findTextEditor("save_preset_as_text_input");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getText(), "");   // no current preset yet
    // 80 characters are typed, but the field keeps 64.
    field->insertTextAtCaret(juce::String::repeatedString("n", 80));
    EXPECT_EQ(field->getText().length(), 64);

    // Set without notification; Return is then simulated by calling the field's callback directly.
    field->setText("Groove", juce::dontSendNotification);
    ASSERT_TRUE(field->onReturnKey);
    field->onReturnKey();   // Return, as the field reports it
    EXPECT_FALSE(element("save_preset_as_dialog").isVisible());
    // Saving puts the preset in User Presets under the typed name.
    EXPECT_EQ(processor.getCurrentPresetName(), "User Presets/Groove");
    EXPECT_EQ(element("preset_browser").text, "Groove");

    // Modified, then opened again: prefilled with the display name; Escape cancels.
    processor.presetModified = true;
    click("save_preset");
    EXPECT_EQ(field->getText(), "Groove");
    ASSERT_TRUE(field->onEscapeKey);
    field->onEscapeKey();
    EXPECT_FALSE(element("save_preset_as_dialog").isVisible());
    // Cancelling saves nothing, so the preset is still modified.
    EXPECT_TRUE(processor.presetModified.load());

    // The Save button saves what the field holds.
    click("save_preset");
    // The spaces around the text are trimmed, so the preset is saved as Other.
    field->setText("  Other ", juce::dontSendNotification);
    click("save_kit");
    EXPECT_EQ(processor.getCurrentPresetName(), "User Presets/Other");
    EXPECT_FALSE(element("save_preset_as_dialog").isVisible());
    // A save through the button clears the modified flag.
    EXPECT_FALSE(processor.presetModified.load());
}

TEST_F(EditorControlsTest, ChangingAModifiedPresetAsksFirstAndAFailedSaveSaysSo)
{
    const auto folder = PluginProcessor::getPresetsFolder();
    writePreset(folder.getChildFile("User Presets/Bass.sketch"), 41);
    writePreset(folder.getChildFile("Lead.sketch"), 42);
    ASSERT_TRUE(processor.loadPreset("User Presets/Bass"));
    processor.presetModified = true;
    // Rebuilt so the editor reads the loaded, modified preset; its name gains a star.
    editor = std::make_unique<PluginEditor>(processor);
    EXPECT_EQ(element("preset_browser").text, "Bass*");

    // Stepping away from a modified preset opens the confirmation instead of loading; cancel
    // closes it and keeps Bass.
    click("inc_preset");
    EXPECT_TRUE(element("confirm_change_preset").isVisible());
    EXPECT_EQ(processor.getCurrentPresetName(), "User Presets/Bass");
    click("cancel_loading_new_preset");
    EXPECT_FALSE(element("confirm_change_preset").isVisible());

    // "Yes" with a file that cannot be written: nothing loads and the
    // window says so.
    ASSERT_TRUE(folder.getChildFile("User Presets/Bass.sketch").deleteFile());
    ASSERT_TRUE(folder.getChildFile("User Presets/Bass.sketch/keep").create());
    click("inc_preset");
    // Yes saves first; the failed save keeps Bass current and still modified.
    click("yes_save_changes");
    EXPECT_TRUE(editor->isShowingSaveFailure());
    EXPECT_EQ(processor.getCurrentPresetName(), "User Presets/Bass");
    EXPECT_TRUE(processor.presetModified.load());

    // "No" loads and loses the changes.
    click("inc_preset");
    // No skips the save and loads the next preset, Lead.
    click("no_dont_save_changes");
    EXPECT_EQ(processor.getCurrentPresetName(), "Lead");
    EXPECT_EQ(element("preset_browser").text, "Lead");
    editor.reset();   // with the message still open
}

TEST_F(EditorControlsTest, PresetFilesDroppedOnTheWindowLoadInAnyLetterCase)
{
    // Written outside the presets folder, with an upper-case extension.
    const auto file = folders.root().getChildFile("Drop/Loud.SKETCH");
    writePreset(file, 43);
    // A drag is wanted when any file in it is a preset; a MIDI file with an unknown extension is
    // refused.
    EXPECT_TRUE(editor->isInterestedInFileDrag({ "/a/b.mid", file.getFullPathName() }));
    EXPECT_FALSE(editor->isInterestedInFileDrag({ "/a/b.mid", "/a/c.alc" }));
    // Dropping only a MIDI file loads nothing; adding the preset loads it under its base name.
    editor->filesDropped({ "/a/b.mid" }, 10, 10);
    EXPECT_EQ(processor.getCurrentPresetName(), "");
    editor->filesDropped({ "/a/b.mid", file.getFullPathName() }, 10, 10);
    EXPECT_EQ(processor.getCurrentPresetName(), "Loud");
    EXPECT_EQ(element("preset_browser").text, "Loud");
}

TEST_F(EditorControlsTest, AZoneKeyReleaseGoesWhereItsPressWentAfterTheFocusMoved)
{
    // Four layers, and the editor rebuilt so keyboard 2 exists.
    processor.setVisibleLayers(4);
    editor = std::make_unique<PluginEditor>(processor);
    processor.focusedLayer = 2;
    auto* keyboard = editor->getKeyboard(2);
    ASSERT_NE(keyboard, nullptr);
    const int undoKey = 48 + ModifierPositions::kUndo;
    // Pressed on keyboard 2 while layer 2 has focus, the undo key lands in the base layer's state.
    keyboard->onNoteOn(undoKey, 1.0f);
    EXPECT_TRUE(processor.keyboardStates[0].isNoteOn(1, undoKey));

    // While it is held the focus and the modifier octave move away.
    processor.focusedLayer = 1;
    processor.publishedModOctaveBase = 60;
    // The release must go where the press went, so no layer keeps the note on, even though the
    // focus and the octave moved.
    keyboard->onNoteOff(undoKey);
    for (auto& state : processor.keyboardStates)
        EXPECT_FALSE(state.isNoteOn(1, undoKey));
}

TEST_F(EditorControlsTest, HandlesMoveTheModifierOctaveAndTheKeysnapRange)
{
    auto& handle = element("move_modifiers");
    const int startX = handle.getX();
    // Presses at (10, 5) and drags across by dx without releasing. Each call starts a new press,
    // so distances count from where the handle is now.
    auto dragBy = [](FigmaElement& e, float dx)
    {
        e.mouseDown(mouseEvent(e, { 10.0f, 5.0f }, { 10.0f, 5.0f }));
        e.mouseDrag(mouseEvent(e, { 10.0f, 5.0f }, { 10.0f + dx, 5.0f }));
    };
    dragBy(handle, 161.0f);   // one octave of the shipped keyboard
    EXPECT_EQ(processor.publishedModOctaveBase.load(), 60);
    EXPECT_EQ(processor.modOctaveBase.load(), 60);   // no audio block runs: the move is made at once
    EXPECT_NEAR(handle.getX(), startX + 161, 1);   // the layout places it within a pixel of the zone's centre
    EXPECT_EQ(editor->getKeyboard(0)->getZoneStart(), 60);

    dragBy(handle, 40.0f);   // under half an octave from where it now is: nothing
    EXPECT_EQ(processor.publishedModOctaveBase.load(), 60);
    EXPECT_EQ(processor.modOctaveBase.load(), 60);
    // A long drag to the left stops the base at 24.
    dragBy(handle, -5000.0f);
    EXPECT_EQ(processor.publishedModOctaveBase.load(), 24);

    // A restricted range widens to take the modifier octave in.
    processor.setKeysnapRange(40, 80);
    // 24 plus five octaves of 12 is 84. The range end grows from 80 to 95, the top of the octave
    // 84 to 95, and the start stays at 40.
    dragBy(handle, 161.0f * 5.0f);   // 24 -> 84
    EXPECT_EQ(processor.publishedModOctaveBase.load(), 84);
    EXPECT_EQ(processor.publishedKeySnapStart.load(), 40);
    EXPECT_EQ(processor.publishedKeySnapEnd.load(), 95);

    // The high handle dragged far left stops at the end of the modifier octave;
    // the low handle dragged past the left end starts the range at 24.
    dragBy(element("keysnap_handle_high"), -5000.0f);
    EXPECT_EQ(processor.publishedKeySnapEnd.load(), 95);
    dragBy(element("keysnap_handle_low"), -5000.0f);
    EXPECT_EQ(processor.publishedKeySnapStart.load(), 24);
    dragBy(element("keysnap_handle_low"), 5000.0f);   // stops at the modifier octave
    EXPECT_EQ(processor.publishedKeySnapStart.load(), 84);
    // With the range starting at 84, the fill to the left of it has a positive width.
    EXPECT_GT(editor->getKeysnapFill()->leftFill.getWidth(), 0.0f);
}
