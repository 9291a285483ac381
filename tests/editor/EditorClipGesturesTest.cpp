/*
 * Drives the real editor and processor through whole gestures: mouse drags of selected clips
 * between keys and keyboards, drags out of the window as exported files, clipboard keys and file
 * drops. Clips are filled in through ProcessorProbe, and syncFromProcessor refreshes the
 * keyboards. Each test then checks the processor's clips and undo history, the keyboards'
 * selections and previews, and which rendered elements are visible. A clip made by noteClip(n)
 * reads back as the notes {n, n}, which shows whether it was moved, copied or transposed.
 */
#include "EditorTestSupport.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "MemoryClipboard.h"
#include "MidiExport.h"
#include "ModifierPositions.h"
#include "../persistence/PersistenceFixtures.h"
#include "ProcessorProbe.h"

namespace
{
using Keys = std::set<int>;
using juce::ModifierKeys;

// Reads the note numbers of the clip stored at a key on a layer, in event order. A key with no
// clip gives an empty list.
std::vector<int> notesOf(PluginProcessor& p, int key, int layer)
{
    std::vector<int> notes;
    for (const auto& e : p.getKeyClip(key, layer).events)
        notes.push_back(e.note);
    return notes;
}

// The mouse as the keyboard `target` sees it: one gesture from a press on a
// key to a release, each point given as a key of any keyboard.
struct Mouse
{
    // Every event is sent to this keyboard and names it as both the event and the originating
    // component. Points over other keyboards therefore arrive in its coordinates.
    MotifKeeperKeyboard& target;
    // Set by down() and sent as the mouse-down position of every later event. Any event away from
    // it is flagged as moved by the last constructor argument below.
    juce::Point<float> downAt;

    // Returns the centre of `key` on keyboard `over`, converted into target's coordinates. The key
    // must have a rectangle on `over`, since the optional is dereferenced.
    juce::Point<float> pointOf(const MotifKeeperKeyboard& over, int key) const
    {
        return target.getLocalPoint(&over, over.getKeyRect(key)->getCentre());
    }
    juce::MouseEvent event(juce::Point<float> at, ModifierKeys mods) const
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, downAt, now, 1,
                 at != downAt };
    }
    void down(int key, ModifierKeys mods = {})
    {
        downAt = pointOf(target, key);
        target.mouseDown(event(downAt, mods));
    }
    void drag(const MotifKeeperKeyboard& over, int key, ModifierKeys mods = {})
    {
        target.mouseDrag(event(pointOf(over, key), mods));
    }
    void up(const MotifKeeperKeyboard& over, int key, ModifierKeys mods = {})
    {
        target.mouseUp(event(pointOf(over, key), mods));
    }
    // A press and release on the same key of target, so the release is not flagged as moved.
    void click(int key, ModifierKeys mods = {})
    {
        down(key, mods);
        up(target, key, mods);
    }
};

// Ctrl added to a click extends the selection. During a drag it turns a move into a copy, and with
// a letter key it drives copy and paste.
const ModifierKeys ctrl(ModifierKeys::ctrlModifier);

// Shows the editor in a real window (the tests run under Xvfb).
struct OnScreen
{
    // Puts the editor on the desktop at a fixed position, so the screen bounds and global points
    // used by the tests are real. The destructor takes it off again when the test scope ends.
    explicit OnScreen(PluginEditor& e) : editor(e)
    {
        editor.setTopLeftPosition(40, 40);
        editor.addToDesktop(0);
        editor.setVisible(true);
    }
    ~OnScreen() { editor.removeFromDesktop(); }
    PluginEditor& editor;
};
}

