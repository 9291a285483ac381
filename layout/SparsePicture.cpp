/*
 * Keeps a tiled picture of a component in device pixels. place fixes the mapping from component
 * coordinates to picture pixels and resets the tiles when that mapping changes. invalidate gathers
 * marked areas in picture pixels. redraw paints those areas band by band into a scratch image and
 * copies them into tiles, and drawInto composites the held tiles back through the inverse mapping.
 */
#include "SparsePicture.h"

#include <cmath>
#include <cstring>

namespace
{
// The tiles of a band are cut from a picture this many tiles high.
constexpr int kBandRows = 4;

// Reads only the alpha byte, so `pixels` must be ARGB like the scratch and tile images; stops at
// the first pixel that is not fully transparent.
bool holdsAnything(const juce::Image::BitmapData& pixels, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (pixels.getPixelPointer(x, y)[juce::PixelARGB::indexA] != 0)
                return true;
    return false;
}

// One memcpy of width × pixel stride bytes per row, so both images must share a format and the
// area must fit inside both.
void copyPixels(const juce::Image::BitmapData& from, juce::Rectangle<int> area, juce::Image::BitmapData& to,
                juce::Point<int> at)
{
    const size_t rowBytes = (size_t) (area.getWidth() * from.pixelStride);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy(to.getPixelPointer(at.x, at.y + y), from.getPixelPointer(area.getX(), area.getY() + y), rowBytes);
}
} // namespace

bool SparsePicture::place(juce::Graphics& g, const juce::Component& component)
{
    const auto found = devicePlacement(deviceTransformOf(g, component));
    if (!found)
        return false;
    const auto local = component.getLocalBounds();
    if (!placed || !found->matches(placement) || local != bounds)
    {
        placement = *found;
        bounds = local;
        placed = true;
        // The picture covers the scaled bounds plus the sub-pixel phase, rounded up: phase 0.25
        // and scale 2 over a width of 100 give ceil(200.25) = 201 pixels, needing 7 columns of
        // tiles, the last only 9 wide.
        const int width = std::max(0, (int) std::ceil(placement.phase.x + placement.scale.x * (float) bounds.getWidth()));
        const int height =
            std::max(0, (int) std::ceil(placement.phase.y + placement.scale.y * (float) bounds.getHeight()));
        pixelBounds = { width, height };
        columns = (width + kTile - 1) / kTile;
        rows = (height + kTile - 1) / kTile;
        // Any change drops every tile and marks the whole picture; an unchanged placement keeps
        // tiles and marks as they are.
        tiles.assign((size_t) (columns * rows), juce::Image());
        tiles.shrink_to_fit();
        invalid = juce::RectangleList<int>(pixelBounds);
    }
    return !pixelBounds.isEmpty();
}

juce::AffineTransform SparsePicture::toPicture() const
{
    return juce::AffineTransform::scale(placement.scale.x, placement.scale.y).translated(placement.phase);
}

juce::Rectangle<int> SparsePicture::tileArea(int column, int row) const
{
    return juce::Rectangle<int>(column * kTile, row * kTile, kTile, kTile).getIntersection(pixelBounds);
}

void SparsePicture::invalidate(juce::Rectangle<int> area)
{
    // Marks made before the first successful place are dropped, since no mapping exists yet.
    if (placed)
        invalid.add(area.toFloat().transformedBy(toPicture()).getSmallestIntegerContainer().getIntersection(pixelBounds));
}

