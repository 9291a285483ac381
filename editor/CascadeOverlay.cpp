#include "CascadeOverlay.h"

#include <cmath>

namespace
{
constexpr float kFadeMs = 150.0f;
constexpr double kMaxStepMs = 100.0;
constexpr float kGoneAlpha = 0.001f;
const juce::Colour kShadow { 0xff0c1620u };
const juce::Colour kGlow { 0xff7ddfffu };

juce::Colour withAlpha(juce::Colour colour, float alpha)
{
    return colour.withAlpha((juce::uint8) juce::roundToInt(juce::jlimit(0.0f, 1.0f, alpha) * 255.0f));
}
} // namespace

float cascadeBow(float x1, float y1, float x2, float y2)
{
    return (1.0f - std::min(std::abs(x2 - x1) * 0.025f, 1.0f)) * juce::jlimit(10.0f, 34.0f, std::abs(y2 - y1) * 0.22f);
}

juce::Path cascadeCurve(float x1, float y1, float x2, float y2)
{
    const float midY = (y1 + y2) / 2.0f;
    const float bow = cascadeBow(x1, y1, x2, y2);
    juce::Path path;
    path.startNewSubPath(x1, y1);
    path.cubicTo(x1 + bow, midY, x2 - bow, midY, x2, y2);
    return path;
}

juce::Rectangle<float> cascadeLinkArea(float x1, float y1, float x2, float y2)
{
    return juce::Rectangle<float>::leftTopRightBottom(std::min(x1, x2) - 38.0f, std::min(y1, y2) - 6.0f,
                                                      std::max(x1, x2) + 38.0f, std::max(y1, y2) + 6.0f);
}

CascadeOverlay::CascadeOverlay(std::function<double()> clockSource) : clock(std::move(clockSource))
{
    if (!clock)
        clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    setInterceptsMouseClicks(false, false);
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

juce::Rectangle<int> CascadeOverlay::linksArea() const
{
    juce::Rectangle<float> area;
    bool first = true;
    for (const auto& [id, link] : links)
    {
        const auto one = cascadeLinkArea(link.x1, link.y1, link.x2, link.y2);
        area = first ? one : area.getUnion(one);
        first = false;
    }
    return first ? juce::Rectangle<int>() : area.getSmallestIntegerContainer();
}

void CascadeOverlay::repaintArea(juce::Rectangle<int> area)
{
    const auto clipped = area.getIntersection(getLocalBounds());
    if (!clipped.isEmpty())
        repaint(clipped);
}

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
            State state { in.x1, in.y1, in.x2, in.y2, 1.0f, true, false };
            links.emplace(in.id, state);
            changed = true;
            continue;
        }
        auto& link = it->second;
        if (link.x1 != in.x1 || link.y1 != in.y1 || link.x2 != in.x2 || link.y2 != in.y2)
        {
            link.x1 = in.x1;
            link.y1 = in.y1;
            link.x2 = in.x2;
            link.y2 = in.y2;
            changed = true;
        }
        if (!link.wasPresent)
        {
            link.alpha = 1.0f;
            changed = true;
        }
        link.present = true;
    }
    for (const auto& [id, link] : links)
        if (link.present != link.wasPresent)
            changed = true;

    if (!changed)
        return;
    if (!isTimerRunning())
    {
        lastTickMs = clock();
        startTimer(16);
    }
    repaintArea(linksArea());
}

void CascadeOverlay::timerCallback()
{
    const double now = clock();
    const double step = juce::jlimit(0.0, kMaxStepMs, now - lastTickMs);
    lastTickMs = now;
    const auto area = linksArea();

    bool removed = false;
    bool settled = true;
    for (auto it = links.begin(); it != links.end();)
    {
        auto& link = it->second;
        if (link.present)
        {
            link.alpha = 1.0f;
            ++it;
            continue;
        }
        link.alpha = std::max(0.0f, link.alpha - (float) step / kFadeMs);
        if (link.alpha <= kGoneAlpha)
        {
            it = links.erase(it);
            removed = true;
            continue;
        }
        settled = false;
        ++it;
    }
    repaintArea(area);
    if (!removed && settled)
        stopTimer();
}

void CascadeOverlay::paint(juce::Graphics& g)
{
    const juce::PathStrokeType wide { 3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
    const juce::PathStrokeType thin { 1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
    for (const auto& [id, link] : links)
    {
        const float a = link.alpha;
        if (a <= kGoneAlpha)
            continue;
        const auto curve = cascadeCurve(link.x1, link.y1, link.x2, link.y2);
        g.setColour(withAlpha(kShadow, 0.85f * a));
        g.strokePath(curve, wide);
        g.setColour(withAlpha(kGlow, a));
        g.strokePath(curve, thin);
        for (const auto& end : { juce::Point<float>(link.x1, link.y1), juce::Point<float>(link.x2, link.y2) })
        {
            g.setColour(withAlpha(kShadow, 0.85f * a));
            g.fillEllipse(end.x - 3.0f, end.y - 3.0f, 6.0f, 6.0f);
            g.setColour(withAlpha(kGlow, a));
            g.fillEllipse(end.x - 2.0f, end.y - 2.0f, 4.0f, 4.0f);
        }
    }
}
