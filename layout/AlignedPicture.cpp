/*
 * Keeps a component's drawing as an image at device-pixel resolution and copies it back onto whole
 * device pixels. devicePlacement and deviceTransformOf reduce the painting transform to a scale
 * per axis and a sub-pixel phase. AlignedPicture::place compares these with the stored placement
 * and bounds; when any differ it reallocates the image, marks all of it invalid and resets the
 * tile map. redraw or redrawTogether then repaints only the invalid rectangles through toPicture,
 * and for pictures with transparency scanTiles records which 16-pixel tiles hold any alpha.
 * drawInto applies the inverse of toPicture and, unless the picture is opaque, clips to the
 * painted tiles; place must run on the same Graphics first.
 */
#include "AlignedPicture.h"

#include <cmath>
#include <cstring>

namespace
{
// How much of a device pixel counts as none: below this an offset is float
// noise (a window's paint adds its origin to the transform in floats, so the
// offset of one component differs a little from one area to the next).
constexpr float kNoPhase = 2.0e-3f;

// Copies an area between two images of one format and size.
void copyPixels(const juce::Image& from, juce::Image& to, juce::Rectangle<int> area)
{
    // Both BitmapData views cover only `area`, so line pointer 0 starts at its top-left corner in
    // each image; callers pass areas already cut to the image bounds, which both images share.
    const juce::Image::BitmapData source(from, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    juce::Image::BitmapData target(to, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                   juce::Image::BitmapData::writeOnly);
    // Copying width times pixelStride bytes per row relies on both images having one format, so a
    // pixel takes the same bytes on each side; rows are copied one at a time because each image
    // has its own line stride.
    const size_t rowBytes = (size_t) (area.getWidth() * source.pixelStride);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy(target.getLinePointer(y), source.getLinePointer(y), rowBytes);
}

// Keeps the fractional part of a device coordinate in [0, 1) and snaps it to 0 within kNoPhase of
// a whole pixel: 3.9995 gives 0, 3.25 gives 0.25, and -0.25 gives 0.75.
float phaseOf(float position)
{
    const float fraction = position - std::floor(position);
    return fraction < kNoPhase || fraction > 1.0f - kNoPhase ? 0.0f : fraction;
}

// The distance of two phases on the circle of one pixel.
float phaseDistance(float a, float b)
{
    // Phases wrap at one pixel, so 0.999 and 0.001 give d = 0.998 but a distance of min(0.998,
    // 0.002) = 0.002.
    const float d = std::abs(a - b);
    return std::min(d, 1.0f - d);
}

// The software renderer keeps its transform to itself; this reads it.
struct RendererTransform : juce::LowLevelGraphicsSoftwareRenderer
{
    // Deriving from the renderer lets this class name the protected `stack` member; the
    // pointer-to-member is then applied to any renderer, and the current saved state's transform
    // is the one drawing goes through.
    static juce::AffineTransform of(juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        const auto stack = &RendererTransform::stack;
        return (renderer.*stack)->transform.getTransform();
    }
};
} // namespace

bool DevicePlacement::matches(const DevicePlacement& other) const
{
    // Scales match within a relative 1e-6 (2.0 and 2.000001 match); phases match within kNoPhase
    // on the wrapped circle, so 0.9995 and 0.0005 count as the same.
    auto sameScale = [](float a, float b) { return std::abs(a - b) <= std::max(a, b) * 1.0e-6f; };
    return sameScale(scale.x, other.scale.x) && sameScale(scale.y, other.scale.y)
        && phaseDistance(phase.x, other.phase.x) <= kNoPhase && phaseDistance(phase.y, other.phase.y) <= kNoPhase;
}

std::optional<DevicePlacement> devicePlacement(const juce::AffineTransform& toDevice)
{
    // The negated `>` tests also reject NaN diagonals; a mirror gives a negative diagonal and
    // fails them, and any rotation or skew leaves an off-diagonal term.
    if (toDevice.mat01 != 0.0f || toDevice.mat10 != 0.0f || !(toDevice.mat00 > 0.0f) || !(toDevice.mat11 > 0.0f)
        || !std::isfinite(toDevice.mat00) || !std::isfinite(toDevice.mat11) || !std::isfinite(toDevice.mat02)
        || !std::isfinite(toDevice.mat12))
        return std::nullopt;
    // Only the fraction of the offset is kept, so moving the component by whole device pixels
    // leaves the placement, and with it the image, unchanged in place.
    return DevicePlacement { { toDevice.mat00, toDevice.mat11 }, { phaseOf(toDevice.mat02), phaseOf(toDevice.mat12) } };
}

juce::AffineTransform deviceTransformOf(juce::Graphics& g, const juce::Component& component)
{
    auto& context = g.getInternalContext();
    // The software renderer's own transform already includes the window origin and any fractional
    // offset, so it is returned as it is.
    if (auto* software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&context))
        return RendererTransform::of(*software);
    const auto toTopLevel = transformToTopLevel(component);
    // For other contexts the even scale of the top-level transform is the square root of the
    // absolute determinant: a transform scaling by 2 has determinant 4 and gives 2.
    const float scale = std::sqrt(std::abs(toTopLevel.getDeterminant()));
    const float physicalScale = context.getPhysicalPixelScaleFactor();
    // A degenerate transform or an unknown pixel scale yields a zero scale, which devicePlacement
    // rejects, so place returns false.
    if (!(scale > 0.0f) || !(physicalScale > 0.0f))
        return juce::AffineTransform::scale(0.0f);
    // scaled() multiplies the translation too, so the offsets also end up in device pixels,
    // measured from the top level's origin.
    return toTopLevel.scaled(physicalScale / scale);
}

