// What the keyboard draws on a key, read back from its pixels: a small
// keyboard of plain keys (no artwork), each holding a clip.

#include "ClipBuilder.h"
#include "ImageCompare.h"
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

TEST(KeyboardPaint, MovingPlayheadsAndNotesThatStartOrStopRepaintOnlyTheirLinesAndBlocks)
{
    RecordedKeyboard recorded;
    auto& keyboard = recorded.keyboard;
    const auto* key = keyboard.findKey(72);
    keyboard.setPlayheads({ { 72, { 50.0 } } });
    keyboard.setSoundingNotes({ { 72, { 0 } } });
    recorded.clear();

    auto recordedArea = [&recorded] {
        juce::int64 area = 0;
        for (const auto& r : recorded.recorder->areas)
            area += (juce::int64) r.getWidth() * r.getHeight();
        return area;
    };
    auto repainted = [&recorded](float y) {
        return recorded.recorder->areas.containsPoint(juce::Point<float>(72 * 20.0f - 48 * 20.0f + 9.0f, y).toInt());
    };
    const auto inner = keyInnerArea(*key);
    const auto* clip = keyboard.getKeyClip(72);
    const double duration = clipPicture(clip->events, clip->tailMs, 0.0).durationMs;
    const auto before = playheadArea(inner, 50.0, duration), after = playheadArea(inner, 150.0, duration);

    keyboard.setPlayheads({ { 72, { 150.0 } } });
    EXPECT_FALSE(recorded.recorder->everything);
    EXPECT_TRUE(repainted(before.getCentreY()));
    EXPECT_TRUE(repainted(after.getCentreY()));
    EXPECT_LE(recordedArea(), 2 * 22 * 3); // two lines across the key, not the key (22 x 104)

    recorded.clear();
    keyboard.setSoundingNotes({ { 72, { 2 } } }); // the first note stops, the second starts
    EXPECT_FALSE(recorded.recorder->everything);
    EXPECT_LE(recordedArea(), 22 * 104 / 4);
    EXPECT_GT(recordedArea(), 0);
}

TEST(KeyboardPaint, ACascadeTargetRepaintsOnlyTheFillOfAKeyWithAClipAndAllOfAKeyWithout)
{
    RecordedKeyboard recorded;
    auto& keyboard = recorded.keyboard;
    keyboard.setZoneShown(false);
    recorded.clear();
    // 72 (at 480, 18 wide) holds a clip and gets the fill over its
    // rectangle; 73 (at 500) has none and changes its artwork.
    for (const std::set<int>& targets : { std::set<int> { 72, 73 }, std::set<int> {} })
    {
        keyboard.setCascadeTargetKeys(targets);
        EXPECT_FALSE(recorded.recorder->everything);
        const auto& areas = recorded.recorder->areas;
        EXPECT_TRUE(areas.containsRectangle({ 480, 0, 18, 100 }));
        EXPECT_FALSE(areas.containsPoint({ 479, 50 })); // beside 72, where nothing changed
        EXPECT_TRUE(areas.containsRectangle({ 498, 0, 22, 100 })); // 73 grown by 2 (and the keyboard's end)
        recorded.clear();
    }
}