TEST(EditorClipDrag, AWholeGestureMovesTheSelectedClipsWithOneUndoStepAndCopiesThemToAnotherLayer)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        OnScreen shown(editor);
        auto& p = driver.processor();
        ProcessorProbe::setClip(p, 60, 0, noteClip(60));
        ProcessorProbe::setClip(p, 62, 0, noteClip(62));
        editor.syncFromProcessor();
        auto& base = *editor.getKeyboard(0);
        auto& upper = *editor.getKeyboard(1);

        Mouse mouse { base, {} };
        mouse.click(60);
        // The Ctrl-click adds 62 to the selection started by the plain click on 60.
        mouse.click(62, ctrl);
        ASSERT_EQ(base.getSelection(), (Keys { 60, 62 }));

        // Pressing a selected key drags the whole selection. 60 to 64 is +4, so 62 goes to 66.
        mouse.down(60);
        mouse.drag(base, 64);
        EXPECT_EQ(base.getClipDragPreview().targets, (Keys { 64, 66 }));
        EXPECT_EQ(base.getClipDragPreview().semitones, 4);
        EXPECT_TRUE(base.getClipDragPreview().valid);
        auto* legend = editor.getRenderer()->findElement("drag_modifiers_legend");
        ASSERT_NE(legend, nullptr);
        EXPECT_TRUE(legend->isVisible());

        // Over the zone key 55 (targets 55 and 57 in the zone): invalid, no legend.
        mouse.drag(base, 55);
        EXPECT_FALSE(base.getClipDragPreview().valid);
        EXPECT_FALSE(legend->isVisible());

        // Dragging back to 64 and releasing with no modifiers moves both clips. The whole gesture,
        // including the invalid hover on the way, becomes one undo step, and the selection follows
        // the clips.
        mouse.drag(base, 64);
        mouse.up(base, 64);
        EXPECT_EQ(notesOf(p, 64, 0), (std::vector<int> { 64, 64 }));
        EXPECT_EQ(notesOf(p, 66, 0), (std::vector<int> { 66, 66 }));
        EXPECT_TRUE(notesOf(p, 60, 0).empty());
        EXPECT_TRUE(notesOf(p, 62, 0).empty());
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
        EXPECT_EQ(base.getSelection(), (Keys { 64, 66 }));
        EXPECT_TRUE(base.hasClip(64));
        EXPECT_FALSE(base.hasClip(60));
        // After the release the preview is cleared and the legend is hidden again.
        EXPECT_TRUE(base.getClipDragPreview().targets.empty());
        EXPECT_FALSE(legend->isVisible());

        // With Ctrl onto the keyboard of layer 1: copied there, kept here.
        mouse.down(64);
        // The preview moves to the keyboard under the pointer, and the source keyboard's preview
        // is cleared. Ctrl held during the drag marks the preview as a copy.
        mouse.drag(upper, 64, ctrl);
        EXPECT_EQ(upper.getClipDragPreview().targets, (Keys { 64, 66 }));
        EXPECT_TRUE(upper.getClipDragPreview().copy);
        EXPECT_TRUE(base.getClipDragPreview().targets.empty());
        // The release passes no modifiers, yet the clips are copied: layer 0 keeps 64 while layer
        // 1 gains it. The selection moves to the destination keyboard, and the source's is
        // emptied.
        mouse.up(upper, 64);
        EXPECT_EQ(notesOf(p, 64, 1), (std::vector<int> { 64, 64 }));
        EXPECT_EQ(notesOf(p, 64, 0), (std::vector<int> { 64, 64 }));
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 2u);
        EXPECT_EQ(upper.getSelection(), (Keys { 64, 66 }));
        EXPECT_TRUE(base.getSelection().empty());
        EXPECT_TRUE(upper.hasClip(66));

        // Released where it started: nothing.
        Mouse upperMouse { upper, {} };
        // A new Mouse targets layer 1, whose selection is now {64, 66}. Dragging away and back
        // onto the start key on the same layer shows no preview and adds no undo step.
        upperMouse.down(64);
        upperMouse.drag(upper, 65);
        upperMouse.drag(upper, 64);
        EXPECT_TRUE(upper.getClipDragPreview().targets.empty()) << "no preview onto itself";
        upperMouse.up(upper, 64);
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 2u);
    });
}

