/*
 * Paints an element from its layout data and keeps repaints covering everything it draws,
 * including what falls outside its bounds. paint layers, in order, a blurred background snapshot,
 * the fill, a radial gradient, the drop shadow, the media picture or drawable frame, the inner
 * shadow, the outline and the text. Both shadows are made from shadowSource, a software image of
 * the current frame's media that is rebuilt when currentFrame changes. paintedArea gathers the
 * union of these layers and of the children. moved, resized and repaintWhatItPaints repaint that
 * union in the parent and keep it in paintedInParent, so the next repaint also clears the old
 * area. The background snapshot is taken later through a posted message, with this element and the
 * siblings above it hidden.
 */
#include "FigmaElement.h"

#include "AlignedPicture.h"
#include "ShadowMaths.h"

#include <cmath>

namespace
{
// Returns the outline that the fill and the gradient use: a plain rectangle when cornerRadius is
// zero or negative, else a rounded one.
juce::Path fillShape(float width, float height, float cornerRadius)
{
    juce::Path shape;
    if (cornerRadius > 0.0f)
        shape.addRoundedRectangle(0.0f, 0.0f, width, height, cornerRadius);
    else
        shape.addRectangle(0.0f, 0.0f, width, height);
    return shape;
}

// Repaints an area of a component: in the nearest ancestor that holds it
// whole, as a component repaints only within its own bounds (and an element
// may paint past its parent's too).
void repaintUnclipped(juce::Component& component, juce::Rectangle<int> area)
{
    auto* target = &component;
    // Walks up while the area spills out of the current component, converting it at each step. For
    // example, area (-5, -5, 20, 20) in a child placed at (10, 10) becomes (5, 5, 20, 20) in its
    // parent. At the top component the area is repainted even if it still does not fit.
    while (! target->getLocalBounds().contains(area) && target->getParentComponent() != nullptr)
    {
        area = target->getParentComponent()->getLocalArea(target, area);
        target = target->getParentComponent();
    }
    target->repaint(area);
}
} // namespace

// True only for an element that paints one picture or image strip inside its layout bounds. It may
// have no drawable frames, no drop shadow unless it is a background, no dynamic text and no
// children (widgets count). Its bounds must not have been enlarged for text. The renderer turns
// unclipped painting on when this is false.
bool FigmaElement::paintsWithinBounds() const
{
    const bool picture = image.isValid() || ! imageFrames.isEmpty();
    return picture && drawableFrames.empty() && (isBg || ! hasShadow) && ! dynamicText
        && getNumChildComponents() == 0 && getBounds() == layoutBounds;
}

bool FigmaElement::coversBoundsOpaquely() const
{
    // Lets the renderer mark the element opaque only when a single image without alpha fills the
    // bounds at full opacity and no blurred snapshot lies beneath it. An image strip never
    // qualifies.
    return paintsWithinBounds() && imageFrames.isEmpty() && image.isValid() && ! image.hasAlphaChannel()
        && opacity >= 1.0f && ! hasBackgroundBlur;
}

bool FigmaElement::hasMedia() const
{
    return image.isValid() || ! imageFrames.isEmpty() || ! drawableFrames.empty();
}

