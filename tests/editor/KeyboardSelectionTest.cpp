/*
 * Tests KeyboardSelection against FakeKeyboard, a host that maps pixels to keys, treats a 12-key
 * zone from 48 as not playable and records every callback. Each test drives the selection through
 * mouseDown, mouseDrag, mouseUp, modifierKeysChanged and keyPressed in the order a real gesture
 * would. It then checks getSelection, getAnchorKey and the logs of selection reports, zone events
 * and drag reports. The free functions playableKeyRange, movedSelection and arrowKeyStep are
 * checked first on their own, with a predicate that mirrors the fake's playable rule.
 */
#include "KeyboardSelection.h"
#include "ModifierPositions.h"

#include <gtest/gtest.h>

namespace
{
using Keys = std::set<int>;
using juce::ModifierKeys;

// A keyboard of keys 24..107, each 10 px wide starting at x = 240 (key k
// spans k * 10 .. k * 10 + 9); the zone of 12 keys from 48 is shown. It
// records what the selection reports.
struct FakeKeyboard : KeyboardSelection::Host
{
    // Keys that hasClip reports as holding a clip. Whether the pressed key has one changes what a
    // Ctrl press does at once and what waits for the release.
    Keys clips;
    bool zoneShown = true;
    int zoneStart = 48;
    // Returned by mouseScreenPosition. A drag reported from modifierKeysChanged carries this
    // point, since no Pointer comes with that call.
    juce::Point<int> mouseOnScreen { 500, 700 };
    // Returned by dragSelection. True stands for the editor taking the drag over, after which the
    // release is not reported again.
    bool takeDragOver = false;

    // One dragSelection call as it arrived. The tests show shiftUp is true when Shift is not held.
    struct Drag
    {
        Keys keys;
        int pressKey;
        juce::Point<int> screen;
        bool ctrl, alt, shiftUp, released;
    };
    // Each selectionChanged call as the reported keys and the anchor, with -1 when there is no
    // anchor.
    std::vector<std::pair<Keys, int>> changes;
    std::vector<std::string> events;
    std::vector<Drag> drags;

    int keyAt(juce::Point<float> p) const override
    {
        // Any y below 0 counts as no key, which between() relies on. For example, x = 629.4 gives
        // key 62.
        const int key = (int) std::floor(p.x / 10.0f);
        return p.y >= 0 && key >= 24 && key <= 107 ? key : -1;
    }
    // While the zone is shown its keys are out of play, so ranges and moves skip 48..59 by
    // default.
    bool isPlayableKey(int key) const override { return key >= 24 && key <= 107 && zonePosition(key) < 0; }
    bool hasClip(int key) const override { return clips.count(key) != 0; }
    int zonePosition(int key) const override
    {
        // Position 0..11 inside the zone, so key 49 gives 1; -1 when the zone is hidden or the key
        // lies outside it.
        return zoneShown && key >= zoneStart && key < zoneStart + 12 ? key - zoneStart : -1;
    }
    juce::Point<int> mouseScreenPosition() const override { return mouseOnScreen; }