TEST(EditorClipDrag, ReleasingOnTheOctaveKeyOfTheFocusedLayerTransposesInPlaceAndLabelsTheKeys)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        auto& p = driver.processor();
        ProcessorProbe::setClip(p, 60, 0, noteClip(60));
        editor.syncFromProcessor();
        auto& base = *editor.getKeyboard(0);
        Mouse mouse { base, {} };
        mouse.click(60);
        mouse.click(61, ctrl); // no clip: not changed by the drop
        // Modifier positions are offsets from key 48, the first key of the zone.
        const int octaveUp = 48 + ModifierPositions::kOctaveUp;

        mouse.down(60);
        mouse.drag(base, octaveUp);
        // Hovering the octave key shows the shift it would apply, "+12". It labels only keys that
        // hold a clip, so 61 is left out.
        EXPECT_EQ(base.getModifierDropPreview().key, octaveUp);
        EXPECT_EQ(base.getModifierDropPreview().text, "+12");
        EXPECT_EQ(base.getModifierDropPreview().labelKeys, (Keys { 60 }));
        // The release transposes in place: the clip stays on 60 with its notes raised to 72, in
        // one undo step. The key keeps the "+12" label after the preview clears.
        mouse.up(base, octaveUp);

        EXPECT_EQ(notesOf(p, 60, 0), (std::vector<int> { 72, 72 }));
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
        EXPECT_EQ(base.getKeyLabels(), (std::map<int, juce::String> { { 60, "+12" } }));
        EXPECT_TRUE(base.getModifierDropPreview().empty());
    });
}

TEST(EditorClipDrag, ADragOutOfTheWindowThatCannotStartEndsAtOnceAndDeletesItsFile)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        OnScreen shown(editor);
        auto& p = driver.processor();
        ProcessorProbe::setClip(p, 60, 0, noteClip(60));
        ProcessorProbe::setClip(p, 64, 0, noteClip(64));
        editor.syncFromProcessor();
        // A screen point 50 px beyond the editor's bottom-right corner, so the reported drag
        // position lies outside the window.
        const auto outside = editor.getScreenBounds().getBottomRight() + juce::Point<int>(50, 50);

        // The drag refuses to start, as the framework's does while another
        // drag runs or when the pointer cannot be grabbed.
        juce::StringArray offered;
        bool starts = false;
        std::function<void()> finishDrag;
        // The callback receives the exported file paths and the function that ends the drag, and
        // returns whether the drag started. Only a started drag keeps that end function.
        editor.setFileDragStart([&](const juce::StringArray& files, std::function<void()> finished) {
            offered.addArray(files);
            if (starts)
                finishDrag = std::move(finished);
            return starts;
        });
        // Two reports are made while starting is refused. Each exports and offers a new file, yet
        // no external drag stays active, no keys are held, and the offered file is already gone.
        for (int report = 0; report < 2; ++report)
        {
            EXPECT_TRUE(editor.handleClipDrag(0, { 60, 64 }, 60, outside, false, false, true, false));
            ASSERT_EQ(offered.size(), report + 1) << "each report outside tries again";
            EXPECT_FALSE(editor.getExternalDrag().active);
            EXPECT_TRUE(editor.getExternalDrag().keys.empty());
            EXPECT_FALSE(juce::File(offered[report]).exists()) << offered[report];
        }
        // Files hovering over a keyboard are not taken for the failed drag.
        auto& base = *editor.getKeyboard(0);
        const auto overKey70 = base.localPointToGlobal(base.getKeyRect(70)->getCentre().toInt());
        // With no drag running, onInternalDrag declines the hover and shows no preview.
        EXPECT_FALSE(base.onInternalDrag(overKey70));
        EXPECT_TRUE(base.getClipDragPreview().targets.empty());

        // A drag that starts runs until the framework reports its end.
        starts = true;
        // Now the drag starts: it is active and its file exists. A second report while it runs
        // offers nothing new.
        EXPECT_TRUE(editor.handleClipDrag(0, { 60, 64 }, 60, outside, false, false, true, false));
        EXPECT_TRUE(editor.getExternalDrag().active);
        EXPECT_TRUE(juce::File(offered[2]).existsAsFile());
        EXPECT_TRUE(editor.handleClipDrag(0, { 60, 64 }, 60, outside, false, false, true, false));
        EXPECT_EQ(offered.size(), 3) << "one drag at a time";
        // Keys {60, 64} dragged from 60 and hovered over 70 shift by +10, to {70, 74}.
        EXPECT_TRUE(base.onInternalDrag(overKey70)) << "the running drag previews over the keyboards";
        EXPECT_EQ(base.getClipDragPreview().targets, (Keys { 70, 74 }));
        ASSERT_TRUE(finishDrag != nullptr);
        // Calling the stored end function marks the drag inactive but leaves the file for whatever
        // took the drop.
        finishDrag();
        EXPECT_FALSE(editor.getExternalDrag().active);
        EXPECT_TRUE(juce::File(offered[2]).existsAsFile()) << "a finished drag's file stays for its target";
    });
}

