// Every picture the layout document or the keyboards name is embedded and
// decodes with the frames the element needs; the four fonts load.

#include "LayoutDocumentFixtures.h"

#include <gtest/gtest.h>

using namespace layout_fixtures;

namespace
{
// One element's use of a picture: its name, its frame count and its laid-out width and height.
struct Use
{
    juce::String element;
    int frames, width, height;
};

// imgFile -> every element that shows it.
std::map<juce::String, std::vector<Use>> picturesOfTheLayout()
{
    // Picture file names mapped to every element showing them, filled by visiting the layout's
    // elements through forEachElement.
    std::map<juce::String, std::vector<Use>> uses;
    forEachElement(layoutDocument()["elements"], "root", [&](const juce::var& element, const juce::String&)
    {
        auto image = element["imgFile"].toString();
        // Elements without an imgFile are skipped.
        if (image.isNotEmpty())
            uses[image].push_back({ element["name"].toString(), frameCount(element), laidOut(element["width"]),
                                    laidOut(element["height"]) });
    });
    return uses;
}

// Every SVG strip the keyboards load, with its frames; all keys are 21 x 100.
struct Sprite
{
    const char* file;
    int frames;
};

// Every keyboard sprite is a two-frame strip.
const Sprite keyboardSprites[] = {
    { "pno_key_playable_empty_white.svg", 2 }, { "pno_key_playable_empty_black.svg", 2 },
    { "pno_key_playable_filled_white.svg", 2 }, { "pno_key_playable_filled_black.svg", 2 },
    { "pno_key_playable_triggered_white.svg", 2 }, { "pno_key_playable_triggered_black.svg", 2 },
    { "pno_key_recording_white.svg", 2 }, { "pno_key_recording_black.svg", 2 },
    { "pno_key_modifier_record.svg", 2 }, { "pno_key_modifier_undo.svg", 2 },
    { "pno_key_modifier_thru.svg", 2 }, { "pno_key_modifier_redo.svg", 2 },
    { "pno_key_modifier_step_backward.svg", 2 }, { "pno_key_modifier_step_forward.svg", 2 },
    { "pno_key_modifier_higher_keyboard.svg", 2 }, { "pno_key_modifier_lower_keyboard.svg", 2 },
    { "pno_key_modifier_transpose_up.svg", 2 }, { "pno_key_modifier_transpose_down.svg", 2 },
    { "pno_key_modifier_speed_up.svg", 2 }, { "pno_key_modifier_slow_down.svg", 2 },
    { "pno_key_keysnap_active_white.svg", 2 }, { "pno_key_keysnap_active_black.svg", 2 },
    { "pno_key_keysnap_inactive_white.svg", 2 }, { "pno_key_keysnap_inactive_black.svg", 2 },
};

void expectStripOf(const juce::String& file, int frames, int width, int height)
{
    // Tags any failure below with the file name.
    SCOPED_TRACE(file.toStdString());
    // A failed assertion here returns only from this helper; the calling loop moves on to the next
    // use.
    ASSERT_NE(findEmbeddedFile(file).data, nullptr) << "not embedded";
    auto strip = svgFrames(file);
    // SVG frames are drawn unscaled, so each must have the element's size.
    ASSERT_EQ((int) strip.size(), frames);
    for (auto& frame : strip)
    {
        EXPECT_EQ(frame.width, width);
        EXPECT_EQ(frame.height, height);
        ASSERT_NE(frame.drawable, nullptr);
        // A frame with empty drawing bounds would draw nothing.
        EXPECT_FALSE(frame.drawable->getDrawableBounds().isEmpty());
    }
}

bool isSvg(const juce::String& file)
{
    // The extension is compared ignoring case; every other name is treated as a PNG by the tests
    // below.
    return file.endsWithIgnoreCase(".svg");
}
} // namespace

TEST(LayoutAssets, EverySvgTheLayoutNamesHoldsTheElementsFramesAtTheElementsSize)
{
    // An SVG named by several elements is checked once per element, against each one's size.
    for (auto& [file, uses] : picturesOfTheLayout())
        if (isSvg(file))
            for (auto& use : uses)
            {
                SCOPED_TRACE(use.element.toStdString());
                expectStripOf(file, use.frames, use.width, use.height);
            }
}