void SparsePicture::redraw(const std::function<void(juce::Graphics&)>& draw)
{
    if (invalid.isEmpty())
        return;
    // Marks are copied and cleared before drawing, so areas marked during `draw` remain for the
    // next redraw.
    const auto areas = invalid;
    invalid.clear();
    const auto extent = areas.getBounds();
    // A band of rows of tiles at a time is drawn into a scratch picture and
    // cut into the tiles: drawings that reach over many tiles are made once
    // for the band.
    for (int firstRow = extent.getY() / kTile; firstRow * kTile < extent.getBottom() && firstRow < rows;
         firstRow += kBandRows)
    {
        auto inBand = areas;
        inBand.clipTo(juce::Rectangle<int>(0, firstRow * kTile, pixelBounds.getWidth(), kBandRows * kTile));
        if (inBand.isEmpty())
            continue;
        const auto band = inBand.getBounds();
        // The scratch covers only the band's marks and starts transparent, so pixels `draw` leaves
        // untouched come out cleared in the tiles.
        juce::Image scratch(juce::Image::ARGB, band.getWidth(), band.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics onScratch(scratch);
            auto clip = inBand;
            clip.offsetAll(-band.getPosition());
            onScratch.reduceClipRegion(clip);
            onScratch.addTransform(toPicture().translated(-band.getPosition().toFloat()));
            draw(onScratch);
        }
        const juce::Image::BitmapData drawn(scratch, juce::Image::BitmapData::readOnly);
        for (int row = band.getY() / kTile; row * kTile < band.getBottom(); ++row)
            for (int column = band.getX() / kTile; column * kTile < band.getRight(); ++column)
            {
                const auto tileBounds = tileArea(column, row);
                auto parts = inBand;
                parts.clipTo(tileBounds);
                if (parts.isEmpty())
                    continue;
                bool anything = false;
                for (const auto& part : parts)
                    anything = anything || holdsAnything(drawn, part - band.getPosition());
                auto& tile = tiles[(size_t) (row * columns + column)];
                // A tile that holds nothing and gets nothing is never allocated.
                if (!tile.isValid() && !anything)
                    continue;
                if (!tile.isValid())
                    tile = juce::Image(juce::Image::ARGB, tileBounds.getWidth(), tileBounds.getHeight(), true,
                                       juce::SoftwareImageType());
                {
                    // Marked parts overwrite the tile's old pixels, transparent ones included;
                    // unmarked pixels stay as they were.
                    juce::Image::BitmapData target(tile, juce::Image::BitmapData::readWrite);
                    for (const auto& part : parts)
                        copyPixels(drawn, part - band.getPosition(), target, part.getPosition() - tileBounds.getPosition());
                }
                // When nothing new was drawn the tile may now be fully transparent, so the whole
                // tile is scanned and released if it is.
                if (!anything && !holdsAnything(juce::Image::BitmapData(tile, juce::Image::BitmapData::readOnly),
                                                tile.getBounds()))
                    tile = {};
            }
    }
}

void SparsePicture::drawInto(juce::Graphics& g) const
{
    if (!placed || pixelBounds.isEmpty())
        return;
    const juce::Graphics::ScopedSaveState state(g);
    g.addTransform(toPicture().inverted());
    const auto visible = g.getClipBounds().getIntersection(pixelBounds);
    if (visible.isEmpty())
        return;
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.setColour(juce::Colours::black);
    // A visible span of rows 40 to 70 touches tile rows 40 / 32 = 1 through 69 / 32 = 2; rows and
    // columns past the grid are skipped.
    for (int row = visible.getY() / kTile; row <= (visible.getBottom() - 1) / kTile && row < rows; ++row)
        for (int column = visible.getX() / kTile; column <= (visible.getRight() - 1) / kTile && column < columns;
             ++column)
            if (const auto& tile = tiles[(size_t) (row * columns + column)]; tile.isValid())
                g.drawImageAt(tile, column * kTile, row * kTile);
}

size_t SparsePicture::pixelBytes() const
{
    size_t bytes = 0;
    for (const auto& tile : tiles)
        if (tile.isValid())
            bytes += (size_t) tile.getWidth() * (size_t) tile.getHeight() * 4;
    return bytes;
}

int SparsePicture::numTiles() const
{
    int count = 0;
    for (const auto& tile : tiles)
        count += tile.isValid() ? 1 : 0;
    return count;
}