TEST(EditorClipDrag, ClosingTheWindowDuringADragOutEndsTheDragAndDeletesItsFile)
{
    // Built without withEditor, so the editor can be created and destroyed inside the test, and
    // closing it mid-drag can be checked.
    EngineDriver driver;
    auto& p = driver.processor();
    ProcessorProbe::setClip(p, 60, 0, noteClip(60));
    juce::StringArray offered;
    std::function<void()> finishDrag;
    int ends = 0;
    bool activeAtEnd = false;
    // Each call makes a new editor on the same processor. The end callback holds a SafePointer to
    // that editor, so it can tell whether the window still existed when the end was reported.
    auto open = [&] {
        auto editor = std::make_unique<PluginEditor>(p);
        editor->setFileDragStart([&](const juce::StringArray& files, std::function<void()> finished) {
            offered.addArray(files);
            finishDrag = std::move(finished);
            return true;
        });
        editor->setFileDragEnd([&, window = juce::Component::SafePointer<PluginEditor>(editor.get())] {
            ++ends;
            activeAtEnd = window != nullptr && window->getExternalDrag().active;
        });
        editor->syncFromProcessor();
        return editor;
    };

    // Destroying an editor with no drag running does not call the end callback.
    open().reset(); // closed without a drag under way: nothing to end
    EXPECT_EQ(ends, 0);

    auto editor = open();
    const auto outside = editor->getScreenBounds().getBottomRight() + juce::Point<int>(50, 50);
    ASSERT_TRUE(editor->handleClipDrag(0, { 60 }, 60, outside, false, false, true, false));
    ASSERT_EQ(offered.size(), 1);
    const juce::File exported(offered[0]);
    ASSERT_TRUE(exported.existsAsFile());

    // Destroying the editor during the drag reports the end once, while the editor still exists
    // and the drag is still active. It also removes the exported file.
    editor.reset();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(activeAtEnd) << "ended while the window was still there";
    EXPECT_FALSE(exported.exists());
    // The framework's late report of the drag's end finds no window and does nothing.
    ASSERT_TRUE(finishDrag != nullptr);
    // The stored end function outlives the editor; the test only requires that calling it now does
    // not fail.
    finishDrag();
}

TEST(EditorClipDrag, ACopyWhoseAudioPassesTheBudgetChangesNothingAndSaysSo)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        OnScreen shown(editor);
        auto& p = driver.processor();
        // The budget is set to 1500 against audio made with makeAudio(1, 1000) on key 60. The copy
        // below is refused, while the move fits.
        ProcessorProbe::audioBudget(p) = 1500;
        ProcessorProbe::audio(p)[60] = makeAudio(1, 1000);
        editor.syncFromProcessor();
        auto& base = *editor.getKeyboard(0);
        const auto overKey64 = base.localPointToGlobal(base.getKeyRect(64)->getCentre().toInt());

        // The fifth argument is true here and false in the move below, so this drop is the copy.
        // The audio stays only on 60, no undo step is recorded, and the budget notice is shown.
        editor.handleClipDrag(0, { 60 }, 60, overKey64, true, false, true, true);
        EXPECT_EQ(p.getKeyAudio(64), nullptr);
        EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty());
        EXPECT_TRUE(editor.isShowingNotice(PluginEditor::kAudioBudgetTitle));

        // Moved instead of copied, it fits.
        editor.handleClipDrag(0, { 60 }, 60, overKey64, false, false, true, true);
        // As a move, the audio goes from 60 to 64.
        EXPECT_NE(p.getKeyAudio(64), nullptr);
        EXPECT_EQ(p.getKeyAudio(60), nullptr);
    });
}

