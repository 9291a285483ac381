#pragma once

#include "AlignedPicture.h"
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
    // Taken by value: the refresh hands over what it built.
    void setSoundingNotes(SoundingMap notes);
    void setPlayheads(PlayheadMap positions);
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

    // Gathers the repaints of the display setters called while it lives and
    // hands them to the window when the outermost batch ends, merged where
    // they lie close (see mergedRepaintAreas): the refresh changes many keys
    // a little at once.
    class RepaintBatch
    {
    public:
        explicit RepaintBatch(MotifKeeperKeyboard& keyboard) : keyboard(keyboard) { ++keyboard.openBatches; }
        ~RepaintBatch()
        {
            if (--keyboard.openBatches == 0)
                keyboard.flushRepaints();
        }

    private:
        MotifKeeperKeyboard& keyboard;
        JUCE_DECLARE_NON_COPYABLE(RepaintBatch)
    };

    // The memory its pictures take.
    size_t pictureBytes() const;
    // Whether it keeps pictures (the default) or draws everything on every
    // paint, as the pictures must show it.
    void setKeepsPictures(bool keep);

    void paint(juce::Graphics& g) override;
    void moved() override;
    void parentHierarchyChanged() override;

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

    // What a key's artwork looks like: the part of a key that changes only
    // with its state, kept in a picture of all keys.
    struct KeyArt
    {
        const juce::Drawable* sprite = nullptr; // none drawn when null
        bool plain = false;                     // a plain key in place of a sprite
        float opacity = 1.0f;
        bool lock = false;
        juce::uint8 veilAlpha = 0; // white over the inner area of a lit key
        bool operator==(const KeyArt& o) const
        {
            return sprite == o.sprite && plain == o.plain && opacity == o.opacity && lock == o.lock
                && veilAlpha == o.veilAlpha;
        }
        bool operator!=(const KeyArt& o) const { return !(*this == o); }
    };

    // Repaints the keys in one set but not the other (with `repaintOne` when given).
    void repaintKeysInDifference(const std::set<int>& a, const std::set<int>& b,
                                 const std::function<void(int key)>& repaintOne = {});
    void repaintKeysWhere(const std::function<bool(int key)>& changes);
    void repaintKeysnapBoundary(int before, int after);
    // Repaints part of a key (its coordinates), cut to the key's area.
    void repaintKeyPart(const KeyRect& key, juce::Rectangle<float> part);
    // Repaints an area of a key, or keeps it for the open batch.
    void repaintKeyArea(juce::Rectangle<int> area);
    void flushRepaints();
    void repaintPlayheads(int key, const std::vector<double>* before, const std::vector<double>* after);
    void repaintSoundingChanges(int key, const std::vector<int>* before, const std::vector<int>* after);

    KeyArt keyArtOf(const KeyRect& key) const;
    void drawKeyArt(juce::Graphics& g, const KeyRect& key, const KeyArt& art) const;
    void drawPlainKey(juce::Graphics& g, const KeyRect& key) const;

    // A key's clip as drawn, kept until the clip or the recording position
    // changes; `version` tells one from the next.
    struct DrawnClip
    {
        double limitMs = 0.0;
        ClipPicture picture;
        int version = 0;
    };
    const DrawnClip& drawnClipOf(int key);
    // How a key's clip is drawn: its blocks in `colour` (the sounding ones
    // lit), its playheads and the step cursor. Not on zone keys and keys
    // that teach the scale, nor on keys without clip that are not recording.
    struct KeyContents
    {
        bool drawn = false;
        const DrawnClip* clip = nullptr;
        juce::Colour colour;
    };
    KeyContents contentsOf(const KeyRect& key);
    void drawClipBlocks(juce::Graphics& g, const KeyRect& key, const ClipPicture& picture, juce::Colour colour) const;
    // The playheads and the step cursor, then the darkening of the waiting
    // view; `overDimming`: drawn over the dimming, as they show through it.
    void drawKeyLines(juce::Graphics& g, const KeyRect& key, const KeyContents& contents, bool overDimming) const;

    // Brings the pictures up to date with every key's look.
    void updatePictures();
    // What is drawn over the pictures (or everything, when the keys are not
    // drawn from them).
    void paintOverPictures(juce::Graphics& g, bool keysFromPictures);
    void drawOctaveNumber(juce::Graphics& g, const KeyRect& key) const;
    bool isLearningKey(int note) const;
    // A lit key is drawn at full opacity (it plays, records, is held, or
    // receives a cascaded note on the focused layer).
    bool isLit(int note) const;
    // How far a key's clip is drawn while it is being recorded; 0 otherwise.
    double growingLimit(int key) const;

    std::vector<KeyRect> keys;
    std::array<int, kNumKeys> keyIndexByNote {}; // first index in `keys` of each note, -1 for none
    KeyboardSprites sprites;
    std::map<int, KeyClip> clips;
    std::array<bool, kNumKeys> playableClip {}; // hasClip for each key, asked many times a paint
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

    // Pictures at the pixels of the screen: `artPicture` holds what lies
    // behind the keyboard (in a window the keyboard is opaque and paints it
    // itself) and the keys' artwork; `contentPicture` that and the clips'
    // blocks. What each key looked like when drawn into them, in the order
    // of `keys`, tells which parts to draw again. Keys whose artwork
    // overlaps other keys are drawn directly, one after the other.
    struct DrawnKey
    {
        KeyArt art;
        bool contentsDrawn = false;
        int clipVersion = -1;
        juce::Colour colour;
        std::vector<int> sounding;
    };
    AlignedPicture artPicture, contentPicture;
    std::vector<DrawnKey> drawnKeys;
    bool artOverlaps = false;
    bool contentDimmed = false; // the dimming drawn into `contentPicture`
    bool keepsPictures = true;
    std::map<int, DrawnClip> drawnClips;
    int clipVersions = 0;

    int openBatches = 0;
    std::vector<juce::Rectangle<int>> pendingRepaints; // while a batch is open

    KeyboardSelection selection { *this };
    KeyboardOverlays overlays { [this] { repaint(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MotifKeeperKeyboard)
};