    void selectionChanged(const Keys& s, int anchor) override { changes.push_back({ s, anchor }); }
    void zoneNoteOn(int key) override { events.push_back("on " + std::to_string(key)); }
    void zoneNoteOff(int key) override { events.push_back("off " + std::to_string(key)); }
    void modifierKey(int position) override { events.push_back("modifier " + std::to_string(position)); }
    bool dragSelection(const Keys& keys, int pressKey, juce::Point<int> screen, bool ctrl, bool alt, bool shiftUp,
                       bool released) override
    {
        drags.push_back({ keys, pressKey, screen, ctrl, alt, shiftUp, released });
        return takeDragOver;
    }
    void copy(const Keys& keys, bool cut) override
    {
        events.push_back((cut ? "cut " : "copy ") + std::to_string(keys.size()));
    }
    void paste(const Keys& keys, bool shiftUp, bool alt) override
    {
        events.push_back("paste " + std::to_string(keys.size()) + (shiftUp ? " transpose" : "") + (alt ? " merge" : ""));
    }
    void deleteKeys(const Keys& keys) override { events.push_back("delete " + std::to_string(keys.size())); }
    void needsRepaint() override {}
    void cursorChanged() override {}
};

ModifierKeys mods(int flags = 0) { return ModifierKeys(flags); }
constexpr int kShift = ModifierKeys::shiftModifier, kCtrl = ModifierKeys::ctrlModifier,
              kAlt = ModifierKeys::altModifier;

// Pointer over the middle of `key`, moved `dx` pixels to the right.
KeyboardSelection::Pointer at(int key, int flags = 0, float dx = 0.0f)
{
    // Middle of the key in local pixels: key 62 gives x = 625, and any dx below 5 stays on the
    // same key.
    const float x = key * 10.0f + 5.0f + dx;
    // The screen point is the local one shifted 1000 right and 600 down, so key 62 gives (1625,
    // 620).
    return { { x, 20.0f }, { (int) x + 1000, 620 }, mods(flags) };
}

// A y of -3 makes keyAt return -1, so a press or release here lands on no key.
KeyboardSelection::Pointer between() { return { { 5.0f, -3.0f }, { 1005, 597 }, mods() }; }

// A press and a release at the same point, with no drag in between.
void click(KeyboardSelection& s, int key, int flags = 0)
{
    s.mouseDown(at(key, flags));
    s.mouseUp(at(key, flags));
}
}

// Ranges include both ends given in either order and drop zone keys. A move succeeds only if every
// moved key stays playable; otherwise no selection comes back.
TEST(KeyboardSelectionRules, RangesSkipKeysThatAreNotPlayableAndMovesRefuseThem)
{
    // Same rule as FakeKeyboard::isPlayableKey with the zone at 48..59.
    const auto notZone = [](int k) { return k >= 24 && k <= 107 && (k < 48 || k > 59); };
    // From 62 down to 45, the keys 48..59 are dropped, leaving 45..47 and 60..62.
    EXPECT_EQ(playableKeyRange(62, 45, notZone), (Keys { 45, 46, 47, 60, 61, 62 }));
    EXPECT_EQ(playableKeyRange(70, 70, notZone), (Keys { 70 }));

    struct Case
    {
        Keys from;
        int step;
        std::optional<Keys> to;
    };
    for (const auto& c : std::vector<Case> { { { 60, 62 }, 12, Keys { 72, 74 } },
                                             { { 60, 62 }, -1, std::nullopt }, // 59 is in the zone
                                             { { 106, 107 }, 1, std::nullopt }, // off the keyboard
                                             { { 24 }, -1, std::nullopt },
                                             { { 47 }, -12, Keys { 35 } } })
        EXPECT_EQ(movedSelection(c.from, c.step, notZone), c.to) << *c.from.begin() << " by " << c.step;

    // Left and right move by one semitone, up and down by an octave of 12, and any other key gives
    // 0.
    EXPECT_EQ(arrowKeyStep(juce::KeyPress(juce::KeyPress::leftKey)), -1);
    EXPECT_EQ(arrowKeyStep(juce::KeyPress(juce::KeyPress::rightKey)), 1);
    EXPECT_EQ(arrowKeyStep(juce::KeyPress(juce::KeyPress::upKey)), 12);
    EXPECT_EQ(arrowKeyStep(juce::KeyPress(juce::KeyPress::downKey)), -12);
    EXPECT_EQ(arrowKeyStep(juce::KeyPress('a')), 0);
}

TEST(KeyboardSelection, ClickSelectsAndDragFromAnEmptyKeySweepsARangeOverTheZone)
{
    FakeKeyboard kb;
    KeyboardSelection s(kb);
    s.mouseDown(at(62));
    EXPECT_EQ(s.getSelection(), (Keys { 62 }));
    s.mouseDrag(at(62, 0, 4.4f)); // below 5 px: nothing
    EXPECT_EQ(s.getSelection(), (Keys { 62 }));
    // A drag from a key with no clip sweeps the range from the pressed key, skipping the zone as
    // playableKeyRange does.
    s.mouseDrag(at(45));
    EXPECT_EQ(s.getSelection(), (Keys { 45, 46, 47, 60, 61, 62 }));
    // The pressed key 62 stays the anchor of the swept range.
    EXPECT_EQ(kb.changes.back(), (std::pair<Keys, int> { { 45, 46, 47, 60, 61, 62 }, 62 }));
    const auto reports = kb.changes.size();
    s.mouseDrag(at(45, 0, 3.0f)); // same range: no report
    EXPECT_EQ(kb.changes.size(), reports);
    s.mouseUp(at(45));
    // The sweep started on a key with no clip, and its release reports no drag of the selection.
    EXPECT_TRUE(kb.drags.empty());
    EXPECT_EQ(s.getSelection().size(), 6u);
}