void FigmaElement::drawMedia(juce::Graphics& g, float drawableAlpha) const
{
    const int layoutWidth = layoutBounds.getWidth(), layoutHeight = layoutBounds.getHeight();

    // A drawable below full opacity, or a group of it, is drawn through a
    // transparency layer as large as the area being painted: the area the
    // drawable covers is enough.
    auto drawAt = [&g, drawableAlpha](const juce::Drawable& drawable, float x, float y) {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(drawable.getDrawableBounds()
                                   .transformedBy(drawable.getTransform().translated(x, y))
                                   .getSmallestIntegerContainer()
                                   .expanded(1));
        drawable.drawAt(g, x, y, drawableAlpha);
    };
    if (drawableFrames.size() == 1 && numFrames > 1)
    {
        // One tall drawable holds every frame: shift it up by whole frames.
        drawAt(*drawableFrames.front(), 0.0f, (float) -(currentFrame * layoutHeight));
        return;
    }
    if (! drawableFrames.empty())
    {
        // Otherwise each drawable is one frame. currentFrame is clamped, so with 3 frames a
        // currentFrame of 5 shows the last one.
        const auto index = (size_t) juce::jlimit(0, (int) drawableFrames.size() - 1, currentFrame);
        drawAt(*drawableFrames[index], 0.0f, 0.0f);
        return;
    }

    // Image frames win over the single image. The chosen picture is stretched to the layout size,
    // not to the component's size, which text may have made taller.
    const juce::Image* picture = nullptr;
    if (! imageFrames.isEmpty())
        picture = &imageFrames.getReference(juce::jlimit(0, imageFrames.size() - 1, currentFrame));
    else if (image.isValid())
        picture = &image;
    if (picture != nullptr && picture->isValid())
    {
        // The clip as a shape (a little larger than the picture, whose own
        // edges stay as the framework draws them): a repaint of many small
        // areas costs then only the pixels it covers.
        const juce::Graphics::ScopedSaveState state(g);
        reduceClipToShape(g, juce::Rectangle<int>(layoutWidth, layoutHeight).toFloat().expanded(2.0f));
        g.drawImage(*picture, 0, 0, layoutWidth, layoutHeight, 0, 0, picture->getWidth(), picture->getHeight());
    }
}

void FigmaElement::paint(juce::Graphics& g)
{
    // The whole painting is faded through the context opacity, which is set back to full at the
    // end so the painting that follows is not dimmed.
    const bool faded = opacity < 1.0f;
    if (faded)
        g.setOpacity(opacity);

    // An element without a snapshot yet posts a job to take one and paints no background this
    // time. While blurJobPending is set, no further job is posted.
    if (hasBackgroundBlur)
    {
        if (backgroundSnapshot.isValid())
        {
            if (! g.getClipBounds().isEmpty())
                g.drawImageAt(backgroundSnapshot, 0, 0);
        }
        else if (! blurJobPending)
        {
            postBackgroundSnapshotJob();
        }
    }

    const auto shape = fillShape((float) getWidth(), (float) getHeight(), cornerRadius);
    if (backgroundColour.getAlpha() != 0)
    {
        g.setColour(backgroundColour);
        g.fillPath(shape);
    }

    if (hasRadialGradient && ! gradientStops.empty())
    {
        const auto layoutWidth = (float) layoutBounds.getWidth(), layoutHeight = (float) layoutBounds.getHeight();
        juce::ColourGradient gradient;
        gradient.isRadial = true;
        // Gradient points are fractions of the layout size: a centre of (0.5, 0.5) on a 100 by 40
        // element lands at (50, 20).
        gradient.point1 = { layoutWidth * gradientCentreX, layoutHeight * gradientCentreY };
        gradient.point2 = { layoutWidth * gradientEdgeX, layoutHeight * gradientEdgeY };
        for (const auto& stop : gradientStops)
            gradient.addColour((double) stop.position, stop.colour);
        g.setGradientFill(gradient);
        g.fillPath(shape);
        // The solid colour replaces the gradient as the current fill.
        g.setColour(juce::Colours::white);
    }

    // The shadow lies under the media. A background element never paints it.
    if (hasShadow && ! isBg)
        paintDropShadow(g);

    // Pictures are composited at the element's own opacity, whatever colour
    // the fill, the shadow or the parent's painting left in the context.
    g.setColour(juce::Colours::black.withAlpha(opacity));
    drawMedia(g, opacity);

    if (hasInnerShadow)
        paintInnerShadow(g);

    paintOutline(g);
    paintText(g);

    if (faded)
        g.setOpacity(1.0f);
}

