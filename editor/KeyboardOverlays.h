#pragma once

#include "DropPreview.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

// What one on-screen keyboard draws over its keys for gestures and drops:
// the selection highlight, the previews of a clip drag and of a drop on the
// modifier keys (written by the editor's drag handling), the keys under
// hovering clip files, and short-lived key labels. It also follows file
// drags over the keyboard and reports them through the callbacks it is given.
// Message thread only.
class KeyboardOverlays : private juce::Timer
{
public:
    // The rectangle of a key the keyboard shows, in the keyboard; nothing for
    // a key it does not show.
    using KeyRectLookup = std::function<std::optional<juce::Rectangle<float>>(int key)>;

    // `changed` is told whenever something drawn changed (the keyboard repaints).
    explicit KeyboardOverlays(std::function<void()> changed = {}) : onChanged(std::move(changed)) {}
    ~KeyboardOverlays() override { stopTimer(); }

    // --- previews written by the editor --------------------------------------------
    const ClipDragPreview& getClipDragPreview() const { return clipDrag; }
    // Stores the preview; true (and told) when it differs from the one held.
    bool setClipDragPreview(const ClipDragPreview& preview);
    const ModifierDropPreview& getModifierDropPreview() const { return modifierDrop; }
    bool setModifierDropPreview(const ModifierDropPreview& preview);
    // Forgets the modifier-drop preview when it holds anything.
    void clearDropTarget();

    // --- transient labels ---------------------------------------------------------
    // One "+n" / "-n" label per key whose semitones are not 0.
    void setKeyOffsetLabels(const std::map<int, int>& semitonesByKey);
    // `text` on every key of `keys`; an empty text clears the labels at once.
    void setKeyLabels(const std::set<int>& keys, const juce::String& text);
    const std::map<int, juce::String>& getKeyLabels() const { return keyLabels; }

    // --- file drags ---------------------------------------------------------------
    const std::set<int>& getFileDropKeys() const { return fileDropKeys; }
    // Files move over the keyboard; `playableKey` is the playable key under
    // the pointer or -1. The editor's own drag may claim the move
    // (`claimedByInternalDrag`); otherwise the keys to highlight come from
    // `preview` (or are the key alone without one).
    void fileDragMove(const juce::StringArray& files, int playableKey, juce::Point<int> screenPoint,
                      const std::function<bool(juce::Point<int>)>& claimedByInternalDrag,
                      const std::function<std::set<int>(const juce::StringArray&, int)>& preview);
    void fileDragExit(const std::function<void()>& dragEnded);
    // Clears the highlight; on a playable key passes the clip files among
    // `files` to `dropped`. True when it did.
    bool filesDropped(const juce::StringArray& files, int playableKey,
                      const std::function<void(const juce::StringArray&, int)>& dropped);

    // --- painting -----------------------------------------------------------------
    // The selected keys highlighted in white.
    static void paintSelection(juce::Graphics& g, const std::set<int>& selection, const KeyRectLookup& keyRect);
    // The white outline of a selected key alone, drawn again over a tint
    // that was laid on the key after the selection.
    static void paintSelectionOutline(juce::Graphics& g, juce::Rectangle<float> key);
    // The previews, the file-drop highlight and the labels, in this order.
    void paint(juce::Graphics& g, const KeyRectLookup& keyRect, float labelFontSize, juce::Colour cursorColour,
               juce::Typeface::Ptr labelTypeface) const;

private:
    void timerCallback() override;
    void setLabels(std::map<int, juce::String> labels);
    void setFileDropKeys(std::set<int> keys);
    void changed();

    std::function<void()> onChanged;
    ClipDragPreview clipDrag;
    ModifierDropPreview modifierDrop;
    std::set<int> fileDropKeys;
    std::map<int, juce::String> keyLabels;
};