juce::AffineTransform transformToTopLevel(const juce::Component& component)
{
    juce::AffineTransform transform;
    // Each step offsets by the component's position and then applies its transform, mapping into
    // that parent's space; the loop stops at the top level, so the top level's own position is
    // left out.
    for (auto* c = &component; c->getParentComponent() != nullptr; c = c->getParentComponent())
        transform = transform.translated(c->getPosition().toFloat()).followedBy(c->getTransform());
    return transform;
}

void paintWhatLiesBehind(juce::Graphics& g, juce::Component& component)
{
    auto* parent = component.getParentComponent();
    if (parent == nullptr)
        return;
    // The saved state puts back the caller's transform and clip once the climb to the ancestors is
    // done.
    const juce::Graphics::ScopedSaveState state(g);
    // From here on in the parent's coordinates.
    g.addTransform(component.getTransform().inverted().translated(-component.getPosition().toFloat()));
    // Recursing before painting the parent makes the farthest ancestor paint first, so each nearer
    // layer covers the ones behind it.
    paintWhatLiesBehind(g, *parent);
    parent->paint(g);
    // Children are ordered from back to front, so only the siblings listed before the component
    // lie behind it; the loop stops at the component itself.
    for (auto* sibling : parent->getChildren())
    {
        if (sibling == &component)
            break;
        if (!sibling->isVisible())
            continue;
        const juce::Graphics::ScopedSaveState siblingState(g);
        g.addTransform(juce::AffineTransform::translation(sibling->getPosition().toFloat())
                           .followedBy(sibling->getTransform()));
        // The clip is cut to the sibling's bounds unless it paints unclipped, and an empty result
        // skips it; passing false keeps the sibling's alpha level applied.
        if (sibling->isPaintingUnclipped() || g.reduceClipRegion(sibling->getLocalBounds()))
            sibling->paintEntireComponent(g, false);
    }
}

void reduceClipToShape(juce::Graphics& g, juce::Rectangle<float> area)
{
    juce::Path shape;
    shape.addRectangle(area);
    g.reduceClipRegion(shape);
}

bool AlignedPicture::place(juce::Graphics& g, const juce::Component& component)
{
    // A placement that cannot be matched returns false and leaves the stored picture untouched.
    const auto found = devicePlacement(deviceTransformOf(g, component));
    if (!found)
        return false;
    const auto local = component.getLocalBounds();
    // Rebuilds on a new scale or phase, a new size, or a missing image (for example after
    // setOpaque dropped it).
    if (!found->matches(placement) || local != bounds || !image.isValid())
    {
        placement = *found;
        bounds = local;
        // The picture spans the phase plus the scaled size, rounded up: width 100 at scale 1.5
        // with phase 0.25 gives ceil(150.25) = 151 pixels, so the last partly covered device pixel
        // is kept.
        const int width = (int) std::ceil(placement.phase.x + placement.scale.x * (float) bounds.getWidth());
        const int height = (int) std::ceil(placement.phase.y + placement.scale.y * (float) bounds.getHeight());
        // Empty bounds give an invalid image, so place returns false; a new image starts cleared.
        image = width > 0 && height > 0 ? juce::Image(opaque ? juce::Image::RGB : juce::Image::ARGB, width, height, true)
                                        : juce::Image();
        // Everything is marked for drawing. The tile grid rounds up (151 pixels across is (151 +
        // 15) / 16 = 10 tiles), and every tile starts as unpainted.
        invalid = juce::RectangleList<int>(image.getBounds());
        tilesAcross = (width + kTile - 1) / kTile;
        paintedTiles.assign(image.isValid() ? (size_t) (tilesAcross * ((height + kTile - 1) / kTile)) : 0, false);
    }
    return image.isValid();
}