namespace
{
// Key artwork with a rim and a body, a different body for the second frame.
std::unique_ptr<juce::Drawable> keySprite(juce::Colour body)
{
    auto sprite = std::make_unique<juce::DrawablePath>();
    juce::Path outline;
    outline.addRoundedRectangle(0.5f, 0.5f, 20.0f, 99.0f, 3.0f);
    sprite->setPath(outline);
    sprite->setFill(body);
    sprite->setStrokeFill(juce::Colours::grey);
    sprite->setStrokeType(juce::PathStrokeType(1.0f));
    return sprite;
}

KeyboardSprites testSprites()
{
    KeyboardSprites sprites;
    auto frames = [](juce::Colour first, juce::Colour second) {
        KeyboardSprites::Frames list;
        list.push_back(keySprite(first));
        list.push_back(keySprite(second));
        return list;
    };
    for (auto& list : sprites.keys)
        list = frames(juce::Colour(0xffe8ecf0u), juce::Colour(0xffc0d0e0u));
    sprites.keys[KeyboardSprites::playableEmptyBlack] = frames(juce::Colour(0xff202830u), juce::Colour(0xff405060u));
    for (auto& list : sprites.modifiers)
        list = frames(juce::Colour(0xff304050u), juce::Colour(0xfff0a030u));
    for (auto& list : sprites.keysnap)
        list = frames(juce::Colour(0xff80a0c0u), juce::Colour(0xff90b0d0u));
    sprites.lock = keySprite(juce::Colours::gold);
    return sprites;
}

// Two octaves from 48 as the layout has them: black keys in a row above the
// white keys, inside a scaled layout in a window-like tree, at an odd place.
struct KeyboardInAWindow
{
    KeyboardInAWindow()
    {
        top.setBounds(0, 0, 600, 360);
        top.addAndMakeVisible(layout);
        layout.setBounds(0, 0, 400, 240);
        layout.setTransform(juce::AffineTransform::scale(1.5f));
        layout.addAndMakeVisible(backdrop);
        backdrop.setBounds(layout.getLocalBounds());
        std::vector<KeyRect> rects;
        static const int whites[] = { 0, 2, 4, 5, 7, 9, 11 };
        static const int blackOffsets[] = { 11, 34, 0, 81, 104, 127 }; // after c, d, -, f, g, a
        for (int octave = 0; octave < 2; ++octave)
        {
            for (int i = 0; i < 7; ++i)
                rects.push_back({ 48 + 12 * octave + whites[i], false, (float) (161 * octave + 23 * i), 101, 21, 100 });
            for (int i = 0; i < 6; ++i)
                if (blackOffsets[i] > 0)
                    rects.push_back({ 48 + 12 * octave + whites[i] + 1, true, (float) (161 * octave + blackOffsets[i]), 0,
                                      21, 100 });
        }
        keyboard.setKeys(rects);
        keyboard.setSprites(testSprites());
        keyboard.setBounds(7, 5, 322, 201);
        layout.addAndMakeVisible(keyboard);
        keyboard.setKeysnapRange(24, 107);
    }

    juce::Image snapshot() { return top.createComponentSnapshot(top.getLocalBounds()); }

    struct Top : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff13202bu)); }
    } top;
    juce::Component layout;
    struct Backdrop : juce::Component
    {
        void paint(juce::Graphics& g) override
        {
            g.setGradientFill(juce::ColourGradient(juce::Colour(0xff102030u), 0, 0, juce::Colour(0xff304860u), 0, 240, false));
            g.fillAll();
        }
    } backdrop;
    MotifKeeperKeyboard keyboard;
};

// Where a keyboard ends up: clips on most keys, some playing, the zone
// shown with a lamp and a latch, cascade targets, a selection, a recording.
void showFinalState(MotifKeeperKeyboard& keyboard)
{
    for (const int key : { 48, 50, 52, 53, 55, 61, 62, 64, 66, 69, 70 })
        keyboard.setKeyClip(key, runOfNotes(40 + key % 7, 6, 90.0, 120.0));
    keyboard.clearKeyClip(57);
    std::array<bool, 12> lamps {}, latches {};
    lamps[3] = true;
    latches[3] = true;
    keyboard.setZoneStart(48);
    keyboard.setZoneShown(false);
    keyboard.setModifierLamps(lamps, latches);
    keyboard.setActiveKeys({ 61, 62, 64 });
    keyboard.setSoundingNotes({ { 61, { 2 } }, { 62, { 0, 4 } } });
    keyboard.setPlayheads({ { 61, { 200.0 } }, { 62, { 30.0, 410.0 } }, { 64, { 333.3 } } });
    keyboard.setCascadeTargetKeys({ 66, 69 });
    keyboard.setRecordingKeys({ 70 });
    keyboard.setRecordingPosition(250.0);
    keyboard.setSelectedKey(55);
    keyboard.setSelection({ 52, 53 });
    keyboard.setStepCursor(50, 120.0);
    keyboard.setRecordingView(false, false);
    keyboard.setDimmed(false);
}
} // namespace