TEST(EditorClipboard, KeyCommandsCopyPasteAndDeleteThroughTheKeyboards)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        // The raw pointer to the clipboard text stays usable after ownership passes to the editor,
        // for as long as the editor keeps the clipboard.
        auto clipboard = std::make_unique<MemoryClipboard>();
        auto* text = &clipboard->text;
        editor.setClipboard(std::move(clipboard));
        auto& p = driver.processor();
        ProcessorProbe::setClip(p, 60, 0, noteClip(60));
        ProcessorProbe::setClip(p, 64, 0, noteClip(64));
        editor.syncFromProcessor();
        auto& base = *editor.getKeyboard(0);
        auto& upper = *editor.getKeyboard(2);

        base.setSelection({ 60, 64 });
        // Ctrl+C writes the selected clips as text containing the MotifKeeperClip tag.
        EXPECT_TRUE(base.keyPressed(juce::KeyPress('c', ctrl, 0)));
        EXPECT_TRUE(text->contains("MotifKeeperClip"));

        base.setSelection({ 70 });
        // Ctrl+V puts the first clip on the selected key 70 and keeps the 4-key spacing, so 60 and
        // 64 land on 70 and 74. Both are transposed by +10 and labelled so. The paste is one undo
        // step, selects the new keys and shows the paste hint.
        EXPECT_TRUE(base.keyPressed(juce::KeyPress('v', ctrl, 0)));
        EXPECT_EQ(notesOf(p, 70, 0), (std::vector<int> { 70, 70 }));
        EXPECT_EQ(notesOf(p, 74, 0), (std::vector<int> { 74, 74 }));
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
        EXPECT_EQ(base.getSelection(), (Keys { 70, 74 }));
        EXPECT_EQ(base.getKeyLabels(), (std::map<int, juce::String> { { 70, "+10" }, { 74, "+10" } }));
        EXPECT_TRUE(base.hasClip(74));
        auto* hint = editor.getRenderer()->findElement("paste_modifiers_hint");
        ASSERT_NE(hint, nullptr);
        EXPECT_TRUE(hint->isVisible());

        // Onto layer 2 without transposition, then delete both keyboards' selections at once.
        upper.setSelection({ 80 });
        const ModifierKeys ctrlShift(ModifierKeys::ctrlModifier | ModifierKeys::shiftModifier);
        // Ctrl+Shift+V pastes on layer 2 starting at 80, without transposition, so the notes stay
        // 60 and no labels appear.
        EXPECT_TRUE(upper.keyPressed(juce::KeyPress('V', ctrlShift, 0)));
        EXPECT_EQ(notesOf(p, 80, 2), (std::vector<int> { 60, 60 }));
        EXPECT_TRUE(upper.getKeyLabels().empty());
        base.setSelection({ 60 });
        // Delete pressed on one keyboard removes the selections of both keyboards: 60 on layer 0
        // and the pasted keys on layer 2, in one undo step.
        EXPECT_TRUE(upper.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
        EXPECT_TRUE(notesOf(p, 60, 0).empty());
        EXPECT_TRUE(notesOf(p, 80, 2).empty());
        EXPECT_TRUE(notesOf(p, 84, 2).empty());
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 3u);
        EXPECT_FALSE(base.hasClip(60));
        EXPECT_FALSE(upper.hasClip(80));

        // A paste whose keys would leave 0..127 changes nothing.
        ProcessorProbe::setClip(p, 100, 0, noteClip(100));
        ProcessorProbe::setClip(p, 104, 0, noteClip(104));
        base.setSelection({ 100, 104 });
        EXPECT_TRUE(base.keyPressed(juce::KeyPress('c', ctrl, 0)));
        // Starting at 125, clips from 100 and 104 would land on 125 and 129, past 127. The whole
        // paste is refused and adds no undo step.
        upper.setSelection({ 125 });
        EXPECT_TRUE(upper.keyPressed(juce::KeyPress('v', ctrl, 0)));
        EXPECT_TRUE(notesOf(p, 125, 2).empty());
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 3u);
    });
}

