/*
 * Holds what one keyboard draws over its keys and paints it. Every setter routes through
 * changed(), which calls onChanged so the keyboard repaints, and most setters skip that call when
 * the new value equals the held one. Label setters restart a timer whose callback drops all
 * labels. paint draws the held state in layers (clip-drag tint and labels, modifier-drop key,
 * file-drop tint, transient labels), so later layers cover earlier ones.
 */
#include "KeyboardOverlays.h"

namespace
{
constexpr juce::uint8 kSelectionAlpha = 76;   // 0.30
constexpr juce::uint8 kClipDragAlpha = 64;    // 0.25
constexpr juce::uint8 kFileDropAlpha = 76;    // 0.30

void paintLabels(juce::Graphics& g, const std::map<int, juce::String>& labels,
                 const KeyboardOverlays::KeyRectLookup& keyRect, float fontSize, juce::Typeface::Ptr typeface)
{
    for (const auto& label : layOutKeyLabels(labels, keyRect, fontSize))
        paintKeyLabelBox(g, label.box, label.text, fontSize, typeface);
}
}

// Without a callback the state still changes, but nothing is repainted.
void KeyboardOverlays::changed()
{
    if (onChanged)
        onChanged();
}

// An equal preview returns false with no notification, so drag moves that yield the same preview
// cause no repaint.
bool KeyboardOverlays::setClipDragPreview(const ClipDragPreview& preview)
{
    if (preview == clipDrag)
        return false;
    clipDrag = preview;
    changed();
    return true;
}

bool KeyboardOverlays::setModifierDropPreview(const ModifierDropPreview& preview)
{
    if (preview == modifierDrop)
        return false;
    modifierDrop = preview;
    changed();
    return true;
}

void KeyboardOverlays::clearDropTarget()
{
    if (modifierDrop.empty())
        return;
    modifierDrop = {};
    changed();
}

// A non-empty set restarts the timer, so labels last kKeyLabelMilliseconds after the latest call;
// an empty set stops it. The notification is sent even when the labels are unchanged.
void KeyboardOverlays::setLabels(std::map<int, juce::String> labels)
{
    keyLabels = std::move(labels);
    if (keyLabels.empty())
        stopTimer();
    else
        startTimer(kKeyLabelMilliseconds);
    changed();
}

void KeyboardOverlays::setKeyOffsetLabels(const std::map<int, int>& semitonesByKey)
{
    setLabels(semitoneLabels(semitonesByKey));
}

void KeyboardOverlays::setKeyLabels(const std::set<int>& keys, const juce::String& text)
{
    setLabels(sameLabel(keys, text));
}

// One-shot: it stops itself and clears every label at once.
void KeyboardOverlays::timerCallback()
{
    stopTimer();
    keyLabels.clear();
    changed();
}

void KeyboardOverlays::setFileDropKeys(std::set<int> keys)
{
    if (keys == fileDropKeys)
        return;
    fileDropKeys = std::move(keys);
    changed();
}

// A move with no clip files among the files leaves the highlight as it is, and a move claimed by
// the editor's own drag clears it. Otherwise playableKey 60 with no preview callback highlights
// {60}, and -1 clears the highlight.
void KeyboardOverlays::fileDragMove(const juce::StringArray& files, int playableKey, juce::Point<int> screenPoint,
                                    const std::function<bool(juce::Point<int>)>& claimedByInternalDrag,
                                    const std::function<std::set<int>(const juce::StringArray&, int)>& preview)
{
    if (clipFilesAmong(files).isEmpty())
        return;
    if (claimedByInternalDrag && claimedByInternalDrag(screenPoint))
    {
        setFileDropKeys({});
        return;
    }
    std::set<int> keys;
    if (playableKey >= 0)
        keys = preview ? preview(files, playableKey) : std::set<int> { playableKey };
    setFileDropKeys(std::move(keys));
}

void KeyboardOverlays::fileDragExit(const std::function<void()>& dragEnded)
{
    if (dragEnded)
        dragEnded();
    setFileDropKeys({});
}

// The highlight is cleared before any check, so it goes away even when the drop is refused; only
// the clip files reach `dropped`.
bool KeyboardOverlays::filesDropped(const juce::StringArray& files, int playableKey,
                                    const std::function<void(const juce::StringArray&, int)>& dropped)
{
    fileDropKeys.clear();
    changed();
    if (playableKey < 0)
        return false;
    const auto clipFiles = clipFilesAmong(files);
    if (clipFiles.isEmpty() || !dropped)
        return false;
    dropped(clipFiles, playableKey);
    return true;
}

void KeyboardOverlays::paintSelection(juce::Graphics& g, const std::set<int>& selection, const KeyRectLookup& keyRect)
{
    for (const int key : selection)
        if (const auto rect = keyRect(key))
            paintKeyHighlight(g, *rect, juce::Colours::white, kSelectionAlpha);
}

void KeyboardOverlays::paintSelectionOutline(juce::Graphics& g, juce::Rectangle<float> key)
{
    paintKeyHighlightOutline(g, key, juce::Colours::white);
}

void KeyboardOverlays::paint(juce::Graphics& g, const KeyRectLookup& keyRect, float labelFontSize,
                             juce::Colour cursorColour, juce::Typeface::Ptr labelTypeface) const
{
    if (!clipDrag.targets.empty())
    {
        const auto colour = clipDragPreviewColour(clipDrag, cursorColour);
        for (const int key : clipDrag.targets)
            if (const auto rect = keyRect(key))
                paintKeyHighlight(g, *rect, colour, kClipDragAlpha);
        paintLabels(g, clipDragPreviewLabels(clipDrag), keyRect, labelFontSize, labelTypeface);
    }

    if (const auto rect = modifierDrop.key >= 0 ? keyRect(modifierDrop.key) : std::nullopt)
    {
        paintModifierDropKey(g, *rect, cursorColour);
        if (modifierDrop.text.isNotEmpty())
            paintKeyLabelBox(g, keyLabelBox(rect->getCentre(), modifierDrop.text.length(), labelFontSize),
                             modifierDrop.text, labelFontSize, labelTypeface);
    }
    paintLabels(g, sameLabel(modifierDrop.labelKeys, modifierDrop.text), keyRect, labelFontSize, labelTypeface);

    for (const int key : fileDropKeys)
        if (const auto rect = keyRect(key))
            paintKeyHighlight(g, *rect, juce::Colour(kCopyPreviewColour), kFileDropAlpha);

    paintLabels(g, keyLabels, keyRect, labelFontSize, labelTypeface);
}
