/*
 * Tests for FigmaRenderer, which reads a theme document and a layout document, builds a
 * FigmaElement component tree under its root, and fills the process-wide DropdownMenu style and
 * its own colours from the theme. Layout loading turns each element object into a named component
 * with rounded geometry, visuals, text, picture frames and, where the name or frame count calls
 * for it, a TextEditor, a FilmstripSlider or a widget from a registered factory. Pictures come
 * through the installed FixtureAssets, so the tests can count file reads and check which image,
 * filmstrip and SVG results are cached. The fixture saves the menu style before each test and
 * restores it afterwards, because applying a theme changes it for every later test.
 */
#include "DropdownMenu.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "FilmstripSlider.h"
#include "LayoutFixtures.h"

#include <gtest/gtest.h>

namespace
{
// The process-wide menu style is restored after each test that applies a theme.
struct RendererTest : public ::testing::Test
{
    // Captured when the fixture is built, before any test body applies a theme, so TearDown can
    // put back exactly the style that was in force; without it a theme from one test would leak
    // into the next.
    DropdownMenu::Style savedStyle = DropdownMenu::style();
    FixtureAssets assets;
    FigmaRenderer renderer;

    // Installed before any document is loaded, so every picture or text lookup the renderer makes
    // goes through the fixture and is counted in assets.reads.
    void SetUp() override { assets.installIn(renderer); }
    void TearDown() override { DropdownMenu::style() = savedStyle; }

    // Wraps an element list into a whole layout document and loads it with no theme. For example,
    // loadLayout("{\"name\": \"a\"}") sends {"width": 300, "height": 200, "elements": [{"name":
    // "a"}]}; a caller can replace the top-level keys through the second argument.
    bool loadLayout(const juce::String& elements, const juce::String& top = "\"width\": 300, \"height\": 200")
    {
        return renderer.loadDocuments(std::nullopt, "{" + top + ", \"elements\": [" + elements + "]}");
    }
};

// Outer SVG holding six nested svg children, one per frame; the first three are filled red, green
// and blue, the last three use the default black fill. The nested width attributes grow from 30 to
// 35 while every viewBox stays 30 wide.
const char* sixFrameStrip = R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="204">
  <svg width="30" height="34" viewBox="0 0 30 34" fill="none"><rect width="30" height="34" fill="#ff0000"/></svg>
  <svg width="31" height="34" viewBox="0 0 30 34" fill="none"><rect width="30" height="34" fill="#00ff00"/></svg>
  <svg width="32" height="34" viewBox="0 0 30 34"><rect width="30" height="34" fill="#0000ff"/></svg>
  <svg width="33" height="34" viewBox="0 0 30 34"><rect width="30" height="34"/></svg>
  <svg width="34" height="34" viewBox="0 0 30 34"><rect width="30" height="34"/></svg>
  <svg width="35" height="34" viewBox="0 0 30 34"><rect width="30" height="34"/></svg>
</svg>)";

// SVG with no nested svg children: a red square above a blue one, so it can only be used as one
// whole-document frame.
const char* plainSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="40" viewBox="0 0 20 40">
  <rect width="20" height="20" fill="#ff0000"/><rect y="20" width="20" height="20" fill="#0000ff"/></svg>)";

// Outer document of 50 by 50 with a single nested 12 by 9 child, used to tell the nested frame
// apart from the whole document.
const char* oneFrameSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="50" height="50">
  <svg width="12" height="9" viewBox="0 0 12 9"><rect width="12" height="9" fill="#ffffff"/></svg></svg>)";
}