TEST(KeyboardSelection, DragFromAKeyWithAClipDragsTheSelectionAndReportsModifiersUntilRelease)
{
    FakeKeyboard kb;
    kb.clips = { 60, 64 };
    KeyboardSelection s(kb);
    click(s, 60);
    // A Shift click extends from anchor 60 to 64 when released.
    s.mouseDown(at(64, kShift));
    s.mouseUp(at(64, kShift));
    ASSERT_EQ(s.getSelection(), (Keys { 60, 61, 62, 63, 64 }));

    // A plain press on one selected key keeps all of them for the drag.
    s.mouseDown(at(62));
    EXPECT_EQ(s.getSelection().size(), 5u);
    // Moving far past 5 px with Ctrl held reports the drag once, with the whole selection and the
    // pressed key; shiftUp is true because Shift is not held.
    s.mouseDrag(at(70, kCtrl));
    ASSERT_EQ(kb.drags.size(), 1u);
    EXPECT_EQ(kb.drags[0].pressKey, 62);
    EXPECT_EQ(kb.drags[0].keys.size(), 5u);
    EXPECT_TRUE(kb.drags[0].ctrl);
    EXPECT_TRUE(kb.drags[0].shiftUp);
    EXPECT_FALSE(kb.drags[0].released);
    // The copy cursor shows while Ctrl is held during the drag.
    EXPECT_TRUE(s.showsCopyCursor());

    s.modifierKeysChanged(mods(kCtrl)); // nothing changed: no report
    EXPECT_EQ(kb.drags.size(), 1u);
    s.modifierKeysChanged(mods(kCtrl | kShift));
    ASSERT_EQ(kb.drags.size(), 2u);
    EXPECT_FALSE(kb.drags[1].shiftUp);
    // The screen point comes from the host's mouse position, because modifierKeysChanged gets no
    // Pointer.
    EXPECT_EQ(kb.drags[1].screen, kb.mouseOnScreen);

    // Released with Ctrl let go just before: held at the last report counts.
    s.mouseUp(at(70));
    ASSERT_EQ(kb.drags.size(), 3u);
    EXPECT_TRUE(kb.drags[2].released);
    EXPECT_TRUE(kb.drags[2].ctrl);
    EXPECT_FALSE(kb.drags[2].alt);
    EXPECT_TRUE(kb.drags[2].shiftUp) << "Shift is read at the release";
    EXPECT_EQ(s.getSelection().size(), 5u) << "a drag does not collapse the selection";
    EXPECT_FALSE(s.showsCopyCursor());
}

TEST(KeyboardSelection, PlainClickOnASelectedKeyCollapsesTheSelectionOnRelease)
{
    FakeKeyboard kb;
    kb.clips = { 60, 62 };
    KeyboardSelection s(kb);
    s.setSelection({ 60, 62 });
    s.mouseDown(at(62));
    // A 4 px move stays under the drag threshold, so the gesture is still a click.
    s.mouseDrag(at(62, 0, 4.0f));
    EXPECT_EQ(s.getSelection(), (Keys { 60, 62 }));
    s.mouseUp(at(62, 0, 4.0f));
    // On release the click collapses the selection to the pressed key, which becomes the anchor.
    EXPECT_EQ(s.getSelection(), (Keys { 62 }));
    EXPECT_EQ(s.getAnchorKey(), 62);
    EXPECT_EQ(kb.changes.back(), (std::pair<Keys, int> { { 62 }, 62 }));
}

