/*
 * Drives FigmaElement through mouse events and painting and checks its state, callbacks and
 * pixels. Helpers build 20-by-20 elements with a chosen frame count and layout bounds equal to
 * their bounds, click inside them, and paint them into images; a two-frame SVG strip gives a
 * button whose one drawable holds both frames. Behaviour tests follow hover, press and toggle into
 * currentFrame and the callbacks; painting tests sample pixels of fills, outlines, pictures, text
 * and shadows; blur tests run the message loop so that posted snapshot jobs complete.
 */
#include "FigmaElement.h"
#include "LayoutFixtures.h"

#include <gtest/gtest.h>

namespace
{
void click(FigmaElement& element, juce::ModifierKeys mods = {})
{
    // Press and release at the same point, (2, 2), which lies inside every element these tests
    // click.
    element.mouseDown(mouseEventAt(element, { 2.0f, 2.0f }, mods));
    element.mouseUp(mouseEventAt(element, { 2.0f, 2.0f }, mods));
}

std::unique_ptr<FigmaElement> elementWithFrames(int frames)
{
    auto element = std::make_unique<FigmaElement>();
    element->numFrames = frames;
    element->setBounds(0, 0, 20, 20);
    // Layout bounds are set too, since painting scales pictures to the layout size.
    element->layoutBounds = element->getBounds();
    return element;
}

// A parent that paints one colour, so that what lies behind an element shows.
struct FilledParent : public juce::Component
{
    juce::Colour colour { juce::Colours::blue };
    void paint(juce::Graphics& g) override { g.fillAll(colour); }
};

// The element painted on its own into a larger image, offset by `margin`, so
// that what it draws beyond its bounds (shadows) shows.
juce::Image paintWithMargin(FigmaElement& element, int margin)
{
    // The image starts cleared to transparent, so every coloured pixel came from the element's own
    // paint.
    juce::Image image(juce::Image::ARGB, element.getWidth() + 2 * margin, element.getHeight() + 2 * margin, true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    // Shifting the origin puts the element's (0, 0) at (margin, margin), leaving room on all sides
    // for drawing beyond its bounds.
    g.setOrigin(margin, margin);
    element.paint(g);
    return image;
}

// A 20-by-40 picture with a red top half and a blue bottom half, two 20-pixel frames stacked
// vertically.
const char* twoFrameStrip = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="40" viewBox="0 0 20 40">
  <rect width="20" height="20" fill="#ff0000"/><rect y="20" width="20" height="20" fill="#0000ff"/></svg>)";

// A two-frame button whose one SVG drawable holds both frames (red, then blue).
std::unique_ptr<FigmaElement> twoFrameSvgButton()
{
    FigmaRenderer renderer;
    FixtureAssets assets;
    assets.addText("strip.svg", twoFrameStrip);
    assets.installIn(renderer);
    auto button = elementWithFrames(2);
    // Asked for two frames, the renderer returns a single drawable for the whole strip, as the
    // painting test asserts.
    button->drawableFrames = renderer.getSvgFrames("strip.svg", 2);
    return button;
}
}

TEST(FigmaElementBehaviour, TwoFrameButtonTogglesOnEveryRelease)
{
    auto button = elementWithFrames(2);
    std::vector<float> values;
    button->onValueChange = [&values](FigmaElement*, float value) { values.push_back(value); };
    // Each release on a two-frame element flips toggled, moves to the matching frame and reports
    // the new value, 1 then 0.
    click(*button);
    EXPECT_TRUE(button->toggled);
    EXPECT_EQ(button->currentFrame, 1);
    click(*button);
    EXPECT_FALSE(button->toggled);
    EXPECT_EQ(button->currentFrame, 0);
    EXPECT_EQ(values, (std::vector<float> { 1.0f, 0.0f }));

    int clicks = 0;
    button->onClick = [&clicks](FigmaElement*, const juce::MouseEvent&) { ++clicks; };
    // With onClick set, the release calls it instead of onValueChange, while toggling still
    // happens.
    click(*button);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(values.size(), 2u);   // onClick replaces onValueChange
    EXPECT_TRUE(button->toggled);   // and the toggle still flips

    button->noAutoToggle = true;
    // noAutoToggle leaves toggled as it was on release.
    click(*button);
    EXPECT_TRUE(button->toggled);
}