TEST(KeyboardPaint, AKeyboardPaintedAfterEachChangeLooksLikeOneShownTheSameStateAtOnce)
{
    // Painted after every change, a keyboard keeps pictures drawn again
    // piece by piece; any piece left stale shows against a keyboard given
    // the same changes and painted once. (Pieces drawn apart may differ by
    // the rounding of a blend.)
    std::array<bool, 12> scale {};
    scale[2] = true;
    std::array<bool, 12> lamps {};
    lamps[3] = true;
    const std::vector<std::function<void(MotifKeeperKeyboard&)>> changes {
        [](auto& k) { showFinalState(k); },
        [](auto& k) { k.setSoundingNotes({ { 61, { 0, 4 } }, { 64, { 6 } } }); },
        [](auto& k) { k.setPlayheads({ { 61, { 20.0 } }, { 62, { 300.0 } }, { 66, { 100.0 } } }); },
        [](auto& k) { k.setZoneShown(true); },
        [&](auto& k) { k.setModifierLamps(lamps, {}); },
        [](auto& k) { k.setActiveKeys({ 48, 50, 52, 64 }); },
        [](auto& k) { k.setSoundingNotes({ { 48, { 2 } }, { 64, { 0, 8 } } }); },
        [](auto& k) { k.setCascadeTargetKeys({ 48, 57, 61, 62 }); },
        [](auto& k) { k.setZoneShown(false); },
        [](auto& k) { k.setKeyClip(57, runOfNotes(60, 3, 50.0, 40.0)); },
        [](auto& k) { k.setKeyClip(61, runOfNotes(70, 9, 30.0, 20.0)); },
        [](auto& k) { k.setRecordingView(false, true); },
        [](auto& k) { k.setDimmed(true); },
        [](auto& k) { k.setDimmed(false); },
        [](auto& k) { k.setKeysnapRange(53, 66); },
        [&](auto& k) { k.setScale(scale); },
        [](auto& k) { k.setRecordingKeys({ 62, 64 }); },
        [](auto& k) { k.setRecordingPosition(500.0); },
        [](auto& k) { k.setZoneStart(50); },
        [](auto& k) { k.setSelectedKey(62); },
        [](auto& k) { k.setStepCursor(52, 40.0); },
        [](auto& k) { showFinalState(k); },
        [](auto& k) { k.setSoundingNotes({ { 61, { 0 } }, { 62, { 2 } } }); },
    };
    KeyboardInAWindow changed;
    for (size_t step = 0; step < changes.size(); ++step)
    {
        changes[step](changed.keyboard);
        KeyboardInAWindow atOnce;
        for (size_t i = 0; i <= step; ++i)
            changes[i](atOnce.keyboard);
        EXPECT_LE(largestPixelDifference(changed.snapshot(), atOnce.snapshot()), 3) << "after change " << step;
    }
}

TEST(KeyboardPaint, EveryPixelAChangeOfPlayAltersLiesInWhatTheChangeRepaints)
{
    // The refresh repaints only parts of keys (lines, blocks, fills): every
    // pixel a change alters on the screen must lie in what it repainted.
    struct Recorder : RepaintRecorder
    {
        explicit Recorder(juce::Component& owner) : owner(owner) {}
        void paint(juce::Graphics& g) override { owner.paintEntireComponent(g, false); }
        juce::Component& owner;
    };
    KeyboardInAWindow window;
    auto& keyboard = window.keyboard;
    showFinalState(keyboard);
    auto* recorder = new Recorder(keyboard);
    keyboard.setCachedComponentImage(recorder); // owned by the keyboard

    const std::vector<std::function<void(MotifKeeperKeyboard&)>> changes {
        [](auto& k) { k.setPlayheads({ { 61, { 260.0 } }, { 62, { 90.0, 470.0 } }, { 64, { 20.0 } } }); },
        [](auto& k) { k.setSoundingNotes({ { 61, { 3 } }, { 62, { 1, 4 } }, { 64, { 0 } } }); },
        // Targets with clips (their fill) and without (their artwork).
        [](auto& k) { k.setCascadeTargetKeys({ 48, 50, 52, 53, 55, 57, 61, 62, 63 }); },
        [](auto& k) { k.setPlayheads({ { 48, { 10.0 } }, { 61, { 300.0 } }, { 62, { 500.0 } } }); },
        [](auto& k) { k.setCascadeTargetKeys({ 50, 66 }); },
        [](auto& k) { k.setActiveKeys({ 48, 50, 61 }); },
        [](auto& k) { k.setSoundingNotes({}); },
        [](auto& k) { k.setCascadeTargetKeys({}); },
        [](auto& k) { k.setPlayheads({}); },
    };
    for (size_t step = 0; step < changes.size(); ++step)
    {
        const auto before = window.snapshot();
        recorder->areas.clear();
        recorder->everything = false;
        changes[step](keyboard);
        const auto after = window.snapshot();
        ASSERT_FALSE(recorder->everything) << "change " << step;
        juce::RectangleList<int> repainted;
        for (const auto& area : recorder->areas)
            repainted.add(window.top.getLocalArea(&keyboard, area.toFloat()).getSmallestIntegerContainer());
        int outside = 0, changed = 0;
        for (int y = 0; y < before.getHeight(); ++y)
            for (int x = 0; x < before.getWidth(); ++x)
                if (before.getPixelAt(x, y) != after.getPixelAt(x, y))
                {
                    ++changed;
                    outside += repainted.containsPoint({ x, y }) ? 0 : 1;
                }
        EXPECT_GT(changed, 0) << "change " << step;
        EXPECT_EQ(outside, 0) << "change " << step;
    }
}
