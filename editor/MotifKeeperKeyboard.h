#pragma once

#include "ClipModel.h"
#include "KeyboardGeometry.h"
#include "KeyboardOverlays.h"
#include "KeyboardSelection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

// The artwork a keyboard draws its keys with; a list without frames draws a
// plain key.
struct KeyboardSprites
{
    using Frames = std::vector<std::unique_ptr<juce::Drawable>>;
    enum KeySprite
    {
        playableEmptyWhite, playableEmptyBlack, playableFilledWhite, playableFilledBlack,
        playableTriggeredWhite, playableTriggeredBlack, recordingWhite, recordingBlack, numKeySprites
    };
    enum KeysnapSprite { keysnapActiveWhite, keysnapActiveBlack, keysnapInactiveWhite, keysnapInactiveBlack };

    std::array<Frames, numKeySprites> keys;
    std::array<Frames, 12> modifiers;       // one per modifier position
    std::unique_ptr<juce::Drawable> lock;   // on a latched modifier key
    std::array<Frames, 4> keysnap;
};

// The on-screen keyboard of one layer. It shows what the editor hands it
// through the setters (each compares and repaints only the keys whose look
// changes) and reports presses through its callbacks; it never reads the
// processor. Message thread only.
class MotifKeeperKeyboard : public juce::Component,
                            public juce::FileDragAndDropTarget,
                            private KeyboardSelection::Host
{
public:
    MotifKeeperKeyboard();
    ~MotifKeeperKeyboard() override;

    // --- callbacks (bound by the editor for its layer) -------------------------
    std::function<void(int key, float velocity)> onNoteOn;
    std::function<void(int key)> onNoteOff;
    std::function<void(int position)> onModifierKey;
    std::function<void(const std::set<int>& keys, int anchor)> onSelectionChanged;
    std::function<void(const std::set<int>& keys)> onDelete;
    std::function<void(const std::set<int>& keys, bool cut)> onCopy;
    std::function<void(const std::set<int>& keys, bool shiftUp, bool altDown)> onPaste;
    std::function<void(const juce::StringArray& files, int key)> onFilesDropped;
    std::function<std::set<int>(const juce::StringArray& files, int key)> onFileDragPreview;
    std::function<bool(juce::Point<int> screenPoint)> onInternalDrag;
    std::function<void()> onDragEnded;
    std::function<bool(const std::set<int>& keys, int key, juce::Point<int> screenPoint, bool ctrl, bool alt,
                       bool shiftUp, bool released)> onDragSelection;

    // --- geometry, artwork and colours (set once when mounted) ----------------
    void setKeys(std::vector<KeyRect> keyRects);
    const std::vector<KeyRect>& getKeys() const { return keys; }
    void setSprites(KeyboardSprites newSprites);
    void setColours(juce::Colour recordedNote, juce::Colour dark, juce::Colour cursor, float inactive);
    void setLabelTypeface(juce::Typeface::Ptr typeface);

    // --- display state ---------------------------------------------------------
    using SoundingMap = std::map<int, std::vector<int>>;
    using PlayheadMap = std::map<int, std::vector<double>>;

    void setZoneStart(int key);
    void setRecordingView(bool waiting, bool resample);
    void setKeyClip(int key, const KeyClip& clip);
    void clearKeyClip(int key);
    void setSoundingNotes(const SoundingMap& notes);
    void setPlayheads(const PlayheadMap& positions);
    void setRecordingKeys(const std::set<int>& keySet);
    void setCascadeTargetKeys(const std::set<int>& keySet);
    void setActiveKeys(const std::set<int>& keySet);
    void setRecordingPosition(double ms);
    void setStepCursor(int key, double ms);
    void setKeysnapRange(int start, int end);
    void setScale(const std::array<bool, 12>& flags);
    void setZoneShown(bool shown);
    void setDimmed(bool dim);
    void setSelectedKey(int key);
    void setModifierLamps(const std::array<bool, 12>& lit, const std::array<bool, 12>& latched);
    void setKeysnapOn(bool on);

    bool isZoneShown() const { return zoneShown; }
    bool isDimmed() const { return dimmed; }
    int getZoneStart() const { return zoneStart; }
    int getSelectedKey() const { return selectedKey; }
    const std::set<int>& getRecordingKeys() const { return recordingKeys; }
    const std::set<int>& getCascadeTargetKeys() const { return cascadeTargetKeys; }
    const std::set<int>& getActiveKeys() const { return activeKeys; }
    const PlayheadMap& getPlayheads() const { return playheads; }
    const SoundingMap& getSoundingNotes() const { return soundingNotes; }
    const KeyClip* getKeyClip(int key) const;
    const std::array<bool, 12>& getModifierLamps() const { return modifierLit; }
    const std::array<bool, 12>& getModifierLatches() const { return modifierLatched; }

    // --- queries ---------------------------------------------------------------
    const KeyRect* getKeyAt(juce::Point<int> point) const { return findKeyAt(keys, point); }
    const KeyRect* findKey(int note) const;
    bool isPlayableKey(int key) const;
    bool isInShownZone(int key) const { return zoneShown && isInZone(key, zoneStart); }
    static bool isInZone(int key, int start) { return key >= start && key < start + 12; }
    bool hasClip(int key) const;
    // Top or bottom anchor of a key for the cascade links; (-1, -1) when the
    // keyboard does not show the key.
    juce::Point<float> getLinkAnchor(int key, bool top) const;
    void repaintKey(int key);

    void paint(juce::Graphics& g) override;

    // --- selection and gestures (MotifKeeperKeyboardMouse.cpp) -------------------
    const std::set<int>& getSelection() const { return selection.getSelection(); }
    int getAnchorKey() const { return selection.getAnchorKey(); }
    // The selection becomes `keys` without a report; the anchor stays.
    void setSelection(const std::set<int>& keySet) { selection.setSelection(keySet); }
    // Empties the selection and its anchor and reports it, unless both already are.
    void clearSelection() { selection.clearSelection(); }
    // The rectangle of a key the keyboard shows.
    std::optional<juce::Rectangle<float>> getKeyRect(int key) const;
    // The key under a point, -1 for none.
    int keyNoteAt(juce::Point<int> point) const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void modifierKeysChanged(const juce::ModifierKeys& mods) override;

    // --- previews and labels written by the editor ------------------------------
    const ClipDragPreview& getClipDragPreview() const { return overlays.getClipDragPreview(); }
    void setClipDragPreview(const ClipDragPreview& preview) { overlays.setClipDragPreview(preview); }
    const ModifierDropPreview& getModifierDropPreview() const { return overlays.getModifierDropPreview(); }
    void setModifierDropPreview(const ModifierDropPreview& preview) { overlays.setModifierDropPreview(preview); }
    void clearDropTarget() { overlays.clearDropTarget(); }
    void setKeyOffsetLabels(const std::map<int, int>& semitonesByKey) { overlays.setKeyOffsetLabels(semitonesByKey); }
    void setKeyLabels(const std::set<int>& keySet, const juce::String& text) { overlays.setKeyLabels(keySet, text); }
    const std::map<int, juce::String>& getKeyLabels() const { return overlays.getKeyLabels(); }
    const std::set<int>& getFileDropKeys() const { return overlays.getFileDropKeys(); }

    // --- file drags -------------------------------------------------------------
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

private:
    // KeyboardSelection::Host
    int keyAt(juce::Point<float> position) const override;
    int zonePosition(int key) const override;
    juce::Point<int> mouseScreenPosition() const override;
    void selectionChanged(const std::set<int>& keySet, int anchorKey) override;
    void zoneNoteOn(int key) override;
    void zoneNoteOff(int key) override;
    void modifierKey(int position) override;
    bool dragSelection(const std::set<int>& keySet, int pressKey, juce::Point<int> screenPosition, bool ctrl,
                       bool alt, bool shiftUp, bool released) override;
    void copy(const std::set<int>& keySet, bool cut) override;
    void paste(const std::set<int>& keySet, bool shiftUp, bool alt) override;
    void deleteKeys(const std::set<int>& keySet) override;
    void needsRepaint() override { repaint(); }
    void cursorChanged() override { updateMouseCursor(); }

    int playableKeyAt(int x, int y) const;
    KeyboardOverlays::KeyRectLookup keyRectLookup() const;
    void paintSelectionHighlight(juce::Graphics& g) const;
    void paintGestureOverlays(juce::Graphics& g) const;

    void repaintKeysInDifference(const std::set<int>& a, const std::set<int>& b);
    void repaintKeysWhere(const std::function<bool(int key)>& changes);
    void repaintKeysnapBoundary(int before, int after);
    void drawKey(juce::Graphics& g, const KeyRect& key);
    void drawPlainKey(juce::Graphics& g, const KeyRect& key) const;
    bool drawSprite(juce::Graphics& g, const KeyboardSprites::Frames& frames, const KeyRect& key, bool secondFrame,
                    float opacity) const;
    void drawClipContents(juce::Graphics& g, const KeyRect& key, juce::Rectangle<float> inner, double limitMs,
                          juce::Colour colour) const;
    void drawOctaveNumber(juce::Graphics& g, const KeyRect& key) const;
    bool isLearningKey(int note) const;

    std::vector<KeyRect> keys;
    std::array<int, kNumKeys> keyIndexByNote {}; // first index in `keys` of each note, -1 for none
    KeyboardSprites sprites;
    std::map<int, KeyClip> clips;
    SoundingMap soundingNotes;
    PlayheadMap playheads;
    std::set<int> recordingKeys;
    std::set<int> cascadeTargetKeys;
    std::set<int> activeKeys;
    bool zoneShown = false;
    bool dimmed = false;
    double recordingPositionMs = 0.0;
    int zoneStart = 48;
    bool waitingView = false;
    bool resampleView = false;
    int selectedKey = -1;
    int stepKey = -1;
    double stepPositionMs = 0.0;
    int keysnapStart = 24, keysnapEnd = 107;
    bool keysnapOn = true;
    std::array<bool, 12> scale {};
    std::array<bool, 12> modifierLit {};
    std::array<bool, 12> modifierLatched {};
    juce::Colour recordedNoteColour { 0xfff4b03cu };
    juce::Colour darkColour { 0xff13202bu };
    juce::Colour cursorColour { 0xff64c8ffu };
    float inactiveOpacity = 0.8f;
    juce::Typeface::Ptr labelTypeface;

    KeyboardSelection selection { *this };
    KeyboardOverlays overlays { [this] { repaint(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MotifKeeperKeyboard)
};
