// What the editor's window shows after a change, read back from the X server,
// against what it shows once painted whole again: a window that grows is
// painted where it grew, and no control leaves marks of how it looked
// before, at the desktop scales a musician may use.

#include "ClipBuilder.h"
#include "WindowTesting.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// A desktop scale for the windows a test opens.
struct DesktopScale
{
    explicit DesktopScale(float scale) { juce::Desktop::getInstance().setGlobalScaleFactor(scale); }
    ~DesktopScale() { juce::Desktop::getInstance().setGlobalScaleFactor(1.0f); }
    DesktopScale(const DesktopScale&) = delete;
    DesktopScale& operator=(const DesktopScale&) = delete;
};

// The window's pixels as they show now, and as they show once the whole
// window was painted again. The framework flattens curves a little
// differently when it paints an area from another origin: the curved edges
// of what a part of the window repainted (a rounded button's corners) may
// differ by some 30 levels at a few pixels from a paint of the whole.
// Marks left behind differ by more, or over many pixels (a shadow's edge).
struct FreshPaintComparison
{
    static constexpr int kRoundingLevels = 3, kCurveLevels = 40, kCurvePixels = 16;

    juce::Image shown, fresh;
    int differing = 0; // pixels differing by more than rounding
    int largest = 0;   // the largest difference of a channel
    juce::Rectangle<int> where;

    bool showsAFreshPaint() const { return differing <= kCurvePixels && largest <= kCurveLevels; }

    // Keeps both pictures for a look when they differ.
    juce::String describe(const juce::String& name) const
    {
        if (showsAFreshPaint())
            return {};
        const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("motif-keeper-window-paint");
        folder.createDirectory();
        for (const auto& [suffix, image] : { std::pair { "shown", &shown }, std::pair { "fresh", &fresh } })
        {
            juce::FileOutputStream out(folder.getChildFile(name + "-" + suffix + ".png"));
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(*image, out);
        }
        return juce::String(differing) + " pixels differ by up to " + juce::String(largest) + " levels within "
             + where.toString() + " (pictures in "
             + folder.getFullPathName() + ")";
    }
};

// Waits until the X server has the window at the size the editor gave it,
// and as long again as the editor may go on painting it after a resize
// (about two seconds).
bool waitForWindowSize(EditorWindow& window, RealInput& input)
{
    const bool sized = waitUntil([&] {
        return input.mappedSize(window.editor.getWindowHandle()) == window.peer().getBounds().withZeroOrigin();
    });
    settle(2200);
    return sized;
}

FreshPaintComparison compareWithAFreshPaint(EditorWindow& window, RealInput& input)
{
    // What the refresh and the window still had to paint is painted.
    settle(400);
    FreshPaintComparison result;
    result.shown = input.capture(window.editor.getWindowHandle());
    window.paintProbe.painted = false;
    window.editor.repaint();
    waitUntil([&] { return window.paintProbe.painted; });
    settle(300);
    result.fresh = input.capture(window.editor.getWindowHandle());
    if (!result.shown.isValid() || result.shown.getBounds() != result.fresh.getBounds())
    {
        result.differing = -1;
        result.largest = 255;
        return result;
    }
    for (int y = 0; y < result.shown.getHeight(); ++y)
        for (int x = 0; x < result.shown.getWidth(); ++x)
        {
            const auto a = result.shown.getPixelAt(x, y), b = result.fresh.getPixelAt(x, y);
            const int difference = std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                              std::abs(a.getBlue() - b.getBlue()) });
            if (difference > FreshPaintComparison::kRoundingLevels)
            {
                ++result.differing;
                result.largest = std::max(result.largest, difference);
                result.where = result.where.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                                      : result.where.getUnion({ x, y, 1, 1 });
            }
        }
    return result;
}

#define EXPECT_SHOWS_A_FRESH_PAINT(window, input, name)                                                    \
    do                                                                                                  \
    {                                                                                                   \
        const auto comparison = compareWithAFreshPaint(window, input);                                  \
        EXPECT_TRUE(comparison.showsAFreshPaint()) << comparison.describe(name);                        \
    } while (false)