void FigmaElement::paintDropShadow(juce::Graphics& g)
{
    // Only the current frame's mask is kept, so each change of frame renders the source and the
    // mask again.
    if (shadowSourceFrame != currentFrame || ! shadowSource.isValid())
        renderDropShadow();
    if (! shadowImage.isValid())
        return;

    auto colour = shadow.colour;
    if (opacity < 1.0f)
        colour = colour.withAlpha(alphaScaledByOpacity(colour.getAlpha(), opacity));
    g.setColour(colour);
    // The mask fills what is left of the area being painted once it is cut
    // to the mask: cut that area to the mask's place first.
    const juce::Graphics::ScopedSaveState state(g);
    // The mask has shadowPad pixels of margin on every side, so moving it back by the pad lines
    // its inner part up with the element. An offset of (4, 6) and a pad of 10 put it at (-6, -4).
    // Drawing with the brush flag fills the mask's alpha with the shadow colour.
    const juce::Point<int> place { shadow.offset.x - shadowPad, shadow.offset.y - shadowPad };
    g.reduceClipRegion(shadowImage.getBounds() + place);
    g.drawImageTransformed(shadowImage, juce::AffineTransform::translation((float) place.x, (float) place.y), true);
}

// Renders the current frame's media at full alpha into a cleared software image that both shadows
// use. When the element has a drop shadow, it then blurs that image into the drop shadow mask. An
// empty layout size clears both images.
void FigmaElement::renderDropShadow()
{
    shadowSourceFrame = currentFrame;
    const int layoutWidth = layoutBounds.getWidth(), layoutHeight = layoutBounds.getHeight();
    if (layoutWidth <= 0 || layoutHeight <= 0)
    {
        shadowSource = {};
        shadowImage = {};
        return;
    }

    shadowSource = juce::Image(juce::Image::ARGB, layoutWidth, layoutHeight, true, juce::SoftwareImageType());
    {
        juce::Graphics g(shadowSource);
        drawMedia(g, 1.0f);
    }
    // An element with only an inner shadow still needs the source image, but no mask.
    if (! hasShadow)
        return;
    shadowImage = makeDropShadowMask(shadowSource, shadow.radius, shadowSpread, shadow.offset, shadowPad);
}

void FigmaElement::paintInnerShadow(juce::Graphics& g)
{
    // The inner shadow is cached per frame like the drop shadow. It is built from the same source,
    // which is rendered first if it is stale.
    if (innerShadowFrame != currentFrame || ! innerShadowImage.isValid())
    {
        if (shadowSourceFrame != currentFrame || ! shadowSource.isValid())
            renderDropShadow();
        if (! shadowSource.isValid())
            return;
        innerShadowImage = makeInnerShadow(shadowSource, innerShadowColour, innerShadowBlur,
                                           { innerShadowOffsetX, innerShadowOffsetY });
        innerShadowFrame = currentFrame;
    }
    if (innerShadowImage.isValid() && ! g.getClipBounds().isEmpty())
        g.drawImageAt(innerShadowImage, 0, 0);
}

void FigmaElement::paintOutline(juce::Graphics& g) const
{
    const float weight = strokeWeight;
    // The negated test also skips a NaN weight.
    if (strokeColour.getAlpha() == 0 || ! (weight > 0.0f))
        return;

    g.setColour(strokeColour);
    const auto width = (float) getWidth(), height = (float) getHeight();
    // The rounded outline is inset by half the weight so that the whole stroke stays inside. A
    // weight of 2 on a 100 by 40 element strokes a 98 by 38 box at (1, 1).
    if (cornerRadius > 0.0f)
        g.drawRoundedRectangle(weight / 2.0f, weight / 2.0f, juce::jmax(width - weight, 0.0f),
                               juce::jmax(height - weight, 0.0f), cornerRadius, weight);
    else
        g.drawRect(juce::Rectangle<float>(0.0f, 0.0f, width, height), weight);
}