TEST(FigmaElementBehaviour, FramesFollowHoverPressAndToggle)
{
    auto three = elementWithFrames(3);
    // Three frames: hover selects 2, press 1, release returns to hover, and leaving goes back to
    // idle 0; three frames never toggle.
    three->mouseEnter(mouseEventAt(*three, { 1.0f, 1.0f }));
    EXPECT_EQ(three->currentFrame, 2);
    three->mouseDown(mouseEventAt(*three, { 1.0f, 1.0f }));
    EXPECT_EQ(three->currentFrame, 1);
    three->mouseUp(mouseEventAt(*three, { 1.0f, 1.0f }));
    EXPECT_EQ(three->currentFrame, 2);
    EXPECT_FALSE(three->toggled);
    three->mouseExit(mouseEventAt(*three, { 30.0f, 30.0f }));
    EXPECT_EQ(three->currentFrame, 0);

    auto six = elementWithFrames(6);
    // Setting toggled directly needs updateFrameFromState to refresh currentFrame; six frames then
    // give 1 toggled, 5 toggled and hovered, 3 toggled and pressed.
    six->toggled = true;
    six->updateFrameFromState();
    EXPECT_EQ(six->currentFrame, 1);
    six->mouseEnter(mouseEventAt(*six, { 1.0f, 1.0f }));
    EXPECT_EQ(six->currentFrame, 5);
    six->mouseDown(mouseEventAt(*six, { 1.0f, 1.0f }));
    EXPECT_EQ(six->currentFrame, 3);

    // Counts with no state layout, 5 and 8, keep whatever frame was set, and clicks do not toggle
    // them.
    for (int frames : { 5, 8 })
    {
        auto fixed = elementWithFrames(frames);
        fixed->currentFrame = 4;
        fixed->mouseEnter(mouseEventAt(*fixed, { 1.0f, 1.0f }));
        click(*fixed);
        EXPECT_EQ(fixed->currentFrame, 4) << frames;
        EXPECT_FALSE(fixed->toggled) << frames;
    }
}

TEST(FigmaElementBehaviour, HoverOverAChildHoversItsFramedContainer)
{
    auto container = elementWithFrames(2);
    container->setBounds(0, 0, 100, 50);
    FigmaElement child;
    child.setBounds(10, 10, 20, 20);
    container->addAndMakeVisible(child);

    // The child sits at (10, 10), so its point (40, 5) is (50, 15) in the container, still inside
    // 100 by 50, while (200, 5) is outside both; hover follows the container's area, not the
    // child's.
    child.mouseEnter(mouseEventAt(child, { 5.0f, 5.0f }));
    EXPECT_TRUE(container->hovered);
    child.mouseExit(mouseEventAt(child, { 40.0f, 5.0f }));   // still inside the container
    EXPECT_TRUE(container->hovered);
    child.mouseExit(mouseEventAt(child, { 200.0f, 5.0f }));  // outside both
    EXPECT_FALSE(container->hovered);
}

