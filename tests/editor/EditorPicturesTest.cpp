// The editor's keyboards drawn from their pictures give the pixels of a
// direct drawing at any scale a window paints them at.

#include "ClipBuilder.h"
#include "EditorTestSupport.h"
#include "EngineModes.h"

#include <gtest/gtest.h>

namespace
{
// The editor painted as a window of `pixels` paints it: stretched to whole
// pixels along each axis.
juce::Image paintAsAWindow(PluginEditor& editor, juce::Point<int> pixels)
{
    juce::Image image(juce::Image::RGB, pixels.x, pixels.y, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale((float) pixels.x / (float) editor.getWidth(),
                                                (float) pixels.y / (float) editor.getHeight()));
    editor.paintEntireComponent(g, false);
    return image;
}

void keepPictures(PluginEditor& editor, bool keep)
{
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = editor.getKeyboard(layer))
            keyboard->setKeepsPictures(keep);
}

int pixelsDifferingBy(const juce::Image& a, const juce::Image& b, int levels)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            count += std::abs(p.getRed() - q.getRed()) > levels || std::abs(p.getGreen() - q.getGreen()) > levels
                          || std::abs(p.getBlue() - q.getBlue()) > levels
                      ? 1
                      : 0;
        }
    return count;
}
} // namespace

TEST(EditorPictures, KeyboardsAtFractionalAndInexactScalesGiveThePixelsOfADirectDrawing)
{
    withEditor(
        [](EngineDriver& driver, PluginEditor& editor) {
            auto& p = driver.processor();
            // Clips on both layers, some playing; layer mode dims the
            // keyboard out of focus.
            for (int layer = 0; layer < 2; ++layer)
                p.replaceKeys({ { 62, runOfNotes(50, 6, 90.0, 120.0) }, { 64, runOfNotes(60, 1, 100.0, 300.0) },
                                { 71, runOfNotes(40, 9, 40.0, 60.0) }, { 89, runOfNotes(55, 4, 150.0, 100.0) } },
                              {}, {}, layer);
            p.loopEnabled = true;
            p.keyboardInteraction = InteractionModes::kLayer;
            driver.noteOn(0, 62);
            driver.noteOn(0, 71);
            driver.runMs(130.0);
            editor.syncFromProcessor();
            editor.setSize(1300, 685);

            // A window rounds its pixel size: desktop scale 1.25 gives
            // 1625 x 856 pixels (the height stretched by 1.24964), 1.5 gives
            // 1950 x 1028; and a 2x one pixel taller than twice the size.
            for (const auto pixels : { juce::Point<int>(1625, 856), juce::Point<int>(1950, 1028),
                                       juce::Point<int>(2600, 1371), juce::Point<int>(1300, 685) })
            {
                SCOPED_TRACE(pixels.toString());
                keepPictures(editor, false);
                const auto direct = paintAsAWindow(editor, pixels);
                keepPictures(editor, true);
                // Pictures a fraction of a pixel off would move every
                // edge of the keys and blocks, by tens of levels; blends
                // drawn in another order round a few pixels a few levels
                // apart.
                const auto fromPictures = paintAsAWindow(editor, pixels);
                EXPECT_EQ(pixelsDifferingBy(direct, fromPictures, 8), 0);
                EXPECT_LE(pixelsDifferingBy(direct, fromPictures, 3), 20);
                // And again from what the pictures kept.
                EXPECT_EQ(pixelsDifferingBy(direct, paintAsAWindow(editor, pixels), 8), 0);
            }
        },
        2);
}