TEST(EditorFileDrops, ClipFilesDroppedOnAKeyAreStoredAndSelected)
{
    withEditor([](EngineDriver& driver, PluginEditor& editor) {
        auto& p = driver.processor();
        ProcessorProbe::setClip(p, 60, 0, noteClip(60));
        ProcessorProbe::setClip(p, 64, 0, noteClip(64));
        // Exports the clips on keys 60 and 64 of layer 0 to a MIDI file for the drop.
        const auto file = exportKeysAsMidiFile(p, { 60, 64 }, 0);
        ASSERT_TRUE(file.existsAsFile());
        editor.syncFromProcessor();
        auto& upper = *editor.getKeyboard(1);
        const auto at = upper.getKeyRect(70)->getCentre().toInt();

        EXPECT_TRUE(upper.isInterestedInFileDrag({ file.getFullPathName() }));
        // The hover preview counts only clip files, so the extra text file adds no keys. Dropping
        // at 70 places the clips with their spacing, on 70 and 74.
        upper.fileDragMove({ file.getFullPathName(), "/notes.txt" }, at.x, at.y);
        EXPECT_EQ(upper.getFileDropKeys(), (Keys { 70, 74 }));
        // The file order is reversed, with the text file first, yet the drop still reads the clip
        // file. The clips keep their notes 60 and 64 untransposed, are stored in one undo step and
        // become the selection.
        upper.filesDropped({ "/notes.txt", file.getFullPathName() }, at.x, at.y);
        EXPECT_TRUE(upper.getFileDropKeys().empty());
        EXPECT_EQ(notesOf(p, 70, 1), (std::vector<int> { 60, 60 }));
        EXPECT_EQ(notesOf(p, 74, 1), (std::vector<int> { 64, 64 }));
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
        EXPECT_EQ(upper.getSelection(), (Keys { 70, 74 }));
        EXPECT_TRUE(upper.hasClip(74));
    });
}

TEST(EditorKeys, APlainClickClearsTheSelectionsOfTheKeyboardsItMissesAndShiftClicksKeepThem)
{
    withEditor([](EngineDriver&, PluginEditor& editor) {
        auto& base = *editor.getKeyboard(0);
        auto& upper = *editor.getKeyboard(2);
        // Sends a press on key 70 straight to the editor, in that keyboard's coordinates, with the
        // keyboard as the event's component.
        auto pressOn = [&](MotifKeeperKeyboard& target, ModifierKeys mods) {
            const auto at = target.getKeyRect(70)->getCentre();
            const auto now = juce::Time::getCurrentTime();
            editor.mouseDown({ juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                               juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                               at, now, 1, false });
        };

        base.setSelection({ 60 });
        upper.setSelection({ 80 });
        // A Shift press keeps every keyboard's selection.
        pressOn(upper, ModifierKeys(ModifierKeys::shiftModifier));
        EXPECT_EQ(base.getSelection(), (Keys { 60 }));
        EXPECT_EQ(upper.getSelection(), (Keys { 80 }));

        // A plain press clears the selections of the keyboards it misses, while the pressed
        // keyboard keeps its own selection.
        pressOn(upper, {});
        EXPECT_TRUE(base.getSelection().empty());
        EXPECT_EQ(upper.getSelection(), (Keys { 80 }));
    });
}