void AlignedPicture::setOpaque(bool shouldBeOpaque)
{
    if (shouldBeOpaque != opaque)
    {
        opaque = shouldBeOpaque;
        // Dropping the image makes the next place rebuild it in the other format (RGB or ARGB).
        image = {};
    }
}

juce::AffineTransform AlignedPicture::toPicture() const
{
    // Scales first, then shifts by the phase: component x 10 at scale 1.5 and phase 0.25 lands at
    // image x 15.25.
    return juce::AffineTransform::scale(placement.scale.x, placement.scale.y).translated(placement.phase);
}

juce::Rectangle<int> AlignedPicture::devicePixelsOf(juce::Rectangle<int> area) const
{
    // Rounds outward so that a partly covered device pixel is redrawn too, then cuts the result to
    // the image.
    return area.toFloat()
        .transformedBy(toPicture())
        .getSmallestIntegerContainer()
        .getIntersection(image.getBounds());
}

size_t AlignedPicture::pixelBytes() const
{
    if (!image.isValid())
        return 0;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    // lineStride times height counts any padding at the ends of rows as well.
    return (size_t) pixels.lineStride * (size_t) image.getHeight();
}

void AlignedPicture::invalidate(juce::Rectangle<int> area)
{
    // Without an image nothing is marked; the next place that builds one marks all of it.
    if (image.isValid())
        invalid.add(devicePixelsOf(area));
}

void AlignedPicture::invalidateAll()
{
    invalid = juce::RectangleList<int>(image.getBounds());
}

void AlignedPicture::redraw(const std::function<void(juce::Graphics&)>& draw, const AlignedPicture* base)
{
    if (invalid.isEmpty() || !image.isValid())
        return;
    // The list is copied and cleared before drawing, so areas invalidated while `draw` runs stay
    // marked for the next redraw.
    const auto areas = invalid;
    invalid.clear();
    // Copying from `base` needs the same size, format and placement, so its pixels fall on the
    // same device pixels; otherwise each area is cleared.
    const bool copyBase = base != nullptr && base->image.getBounds() == image.getBounds()
                       && base->image.getFormat() == image.getFormat() && base->placement.matches(placement);
    // One area at a time: each drawing then meets a clip of one rectangle.
    juce::Graphics onPicture(image);
    for (const auto& area : areas)
    {
        // Clearing or copying comes before drawing in each area, so `draw` blends over a fresh
        // background rather than over the previous frame.
        if (copyBase)
            copyPixels(base->image, image, area);
        else
            image.clear(area);
        const juce::Graphics::ScopedSaveState state(onPicture);
        // The clip is set in image pixels before toPicture is added, so it is not transformed.
        onPicture.reduceClipRegion(area);
        onPicture.addTransform(toPicture());
        draw(onPicture);
    }
    // Tiles are scanned only after all drawing, since several areas can share one tile.
    for (const auto& area : areas)
        scanTiles(area);
}

void AlignedPicture::redrawTogether(const std::function<void(juce::Graphics&)>& draw)
{
    if (invalid.isEmpty() || !image.isValid())
        return;
    const auto areas = invalid;
    invalid.clear();
    // Clears every area, then draws once through a clip that holds all of them.
    for (const auto& area : areas)
        image.clear(area);
    juce::Graphics onPicture(image);
    onPicture.reduceClipRegion(areas);
    // As a shape, the clip costs each drawing only the rows it covers.
    if (areas.getNumRectangles() > 1)
        reduceClipToShape(onPicture, areas.getBounds().toFloat());
    // Added after the clip, so the clip stays in image pixels.
    onPicture.addTransform(toPicture());
    draw(onPicture);
    for (const auto& area : areas)
        scanTiles(area);
}