TEST(KeyboardSelection, ShiftClickAddsTheRangeFromTheAnchorOnReleaseAndReportsTheClickedKey)
{
    FakeKeyboard kb;
    KeyboardSelection s(kb);
    click(s, 62);
    s.mouseDown(at(65, kShift));
    EXPECT_EQ(s.getSelection(), (Keys { 62 })) << "added only on release";
    s.mouseUp(at(65, kShift));
    EXPECT_EQ(s.getSelection(), (Keys { 62, 63, 64, 65 }));
    // The report carries the clicked key 65, while the kept anchor stays 62, so the next Shift
    // click still extends from 62.
    EXPECT_EQ(kb.changes.back().second, 65);
    EXPECT_EQ(s.getAnchorKey(), 62);

    s.mouseDown(at(60, kShift)); // extends from the same anchor
    s.mouseUp(at(60, kShift));
    // The range 60..62 is added to what is already selected, so 63..65 stay.
    EXPECT_EQ(s.getSelection(), (Keys { 60, 61, 62, 63, 64, 65 }));

    // Shift without an anchor is a plain click.
    s.clearSelection();
    click(s, 70, kShift);
    EXPECT_EQ(s.getSelection(), (Keys { 70 }));
}

TEST(KeyboardSelection, CtrlClickTogglesAndKeepsAClipKeyThatTurnsIntoADrag)
{
    FakeKeyboard kb;
    kb.clips = { 60, 64 };
    KeyboardSelection s(kb);
    click(s, 60);
    click(s, 62, kCtrl); // no clip: toggled at once
    click(s, 64, kCtrl); // a clip: added, becomes the anchor
    EXPECT_EQ(s.getSelection(), (Keys { 60, 62, 64 }));
    EXPECT_EQ(s.getAnchorKey(), 64);
    // A second Ctrl click on a key without a clip removes it at once.
    click(s, 62, kCtrl);
    EXPECT_EQ(s.getSelection(), (Keys { 60, 64 }));

    s.mouseDown(at(60, kCtrl));
    EXPECT_EQ(s.getSelection(), (Keys { 60, 64 })) << "a selected clip key leaves only on release";
    s.mouseUp(at(60, kCtrl));
    EXPECT_EQ(s.getSelection(), (Keys { 64 }));

    // The same Ctrl click turned into a drag keeps the key, also when the
    // editor took the drag over as an external drag.
    s.setSelection({ 60, 64 });
    // From here dragSelection returns true, standing for the editor taking the drag over.
    kb.takeDragOver = true;
    s.mouseDown(at(64, kCtrl));
    s.mouseDrag(at(80, kCtrl));
    s.mouseUp(at(80, kCtrl));
    EXPECT_EQ(s.getSelection(), (Keys { 60, 64 }));
    // Only the first drag report, from mouseDrag, is recorded.
    EXPECT_EQ(kb.drags.size(), 1u) << "after the editor took over, the release is not reported";

    // The last selected key leaving clears the anchor.
    kb.takeDragOver = false;
    s.setSelection({ 64 });
    s.mouseDown(at(64, kCtrl));
    s.mouseUp(at(64, kCtrl));
    EXPECT_TRUE(s.getSelection().empty());
    EXPECT_EQ(s.getAnchorKey(), -1);
}

TEST(KeyboardSelection, ZoneKeysPressUndoAndRedoAsNotesAndToggleTheOthers)
{
    FakeKeyboard kb;
    KeyboardSelection s(kb);
    click(s, 60);
    // Pressing a zone key also clears the selection and reports an empty one with anchor -1.
    s.mouseDown(at(48 + ModifierPositions::kUndo));
    EXPECT_TRUE(s.getSelection().empty());
    EXPECT_EQ(kb.changes.back(), (std::pair<Keys, int> { {}, -1 }));
    EXPECT_EQ(s.getHeldZoneKeys(), (Keys { 49 }));
    s.mouseUp(between()); // released anywhere
    EXPECT_TRUE(s.getHeldZoneKeys().empty());
    click(s, 48 + ModifierPositions::kRedo);
    click(s, 48 + ModifierPositions::kOctaveUp);
    // The undo and redo positions each give a note on and a note off, while the octave-up position
    // gives a single modifierKey call with its zone position.
    EXPECT_EQ(kb.events, (std::vector<std::string> { "on 49", "off 49", "on 51", "off 51", "modifier 8" }));

    // The same keys on a keyboard without the zone are ordinary keys.
    kb.zoneShown = false;
    kb.events.clear();
    click(s, 49);
    EXPECT_TRUE(kb.events.empty());
    EXPECT_EQ(s.getSelection(), (Keys { 49 }));
}

