/*
 * Checks the renderer loaded from the embedded layout documents. Every element whose node names an
 * image file must hold pixels and paint them, the listed font families and weights must resolve
 * with one alias, and loading must fill the dropdown menu's shared style and the renderer's colour
 * and opacity settings. The fixture copies the menu style when it is built and writes it back in
 * TearDown, because load() changes that shared style for every later test.
 */
#include "DropdownMenu.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "LayoutDocumentFixtures.h"

#include <gtest/gtest.h>

namespace
{
// The renderer built from the embedded documents; the menu style it fills is
// put back afterwards.
struct ShippedLayout : public ::testing::Test
{
    // Copied when the fixture is constructed, before a test body calls load(), so it holds the
    // style as it was before loading.
    DropdownMenu::Style savedStyle = DropdownMenu::style();
    FigmaRenderer renderer;
    void TearDown() override { DropdownMenu::style() = savedStyle; }
};

// Scans row by row and returns at the first pixel with any alpha; an image of zero width or height
// gives false.
bool drawsSomething(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 0)
                return true;
    return false;
}
}

TEST_F(ShippedLayout, EveryElementThatNamesAPictureShowsIt)
{
    ASSERT_TRUE(renderer.load());
    EXPECT_EQ(renderer.getDesignWidth(), 1200);
    EXPECT_EQ(renderer.getDesignHeight(), 1084);

    int pictures = 0;
    // Walks the elements of the document from "root"; the callback ignores its second argument.
    layout_fixtures::forEachElement(layout_fixtures::layoutDocument()["elements"], "root",
                                    [&](const juce::var& node, const juce::String&)
    {
        const auto imageFile = node["imgFile"].toString();
        // Nodes without an image file are neither checked nor counted.
        if (imageFile.isEmpty())
            return;
        ++pictures;
        auto* element = renderer.findElement(node["name"].toString());
        // ASSERT inside the lambda only returns from the lambda, so a missing element ends the
        // checks for that node while the walk goes on.
        ASSERT_NE(element, nullptr) << imageFile;
        EXPECT_TRUE(element->image.isValid() || ! element->imageFrames.isEmpty() || ! element->drawableFrames.empty())
            << element->name << " " << imageFile;
        // What the picture holds shows when the element paints (a fully
        // transparent placeholder picture shows nothing either way).
        const bool pictureIsBlank = element->drawableFrames.empty()
                                 && ! drawsSomething(element->imageFrames.isEmpty() ? element->image : element->imageFrames[0]);
        // Cleared to transparent so that any alpha found afterwards comes from paint().
        juce::Image image(juce::Image::ARGB, element->getWidth(), element->getHeight(), true);
        juce::Graphics g(image);
        element->paint(g);
        // A blank source picture must still paint nothing, and any other picture must paint
        // something.
        EXPECT_EQ(drawsSomething(image), ! pictureIsBlank) << element->name << " " << imageFile;
    });
    // A lower bound on the count makes a walk that found few pictures fail instead of passing with
    // nothing checked.
    EXPECT_GT(pictures, 4 * 84);
}

TEST_F(ShippedLayout, FontsRegisterAndTheMenuDrawsWithTheBoldCut)
{
    ASSERT_TRUE(renderer.load());
    // 410 is not one of the other listed weights, yet it must resolve; 500 below must not.
    for (auto [family, weight] : { std::pair<const char*, int> { "DM Sans", 400 }, { "DM Sans", 700 },
                                   { "DM Sans", 410 }, { "Roboto", 400 } })
        EXPECT_NE(renderer.getTypeface(family, weight), nullptr) << family << " " << weight;
    // Raw pointers are compared, so the alias must give the same typeface object, not just another
    // typeface.
    EXPECT_EQ(renderer.getTypeface("Lexend", 400).get(), renderer.getTypeface("DM Sans", 400).get());
    EXPECT_EQ(renderer.getTypeface("Roboto", 700), nullptr);
    EXPECT_EQ(renderer.getTypeface("DM Sans", 500), nullptr);   // no fallback to another weight

    const auto& style = DropdownMenu::style();
    // The menu's body and header typefaces must be the bold DM Sans object the renderer hands out,
    // checked by identity.
    EXPECT_EQ(style.typeface.get(), renderer.getTypeface("DM Sans", 700).get());
    EXPECT_EQ(style.headerTypeface.get(), renderer.getTypeface("DM Sans", 700).get());
    EXPECT_EQ(renderer.recordedNoteColour.getARGB(), 0xfff4b03cu);
    EXPECT_EQ(renderer.cursorColour.getARGB(), 0xff64c8ffu);
    // Exact float equality, so the value must be stored as 0.8f with no arithmetic on it.
    EXPECT_EQ(renderer.inactiveOpacity, 0.8f);
}
