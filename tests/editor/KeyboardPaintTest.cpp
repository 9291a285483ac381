// What the keyboard draws on a key, read back from its pixels: a small
// keyboard of plain keys (no artwork), each holding a clip.

#include "ClipBuilder.h"
#include "MotifKeeperKeyboard.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>

namespace
{
const juce::Colour kNotes { 0xfff4b03cu };

struct PaintedKeyboard
{
    PaintedKeyboard()
    {
        keyboard.setKeys({ { 60, false, 0, 0, 25, 200 }, { 62, false, 30, 0, 25, 200 }, { 64, false, 60, 0, 25, 200 } });
        keyboard.setBounds(0, 0, 90, 200);
        for (const int key : { 60, 62, 64 })
            keyboard.setKeyClip(key, runOfNotes(50, 4, 100.0, 80.0));
    }

    // Pixels of a key drawn in the clip colour (at full or at a reduced opacity).
    int notePixels(int key, bool faint = false)
    {
        const auto image = keyboard.createComponentSnapshot(keyboard.getLocalBounds());
        const auto* rect = keyboard.findKey(key);
        int count = 0;
        for (int y = (int) rect->y; y < (int) (rect->y + rect->height); ++y)
            for (int x = (int) rect->x; x < (int) (rect->x + rect->width); ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                const bool orange = pixel.getRed() > 200 && pixel.getBlue() < 150 && pixel.getGreen() < 200;
                const bool pale = pixel.getRed() > 240 && pixel.getBlue() > 180 && pixel.getBlue() < 240;
                count += (faint ? pale : orange) ? 1 : 0;
            }
        return count;
    }

    MotifKeeperKeyboard keyboard;
};
} // namespace

TEST(KeyboardPaint, ZoneKeysAndLearningKeysNeverShowTheirClips)
{
    PaintedKeyboard painted;
    auto& keyboard = painted.keyboard;
    keyboard.setKeysnapRange(24, 107);
    for (const int key : { 60, 62, 64 })
        EXPECT_GT(painted.notePixels(key), 50) << key;

    // The modifier zone on the focused layer shows only its modifier keys.
    keyboard.setZoneStart(62);
    keyboard.setZoneShown(true);
    EXPECT_GT(painted.notePixels(60), 50);
    EXPECT_EQ(painted.notePixels(62), 0);
    EXPECT_EQ(painted.notePixels(64), 0);
    keyboard.setZoneShown(false);
    EXPECT_GT(painted.notePixels(64), 50);

    // A key outside the key-snap range teaches the scale and shows no clip,
    // even outside the shown zone; with key-snap off it is an ordinary key.
    keyboard.setZoneStart(48);
    keyboard.setKeysnapRange(62, 107);
    EXPECT_EQ(painted.notePixels(60), 0);
    EXPECT_GT(painted.notePixels(62), 50);
    keyboard.setKeysnapOn(false);
    EXPECT_GT(painted.notePixels(60), 50);
}

TEST(KeyboardPaint, ResamplingDrawsClipsFaintExceptOnRecordingKeys)
{
    PaintedKeyboard painted;
    auto& keyboard = painted.keyboard;
    keyboard.setRecordingView(false, true);
    keyboard.setRecordingKeys({ 64 });
    EXPECT_EQ(painted.notePixels(60), 0);
    EXPECT_GT(painted.notePixels(60, true), 50);
    EXPECT_GT(painted.notePixels(64), 50);
}

