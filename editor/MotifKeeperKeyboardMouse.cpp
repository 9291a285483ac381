/*
 * Routes the mouse, computer keys and file drags over one on-screen keyboard into its
 * KeyboardSelection and its drag overlays. The selection calls back into the keyboard through
 * methods such as keyAt, getKeyRect, zonePosition and mouseScreenPosition to learn the geometry.
 * It reports what it decides through thin wrappers that forward to optional std::function
 * callbacks (onNoteOn, onCopy, onPaste and others), and each wrapper does nothing when its
 * callback is unset. File drags are resolved to the playable key under the pointer, handed to the
 * overlays and logged through ExternalMidiDrop. Painting helpers give the overlays a lookup from
 * note to key rectangle.
 */
#include "MotifKeeperKeyboard.h"

#include "ExternalMidiDrop.h"

#include <cmath>

// The mouse, the computer keyboard and file drags over one keyboard: the
// selection (KeyboardSelection) decides, the keyboard reports through its
// callbacks.

namespace
{
// Packs the local position, the screen position and the modifiers of an event into the selection's
// pointer type, so the down, drag and up handlers all pass the same data.
KeyboardSelection::Pointer pointerOf(const juce::MouseEvent& e)
{
    return { e.position, e.getScreenPosition(), e.mods };
}
}

// --- what the selection asks of the keyboard ----------------------------------------------

int MotifKeeperKeyboard::keyNoteAt(juce::Point<int> point) const
{
    const auto* key = getKeyAt(point);
    // Returns -1 when no key lies at the point, and callers here test for a negative value.
    return key != nullptr ? key->note : -1;
}

std::optional<juce::Rectangle<float>> MotifKeeperKeyboard::getKeyRect(int key) const
{
    // Returns nullopt when findKey has no rectangle for that note.
    if (const auto* rect = findKey(key))
        return rect->bounds();
    return std::nullopt;
}

// Uses floor rather than a cast, so x = -0.5 gives -1 instead of 0 and a point just left of the
// keyboard is not read as pixel column 0.
int MotifKeeperKeyboard::keyAt(juce::Point<float> position) const
{
    // Mouse positions are whole pixels of the keyboard.
    return keyNoteAt({ (int) std::floor(position.x), (int) std::floor(position.y) });
}

int MotifKeeperKeyboard::zonePosition(int key) const
{
    // Counts from zoneStart, so zoneStart 60 and key 63 give 3; a key outside the shown zone gives
    // -1.
    return isInShownZone(key) ? key - zoneStart : -1;
}

juce::Point<int> MotifKeeperKeyboard::mouseScreenPosition() const
{
    return juce::Desktop::getMousePosition();
}

void MotifKeeperKeyboard::selectionChanged(const std::set<int>& keys, int anchor)
{
    if (onSelectionChanged)
        onSelectionChanged(keys, anchor);
}

void MotifKeeperKeyboard::zoneNoteOn(int key)
{
    // Notes played from the zone always carry full velocity 1.0.
    if (onNoteOn)
        onNoteOn(key, 1.0f);
}

void MotifKeeperKeyboard::zoneNoteOff(int key)
{
    if (onNoteOff)
        onNoteOff(key);
}

void MotifKeeperKeyboard::modifierKey(int position)
{
    if (onModifierKey)
        onModifierKey(position);
}

bool MotifKeeperKeyboard::dragSelection(const std::set<int>& keys, int pressKey, juce::Point<int> screenPosition,
                                        bool ctrl, bool alt, bool shiftUp, bool released)
{
    // Returns false when no callback is set, and otherwise whatever the callback returns.
    return onDragSelection && onDragSelection(keys, pressKey, screenPosition, ctrl, alt, shiftUp, released);
}

void MotifKeeperKeyboard::copy(const std::set<int>& keys, bool cut)
{
    if (onCopy)
        onCopy(keys, cut);
}

void MotifKeeperKeyboard::paste(const std::set<int>& keys, bool shiftUp, bool alt)
{
    if (onPaste)
        onPaste(keys, shiftUp, alt);
}

