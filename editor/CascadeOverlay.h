#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

// Draws the live cascade links as glowing curves from a key of one keyboard
// to the key of the next keyboard that receives the cascaded note; a link
// that is no longer sent fades out over 150 ms. Lies over the whole layout
// and takes no mouse clicks. Message thread only.
class CascadeOverlay : public juce::Component,
                       private juce::Timer
{
public:
    struct Link
    {
        int id = 0;
        float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
    };

    // The clock of the fade in milliseconds (the high-resolution counter
    // unless a test hands in its own).
    explicit CascadeOverlay(std::function<double()> clock = {});
    ~CascadeOverlay() override;

    void update(const std::vector<Link>& incoming);
    void paint(juce::Graphics& g) override;

    // One animation step, as the 16 ms timer runs it.
    void animate() { timerCallback(); }
    bool isAnimating() const { return isTimerRunning(); }
    int numLinks() const { return (int) links.size(); }
    // The stored links, in id order (fading ones included).
    std::vector<Link> getLinks() const;
    // Alpha of a stored link, -1 when there is none.
    float alphaOf(int id) const;

private:
    struct State
    {
        float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
        float alpha = 1.0f;
        bool present = true;
        bool wasPresent = false;
    };

    void timerCallback() override;
    juce::Rectangle<int> linksArea() const;
    void repaintArea(juce::Rectangle<int> area);

    std::function<double()> clock;
    std::map<int, State> links;
    double lastTickMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CascadeOverlay)
};

// The curve of a link: how far its control points lie beside its ends.
float cascadeBow(float x1, float y1, float x2, float y2);
juce::Path cascadeCurve(float x1, float y1, float x2, float y2);
// The area a link paints into.
juce::Rectangle<float> cascadeLinkArea(float x1, float y1, float x2, float y2);
