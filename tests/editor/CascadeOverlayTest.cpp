#include "CascadeOverlay.h"

#include <gtest/gtest.h>

TEST(CascadeOverlay, CurveBowsLessTheFurtherApartTheKeysAre)
{
    EXPECT_FLOAT_EQ(cascadeBow(100, 500, 100, 300), 34.0f);
    EXPECT_FLOAT_EQ(cascadeBow(100, 500, 100, 460), 10.0f);
    EXPECT_FLOAT_EQ(cascadeBow(100, 500, 120, 300), 17.0f);
    EXPECT_FLOAT_EQ(cascadeBow(100, 500, 140, 300), 0.0f);
    EXPECT_FLOAT_EQ(cascadeBow(100, 500, 400, 300), 0.0f);

    // Control points 34 px right of the start and left of the end, at the middle height.
    const auto curve = cascadeCurve(100, 500, 100, 300);
    juce::Path::Iterator it(curve);
    ASSERT_TRUE(it.next());
    ASSERT_TRUE(it.next());
    EXPECT_EQ(it.elementType, juce::Path::Iterator::cubicTo);
    EXPECT_FLOAT_EQ(it.x1, 134.0f);
    EXPECT_FLOAT_EQ(it.y1, 400.0f);
    EXPECT_FLOAT_EQ(it.x2, 66.0f);
    EXPECT_FLOAT_EQ(it.y2, 400.0f);
}

TEST(CascadeOverlay, LinksFadeOutOver150MsAndReturnWhenSentAgain)
{
    double now = 1000.0;
    CascadeOverlay overlay([&] { return now; });
    overlay.setBounds(0, 0, 800, 800);
    const std::vector<CascadeOverlay::Link> one { { 7, 100, 500, 100, 300 } };

    overlay.update(one);
    EXPECT_TRUE(overlay.isAnimating());
    now += 16;
    overlay.animate();
    EXPECT_FALSE(overlay.isAnimating()); // nothing left to animate
    overlay.update(one);
    EXPECT_FALSE(overlay.isAnimating()); // an unchanged list starts nothing

    overlay.update({});
    EXPECT_TRUE(overlay.isAnimating());
    now += 75;
    overlay.animate();
    EXPECT_NEAR(overlay.alphaOf(7), 0.5f, 1e-4);
    overlay.update(one); // back at full strength at once
    EXPECT_FLOAT_EQ(overlay.alphaOf(7), 1.0f);

    overlay.update({});
    now += 100;
    overlay.animate();
    EXPECT_NEAR(overlay.alphaOf(7), 1.0f / 3.0f, 1e-4);
    overlay.update(one);
    overlay.update({});
    now += 5000; // a stalled message thread advances the fade by at most 100 ms
    overlay.animate();
    EXPECT_NEAR(overlay.alphaOf(7), 1.0f / 3.0f, 1e-4);
    now += 16 * 4;
    overlay.animate();
    EXPECT_EQ(overlay.alphaOf(7), -1.0f); // gone within 150 ms
    EXPECT_TRUE(overlay.isAnimating());
    now += 16;
    overlay.animate();
    EXPECT_FALSE(overlay.isAnimating());
}

TEST(CascadeOverlay, LinksAreDrawnAgainAsOftenAsTheMessageThreadCanSpareTheTime)
{
    struct Case
    {
        const char* name;
        double costMs, sinceMs, workedMs;
        bool redraw;
    };
    const Case cases[] = {
        { "nothing drawn yet", 0.0, 0.0, 0.0, true },
        // With nothing else to do, at most 22% of the time: about three and a
        // half times the drawing's time in between.
        { "idle, too soon", 10.0, 35.0, 0.0, false },
        { "idle, time enough", 10.0, 36.0, 0.0, true },
        // What else runs leaves the links the rest of the 22%.
        { "busy a tenth, too soon", 10.0, 70.0, 7.0, false },
        { "busy a tenth, time enough", 10.0, 80.0, 8.0, true },
        // Beyond that, the links still take a 60th.
        { "overloaded, too soon", 10.0, 580.0, 500.0, false },
        { "overloaded, time enough", 10.0, 600.0, 520.0, true },
        { "a cheap drawing each tick", 0.5, 33.0, 5.0, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(linksMayBeRedrawn(c.costMs, c.sinceMs, c.workedMs), c.redraw) << c.name;
}

TEST(CascadeOverlay, ItsPictureTakesMemoryForTheLinksItHoldsNotForTheWindow)
{
    // An overlay as large as the window with four keyboards, painted at
    // twice the pixels: the whole of it would take 17 MB.
    double now = 0.0;
    CascadeOverlay overlay([&now] { return now; }, [] { return 0.0; });
    overlay.setBounds(0, 0, 1200, 1084);
    auto paint = [&overlay] {
        juce::Image image(juce::Image::ARGB, 2400, 2168, true);
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        overlay.paintEntireComponent(g, false);
    };
    paint();
    EXPECT_EQ(overlay.pictureBytes(), 0u);

    overlay.update({ { 1, 300.0f, 600.0f, 320.0f, 560.0f } });
    paint();
    EXPECT_GT(overlay.pictureBytes(), 0u);
    EXPECT_LT(overlay.pictureBytes(), 100u * 1024u);

    // Gone and faded, it leaves nothing behind.
    overlay.update({});
    for (int i = 0; i < 3; ++i)
    {
        now += 100.0;
        overlay.animate();
    }
    paint();
    EXPECT_EQ(overlay.numLinks(), 0);
    EXPECT_EQ(overlay.pictureBytes(), 0u);
}