void MotifKeeperKeyboard::deleteKeys(const std::set<int>& keys)
{
    if (onDelete)
        onDelete(keys);
}

// --- mouse and keys --------------------------------------------------------------------

void MotifKeeperKeyboard::mouseDown(const juce::MouseEvent& e)
{
    // Focus is taken on press so that later keyPressed and modifierKeysChanged calls reach this
    // keyboard and its selection.
    grabKeyboardFocus();
    selection.mouseDown(pointerOf(e));
}

void MotifKeeperKeyboard::mouseDrag(const juce::MouseEvent& e)
{
    selection.mouseDrag(pointerOf(e));
}

void MotifKeeperKeyboard::mouseUp(const juce::MouseEvent& e)
{
    selection.mouseUp(pointerOf(e));
}

juce::MouseCursor MotifKeeperKeyboard::getMouseCursor()
{
    // Shows the copying cursor while the selection asks for it, and otherwise the component's
    // usual cursor.
    return selection.showsCopyCursor() ? juce::MouseCursor(juce::MouseCursor::CopyingCursor)
                                       : juce::Component::getMouseCursor();
}

bool MotifKeeperKeyboard::keyPressed(const juce::KeyPress& key)
{
    return selection.keyPressed(key);
}

void MotifKeeperKeyboard::modifierKeysChanged(const juce::ModifierKeys& mods)
{
    selection.modifierKeysChanged(mods);
}

// --- file drags ------------------------------------------------------------------------

int MotifKeeperKeyboard::playableKeyAt(int x, int y) const
{
    const int key = keyNoteAt({ x, y });
    // Gives -1 both where there is no key and on a key that isPlayableKey rejects, so a drag over
    // such a key has no target.
    return key >= 0 && isPlayableKey(key) ? key : -1;
}

bool MotifKeeperKeyboard::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Accepts a drag only if clipFilesAmong keeps at least one of its files.
    return !clipFilesAmong(files).isEmpty();
}

void MotifKeeperKeyboard::fileDragEnter(const juce::StringArray& files, int, int)
{
    ExternalMidiDrop::logFrameworkDragEnter(files);
}

void MotifKeeperKeyboard::fileDragMove(const juce::StringArray& files, int x, int y)
{
    // The overlays get both the playable key under the pointer and the same point in screen
    // coordinates.
    overlays.fileDragMove(files, playableKeyAt(x, y), localPointToGlobal(juce::Point<int>(x, y)), onInternalDrag,
                          onFileDragPreview);
}

void MotifKeeperKeyboard::fileDragExit(const juce::StringArray&)
{
    ExternalMidiDrop::logFrameworkDragExit();
    // The overlays receive onDragEnded so they can report the end of the drag.
    overlays.fileDragExit(onDragEnded);
}

void MotifKeeperKeyboard::filesDropped(const juce::StringArray& files, int x, int y)
{
    // The overlays decide first, and whether they took the drop is then passed to the log.
    const bool taken = overlays.filesDropped(files, playableKeyAt(x, y), onFilesDropped);
    ExternalMidiDrop::logFrameworkDrop(*this, files, x, y, taken);
}

// --- painting --------------------------------------------------------------------------

KeyboardOverlays::KeyRectLookup MotifKeeperKeyboard::keyRectLookup() const
{
    // Captures this, so the lookup must not be used after the keyboard is gone; each call goes
    // through getKeyRect.
    return [this](int key) { return getKeyRect(key); };
}

void MotifKeeperKeyboard::paintSelectionHighlight(juce::Graphics& g) const
{
    KeyboardOverlays::paintSelection(g, selection.getSelection(), keyRectLookup());
}

void MotifKeeperKeyboard::paintGestureOverlays(juce::Graphics& g) const
{
    // The label font follows the width of the first white key in keys, and stays 0 when there is
    // none.
    float firstWhiteWidth = 0.0f;
    for (const auto& key : keys)
        if (!key.black)
        {
            firstWhiteWidth = key.width;
            break;
        }
    overlays.paint(g, keyRectLookup(), keyLabelFontSize(firstWhiteWidth, (float) getHeight()), cursorColour,
                   labelTypeface);
}