TEST_F(RendererTest, LayoutThatCannotBeBuiltFailsAfterTheThemeWasApplied)
{
    // Only a theme is given, so the call fails for lack of a layout, yet the theme's "dark" colour
    // is already applied.
    EXPECT_FALSE(renderer.loadDocuments(R"({"dark": "#010203"})", std::nullopt));
    EXPECT_EQ(renderer.darkColour.getARGB(), 0xff010203u);
    // A top-level array, text that is not JSON and an "elements" value that is an object each make
    // loading fail.
    EXPECT_FALSE(renderer.loadDocuments(std::nullopt, "[1, 2]"));
    EXPECT_FALSE(renderer.loadDocuments(std::nullopt, "not json"));
    EXPECT_FALSE(renderer.loadDocuments(std::nullopt, R"({"width": 10, "elements": {}})"));
    // A document with no width still loads; entries 5 and "text" are not objects and are dropped,
    // leaving one element.
    EXPECT_TRUE(renderer.loadDocuments(std::nullopt, R"({"elements": [5, "text", {"name": "only"}]})"));
    EXPECT_EQ(renderer.getDesignWidth(), 0);
    EXPECT_EQ(renderer.getElements().size(), 1u);   // entries that are not objects are skipped
    EXPECT_NE(renderer.findElement("only"), nullptr);
    EXPECT_EQ(renderer.findElement("missing"), nullptr);
}

TEST_F(RendererTest, GeometryIsRoundedHalfToEven)
{
    // Each element is built at its rounded position; the overridden top-level keys give a
    // fractional design width.
    ASSERT_TRUE(loadLayout(R"(
        {"name": "a", "x": 40.5, "y": 41.5, "width": 10.5, "height": 11.5,
         "text": {"x": 1.9, "y": 9.71, "width": 5, "height": 3}},
        {"name": "b", "x": 41.5, "y": -0.5, "width": 2.5, "height": 0})",
                           "\"width\": 1199.9, \"height\": 1084"));
    // 1199.9 becomes 1199, so the design width is cut toward zero rather than rounded to 1200.
    EXPECT_EQ(renderer.getDesignWidth(), 1199);
    EXPECT_EQ(renderer.root.getBounds(), juce::Rectangle<int>(0, 0, 1199, 1084));

    auto* a = renderer.findElement("a");
    // Ties go to the even neighbour: 40.5 gives 40, 41.5 gives 42, 10.5 gives 10 and 11.5 gives
    // 12.
    EXPECT_EQ(a->layoutBounds, juce::Rectangle<int>(40, 42, 10, 12));
    EXPECT_EQ(a->getBounds(), a->layoutBounds);
    // The unrounded design values are kept alongside the integer bounds.
    EXPECT_EQ(a->designBounds, juce::Rectangle<float>(40.5f, 41.5f, 10.5f, 11.5f));
    // The text box is truncated, not rounded: 1.9 gives 1 and 9.71 gives 9.
    EXPECT_EQ(a->textBounds, juce::Rectangle<int>(1, 9, 5, 3));
    EXPECT_TRUE(a->hasTextBounds);
    // 41.5 gives 42, -0.5 gives 0 and 2.5 gives 2, again halves to even.
    EXPECT_EQ(renderer.findElement("b")->layoutBounds, juce::Rectangle<int>(42, 0, 2, 0));
}

TEST_F(RendererTest, OnlyFramedOrBlurredElementsTakeClicksThemselves)
{
    ASSERT_TRUE(loadLayout(R"(
        {"name": "panel", "children": [{"name": "button", "numFrames": 3}]},
        {"name": "glass", "backgroundBlur": 8},
        {"name": "toggle", "numFrames": 2})"));
    // Both flags start at the opposite of what the first check expects, so the assertions show the
    // call really wrote them.
    bool self = true, children = false;
    // The panel has no frames or blur, so it lets clicks pass through itself to its children.
    renderer.findElement("panel")->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_TRUE(children);
    // A child with three frames takes clicks itself even though its parent does not.
    renderer.findElement("button")->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self);
    renderer.findElement("glass")->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self);
    EXPECT_TRUE(renderer.findElement("glass")->hasBackgroundBlur);
    EXPECT_EQ(renderer.findElement("glass")->backgroundBlurRadius, 8.0f);
    renderer.findElement("toggle")->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self);
}