bool FigmaElement::drawsText() const
{
    // Static text is painted only on elements without media. Dynamic text is painted over media
    // too.
    return text.isNotEmpty() && fontSize > 0.0f && (dynamicText || ! hasMedia());
}

juce::Font FigmaElement::textFont() const
{
    // Starts from the default sans-serif font and switches to the loaded typeface when there is
    // one. A nonzero letterSpacing becomes the extra kerning factor.
    juce::Font font(juce::Font::getDefaultSansSerifFontName(), fontSize, juce::Font::plain);
    if (typeface != nullptr)
        font = juce::Font(typeface).withHeight(fontSize);
    if (letterSpacing != 0.0f)
        font.setExtraKerningFactor(letterSpacing);
    return font;
}

juce::Rectangle<int> FigmaElement::textBox(const juce::Font& font) const
{
    // Collects the element's state for textBoxFor. A visible background colour counts as media
    // there too.
    TextBoxInput box;
    box.dynamicText = dynamicText;
    box.hasTextBounds = hasTextBounds;
    box.textBounds = textBounds;
    box.hasMedia = hasMedia() || backgroundColour.getAlpha() != 0;
    box.justification = justification;
    box.fontHeight = font.getHeight();
    box.width = getWidth();
    box.height = getHeight();
    box.layoutWidth = layoutBounds.getWidth();
    box.layoutHeight = layoutBounds.getHeight();
    return textBoxFor(box);
}

void FigmaElement::paintText(juce::Graphics& g) const
{
    if (! drawsText())
        return;

    auto colour = textColour;
    if (opacity < 1.0f)
        colour = colour.withAlpha(alphaScaledByOpacity(colour.getAlpha(), opacity));
    g.setColour(colour);
    const auto font = textFont();
    g.setFont(font);
    // Text too long for its box is shortened with an ellipsis.
    g.drawText(text, textBox(font), justification, true);
}

juce::Rectangle<int> FigmaElement::paintedArea() const
{
    // Returns, in local coordinates, everything the element may draw. When painting is clipped,
    // that is just its bounds. Otherwise it is the union of the bounds, the reach of each layer
    // and the children's painted areas.
    auto area = getLocalBounds();
    if (! isPaintingUnclipped())
        return area;
    auto add = [&area](juce::Rectangle<int> part) {
        if (! part.isEmpty())
            area = area.getUnion(part);
    };
    const int layoutWidth = layoutBounds.getWidth(), layoutHeight = layoutBounds.getHeight();
    const juce::Rectangle<int> layoutArea { layoutWidth, layoutHeight };

    // Media, for every frame: drawables within the clip drawMedia gives them.
    auto drawableArea = [](const juce::Drawable& drawable, float x, float y) {
        return drawable.getDrawableBounds()
            .transformedBy(drawable.getTransform().translated(x, y))
            .getSmallestIntegerContainer()
            .expanded(1);
    };
    // A single tall drawable adds the area of every frame position, so a repaint covers whichever
    // frame is shown.
    if (drawableFrames.size() == 1 && numFrames > 1)
        for (int frame = 0; frame < numFrames; ++frame)
            add(drawableArea(*drawableFrames.front(), 0.0f, (float) -(frame * layoutHeight)));
    else
        for (const auto& drawable : drawableFrames)
            add(drawableArea(*drawable, 0.0f, 0.0f));
    // Pictures, the blurred snapshot and the inner shadow all cover the layout area, which can
    // differ from the bounds once text has grown them.
    if (image.isValid() || ! imageFrames.isEmpty() || hasBackgroundBlur || hasInnerShadow)
        add(layoutArea);

    if (hasShadow && ! isBg)
    {
        // The drop shadow reaches the pad beyond the layout area on each side, shifted by its
        // offset.
        const int pad = dropShadowPad(shadow.radius, shadowSpread);
        add(layoutArea.expanded(pad) + shadow.offset);
    }

    // Glyphs may reach a little past their box.
    if (drawsText())
    {
        // A 14-point font gives a margin of ceil(7) + 1 = 8 pixels.
        const int margin = (int) std::ceil(fontSize * 0.5f) + 1;
        add(textBox(textFont()).expanded(margin));
    }

    // Children are painted without a clip to this element's bounds.
    for (auto* child : getChildren())
        if (child->isVisible())
        {
            if (auto* element = dynamic_cast<FigmaElement*>(child))
                add(element->paintedArea() + element->getPosition());
            else
                add(child->getBounds());
        }
    return area;
}