TEST(FigmaElementBehaviour, KnobFollowsAVerticalDragAndReportsOnlyChanges)
{
    auto knob = elementWithFrames(128);
    // Frame 64 of 128 stands for 64/127, so a 20 px drag up should land on 77, and on 67 in fine
    // mode, as in the ElementRules cases.
    knob->currentFrame = 64;
    std::vector<float> values;
    int downs = 0;
    knob->onValueChange = [&values](FigmaElement*, float value) { values.push_back(value); };
    knob->onMouseDown = [&downs](FigmaElement*, const juce::MouseEvent&) { ++downs; };

    knob->mouseDown(mouseEventAt(*knob, { 5.0f, 100.0f }));
    EXPECT_EQ(downs, 0);   // a knob press calls no callback
    knob->mouseDrag(mouseEventAt(*knob, { 5.0f, 80.0f }));
    EXPECT_EQ(knob->currentFrame, 77);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values[0], 0.604f, 0.001f);
    // A drag that lands on the same frame reports nothing; the callback fires only when the frame
    // changes.
    knob->mouseDrag(mouseEventAt(*knob, { 5.0f, 80.0f }));
    EXPECT_EQ(values.size(), 1u);   // same frame: nothing
    // The shift drag yields 67, the fine result for 20 px from the press point and the value at
    // the press, not a move from frame 77, so drags are measured from where the press began.
    knob->mouseDrag(mouseEventAt(*knob, { 5.0f, 80.0f }, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ(knob->currentFrame, 67);
    knob->mouseUp(mouseEventAt(*knob, { 5.0f, 80.0f }));
    EXPECT_EQ(values.size(), 2u);   // a knob release calls nothing
}

TEST(FigmaElementBehaviour, CallbacksMayReplaceThemselvesWhileRunning)
{
    auto button = elementWithFrames(1);
    int first = 0, second = 0;
    // The callback replaces onClick while it runs; the second click must reach the new callback,
    // and the first must not run again.
    button->onClick = [&](FigmaElement* element, const juce::MouseEvent&)
    {
        ++first;
        element->onClick = [&second](FigmaElement*, const juce::MouseEvent&) { ++second; };
    };
    click(*button);
    click(*button);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // hitTest answers from the override, which here accepts only x below 5.
    button->hitTestOverride = [](int x, int) { return x < 5; };
    EXPECT_TRUE(button->hitTest(2, 2));
    EXPECT_FALSE(button->hitTest(8, 2));
}

TEST(FigmaElementPainting, FillOutlineAndPicturesByPixel)
{
    FigmaElement element;
    element.setBounds(0, 0, 174, 26);
    element.layoutBounds = element.getBounds();
    element.backgroundColour = juce::Colour(0x40000000u);
    element.strokeColour = juce::Colours::white;
    element.strokeWeight = 1.0f;
    element.cornerRadius = 3.0f;
    element.image = solidImage(2, 2, juce::Colours::red);

    // Pixel (80, 13) is mid-element, (0, 13) on the left outline, and (2, 13) just inside it.
    const auto painted = paintedImage(element);
    // The picture is scaled to the layout size and drawn opaque, whatever
    // alpha the fill left behind.
    EXPECT_EQ(painted.getPixelAt(80, 13).getARGB(), 0xffff0000u);
    // The outline of weight 1 lies on the outermost pixels: (0.5, 0.5, 173, 25).
    EXPECT_GT(painted.getPixelAt(0, 13).getGreen(), 100);
    EXPECT_EQ(painted.getPixelAt(2, 13).getARGB(), 0xffff0000u);

    FigmaElement fill;
    fill.setBounds(0, 0, 10, 10);
    fill.layoutBounds = fill.getBounds();
    fill.backgroundColour = juce::Colours::green;
    EXPECT_EQ(paintedImage(fill).getPixelAt(5, 5).getARGB(), juce::Colours::green.getARGB());
    fill.opacity = 0.5f;
    fill.image = solidImage(1, 1, juce::Colours::red);
    EXPECT_NEAR(paintedImage(fill).getPixelAt(5, 5).getAlpha(), 255, 1);   // the fill itself keeps its alpha
}

TEST(FigmaElementPainting, SingleSvgStripIsShiftedByWholeFrames)
{
    auto button = twoFrameSvgButton();
    ASSERT_EQ(button->drawableFrames.size(), 1u);

    // Untoggled, frame 0 shows the strip's red top half; toggled, the strip is shifted up by one
    // 20-pixel frame so its blue half fills the element.
    EXPECT_EQ(paintedImage(*button).getPixelAt(10, 10).getARGB(), 0xffff0000u);
    button->toggled = true;
    button->updateFrameFromState();
    EXPECT_EQ(paintedImage(*button).getPixelAt(10, 10).getARGB(), 0xff0000ffu);
}

TEST(FigmaElementPainting, TextOverAPictureNeedsDynamicText)
{
    auto label = elementWithFrames(1);
    label->image = solidImage(1, 1, juce::Colours::black);
    label->text = "WWWW";
    label->fontSize = 18.0f;
    label->textColour = juce::Colours::white;
    // A black picture scaled over the element with white text on it; brightness above 0.5
    // therefore counts only text pixels.
    const auto pictureOnly = paintedImage(*label);
    auto brightPixels = [](const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
        return count;
    };
    EXPECT_EQ(brightPixels(pictureOnly), 0);
    label->dynamicText = true;
    EXPECT_GT(brightPixels(paintedImage(*label)), 10);

    label->image = {};
    label->dynamicText = false;
    EXPECT_GT(brightPixels(paintedImage(*label)), 10);   // without a picture text is always drawn
    // A font size of 0 draws no text at all.
    label->fontSize = 0.0f;
    EXPECT_EQ(brightPixels(paintedImage(*label)), 0);
}

TEST(FigmaElementPainting, DropShadowFallsOutsideUnlessTheElementIsABackground)
{
    auto card = elementWithFrames(1);
    card->image = solidImage(4, 4, juce::Colours::white);
    card->hasShadow = true;
    // With a 20 px margin the element covers rows 20 to 39 of the image, so row 42 lies just below
    // it, inside the shadow offset 6 px down.
    card->shadow = juce::DropShadow(juce::Colours::black, 4, { 0, 6 });

    const auto withShadow = paintWithMargin(*card, 20);
    EXPECT_GT(withShadow.getPixelAt(30, 20 + 22).getAlpha(), 100);   // below the element
    EXPECT_EQ(withShadow.getPixelAt(30, 30).getARGB(), 0xffffffffu); // the element itself
    // Painting records the shadow padding and which frame the shadow source was made from.
    EXPECT_EQ(card->shadowPad, 8);
    EXPECT_EQ(card->shadowSourceFrame, 0);

    card->isBg = true;
    // A background element paints no drop shadow.
    EXPECT_EQ(paintWithMargin(*card, 20).getPixelAt(30, 20 + 22).getAlpha(), 0);
}

TEST(FigmaElementPainting, ShadowIsRemadeWhenTheFrameChanges)
{
    auto button = twoFrameSvgButton();
    button->hasShadow = true;
    button->hasInnerShadow = true;
    button->innerShadowColour = juce::Colours::black;
    // The first paint builds the shadow source and the inner shadow from frame 0; after toggling
    // to frame 1 the next paint rebuilds both, and the new source shows the blue half.
    paintWithMargin(*button, 10);
    EXPECT_EQ(button->shadowSourceFrame, 0);
    EXPECT_EQ(button->innerShadowFrame, 0);
    const auto firstSource = button->shadowSource;
    button->toggled = true;
    button->updateFrameFromState();
    paintWithMargin(*button, 10);
    EXPECT_EQ(button->shadowSourceFrame, 1);
    EXPECT_EQ(button->innerShadowFrame, 1);
    EXPECT_EQ(button->shadowSource.getPixelAt(10, 10).getBlue(), 255);
}

TEST(FigmaElementBlur, SnapshotShowsWhatLiesBehindWithoutTheSiblingsAbove)
{
    FilledParent parent;
    parent.setBounds(0, 0, 60, 40);
    FigmaElement glass;
    glass.setBounds(10, 10, 20, 20);
    glass.layoutBounds = glass.getBounds();
    glass.hasBackgroundBlur = true;
    glass.backgroundBlurRadius = 2.0f;
    FigmaElement above;
    above.setBounds(0, 0, 60, 40);
    above.backgroundColour = juce::Colours::red;
    parent.addAndMakeVisible(glass);
    parent.addAndMakeVisible(above);

    // Painting without a snapshot only posts a job; the snapshot exists only after the message
    // loop runs it.
    paintedImage(glass);   // posts the snapshot job
    EXPECT_FALSE(glass.backgroundSnapshot.isValid());
    runMessageLoop();
    ASSERT_TRUE(glass.backgroundSnapshot.isValid());
    // The snapshot covers the element's own 20-by-20 area in its local coordinates.
    EXPECT_EQ(glass.backgroundSnapshot.getBounds(), juce::Rectangle<int>(0, 0, 20, 20));
    const auto behind = glass.backgroundSnapshot.getPixelAt(10, 10);
    EXPECT_GT(behind.getBlue(), 250);   // the parent's blue, not the red sibling above
    EXPECT_LT(behind.getRed(), 5);
    // Afterwards both elements are visible and neither has a job pending.
    EXPECT_TRUE(glass.isVisible());
    EXPECT_TRUE(above.isVisible());
    EXPECT_FALSE(glass.blurJobPending);
    EXPECT_FALSE(above.blurJobPending);

    // Becoming visible again asks for a fresh snapshot.
    glass.setVisible(false);
    glass.setVisible(true);
    EXPECT_FALSE(glass.backgroundSnapshot.isValid());
}

TEST(FigmaElementBlur, JobForAnElementDeletedMeanwhileDoesNothing)
{
    FilledParent parent;
    parent.setBounds(0, 0, 60, 40);
    auto glass = std::make_unique<FigmaElement>();
    glass->setBounds(10, 10, 20, 20);
    glass->layoutBounds = glass->getBounds();
    glass->hasBackgroundBlur = true;
    glass->backgroundBlurRadius = 3.0f;
    parent.addAndMakeVisible(*glass);
    paintedImage(*glass);
    paintedImage(*glass);   // every paint without a snapshot posts another job
    // The element is destroyed before its two posted jobs run; they must do nothing, and
    // destruction has already removed it from the parent.
    glass.reset();
    runMessageLoop();
    EXPECT_EQ(parent.getNumChildComponents(), 0);

    // An element without a parent never gets a snapshot.
    FigmaElement orphan;
    orphan.setBounds(0, 0, 10, 10);
    orphan.layoutBounds = orphan.getBounds();
    orphan.hasBackgroundBlur = true;
    paintedImage(orphan);
    runMessageLoop();
    EXPECT_FALSE(orphan.backgroundSnapshot.isValid());
}
