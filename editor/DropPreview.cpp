/*
 * Recognises clip files by their extension and turns drag previews into drawing: the preview's
 * colour and labels, the rounded highlights on keys, and the label boxes. The fill and outline
 * helpers both take their geometry from keyHighlightShape, so the two line up. Nothing here keeps
 * state between calls.
 */
#include "DropPreview.h"

#include <algorithm>

bool isClipFileName(const juce::String& name)
{
    return name.endsWithIgnoreCase(".mid") || name.endsWithIgnoreCase(".midi") || name.endsWithIgnoreCase(".alc");
}

juce::StringArray clipFilesAmong(const juce::StringArray& files)
{
    juce::StringArray clipFiles;
    for (const auto& file : files)
        if (isClipFileName(file))
            clipFiles.add(file);
    return clipFiles;
}

juce::Colour clipDragPreviewColour(const ClipDragPreview& preview, juce::Colour cursorColour)
{
    if (!preview.valid)
        return juce::Colour(kInvalidPreviewColour);
    return preview.copy ? juce::Colour(kCopyPreviewColour) : cursorColour;
}

std::map<int, juce::String> clipDragPreviewLabels(const ClipDragPreview& preview)
{
    // No labels are shown without transposition, for an invalid drop, or for a zero distance.
    if (!preview.transpose || !preview.valid || preview.semitones == 0)
        return {};
    return sameLabel(preview.targets, semitoneLabel(preview.semitones));
}

KeyHighlightShape keyHighlightShape(juce::Rectangle<float> key)
{
    // Insets are clamped at 0, so a key narrower than 2 px gives empty rectangles. For example, a
    // 20 x 40 key at (0, 0) gives the fill (1, 1, 18, 38), the outline (2, 2, 16, 36) and a radius
    // of 3.24.
    const float w2 = std::max(key.getWidth() - 2.0f, 0.0f);
    const float h2 = std::max(key.getHeight() - 2.0f, 0.0f);
    return { { key.getX() + 1.0f, key.getY() + 1.0f, w2, h2 },
             { key.getX() + 2.0f, key.getY() + 2.0f, std::max(w2 - 2.0f, 0.0f), std::max(h2 - 2.0f, 0.0f) },
             0.18f * w2 };
}

void paintKeyHighlight(juce::Graphics& g, juce::Rectangle<float> key, juce::Colour colour, juce::uint8 fillAlpha)
{
    const auto shape = keyHighlightShape(key);
    g.setColour(colour.withAlpha(fillAlpha));
    g.fillRoundedRectangle(shape.fill, shape.cornerRadius);
    // The outline is drawn after the fill so that it stays on top at full alpha.
    paintKeyHighlightOutline(g, key, colour);
}

void paintKeyHighlightOutline(juce::Graphics& g, juce::Rectangle<float> key, juce::Colour colour)
{
    const auto shape = keyHighlightShape(key);
    g.setColour(colour.withAlpha((juce::uint8) 255));
    g.drawRoundedRectangle(shape.outline, shape.cornerRadius, 2.0f);
}

void paintModifierDropKey(juce::Graphics& g, juce::Rectangle<float> key, juce::Colour cursorColour)
{
    const float w = key.getWidth(), h = key.getHeight();
    // The radius follows the key's own width, not the inset fill width that keyHighlightShape
    // uses.
    const float radius = 0.18f * w;
    g.setColour(cursorColour.withAlpha((juce::uint8) 76));
    g.fillRoundedRectangle(key.getX() + 1.0f, key.getY() + 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f),
                           radius);
    g.setColour(cursorColour.withAlpha((juce::uint8) 255));
    // Insetting by 1.5 px with a 2 px stroke keeps the outer edge of the outline inside the key.
    g.drawRoundedRectangle(key.getX() + 1.5f, key.getY() + 1.5f, std::max(w - 3.0f, 0.0f), std::max(h - 3.0f, 0.0f),
                           radius, 2.0f);
}

void paintKeyLabelBox(juce::Graphics& g, juce::Rectangle<float> box, const juce::String& text, float fontSize,
                      juce::Typeface::Ptr typeface)
{
    g.setColour(juce::Colour(kLabelBoxColour));
    g.fillRoundedRectangle(box, 2.0f);
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 38));
    g.drawRoundedRectangle(box, 2.0f, 1.0f);
    g.setColour(juce::Colour(kLabelTextColour));
    // Without a typeface, the default font is used, in bold at fontSize.
    auto font = typeface != nullptr ? juce::Font(typeface).withHeight(fontSize) : juce::Font(fontSize, juce::Font::bold);
    g.setFont(font.withHorizontalScale(0.94f));
    g.drawText(text, box, juce::Justification::centred, false);
}
