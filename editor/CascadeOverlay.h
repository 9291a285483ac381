#pragma once

#include "SparsePicture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

// Draws the live cascade links as glowing curves from a key of one keyboard
// to the key of the next keyboard that receives the cascaded note; a link
// that is no longer sent fades out over 150 ms. Lies over the whole layout
// and takes no mouse clicks. Message thread only.
//
// What it drew is kept in a picture at the screen's pixels, in tiles that
// take memory only where links are drawn: a paint of the window copies it,
// and only the areas of links that appeared, moved, faded or went are drawn
// again, with the links that reach into them. Hundreds of
// links take long to draw: the overlay then draws them only as often as the
// message thread can spare the time (see linksMayBeRedrawn), showing changes
// a little later.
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
    // unless a test hands in its own), and the clock of the time the
    // message thread spent working (its CPU time).
    explicit CascadeOverlay(std::function<double()> clock = {}, std::function<double()> workClock = {});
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
    // The area still to be drawn again, in the overlay's coordinates.
    juce::Rectangle<int> getAreaToRedraw() const { return released.getBounds().getUnion(held.getBounds()); }
    // The memory its picture takes.
    size_t pictureBytes() const { return picture.pixelBytes(); }

private:
    struct State
    {
        float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
        float alpha = 1.0f;
        bool present = true;
        bool wasPresent = false;
        juce::Rectangle<float> area; // where it paints
        // The curve's stroked outlines (its dark rim and its glow), made at
        // the scale of the screen it was last drawn on.
        juce::Path rim, glow;
        float outlineScale = 0.0f;

        void place(float fromX, float fromY, float toX, float toY);
        void makeOutlines(float scale);
    };

    void timerCallback() override;
    void repaintLink(const State& link);
    // Hands the changed areas to the next paint once the time budget allows.
    void releaseChanges();
    void drawLinks(juce::Graphics& g, float scale);

    std::function<double()> clock, workClock;
    std::map<int, State> links;
    double lastTickMs = 0.0;

    // The picture at the screen's pixels; areas that changed since it was
    // drawn wait in `held` until the budget allows, then in `released` for
    // the next paint.
    SparsePicture picture;
    juce::RectangleList<int> held, released;
    double drawnAtMs = 0.0;     // when the picture was last drawn (clock)
    double workedAtMs = 0.0;    // and the thread's working time then (workClock)
    double drawingCostMs = 0.0; // how long that took

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CascadeOverlay)
};

// The curve of a link: how far its control points lie beside its ends.
float cascadeBow(float x1, float y1, float x2, float y2);
juce::Path cascadeCurve(float x1, float y1, float x2, float y2);
// The area a link paints into.
juce::Rectangle<float> cascadeLinkArea(float x1, float y1, float x2, float y2);

// Whether the links' picture, whose last drawing took `costMs`, may be drawn
// again `sinceMs` after that drawing, in which time the message thread
// worked `workedMs`. The links take the time the thread spends on nothing
// else below 22% of its time, so that the editor as a whole stays under a
// quarter of the thread: at most 22% when the thread does nothing else, at
// least a 60th (so they are never held back for good).
bool linksMayBeRedrawn(double costMs, double sinceMs, double workedMs);