TEST_F(RendererTest, LaterElementOfTheSameNameWinsAndChildrenAreBuiltInside)
{
    // The outer "twin" is registered first and its child of the same name afterwards, so the
    // child's registration replaces the parent's.
    ASSERT_TRUE(loadLayout(R"(
        {"name": "twin", "x": 1, "children": [{"name": "twin", "x": 2}, {"name": "", "x": 3}]})"));
    auto* found = renderer.findElement("twin");
    ASSERT_NE(found, nullptr);
    // x 2 identifies the inner element, showing the later registration wins.
    EXPECT_EQ(found->getX(), 2);
    ASSERT_NE(found->getParentComponent(), nullptr);
    EXPECT_EQ(found->getParentComponent()->getX(), 1);
    // The unnamed child is still built as a component, so the parent holds two children.
    EXPECT_EQ(found->getParentComponent()->getNumChildComponents(), 2);
    EXPECT_EQ(found->getParentComponent()->getParentComponent(), &renderer.root);
    EXPECT_TRUE(found->isVisible());
    EXPECT_EQ(renderer.findElement(""), nullptr);   // unnamed elements are not registered
}

TEST_F(RendererTest, TextInputElementGetsATextEditorAndDrawsNoTextItself)
{
    // Names ending in "_text_input" get an editor; "upper_TEXT_INPUT" checks that the ending must
    // match in case.
    ASSERT_TRUE(loadLayout(R"(
        {"name": "save_preset_as_text_input", "width": 174, "height": 26, "textContent": "My awesome preset",
         "dynamicText": true, "visuals": {"color": "#112233", "textAlignHorizontal": "CENTER"},
         "text": {"fontSize": 13, "x": 6, "y": 4, "width": 160, "height": 16}},
        {"name": "plain_text_input", "width": 100, "height": 20},
        {"name": "upper_TEXT_INPUT", "width": 100, "height": 20})"));
    auto* editor = renderer.findTextEditor("save_preset_as_text_input");
    ASSERT_NE(editor, nullptr);
    auto* element = renderer.findElement("save_preset_as_text_input");
    // The element's own text is cleared so only the editor draws the string.
    EXPECT_TRUE(element->text.isEmpty());
    EXPECT_EQ(editor->getParentComponent(), element);
    // With a text box at x 6, the editor starts at that x, spans the rest of the width (174 - 6 =
    // 168) and keeps the element's full height of 26.
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(6, 0, 168, 26));
    EXPECT_EQ(editor->getFont().getHeight(), 13.0f);
    EXPECT_EQ(editor->findColour(juce::TextEditor::textColourId).getARGB(), 0xff112233u);
    // A transparent background lets the element's own painting show behind the editor.
    EXPECT_EQ(editor->findColour(juce::TextEditor::backgroundColourId).getARGB(), 0u);
    EXPECT_TRUE(editor->getJustificationType().testFlags(juce::Justification::horizontallyCentred));
    EXPECT_TRUE(editor->getName().isEmpty());
    bool self = true, children = false;
    element->getInterceptsMouseClicks(self, children);
    // The element stops taking clicks so the editor child receives them.
    EXPECT_FALSE(self);

    auto* plain = renderer.findTextEditor("plain_text_input");
    ASSERT_NE(plain, nullptr);
    // With no text box, a 100 by 20 element gets an editor inset by 4 horizontally and 2
    // vertically, giving 92 by 16, with the default font height 14.
    EXPECT_EQ(plain->getBounds(), juce::Rectangle<int>(4, 2, 92, 16));
    EXPECT_EQ(plain->getFont().getHeight(), 14.0f);
    EXPECT_EQ(renderer.findTextEditor("upper_TEXT_INPUT"), nullptr);   // the ending is case-sensitive
    EXPECT_EQ(renderer.findTextEditor("background"), nullptr);
}

TEST_F(RendererTest, ElementGrowsToHoldItsTextBox)
{
    // Three elements of equal layout height differ only in where their text box sits.
    ASSERT_TRUE(loadLayout(R"(
        {"name": "fits", "height": 26, "width": 40, "text": {"fontSize": 14, "x": 0, "y": 7, "width": 40, "height": 10}},
        {"name": "grows", "height": 26, "width": 40, "text": {"fontSize": 14, "x": 0, "y": 12, "width": 40, "height": 10}},
        {"name": "no_box", "height": 5, "width": 40, "text": {"fontSize": 14}})"));
    // A box from y 7 to 17 fits inside 26, so the height is unchanged.
    EXPECT_EQ(renderer.findElement("fits")->getHeight(), 26);
    // The same box moved to y 12 makes the component 29 high, while only its height, not its
    // width, changes.
    EXPECT_EQ(renderer.findElement("grows")->getHeight(), 29);
    EXPECT_EQ(renderer.findElement("grows")->layoutBounds.getHeight(), 26);   // the layout size stays
    EXPECT_EQ(renderer.findElement("grows")->getWidth(), 40);
    // With a font size but no text box geometry the element keeps its height of 5.
    EXPECT_EQ(renderer.findElement("no_box")->getHeight(), 5);
}

TEST_F(RendererTest, VisualsShadowsAndTextAreReadWithTheirDefaults)
{
    // One element sets every visual key, one only fills and an empty stroke list, and one nothing,
    // so the defaults can be checked.
    ASSERT_TRUE(loadLayout(R"(
        {"name": "styled", "opacity": 0.5,
         "visuals": {"bg": "#102030", "bgOpacity": 0.25, "fills": [{"color": "#ffffff"}],
                     "strokes": [{"color": "#405060"}], "strokeWeight": 1.5, "radius": 3,
                     "color": "#aabbcc", "fontSize": 12, "fontFamily": "DM Sans", "fontWeight": 700,
                     "textAlignHorizontal": "RIGHT", "letterSpacing": 5,
                     "radialGradient": {"cx": 0.25, "stops": [{"pos": 0, "color": "#ff0000"},
                                                              {"pos": 1, "color": "#0000ff", "alpha": 0.5}, 7]}},
         "shadow": {"color": "#000000", "alpha": 0.5, "blur": 0.2, "offsetX": 2.5, "offsetY": 3.5, "spread": 1.5},
         "innerShadow": {"color": "#ffffff", "alpha": 1, "blur": 3, "offsetX": -1, "offsetY": 2},
         "text": {"color": "#010101", "fontSize": 16}},
        {"name": "fills_only", "visuals": {"fills": [{"color": "#123456"}], "strokes": []}},
        {"name": "bare"})"));

    auto* e = renderer.findElement("styled");
    EXPECT_EQ(e->opacity, 0.5f);
    // bgOpacity 0.25 times 255 is 63.75, rounded to 64 (0x40) and combined with the "bg" colour.
    EXPECT_EQ(e->backgroundColour.getARGB(), 0x40102030u);
    EXPECT_EQ(e->strokeColour.getARGB(), 0xff405060u);
    EXPECT_EQ(e->strokeWeight, 1.5f);
    EXPECT_EQ(e->cornerRadius, 3.0f);
    EXPECT_EQ(e->textColour.getARGB(), 0xff010101u);   // "text" wins over "visuals"
    EXPECT_EQ(e->fontSize, 16.0f);
    EXPECT_EQ(e->fontFamily, "DM Sans");
    EXPECT_EQ(e->fontWeight, 700);
    EXPECT_TRUE(e->justification.testFlags(juce::Justification::right));
    // A letterSpacing of 5 is stored as a hundredth, 0.05.
    EXPECT_FLOAT_EQ(e->letterSpacing, 0.05f);
    EXPECT_TRUE(e->hasRadialGradient);
    EXPECT_EQ(e->gradientCentreX, 0.25f);
    EXPECT_EQ(e->gradientCentreY, 0.0f);   // always read: a missing point is 0
    // The third stop, 7, is not an object and is dropped, leaving two.
    ASSERT_EQ(e->gradientStops.size(), 2u);
    // Stop alpha 0.5 becomes 0x80 on the blue stop.
    EXPECT_EQ(e->gradientStops[1].colour.getARGB(), 0x800000ffu);
    EXPECT_TRUE(e->hasShadow);
    // Shadow alpha 0.5 becomes 0x80 on black.
    EXPECT_EQ(e->shadow.colour.getARGB(), 0x80000000u);
    EXPECT_EQ(e->shadow.radius, 1);                        // at least 1
    EXPECT_EQ(e->shadow.offset, juce::Point<int>(2, 4));   // halves to even
    // Spread 1.5 rounds half to even, to 2.
    EXPECT_EQ(e->shadowSpread, 2);
    EXPECT_TRUE(e->hasInnerShadow);
    EXPECT_EQ(e->innerShadowColour.getARGB(), 0xffffffffu);
    EXPECT_EQ(e->innerShadowBlur, 3);
    EXPECT_EQ(e->innerShadowOffsetX, -1);
    EXPECT_EQ(e->innerShadowOffsetY, 2);

    // With no "bg", the first fill's colour becomes the background; an empty stroke list leaves
    // the stroke transparent.
    EXPECT_EQ(renderer.findElement("fills_only")->backgroundColour.getARGB(), 0xff123456u);
    EXPECT_EQ(renderer.findElement("fills_only")->strokeColour.getARGB(), 0u);

    auto* bare = renderer.findElement("bare");
    EXPECT_EQ(bare->opacity, 1.0f);
    EXPECT_EQ(bare->numFrames, 1);
    EXPECT_EQ(bare->fontWeight, 400);
    EXPECT_EQ(bare->justification.getFlags(), juce::Justification::centredLeft);
    EXPECT_EQ(bare->textColour.getARGB(), 0xffffffffu);
    // A default shadow colour is set even though no shadow is drawn.
    EXPECT_EQ(bare->shadow.colour.getARGB(), 0x90000000u);
    EXPECT_FALSE(bare->hasShadow);
}

TEST_F(RendererTest, UnregisteredFontLeavesTheDefaultTypeface)
{
    // The layout names a family that was never registered with the renderer.
    ASSERT_TRUE(loadLayout(R"({"name": "label", "text": {"fontFamily": "Roboto", "fontWeight": 700, "fontSize": 12}})"));
    EXPECT_EQ(renderer.findElement("label")->typeface, nullptr);
    EXPECT_EQ(renderer.getTypeface("Roboto", 700), nullptr);
}

TEST_F(RendererTest, ElementShowsPngFramesOrSvgFramesByFileName)
{
    // A 10 by 40 strip whose top half is red and bottom half blue, split into two 10 by 20 frames.
    juce::Image strip(juce::Image::ARGB, 10, 40, true, juce::SoftwareImageType());
    strip.clear({ 0, 0, 10, 20 }, juce::Colours::red);
    strip.clear({ 0, 20, 10, 20 }, juce::Colours::blue);
    assets.addPng("strip.png", strip);
    assets.addPng("still.png", solidImage(4, 4, juce::Colours::green));
    // An upper-case ".SVG" extension checks that SVG files are recognised regardless of case.
    assets.addText("six.SVG", sixFrameStrip);
    ASSERT_TRUE(loadLayout(R"(
        {"name": "png_strip", "numFrames": 2, "imgFile": "strip.png"},
        {"name": "png_still", "imgFile": "still.png"},
        {"name": "svg_strip", "numFrames": 6, "imgFile": "six.SVG"},
        {"name": "broken", "numFrames": 2, "imgFile": "missing.png"})"));
    EXPECT_EQ(renderer.findElement("png_strip")->imageFrames.size(), 2);
    // Pixel (5, 5) of frame 1 is row 25 of the strip, inside the blue half.
    EXPECT_EQ(renderer.findElement("png_strip")->imageFrames[1].getPixelAt(5, 5).getARGB(), 0xff0000ffu);
    // When frames are cut, the single image field stays empty.
    EXPECT_FALSE(renderer.findElement("png_strip")->image.isValid());
    EXPECT_TRUE(renderer.findElement("png_still")->image.isValid());
    EXPECT_EQ(renderer.findElement("svg_strip")->drawableFrames.size(), 6u);
    // A missing file leaves the element with neither an image nor frames, and loading still
    // succeeds.
    EXPECT_FALSE(renderer.findElement("broken")->image.isValid());
    EXPECT_TRUE(renderer.findElement("broken")->imageFrames.isEmpty());
}

TEST_F(RendererTest, KnobsGetAFilmstripSliderAndFactoriesComeFirst)
{
    assets.addText("knob.svg", plainSvg);
    // 256 rows split into 128 frames gives frames 4 by 2.
    juce::Image strip(juce::Image::ARGB, 4, 256, true, juce::SoftwareImageType());
    assets.addPng("knob.png", strip);
    FigmaElement* seen = nullptr;
    // Records the element it is handed, so the test can check the factory ran for "custom" and
    // that its children already existed.
    renderer.widgetFactories["custom"] = [&seen](FigmaElement* element) -> juce::Component*
    {
        seen = element;
        return new juce::Label();
    };
    // A factory that returns null declines, leaving the element as an ordinary one with its text.
    renderer.widgetFactories["declined"] = [](FigmaElement*) -> juce::Component* { return nullptr; };
    ASSERT_TRUE(loadLayout(R"(
        {"name": "svg_knob", "numFrames": 128, "imgFile": "knob.svg", "width": 20, "height": 20},
        {"name": "png_knob", "numFrames": 128, "imgFile": "knob.png", "width": 20, "height": 20},
        {"name": "custom", "width": 30, "height": 10, "textContent": "gone", "children": [{"name": "inner"}]},
        {"name": "declined", "textContent": "kept"})"));

    auto* svgKnob = dynamic_cast<FilmstripSlider*>(renderer.findWidget("svg_knob"));
    ASSERT_NE(svgKnob, nullptr);
    // The frames move from the element into the slider, so the element draws nothing itself.
    EXPECT_TRUE(renderer.findElement("svg_knob")->drawableFrames.empty());   // taken over by the slider
    // The slider fills its element, placed at the element's own origin.
    EXPECT_EQ(svgKnob->getBounds(), juce::Rectangle<int>(0, 0, 20, 20));
    auto* pngKnob = dynamic_cast<FilmstripSlider*>(renderer.findWidget("png_knob"));
    ASSERT_NE(pngKnob, nullptr);
    EXPECT_TRUE(renderer.findElement("png_knob")->imageFrames.isEmpty());

    ASSERT_EQ(seen, renderer.findElement("custom"));
    EXPECT_NE(renderer.findElement("inner"), nullptr);   // children exist before the factory runs
    EXPECT_NE(dynamic_cast<juce::Label*>(renderer.findWidget("custom")), nullptr);
    // Once a factory supplies a widget, the element's text is cleared.
    EXPECT_TRUE(seen->text.isEmpty());
    EXPECT_EQ(renderer.findWidget("declined"), nullptr);
    EXPECT_EQ(renderer.findElement("declined")->text, "kept");
}

TEST_F(RendererTest, ImagesAreDecodedOnceAndFailuresAreCached)
{
    assets.addPng("a.png", solidImage(3, 2, juce::Colours::red));
    assets.addText("bad.png", "not a picture");
    // Two requests for the same file, then an undecodable file and a missing one, each asked for
    // more than once where caching matters.
    const auto first = renderer.getImage("a.png");
    const auto second = renderer.getImage("a.png");
    EXPECT_TRUE(first.isValid());
    // The same pixel data shows the second call returned the cached image rather than decoding
    // again.
    EXPECT_EQ(first.getPixelData(), second.getPixelData());
    EXPECT_FALSE(renderer.getImage("bad.png").isValid());
    EXPECT_FALSE(renderer.getImage("bad.png").isValid());
    EXPECT_FALSE(renderer.getImage("none.png").isValid());
    // One read each: a failed decode is remembered just like a success.
    EXPECT_EQ(assets.reads["a.png"], 1);
    EXPECT_EQ(assets.reads["bad.png"], 1);
}

TEST_F(RendererTest, FrameStripsCutWholeFramesAndIgnoreOrientationInTheirKey)
{
    juce::Image tall(juce::Image::ARGB, 6, 100, true, juce::SoftwareImageType());
    // 100 rows in 3 frames gives 33 rows each; the leftover row is not used.
    const auto frames = renderer.getFilmstripFrames("tall.png", tall, 3, false);
    ASSERT_EQ(frames.size(), 3);
    for (int j = 0; j < 3; ++j)
    {
        EXPECT_EQ(frames[j].getHeight(), 33);
        EXPECT_EQ(frames[j].getWidth(), 6);
    }
    // Frames share the source's pixels: a change to row 66 shows in frame 2.
    tall.setPixelAt(0, 66, juce::Colours::white);
    // Frame 2 starts at row 2 × 33 = 66, so pixel (0, 0) of frame 2 is the pixel just changed.
    EXPECT_EQ(frames[2].getPixelAt(0, 0).getARGB(), 0xffffffffu);

    juce::Image square(juce::Image::ARGB, 8, 8, true, juce::SoftwareImageType());
    const auto vertical = renderer.getFilmstripFrames("square.png", square, 2, false);
    // The cache key holds the file name and count but not the direction, so this returns the
    // vertical frames cut by the previous call.
    const auto horizontal = renderer.getFilmstripFrames("square.png", square, 2, true);
    EXPECT_EQ(horizontal[0].getHeight(), 4);   // the cached vertical frames
    EXPECT_EQ(horizontal[0].getWidth(), 8);
    // A fresh name cut horizontally splits the 8-wide square into frames 4 wide.
    EXPECT_EQ(renderer.getFilmstripFrames("side.png", square, 2, true)[0].getWidth(), 4);
    // A count of 0 yields no frames.
    EXPECT_EQ(renderer.getFilmstripFrames("none.png", square, 0, false).size(), 0);
    // An invalid source still yields one entry per requested frame.
    EXPECT_EQ(renderer.getFilmstripFrames("invalid.png", juce::Image(), 2, false).size(), 2);
}

TEST_F(RendererTest, SvgStripsGiveTheirNestedFramesOrTheWholeDocument)
{
    assets.addText("six.svg", sixFrameStrip);
    assets.addText("plain.svg", plainSvg);
    assets.addText("one.svg", oneFrameSvg);
    assets.addText("broken.svg", "not a document");

    // Draws the frame at the origin into a 40 by 40 image and samples (10, 10), a point inside
    // every frame's 30 by 34 rectangle.
    auto centreColour = [](const juce::Drawable& drawable)
    {
        juce::Image image(juce::Image::ARGB, 40, 40, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        drawable.drawAt(g, 0.0f, 0.0f, 1.0f);
        return image.getPixelAt(10, 10).getARGB();
    };
    // A count no larger than the six nested children gives that many frames from the front.
    auto two = renderer.getSvgFrames("six.svg", 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(centreColour(*two[0]), 0xffff0000u);   // the first two children, in order
    EXPECT_EQ(centreColour(*two[1]), 0xff00ff00u);
    EXPECT_EQ(two[0]->getDrawableBounds().getWidth(), 30.0f);
    EXPECT_EQ(renderer.getSvgFrames("six.svg", 6).size(), 6u);
    // 7 is more than the six children, so the whole document comes back as a single frame.
    const auto whole = renderer.getSvgFrames("six.svg", 7);
    ASSERT_EQ(whole.size(), 1u);
    // All six rectangles overlap, so the black last one covers the sample point.
    EXPECT_EQ(centreColour(*whole[0]), 0xff000000u);   // every child drawn, the last on top

    const auto again = renderer.getSvgFrames("six.svg", 2);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(again[0].get(), two[0].get());   // each request gets copies of its own
    // Counts 2, 6 and 7 each read the file once, so the cache is keyed on the file name together
    // with the count.
    EXPECT_EQ(assets.reads["six.svg"], 3);     // counts 2, 6 and 7 read the file; the repeat did not

    EXPECT_EQ(renderer.getSvgFrames("plain.svg", 1).size(), 1u);
    const auto single = renderer.getSvgFrames("one.svg", 1);
    ASSERT_EQ(single.size(), 1u);
    // The one nested child is returned rather than the 50-wide outer document.
    EXPECT_LE(single[0]->getDrawableBounds().getWidth(), 12.0f);

    EXPECT_TRUE(renderer.getSvgFrames("missing.svg", 2).empty());
    EXPECT_TRUE(renderer.getSvgFrames("missing.svg", 2).empty());
    EXPECT_EQ(assets.reads["missing.svg"], 2);   // a failure is not cached
    // Text that is not an SVG document also gives no frames.
    EXPECT_TRUE(renderer.getSvgFrames("broken.svg", 1).empty());

    EXPECT_TRUE(renderer.getSvgFrames("plain.svg", 0).empty());
    EXPECT_TRUE(renderer.getSvgFrames("plain.svg", 0).empty());
    // A count of 0 returns an empty list, and that empty result is cached, unlike a missing file.
    EXPECT_EQ(assets.reads["plain.svg"], 2);     // counts 1 and 0; the empty result is cached
}

TEST(FigmaRendererResources, FileNamesAreMatchedExactly)
{
    // getResource returns a data pointer and a byte count for an embedded file.
    const auto [theme, size] = FigmaRenderer::getResource("theme.json");
    ASSERT_NE(theme, nullptr);
    EXPECT_GT(size, 0);
    // The byte just past the data is zero, so the data can also be used as a terminated string.
    EXPECT_EQ(theme[size], 0);
    // The match is exact and case-sensitive; an unknown or empty name gives a null pointer and
    // size 0.
    EXPECT_EQ(FigmaRenderer::getResource("Theme.json").first, nullptr);
    EXPECT_EQ(FigmaRenderer::getResource("theme_json").second, 0);
    EXPECT_EQ(FigmaRenderer::getResource("").first, nullptr);
}

TEST_F(RendererTest, ThemeFillsTheMenuStyleAndTheKeyboardColours)
{
    // One theme mixing readable, unreadable, transparent, missing and out-of-range values, so each
    // rule for keeping or replacing a value is checked in a single call.
    renderer.applyTheme(juce::JSON::parse(R"json({
        "menu": {"bg": "#101010", "text": "rgba(1,2,3,0.5)", "hoverText": "#12", "selectedHoverBg": "rgba(1,1,1,0)",
                 "scrollbarWidth": 9.7, "itemHeight": 30, "fontFamily": "Nowhere", "fontWeight": 500},
        "fonts": {"menuSize": 11.9},
        "keyboard": {"recordedNote": "rgba(255,0,0,0)", "inactiveOpacity": 1.7},
        "dark": "#000001", "cursor": {"color": "#abcdef"}})json"));
    const auto& style = DropdownMenu::style();
    const DropdownMenu::Style defaults;
    EXPECT_EQ(style.bg.getARGB(), 0xff101010u);
    // rgba alpha 0.5 times 255 is 127.5, stored as 0x7f, so the fraction is cut down rather than
    // rounded.
    EXPECT_EQ(style.text.getARGB(), 0x7f010203u);
    EXPECT_EQ(style.border.getARGB(), 0u);                       // read unconditionally: missing is transparent
    EXPECT_EQ(style.hoverText, defaults.hoverText);              // unreadable: the default stays
    EXPECT_EQ(style.selectedHoverBg, defaults.selectedHoverBg);  // alpha 0: the default stays
    EXPECT_EQ(style.scrollbarThumb, defaults.scrollbarThumb);    // only when present
    // 9.7 becomes 9: the metric is truncated.
    EXPECT_EQ(style.scrollbarWidth, 9);
    EXPECT_EQ(style.itemHeight, 30);
    EXPECT_EQ(style.padding, 0);                                 // missing metrics read as 0
    // With no size in "menu" itself, fonts.menuSize 11.9 is used and truncated to 11.
    EXPECT_EQ(style.fontSize, 11.0f);
    EXPECT_EQ(style.headerFontSize, 0.0f);
    EXPECT_EQ(style.typeface, nullptr);                          // no such family registered
    // The rgba colour has alpha 0, so the previous colour stays.
    EXPECT_EQ(renderer.recordedNoteColour.getARGB(), 0xfff4b03cu);
    // 1.7 is clamped to the top of the range 0 to 1.
    EXPECT_EQ(renderer.inactiveOpacity, 1.0f);
    EXPECT_EQ(renderer.darkColour.getARGB(), 0xff000001u);
    EXPECT_EQ(renderer.cursorColour.getARGB(), 0xffabcdefu);

    // A "menu" that is not an object leaves the style alone, while the keyboard part is still
    // read.
    renderer.applyTheme(juce::JSON::parse(R"({"menu": "not an object", "keyboard": {"inactiveOpacity": -0.5}})"));
    EXPECT_EQ(DropdownMenu::style().bg.getARGB(), 0xff101010u);   // the style is left alone
    // -0.5 is clamped to 0.
    EXPECT_EQ(renderer.inactiveOpacity, 0.0f);
    renderer.applyTheme(juce::JSON::parse(R"({"keyboard": {"inactiveOpacity": "soft"}})"));
    // A value that is not a number leaves the previous 0 in place.
    EXPECT_EQ(renderer.inactiveOpacity, 0.0f);
    // A theme that is not an object changes nothing.
    renderer.applyTheme(juce::JSON::parse("[1, 2, 3]"));
    EXPECT_EQ(renderer.darkColour.getARGB(), 0xff000001u);
}

TEST_F(RendererTest, ShippedThemeGivesTheDocumentedMenuStyle)
{
    const auto [data, size] = FigmaRenderer::getResource("theme.json");
    ASSERT_NE(data, nullptr);
    // The text is built from the returned byte count, so the terminating zero is not part of it.
    renderer.applyTheme(juce::JSON::parse(juce::String::fromUTF8(data, size)));
    const auto& style = DropdownMenu::style();
    EXPECT_EQ(style.fontSize, 14.0f);        // the menu's own size wins over "menuSize" 12
    EXPECT_EQ(style.headerFontSize, 0.0f);   // there is no "menuHeaderSize"
    EXPECT_EQ(style.hoverBg.getARGB(), 0x333c9ef4u);
    EXPECT_EQ(style.scrollbarThumb.getARGB(), 0x59d0d0d0u);
    EXPECT_EQ(style.scrollbarTrack.getARGB(), 0x0fffffffu);
    EXPECT_EQ(style.leftPad, 24);
    EXPECT_EQ(style.shadowMargin, 8);
    EXPECT_EQ(style.disabledText.getARGB(), 0xff9e9e9eu);
    EXPECT_EQ(renderer.inactiveOpacity, 0.8f);
}

TEST_F(RendererTest, PicturesThatStayInsideTheirElementAreClippedToItAndOpaqueOnesMarkedOpaque)
{
    // Clipped, the window can leave out what an opaque component above such
    // an element hides; marked opaque, what lies below it.
    juce::Image opaque(juce::Image::RGB, 4, 4, true, juce::SoftwareImageType());
    opaque.clear(opaque.getBounds(), juce::Colours::darkblue);
    assets.addPng("opaque.png", opaque);
    assets.addPng("glass.png", solidImage(4, 4, juce::Colours::green.withAlpha(0.5f)));
    assets.addText("plain.svg", plainSvg);
    // Each element varies one condition from the plain opaque case: transparency in the picture,
    // reduced opacity, a shadow, a vector picture, live text or children.
    ASSERT_TRUE(loadLayout(R"(
        {"name": "backdrop", "isBg": true, "imgFile": "opaque.png", "width": 40, "height": 40},
        {"name": "glass", "imgFile": "glass.png", "width": 40, "height": 40},
        {"name": "faded", "imgFile": "opaque.png", "width": 40, "height": 40, "opacity": 0.5},
        {"name": "shadowed", "imgFile": "opaque.png", "width": 40, "height": 40,
         "shadow": {"color": "#000000", "alpha": 0.5, "blur": 3, "offsetX": 0, "offsetY": 2}},
        {"name": "vector", "imgFile": "plain.svg", "width": 20, "height": 40},
        {"name": "label", "imgFile": "opaque.png", "width": 40, "height": 40, "textContent": "Name", "dynamicText": true},
        {"name": "group", "imgFile": "opaque.png", "width": 40, "height": 40,
         "children": [{"name": "inner", "imgFile": "opaque.png", "width": 10, "height": 10}]})"));
    struct Case
    {
        const char* name;
        bool clipped, opaqueElement;
    };
    // Each row gives whether the element is clipped and whether it is marked opaque; only the
    // backdrop and the childless inner picture are both.
    const Case cases[] = {
        { "backdrop", true, true },  { "glass", true, false },  { "faded", true, false },
        { "shadowed", false, false }, { "vector", false, false }, { "label", false, false },
        { "group", false, false },   { "inner", true, true },
    };
    for (const auto& c : cases)
    {
        const auto* element = renderer.findElement(c.name);
        ASSERT_NE(element, nullptr) << c.name;
        // isPaintingUnclipped is negated to compare against the expected clipping.
        EXPECT_EQ(!element->isPaintingUnclipped(), c.clipped) << c.name;
        EXPECT_EQ(element->isOpaque(), c.opaqueElement) << c.name;
    }
}