TEST(KeyboardPaint, TheSelectionOutlineIsAsBrightOnTheRecordTargetKeyAsOnOthers)
{
    // Two black keys, both selected; 63 is the key a recording will take
    // (tinted red). Their outlines are read at the middle of the left edge.
    MotifKeeperKeyboard keyboard;
    keyboard.setKeys({ { 61, true, 0, 0, 21, 100 }, { 63, true, 30, 0, 21, 100 } });
    keyboard.setBounds(0, 0, 60, 100);
    keyboard.setSelection({ 61, 63 });
    keyboard.setSelectedKey(63);
    const auto image = keyboard.createComponentSnapshot(keyboard.getLocalBounds());
    const auto outline = [&image](int keyX) { return image.getPixelAt(keyX + 2, 50); };
    EXPECT_EQ(outline(0).getARGB(), 0xffffffffu);
    EXPECT_EQ(outline(30).getARGB(), outline(0).getARGB());
    // The tint itself stays inside the outline.
    EXPECT_GT(image.getPixelAt(40, 50).getRed(), image.getPixelAt(10, 50).getRed() + 20);
}

namespace
{
// Collects what a component asks to have repainted (the framework tells a
// component's cached image of every repaint request).
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        everything = true;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.add(area);
        return true;
    }
    void releaseResources() override {}

    juce::RectangleList<int> areas;
    bool everything = false;
};

// Twelve white keys from 48 and two more at 72 and 73, 20 px apart.
struct RecordedKeyboard
{
    RecordedKeyboard()
    {
        std::vector<KeyRect> rects;
        for (const int key : { 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 72, 73 })
            rects.push_back({ key, false, (float) (key - 48) * 20.0f, 0, 18, 100 });
        keyboard.setKeys(rects);
        keyboard.setBounds(0, 0, 600, 100);
        keyboard.setVisible(true);
        keyboard.setCachedComponentImage(recorder);
        keyboard.setKeyClip(72, runOfNotes(50, 4, 100.0, 80.0));
        keyboard.setKeysnapRange(50, 107);
        keyboard.setZoneShown(true);
        clear();
    }

    void clear()
    {
        recorder->areas.clear();
        recorder->everything = false;
    }

    // The keys whose areas were asked for, by their centres.
    std::set<int> repaintedKeys() const
    {
        std::set<int> found;
        for (const auto& key : keyboard.getKeys())
            if (recorder->everything || recorder->areas.containsPoint(key.bounds().getCentre().toInt()))
                found.insert(key.note);
        return found;
    }

    MotifKeeperKeyboard keyboard;
    RepaintRecorder* recorder = new RepaintRecorder; // owned by the keyboard
};
} // namespace

TEST(KeyboardPaint, DisplayChangesRepaintOnlyTheKeysWhoseLookChanges)
{
    struct Case
    {
        const char* name;
        std::function<void(MotifKeeperKeyboard&)> change;
        std::set<int> keys;
    };
    std::array<bool, 12> lamps {};
    lamps[2] = true;
    std::array<bool, 12> scale {};
    scale[1] = true; // 49 and 61; only 49 teaches the scale
    const Case cases[] = {
        { "a modifier lamp", [&](MotifKeeperKeyboard& k) { k.setModifierLamps(lamps, {}); }, { 50 } },
        { "the zone hidden", [](MotifKeeperKeyboard& k) { k.setZoneShown(false); },
          { 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59 } },
        { "the zone moved by one key", [](MotifKeeperKeyboard& k) { k.setZoneStart(49); },
          { 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60 } },
        { "key-snap off", [](MotifKeeperKeyboard& k) { k.setKeysnapOn(false); }, {} },
        { "resampling", [](MotifKeeperKeyboard& k) { k.setRecordingView(false, true); }, { 72 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordedKeyboard recorded;
        c.change(recorded.keyboard);
        EXPECT_EQ(recorded.repaintedKeys(), c.keys);
    }

    // With the zone elsewhere, keys 48 and 49 lie below the key-snap range:
    // they are the ones key-snap and the scale change.
    RecordedKeyboard recorded;
    auto& keyboard = recorded.keyboard;
    keyboard.setZoneStart(60);
    recorded.clear();
    keyboard.setKeysnapOn(false);
    EXPECT_EQ(recorded.repaintedKeys(), (std::set<int> { 48, 49 }));
    keyboard.setKeysnapOn(true);
    recorded.clear();
    keyboard.setScale(scale);
    EXPECT_EQ(recorded.repaintedKeys(), std::set<int> { 49 });
}