void FigmaElement::repaintWhatItPaints()
{
    // Repaints the union of what is painted now and what was painted last time, so both the new
    // content and any stale pixels are redrawn. A clipped element, or one without a parent, just
    // repaints its bounds.
    auto* parent = getParentComponent();
    if (parent == nullptr || ! isPaintingUnclipped())
    {
        repaint();
        return;
    }
    const auto now = paintedArea() + getPosition();
    repaintUnclipped(*parent, now.getUnion(paintedInParent));
    paintedInParent = now;
}

void FigmaElement::moved()
{
    repaintWhereItMoved();
}

void FigmaElement::resized()
{
    repaintWhereItMoved();
}

void FigmaElement::repaintWhereItMoved()
{
    // The framework repaints the old and the new bounds: what is painted
    // outside them too.
    auto* parent = getParentComponent();
    if (parent == nullptr || ! isPaintingUnclipped())
        return;
    const auto now = paintedArea() + getPosition();
    // A hidden element repaints nothing but still records its area, so a later repaint clears the
    // right place.
    if (isVisible())
    {
        if (! paintedInParent.isEmpty())
            repaintUnclipped(*parent, paintedInParent);
        repaintUnclipped(*parent, now);
    }
    paintedInParent = now;
}

void FigmaElement::postBackgroundSnapshotJob()
{
    // The job runs later on the message thread; the element may be gone by then.
    juce::MessageManager::callAsync([element = juce::Component::SafePointer<FigmaElement>(this)]
    {
        if (element != nullptr)
            element->takeBackgroundSnapshot();
    });
}

void FigmaElement::takeBackgroundSnapshot()
{
    auto* parent = getParentComponent();
    // Runs from the posted job. blurJobPending stops a second run while one is under way.
    if (blurJobPending || parent == nullptr)
        return;
    blurJobPending = true;

    // Hide this element and everything above it, so that the snapshot shows
    // only what lies behind it.
    std::vector<juce::Component*> hidden;
    // Walks from the topmost child down and stops after this element, so the siblings beneath stay
    // visible. Each hidden element is marked pending, so while hidden it neither posts a job nor
    // takes a snapshot of its own.
    for (int i = parent->getNumChildComponents(); --i >= 0;)
    {
        auto* child = parent->getChildComponent(i);
        if (child->isVisible())
        {
            if (auto* element = dynamic_cast<FigmaElement*>(child))
                element->blurJobPending = true;
            child->setVisible(false);
            hidden.push_back(child);
        }
        if (child == this)
            break;
    }

    // The area is the element's position in the parent with its layout size. It is captured at
    // scale 1 with the parent's children that are still visible.
    const juce::Rectangle<int> area(getX(), getY(), layoutBounds.getWidth(), layoutBounds.getHeight());
    juce::Image snapshot;
    if (! area.isEmpty())
        snapshot = parent->createComponentSnapshot(area, true, 1.0f);

    // Shows the hidden components again in reverse order and clears the marks of the others. This
    // element keeps its mark until the blur is done.
    for (auto it = hidden.rbegin(); it != hidden.rend(); ++it)
    {
        (*it)->setVisible(true);
        if (auto* element = dynamic_cast<FigmaElement*>(*it); element != nullptr && element != this)
            element->blurJobPending = false;
    }

    if (snapshot.isValid())
        backgroundSnapshot = blurBackground(snapshot, backgroundBlurRadius);
    blurJobPending = false;
}
