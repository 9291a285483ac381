/*
 * Draws cascade links that fade in and out, and redraws their pixels only as often as the message
 * thread's time budget allows. Each id in `links` maps to a State holding its ends, alpha and
 * cached stroke outlines. Both update and the 16 ms timer pass changed areas to repaintLink, which
 * gathers them in `held` and starts the timer. releaseChanges moves `held` into `released` and
 * calls repaint once linksMayBeRedrawn agrees. paint then redraws the released areas of the
 * picture and records how long that took and when, which is what the next releaseChanges judges
 * by.
 */
#include "CascadeOverlay.h"

#include "ThreadTime.h"

#include <cmath>

namespace
{
// At a 16 ms tick alpha drops by about 0.107, so a link fades out in about ten ticks.
constexpr float kFadeMs = 150.0f;
// One tick advances the fade by at most 100 ms, however long the thread stalled.
constexpr double kMaxStepMs = 100.0;
// At or below this alpha a link is erased by the timer and skipped when drawing.
constexpr float kGoneAlpha = 0.001f;
// The share of the message thread's time the links may take (see
// linksMayBeRedrawn).
constexpr double kThreadShare = 0.22;
// The lowest share the links get, however busy the thread is.
constexpr double kLeastShare = 1.0 / 60.0;
// More separate areas than this are handed over as one.
constexpr int kMaxAreas = 16;
const juce::Colour kShadow { 0xff0c1620u };
const juce::Colour kGlow { 0xff7ddfffu };
// The rim is wider than the glow, so a dark edge shows on both sides of it.
const juce::PathStrokeType kRimStroke { 3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
const juce::PathStrokeType kGlowStroke { 1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };

// Clamps alpha to [0, 1] before scaling to a byte, e.g. 0.85 × 0.5 = 0.425 becomes 108.
juce::Colour withAlpha(juce::Colour colour, float alpha)
{
    return colour.withAlpha((juce::uint8) juce::roundToInt(juce::jlimit(0.0f, 1.0f, alpha) * 255.0f));
}
} // namespace

// The vertical term is 0.22 × |dy| held to [10, 34], and it shrinks linearly with |dx| until it
// reaches zero at 40 px apart. For example, ends 20 px apart across and 100 px apart down give (1
// − 0.5) × 22 = 11.
float cascadeBow(float x1, float y1, float x2, float y2)
{
    return (1.0f - std::min(std::abs(x2 - x1) * 0.025f, 1.0f)) * juce::jlimit(10.0f, 34.0f, std::abs(y2 - y1) * 0.22f);
}

// Both control points sit at the middle height: the first lies bow to the right of the start, and
// the second lies bow to the left of the end.
juce::Path cascadeCurve(float x1, float y1, float x2, float y2)
{
    const float midY = (y1 + y2) / 2.0f;
    const float bow = cascadeBow(x1, y1, x2, y2);
    juce::Path path;
    path.startNewSubPath(x1, y1);
    path.cubicTo(x1 + bow, midY, x2 - bow, midY, x2, y2);
    return path;
}

// The curve lies within its control points, so it stays at most 34 px outside its ends across. The
// 38 px margin covers that plus half the 3 px rim, and the 6 px margin covers the end dots.
juce::Rectangle<float> cascadeLinkArea(float x1, float y1, float x2, float y2)
{
    return juce::Rectangle<float>::leftTopRightBottom(std::min(x1, x2) - 38.0f, std::min(y1, y2) - 6.0f,
                                                      std::max(x1, x2) + 38.0f, std::max(y1, y2) + 6.0f);
}

// Requires cost/(since + cost) ≤ spare. For a 5 ms drawing on an idle thread, spare is 0.22, so
// 17.7 ms must pass. If the thread worked 10 of 50 ms, spare is 0.02, so 245 ms must pass. With
// since at zero, it agrees only when the cost is zero or less.
bool linksMayBeRedrawn(double costMs, double sinceMs, double workedMs)
{
    const double othersShare = sinceMs > 0.0 ? juce::jmax(0.0, workedMs) / sinceMs : 0.0;
    const double spare = juce::jlimit(kLeastShare, kThreadShare, kThreadShare - othersShare);
    // Drawn now, the links take costMs of sinceMs + costMs.
    return sinceMs >= juce::jmax(0.0, costMs) * (1.0 / spare - 1.0);
}

// Empty clocks are replaced by the high-resolution counter and the thread's CPU time.
CascadeOverlay::CascadeOverlay(std::function<double()> clockSource, std::function<double()> workClockSource)
    : clock(std::move(clockSource)), workClock(std::move(workClockSource))
{
    if (!clock)
        clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    if (!workClock)
        workClock = [] { return mk::platform::threadCpuMilliseconds(); };
    setInterceptsMouseClicks(false, false);
}

void CascadeOverlay::State::place(float fromX, float fromY, float toX, float toY)
{
    x1 = fromX;
    y1 = fromY;
    x2 = toX;
    y2 = toY;
    area = cascadeLinkArea(x1, y1, x2, y2);
    // No screen scale is zero, so the outlines are remade at the next draw.
    outlineScale = 0.0f;
}

void CascadeOverlay::State::makeOutlines(float scale)
{
    // As Graphics::strokePath makes them: as accurate as the screen's pixels.
    const auto curve = cascadeCurve(x1, y1, x2, y2);
    rim.clear();
    glow.clear();
    kRimStroke.createStrokedPath(rim, curve, {}, scale);
    kGlowStroke.createStrokedPath(glow, curve, {}, scale);
    // The scale is recorded, so drawLinks strokes again only when the scale changes or the link
    // moves.
    outlineScale = scale;
}

CascadeOverlay::~CascadeOverlay()
{
    stopTimer();
}

float CascadeOverlay::alphaOf(int id) const
{
    const auto it = links.find(id);
    return it == links.end() ? -1.0f : it->second.alpha;
}

std::vector<CascadeOverlay::Link> CascadeOverlay::getLinks() const
{
    std::vector<Link> list;
    for (const auto& [id, link] : links)
        list.push_back({ id, link.x1, link.y1, link.x2, link.y2 });
    return list;
}

// The area is rounded outward and clipped to the overlay, so a link wholly off screen adds
// nothing.
void CascadeOverlay::repaintLink(const State& link)
{
    const auto clipped = link.area.getSmallestIntegerContainer().getIntersection(getLocalBounds());
    if (clipped.isEmpty())
        return;
    held.add(clipped);
    // Beyond 16 rectangles the list collapses to their bounding box.
    if (held.getNumRectangles() > kMaxAreas)
        held = juce::RectangleList<int>(held.getBounds());
    if (!isTimerRunning())
    {
        // The tick clock is reset when the timer starts, so the first fade step does not count
        // idle time.
        lastTickMs = clock();
        startTimer(16);
    }
    releaseChanges();
}

void CascadeOverlay::releaseChanges()
{
    if (held.isEmpty() || !linksMayBeRedrawn(drawingCostMs, clock() - drawnAtMs, workClock() - workedAtMs))
        return;
    for (const auto& area : held)
    {
        released.add(area);
        repaint(area);
    }
    if (released.getNumRectangles() > kMaxAreas)
        released = juce::RectangleList<int>(released.getBounds());
    held.clear();
}

// `wasPresent` keeps the last update's presence, and every link starts as absent until it is found
// in `incoming`.
void CascadeOverlay::update(const std::vector<Link>& incoming)
{
    bool changed = false;
    for (auto& [id, link] : links)
    {
        link.wasPresent = link.present;
        link.present = false;
    }
    for (const auto& in : incoming)
    {
        auto it = links.find(in.id);
        if (it == links.end())
        {
            State state;
            state.place(in.x1, in.y1, in.x2, in.y2);
            state.wasPresent = false;
            // A new link keeps the default `present` of true, so it counts as changed and is never
            // faded.
            repaintLink(links.emplace(in.id, std::move(state)).first->second);
            changed = true;
            continue;
        }
        auto& link = it->second;
        if (link.x1 != in.x1 || link.y1 != in.y1 || link.x2 != in.x2 || link.y2 != in.y2)
        {
            // The old area is repainted before placing the link, and the new one after, so pixels
            // at both ends get cleared and drawn.
            repaintLink(link);
            link.place(in.x1, in.y1, in.x2, in.y2);
            repaintLink(link);
            changed = true;
        }
        if (!link.wasPresent)
        {
            // A link that was absent, and perhaps fading, returns to full alpha.
            if (link.alpha != 1.0f)
                repaintLink(link);
            link.alpha = 1.0f;
            changed = true;
        }
        link.present = true;
    }
    // Catches links that are missing from this update, which must now start fading.
    for (const auto& [id, link] : links)
        if (link.present != link.wasPresent)
            changed = true;

    if (changed && !isTimerRunning())
    {
        lastTickMs = clock();
        startTimer(16);
    }
}

void CascadeOverlay::timerCallback()
{
    const double now = clock();
    // Held to [0, 100] ms, so a clock that goes backwards does not brighten a fading link.
    const double step = juce::jlimit(0.0, kMaxStepMs, now - lastTickMs);
    lastTickMs = now;

    bool removed = false;
    bool settled = true;
    for (auto it = links.begin(); it != links.end();)
    {
        auto& link = it->second;
        if (link.present)
        {
            if (link.alpha != 1.0f)
                repaintLink(link);
            link.alpha = 1.0f;
            ++it;
            continue;
        }
        link.alpha = std::max(0.0f, link.alpha - (float) step / kFadeMs);
        repaintLink(link);
        if (link.alpha <= kGoneAlpha)
        {
            it = links.erase(it);
            removed = true;
            continue;
        }
        settled = false;
        ++it;
    }
    releaseChanges();
    // The timer keeps running after an erase, while any link fades, and while `held` still waits
    // on the budget, so releaseChanges is tried again at each tick.
    if (!removed && settled && held.isEmpty())
        stopTimer();
}

void CascadeOverlay::paint(juce::Graphics& g)
{
    // When the picture cannot be placed, the links are drawn straight into g and the released
    // areas are dropped.
    if (!picture.place(g, *this))
    {
        // The screen's pixels cannot be matched: the links are drawn as they are.
        released.clear();
        drawLinks(g, g.getInternalContext().getPhysicalPixelScaleFactor());
        return;
    }
    for (const auto& area : released)
        picture.invalidate(area);
    released.clear();
    if (picture.hasInvalidArea())
    {
        // Only the redraw of the picture is timed; copying it into g is not counted.
        const double start = clock();
        // As accurate as the screen's pixels, as Graphics::strokePath makes them.
        const auto scale = picture.getPlacement().scale;
        // The geometric mean of the two scales, e.g. 1.5 and 2 give about 1.73.
        const float pixelScale = std::sqrt(scale.x * scale.y);
        picture.redraw([this, pixelScale](juce::Graphics& onPicture) { drawLinks(onPicture, pixelScale); });
        drawnAtMs = clock();
        workedAtMs = workClock();
        drawingCostMs = drawnAtMs - start;
    }
    picture.drawInto(g);
}

// The dark rim and 6 px end dots go under the glow and 4 px dots, all scaled by the link's alpha.
void CascadeOverlay::drawLinks(juce::Graphics& g, float scale)
{
    const auto clip = g.getClipBounds().toFloat();
    for (auto& [id, link] : links)
    {
        const float a = link.alpha;
        if (a <= kGoneAlpha || !link.area.intersects(clip))
            continue;
        if (link.outlineScale != scale)
            link.makeOutlines(scale);
        g.setColour(withAlpha(kShadow, 0.85f * a));
        g.fillPath(link.rim);
        g.setColour(withAlpha(kGlow, a));
        g.fillPath(link.glow);
        for (const auto& end : { juce::Point<float>(link.x1, link.y1), juce::Point<float>(link.x2, link.y2) })
        {
            g.setColour(withAlpha(kShadow, 0.85f * a));
            g.fillEllipse(end.x - 3.0f, end.y - 3.0f, 6.0f, 6.0f);
            g.setColour(withAlpha(kGlow, a));
            g.fillEllipse(end.x - 2.0f, end.y - 2.0f, 4.0f, 4.0f);
        }
    }
}
