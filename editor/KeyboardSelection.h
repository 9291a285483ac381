#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <set>

// The selection of keys on one on-screen keyboard and the mouse and computer
// keyboard gestures that change it: clicks select keys (Shift adds a range
// from the anchor, Ctrl toggles), a drag from a key without a clip sweeps a
// range, a drag from a key with a clip drags the selected clips (reported to
// the editor again and again until the release), clicks on the modifier zone
// press the undo and redo keys or toggle the other modifiers, and keys copy,
// cut, paste, delete and move the selection.
//
// The keyboard component owns one and forwards its mouse and key events; the
// selection never changes anything but itself, everything else goes out
// through the `Host`. Message thread only.

// Every key of `range` from min(a, b) to max(a, b) for which `isPlayable` holds.
std::set<int> playableKeyRange(int a, int b, const std::function<bool(int)>& isPlayable);

// `selection` moved by `step` keys, or nothing when any moved key would not
// be playable.
std::optional<std::set<int>> movedSelection(const std::set<int>& selection, int step,
                                            const std::function<bool(int)>& isPlayable);

// The step by which an arrow key moves the selection: Left -1, Right +1,
// Up +12, Down -12; 0 for every other key.
int arrowKeyStep(const juce::KeyPress& key);

// The pointer moves this far (rounded to the nearest pixel) from the press
// before a press on a key becomes a drag.
constexpr int kDragStartDistance = 5;

class KeyboardSelection
{
public:
    // What the selection needs from its keyboard and what it tells it.
    class Host
    {
    public:
        virtual ~Host() = default;

        // The key under a point of the keyboard, or -1.
        virtual int keyAt(juce::Point<float> position) const = 0;
        // A key the keyboard shows, outside its shown modifier zone.
        virtual bool isPlayableKey(int key) const = 0;
        // The key holds a clip with at least one note-on.
        virtual bool hasClip(int key) const = 0;
        // The position 0..11 of a key inside the shown modifier zone, else -1.
        virtual int zonePosition(int key) const = 0;
        // The mouse position on the screen, for reports that come without an event.
        virtual juce::Point<int> mouseScreenPosition() const = 0;

        virtual void selectionChanged(const std::set<int>& selection, int anchorKey) = 0;
        // The undo or redo key of the zone is pressed (velocity 1) or released.
        virtual void zoneNoteOn(int key) = 0;
        virtual void zoneNoteOff(int key) = 0;
        // Any other key of the zone is clicked.
        virtual void modifierKey(int position) = 0;
        // A clip drag moved, its modifier keys changed, or it was released.
        // True when the editor took the drag over: the keyboard stops tracking it.
        virtual bool dragSelection(const std::set<int>& keys, int pressKey, juce::Point<int> screenPosition,
                                   bool ctrl, bool alt, bool shiftUp, bool released) = 0;
        virtual void copy(const std::set<int>& keys, bool cut) = 0;
        virtual void paste(const std::set<int>& keys, bool shiftUp, bool alt) = 0;
        virtual void deleteKeys(const std::set<int>& keys) = 0;

        // Something that the keyboard draws changed.
        virtual void needsRepaint() = 0;
        // The mouse cursor may have changed.
        virtual void cursorChanged() = 0;
    };

    // A mouse event as the selection reads it.
    struct Pointer
    {
        juce::Point<float> position;     // in the keyboard
        juce::Point<int> screenPosition;
        juce::ModifierKeys mods;
    };

    explicit KeyboardSelection(Host& host) : host(host) {}

    const std::set<int>& getSelection() const { return selection; }
    int getAnchorKey() const { return anchorKey; }
    // Undo and redo keys of the zone held by the mouse.
    const std::set<int>& getHeldZoneKeys() const { return heldZoneKeys; }

    // The selection becomes `keys`, without a report; the anchor stays.
    void setSelection(const std::set<int>& keys);
    // Empties the selection and the anchor and reports it, unless both already are.
    void clearSelection();

    void mouseDown(const Pointer& pointer);
    void mouseDrag(const Pointer& pointer);
    void mouseUp(const Pointer& pointer);
    void modifierKeysChanged(const juce::ModifierKeys& mods);
    // Returns whether the key was consumed.
    bool keyPressed(const juce::KeyPress& key);

    // A clip drag with Ctrl held shows the copying cursor.
    bool showsCopyCursor() const { return clipDragActive() && dragCtrl; }
    bool clipDragActive() const { return dragStarted && !rangeDrag; }

private:
    void resetGesture();
    bool isSelected(int key) const { return selection.count(key) != 0; }
    void report() { host.selectionChanged(selection, anchorKey); }

    Host& host;

    std::set<int> selection;
    int anchorKey = -1;           // start of Shift ranges; moved by the arrow keys
    std::set<int> heldZoneKeys;

    bool pressActive = false;     // a press on an ordinary key may become a drag
    bool dragStarted = false;     // the pointer has moved far enough since the press
    bool rangeDrag = false;       // the drag sweeps a range instead of dragging clips
    bool dragCtrl = false;        // modifier keys as last reported during a clip drag
    bool dragAlt = false;
    bool dragShiftUp = true;
    int pressKey = -1;
    juce::Point<float> pressPosition;
    int collapseKey = -1;         // a plain click on a selected key: the selection collapses to it on release
    bool shiftRangePending = false;
    int ctrlDeselectKey = -1;     // a Ctrl click on a selected key with a clip: removed on release
};