const float kScales[] = { 1.0f, 1.25f, 1.5f, 2.0f };
} // namespace

TEST(WindowPaint, AWindowThatGrowsIsPaintedWholeWhereverItsLayersComeFrom)
{
    for (const float scale : kScales)
    {
        SCOPED_TRACE(scale);
        DesktopScale desktop(scale);
        withEditor(
            [scale](EngineDriver& driver, PluginEditor& editor) {
                auto& p = driver.processor();
                const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                        .getNonexistentChildFile("motif-keeper-layers", "");
                ASSERT_TRUE(folder.createDirectory());
                const auto four = folder.getChildFile("Four.sketch"), one = folder.getChildFile("One.sketch");
                p.setVisibleLayers(4);
                ASSERT_TRUE(p.writePresetFile(four));
                p.setVisibleLayers(1);
                ASSERT_TRUE(p.writePresetFile(one));

                RealInput input;
                EditorWindow window(editor, input);
                const auto name = "scale-" + juce::String(scale);

                // The + button adds a keyboard.
                input.click(screenCentre(elementOf(editor, "add_keyboard")));
                ASSERT_EQ(editor.getKeyboardCount(), 2);
                ASSERT_TRUE(waitForWindowSize(window, input));
                EXPECT_SHOWS_A_FRESH_PAINT(window, input, name + "-added");

                // A preset with four keyboards; one with one, then undone.
                ASSERT_TRUE(p.loadPresetFile(four));
                ASSERT_TRUE(waitUntil([&] { return editor.getKeyboardCount() == 4; }));
                ASSERT_TRUE(waitForWindowSize(window, input));
                EXPECT_SHOWS_A_FRESH_PAINT(window, input, name + "-preset");
                if (scale != 1.0f)
                {
                    folder.deleteRecursively();
                    return;
                }
                ASSERT_TRUE(p.loadPresetFile(one));
                ASSERT_TRUE(waitUntil([&] { return editor.getKeyboardCount() == 1; }));
                ASSERT_TRUE(waitForWindowSize(window, input));
                p.requestUndoRedo(-1);
                driver.block();
                ASSERT_TRUE(waitUntil([&] { return editor.getKeyboardCount() == 4; }));
                ASSERT_TRUE(waitForWindowSize(window, input));
                EXPECT_SHOWS_A_FRESH_PAINT(window, input, name + "-undone");
                folder.deleteRecursively();
            },
            1);
    }
}

TEST(WindowPaint, ControlsLeaveNoMarksOfHowTheyLookedBefore)
{
    for (const float scale : kScales)
    {
        SCOPED_TRACE(scale);
        DesktopScale desktop(scale);
        withEditor(
            [scale](EngineDriver& driver, PluginEditor& editor) {
                auto& p = driver.processor();
                p.replaceKeys({ { 62, runOfNotes(50, 6, 90.0, 120.0) }, { 64, runOfNotes(60, 2, 100.0, 300.0) } }, {},
                              {}, 0);
                RealInput input;
                EditorWindow window(editor, input);
                const auto name = "scale-" + juce::String(scale);

                // Switches clicked on and off again, the way a musician does.
                for (const char* control : { "loop_length_power", "note_quantize_power", "clip_launch_power",
                                             "dynamics_power", "resampling", "one_shot", "latch", "gate",
                                             "mono", "poly", "legato", "cascade", "mix", "layer" })
                {
                    SCOPED_TRACE(control);
                    input.click(screenCentre(elementOf(editor, control)));
                    EXPECT_SHOWS_A_FRESH_PAINT(window, input, name + "-" + control);
                }

                // The modifier octave moves, and its handle with its shadow.
                for (const int base : { 60, 36, 48 })
                {
                    SCOPED_TRACE(base);
                    p.requestModifierOctaveBase(base);
                    driver.block();
                    ASSERT_TRUE(waitUntil([&] { return p.publishedModOctaveBase.load() == base; }));
                    EXPECT_SHOWS_A_FRESH_PAINT(window, input, name + "-octave-" + juce::String(base));
                }
            },
            2);
    }
}