void AlignedPicture::scanTiles(juce::Rectangle<int> area)
{
    // Opaque pictures never use the tile map, and an empty map means there is no image.
    if (opaque || paintedTiles.empty())
        return;
    // place sizes the map to tilesAcross times the number of rows, so dividing recovers the row
    // count.
    const int rows = (int) paintedTiles.size() / tilesAcross;
    // Covers each tile that meets `area`: x from 10 to a right edge of 40 gives tiles 10 / 16 = 0
    // through 39 / 16 = 2.
    for (int ty = area.getY() / kTile; ty <= (area.getBottom() - 1) / kTile && ty < rows; ++ty)
        for (int tx = area.getX() / kTile; tx <= (area.getRight() - 1) / kTile && tx < tilesAcross; ++tx)
        {
            // Edge tiles are cut to the image.
            const auto tile = juce::Rectangle<int>(tx * kTile, ty * kTile, kTile, kTile).getIntersection(image.getBounds());
            const juce::Image::BitmapData pixels(image, tile.getX(), tile.getY(), tile.getWidth(), tile.getHeight());
            bool any = false;
            // The whole tile is rescanned, stopping at the first non-zero alpha, so a tile whose
            // pixels were all cleared reads as unpainted again.
            for (int y = 0; y < tile.getHeight() && !any; ++y)
                for (int x = 0; x < tile.getWidth() && !any; ++x)
                    any = pixels.getPixelPointer(x, y)[juce::PixelARGB::indexA] != 0;
            paintedTiles[(size_t) (ty * tilesAcross + tx)] = any;
        }
}

juce::RectangleList<int> AlignedPicture::paintedArea(juce::Rectangle<int> within) const
{
    // Runs of painted tiles along each row of tiles; a run that continues
    // one of the row above with the same ends makes that one taller (a clip
    // costs by the number of its pieces).
    juce::RectangleList<int> area;
    // Without tiles there are no rows, and the result stays empty.
    const int rows = tilesAcross > 0 ? (int) paintedTiles.size() / tilesAcross : 0;
    const int firstColumn = juce::jmax(0, within.getX() / kTile);
    // The end column rounds up and is cut to the grid: a right edge of 40 gives (40 + 15) / 16 =
    // 3, so tiles 0 to 2.
    const int endColumn = juce::jmin(tilesAcross, (within.getRight() + kTile - 1) / kTile);
    const int firstRow = juce::jmax(0, within.getY() / kTile);
    const int endRow = juce::jmin(rows, (within.getBottom() + kTile - 1) / kTile);
    std::vector<juce::Rectangle<int>> above, current;
    for (int ty = firstRow; ty < endRow; ++ty)
    {
        current.clear();
        size_t next = 0; // the first run above not yet passed
        for (int tx = firstColumn; tx < endColumn;)
        {
            if (!paintedTiles[(size_t) (ty * tilesAcross + tx)])
            {
                ++tx;
                continue;
            }
            // Extends the run across consecutive painted tiles of this row.
            int end = tx;
            while (end < endColumn && paintedTiles[(size_t) (ty * tilesAcross + end)])
                ++end;
            auto run = juce::Rectangle<int>(tx * kTile, ty * kTile, (end - tx) * kTile, kTile);
            // Runs above are sorted by x; those starting left of this run can no longer be
            // continued, so they are emitted.
            while (next < above.size() && above[next].getX() < run.getX())
                area.addWithoutMerging(above[next++]);
            // The same left edge and width continue the run above: tiles 0 to 2 on two rows become
            // one 48 by 32 rectangle.
            if (next < above.size() && above[next].getX() == run.getX() && above[next].getWidth() == run.getWidth())
                run = above[next++].withBottom(run.getBottom());
            current.push_back(run);
            tx = end;
        }
        // Runs above that no run of this row continued are finished.
        while (next < above.size())
            area.addWithoutMerging(above[next++]);
        // This row's runs become the candidates for the next row.
        std::swap(above, current);
    }
    // The last row's runs are never continued, so they are emitted here.
    for (const auto& run : above)
        area.addWithoutMerging(run);
    return area;
}

void AlignedPicture::drawInto(juce::Graphics& g, float opacity) const
{
    if (!image.isValid())
        return;
    const juce::Graphics::ScopedSaveState state(g);
    // Drawing now happens in image pixels. With place run on this `g`, these fall on whole device
    // pixels, since the phase cancels the fraction of the device offset.
    g.addTransform(toPicture().inverted());
    if (!opaque)
    {
        // Only the tiles that hold something. Rounding can only grow this
        // clip, into tiles that hold nothing.
        const auto painted = paintedArea(g.getClipBounds());
        if (painted.isEmpty() || !g.reduceClipRegion(painted))
            return;
    }
    // Half a pixel larger, so that float noise cannot cut into the picture's
    // own pixels (there is nothing to copy beyond them).
    reduceClipToShape(g, image.getBounds().toFloat().expanded(0.5f));
    // Image pixels map one to one onto device pixels here, so the lowest resampling quality is
    // enough.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // The alpha of the current colour sets the opacity at which drawImageAt blends the image.
    g.setColour(juce::Colours::black.withAlpha(opacity));
    g.drawImageAt(image, 0, 0);
}