TEST(LayoutAssets, EveryPngTheLayoutNamesDecodesWithTheElementsShapeAndEnoughPixels)
{
    for (auto& [file, uses] : picturesOfTheLayout())
        if (!isSvg(file))
            for (auto& use : uses)
            {
                SCOPED_TRACE(file.toStdString() + " on " + use.element.toStdString());
                // Every PNG use must be a single frame.
                EXPECT_EQ(use.frames, 1) << "no PNG strip in this layout";
                auto bytes = findEmbeddedFile(file);
                ASSERT_NE(bytes.data, nullptr) << "not embedded";
                auto image = juce::ImageFileFormat::loadFrom(bytes.data, (size_t) bytes.size);
                ASSERT_TRUE(image.isValid());
                // Drawn scaled into the element: the same shape (to a pixel), and sharp up to
                // the largest window, 1.5 times the design size.
                EXPECT_LE(std::abs(image.getWidth() * use.height - image.getHeight() * use.width),
                          juce::jmax(use.width, use.height));
                // Doubling and tripling keeps the check in integers: a 40-wide element needs an
                // image at least 60 pixels wide.
                EXPECT_GE(image.getWidth() * 2, use.width * 3);
                EXPECT_GE(image.getHeight() * 2, use.height * 3);
            }
}

TEST(LayoutAssets, EveryKeyboardSpriteIsAStripOfKeySizedFramesWhoseDrawingFillsTheKey)
{
    for (auto& sprite : keyboardSprites)
    {
        expectStripOf(sprite.file, sprite.frames, 21, 100);
        // The keyboard stretches what a sprite draws onto the key, so a drawing
        // short of the frame's edges would be stretched out of shape.
        for (auto& frame : svgFrames(sprite.file))
        {
            SCOPED_TRACE(sprite.file);
            ASSERT_NE(frame.drawable, nullptr);
            auto drawn = frame.drawable->getDrawableBounds();
            // The drawing must reach each edge of the 21 by 100 frame to within 0.01.
            EXPECT_NEAR(drawn.getX(), 0.0f, 0.01f);
            EXPECT_NEAR(drawn.getY(), 0.0f, 0.01f);
            EXPECT_NEAR(drawn.getRight(), 21.0f, 0.01f);
            EXPECT_NEAR(drawn.getBottom(), 100.0f, 0.01f);
        }
    }
}

TEST(LayoutAssets, TheLockIsOneFrameShapedLikeItsBoxOnTheKey)
{
    // Drawn keeping its proportions into a box 0.75 as wide as high.
    auto lock = svgFrames("Lock.svg");
    ASSERT_EQ(lock.size(), 1u);
    ASSERT_NE(lock[0].drawable, nullptr);
    // Width × 4 equal to height × 3 means 3 wide for every 4 high, for example 12 by 16.
    EXPECT_EQ(lock[0].width * 4, lock[0].height * 3);
}

TEST(LayoutAssets, EveryEmbeddedPictureDecodes)
{
    int pictures = 0;
    // Walks every embedded resource; SVGs must parse and build a drawable, PNGs must decode, and
    // other files are not counted.
    for (int i = 0; i < embeddedResourceCount(); ++i)
    {
        juce::String file = embeddedResourceFileName(i);
        SCOPED_TRACE(file.toStdString());
        auto bytes = findEmbeddedFile(file);
        if (isSvg(file))
        {
            auto xml = juce::parseXML(juce::String::fromUTF8(bytes.data, bytes.size));
            ASSERT_NE(xml, nullptr);
            EXPECT_NE(juce::Drawable::createFromSVG(*xml), nullptr);
            ++pictures;
        }
        else if (file.endsWith(".png"))
        {
            EXPECT_TRUE(juce::ImageFileFormat::loadFrom(bytes.data, (size_t) bytes.size).isValid());
            ++pictures;
        }
    }
    // At least 68 pictures must have been found and checked.
    EXPECT_GE(pictures, 45 + 22 + 1);
}

TEST(LayoutAssets, TheFourFontsLoadAsTheirFamiliesAndCuts)
{
    struct Font
    {
        const char* file;
        const char* family;
        const char* style;
    };
    // Each font file with the family and style name it must report once loaded.
    const Font fonts[] = {
        { "DMSans-VariableFont_opsz,wght.ttf", "DM Sans", "Regular" },
        { "DMSans-Bold.ttf", "DM Sans", "Bold" },
        { "DMSans-Italic-VariableFont_opsz,wght.ttf", "DM Sans", "Italic" },
        { "Roboto-VariableFont_wdth,wght.ttf", "Roboto", "Regular" },
    };
    for (auto& font : fonts)
    {
        SCOPED_TRACE(font.file);
        auto bytes = findEmbeddedFile(font.file);
        ASSERT_NE(bytes.data, nullptr) << "not embedded";
        // Loads the typeface straight from the embedded bytes.
        auto typeface = juce::Typeface::createSystemTypefaceFor(bytes.data, (size_t) bytes.size);
        ASSERT_NE(typeface, nullptr);
        EXPECT_EQ(typeface->getName(), font.family);
        EXPECT_EQ(typeface->getStyle(), font.style);
        EXPECT_GT(typeface->getStringWidth("MOTIF KEEPER"), 0.0f) << "the font has outlines";
    }
}