TEST(KeyboardSelection, ClickingBetweenKeysClearsAndReportsOnceOnly)
{
    FakeKeyboard kb;
    KeyboardSelection s(kb);
    click(s, 60);
    const auto before = kb.changes.size();
    s.mouseDown(between());
    s.mouseUp(between());
    // Clearing the selection produces exactly one report.
    EXPECT_EQ(kb.changes.size(), before + 1);
    EXPECT_EQ(kb.changes.back(), (std::pair<Keys, int> { {}, -1 }));
    s.mouseDown(between());
    EXPECT_EQ(kb.changes.size(), before + 1) << "nothing to clear: no report";
}

TEST(KeyboardSelection, KeyCommandsActOnTheSelection)
{
    FakeKeyboard kb;
    KeyboardSelection s(kb);
    using K = juce::KeyPress;
    // With an empty selection even Ctrl+C is not consumed.
    EXPECT_FALSE(s.keyPressed(K('c', mods(kCtrl), 0))) << "nothing selected";

    s.setSelection({ 60, 62 });
    struct Case
    {
        K key;
        bool consumed;
        std::string event; // empty: none
    };
    // Letters match in either case. "transpose" stands for shiftUp, which is true when Shift is
    // not held, and "merge" for Alt, which pastes even without Ctrl. Plain V, Ctrl+A, Shift+Delete
    // and keys without a command are not consumed and call nothing.
    const std::vector<Case> cases {
        { K('c', mods(kCtrl), 0), true, "copy 2" },
        { K('X', mods(kCtrl), 0), true, "cut 2" },
        { K('v', mods(kCtrl), 0), true, "paste 2 transpose" },
        { K('V', mods(kCtrl | kShift), 0), true, "paste 2" },
        { K('v', mods(kAlt), 0), true, "paste 2 transpose merge" },
        { K('v', mods(), 0), false, "" },
        { K('a', mods(kCtrl), 0), false, "" },
        { K(K::deleteKey), true, "delete 2" },
        { K(K::backspaceKey), true, "delete 2" },
        { K(K::deleteKey, mods(kShift), 0), false, "" },
        { K('q'), false, "" },
    };
    for (const auto& c : cases)
    {
        kb.events.clear();
        EXPECT_EQ(s.keyPressed(c.key), c.consumed) << c.key.getTextDescription();
        // Events are compared as a whole, so each press must produce exactly its one event or
        // none.
        EXPECT_EQ(kb.events, c.event.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.event })
            << c.key.getTextDescription();
    }
}

TEST(KeyboardSelection, ArrowKeysMoveTheSelectionAndItsAnchorOnlyWhenEveryKeyStaysPlayable)
{
    FakeKeyboard kb;
    KeyboardSelection s(kb);
    // A click on 60 and then a Ctrl click on 62 select both, with 62 as the anchor.
    click(s, 60);
    s.mouseDown(at(62, kCtrl));
    s.mouseUp(at(62, kCtrl));
    ASSERT_EQ(s.getAnchorKey(), 62);

    EXPECT_TRUE(s.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(s.getSelection(), (Keys { 72, 74 }));
    // The anchor moves by the same step as the keys.
    EXPECT_EQ(s.getAnchorKey(), 74);
    EXPECT_EQ(kb.changes.back(), (std::pair<Keys, int> { { 72, 74 }, 74 }));

    const auto reports = kb.changes.size();
    EXPECT_TRUE(s.keyPressed(juce::KeyPress(juce::KeyPress::downKey))); // 60 and 62 are fine
    // The press is still consumed, but the selection stays and nothing is reported, which the
    // count of only one new report checks.
    EXPECT_TRUE(s.keyPressed(juce::KeyPress(juce::KeyPress::leftKey))); // 59 is in the zone
    EXPECT_EQ(s.getSelection(), (Keys { 60, 62 }));
    EXPECT_EQ(kb.changes.size(), reports + 1);
    // Arrows with Shift held are not consumed.
    EXPECT_FALSE(s.keyPressed(juce::KeyPress(juce::KeyPress::upKey, mods(kShift), 0)));
}
