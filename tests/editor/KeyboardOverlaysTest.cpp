/*
 * Exercises KeyboardOverlays, which holds file-drag highlights, timed key labels and drag previews
 * over the keyboard and reports changes through an optional repaint callback. File-drag tests pass
 * in the hovered key and callbacks that can claim the drag as internal, preview the keys a drop
 * would fill, or receive the dropped files, while Callbacks counts and records these calls. Later
 * tests check label text and expiry by running the message loop, that preview setters report true
 * only on a real change, and the outline colours painted through keyRect.
 */
#include "KeyboardOverlays.h"

#include <gtest/gtest.h>

namespace
{
using Keys = std::set<int>;

// Keys 60..71, 20 px wide and 100 px high, side by side from x = 0.
std::optional<juce::Rectangle<float>> keyRect(int key)
{
    // Keys outside 60 to 71 have no rectangle, as a key missing from the keyboard would.
    if (key < 60 || key > 71)
        return std::nullopt;
    return juce::Rectangle<float>((float) (key - 60) * 20.0f, 0.0f, 20.0f, 100.0f);
}

struct Callbacks
{
    bool claim = false;
    int previews = 0, ended = 0;
    std::vector<std::pair<juce::StringArray, int>> drops;

    // While claim is true the drag counts as the editor's own and the overlays show nothing for
    // it.
    std::function<bool(juce::Point<int>)> internal() { return [this](juce::Point<int>) { return claim; }; }
    std::function<Keys(const juce::StringArray&, int)> preview()
    {
        // Each preview call is counted and highlights the hovered key and the key four above, so
        // 62 gives {62, 66}.
        return [this](const juce::StringArray&, int key) {
            ++previews;
            return Keys { key, key + 4 };
        };
    }
    std::function<void(const juce::StringArray&, int)> dropped()
    {
        return [this](const juce::StringArray& files, int key) { drops.push_back({ files, key }); };
    }
};
}

TEST(KeyboardFileDrags, HoveringClipFilesHighlightsThePreviewedKeysAndNothingElse)
{
    int repaints = 0;
    KeyboardOverlays overlays([&] { ++repaints; });
    Callbacks cb;

    // A list holding no clip file never reaches the preview callback.
    overlays.fileDragMove({ "/a.wav", "/b.aiff" }, 62, {}, cb.internal(), cb.preview());
    EXPECT_TRUE(overlays.getFileDropKeys().empty()) << "only audio files: ignored entirely";
    EXPECT_EQ(cb.previews, 0);

    overlays.fileDragMove({ "/a.wav", "/C.MID" }, 62, {}, cb.internal(), cb.preview());
    EXPECT_EQ(overlays.getFileDropKeys(), (Keys { 62, 66 }));
    // The repaint callback fires only when the highlighted set changes.
    EXPECT_EQ(repaints, 1);
    overlays.fileDragMove({ "/C.MID" }, 62, {}, cb.internal(), cb.preview());
    EXPECT_EQ(repaints, 1) << "the same highlight: no repaint";

    overlays.fileDragMove({ "/C.MID" }, -1, {}, cb.internal(), cb.preview());
    EXPECT_TRUE(overlays.getFileDropKeys().empty()) << "a zone key or a gap highlights nothing";

    // An empty preview callback falls back to highlighting just the hovered key.
    overlays.fileDragMove({ "/C.MID" }, 63, {}, cb.internal(), {});
    EXPECT_EQ(overlays.getFileDropKeys(), (Keys { 63 })) << "without a preview: the key alone";

    cb.claim = true; // the editor's own export dragged back over the keyboard
    overlays.fileDragMove({ "/C.MID" }, 64, {}, cb.internal(), cb.preview());
    EXPECT_TRUE(overlays.getFileDropKeys().empty());

    cb.claim = false;
    overlays.fileDragMove({ "/C.MID" }, 64, {}, cb.internal(), cb.preview());
    // Leaving the keyboard clears the highlight and calls the end callback once.
    overlays.fileDragExit([&] { ++cb.ended; });
    EXPECT_EQ(cb.ended, 1);
    EXPECT_TRUE(overlays.getFileDropKeys().empty());
}

TEST(KeyboardFileDrags, ADropPassesOnlyTheClipFilesAndOnlyOnAPlayableKey)
{
    KeyboardOverlays overlays;
    Callbacks cb;
    overlays.fileDragMove({ "/a.mid" }, 62, {}, cb.internal(), cb.preview());
    // Only .mid, .MIDI and .alc pass, in their given order and regardless of case; the drop also
    // clears the highlight.
    overlays.filesDropped({ "/notes.txt", "/a.mid", "/b.MIDI", "/c.alc", "/d.wav" }, 62, cb.dropped());
    EXPECT_TRUE(overlays.getFileDropKeys().empty());
    ASSERT_EQ(cb.drops.size(), 1u);
    EXPECT_EQ(cb.drops[0].first, juce::StringArray({ "/a.mid", "/b.MIDI", "/c.alc" }));
    EXPECT_EQ(cb.drops[0].second, 62);

    // A drop on no key, or one holding no clip file, does not reach the callback.
    overlays.filesDropped({ "/a.mid" }, -1, cb.dropped());
    overlays.filesDropped({ "/a.txt" }, 62, cb.dropped());
    EXPECT_EQ(cb.drops.size(), 1u);
}

TEST(KeyboardLabels, LabelsReadTheirOffsetsAndLeaveAfterTheirTime)
{
    KeyboardOverlays overlays;
    // A zero offset gets no label and a positive one gains a plus sign.
    overlays.setKeyOffsetLabels({ { 60, 2 }, { 61, 0 }, { 64, -3 } });
    EXPECT_EQ(overlays.getKeyLabels(), (std::map<int, juce::String> { { 60, "+2" }, { 64, "-3" } }));
    // An empty text removes every label, not only the named keys'.
    overlays.setKeyLabels({ 62 }, "");
    EXPECT_TRUE(overlays.getKeyLabels().empty()) << "an empty text clears at once";

    // The framework's timers may fire somewhat early, so only the leaving is checked.
    overlays.setKeyLabels({ 60, 62 }, "x2");
    EXPECT_EQ(overlays.getKeyLabels().size(), 2u);
    const auto start = juce::Time::getMillisecondCounter();
    // Pumps the message loop for up to 5 seconds so the labels' timer can remove them.
    while (!overlays.getKeyLabels().empty() && juce::Time::getMillisecondCounter() - start < 5000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(overlays.getKeyLabels().empty());
}

TEST(KeyboardPreviews, PreviewsAreStoredOnlyWhenTheyChange)
{
    int repaints = 0;
    KeyboardOverlays overlays([&] { ++repaints; });
    const ClipDragPreview preview { { 62 }, true, true, true, 2 };
    // The setter returns true only when the stored preview differs, and changing just semitones
    // counts.
    EXPECT_TRUE(overlays.setClipDragPreview(preview));
    EXPECT_FALSE(overlays.setClipDragPreview(preview));
    auto shifted = preview;
    shifted.semitones = 0;
    EXPECT_TRUE(overlays.setClipDragPreview(shifted));

    overlays.clearDropTarget();
    // The two changed previews account for both repaints; this clear adds none.
    EXPECT_EQ(repaints, 2) << "nothing to clear";
    EXPECT_TRUE(overlays.setModifierDropPreview({ 56, "+12", { 60 } }));
    EXPECT_FALSE(overlays.setModifierDropPreview({ 56, "+12", { 60 } }));
    overlays.clearDropTarget();
    EXPECT_TRUE(overlays.getModifierDropPreview().empty());
    // Setting the modifier preview and clearing it repaint once each, taking the count from 2 to
    // 4.
    EXPECT_EQ(repaints, 4);
}

TEST(KeyboardPreviews, AnInvalidPreviewIsRedAndACopyIsGreen)
{
    // Paints one preview into an image covering keys 60 to 71 and samples x 42, two pixels inside
    // key 62 which starts at x 40.
    const auto colourAtKey = [](const ClipDragPreview& preview) {
        KeyboardOverlays overlays;
        overlays.setClipDragPreview(preview);
        juce::Image image(juce::Image::ARGB, 240, 100, true);
        juce::Graphics g(image);
        overlays.paint(g, keyRect, 10.0f, juce::Colour(0xFF64C8FF), nullptr);
        return image.getPixelAt(2 * 20 + 2, 50); // on the outline of key 62
    };
    EXPECT_EQ(colourAtKey({ { 62 }, false, false, true, 0 }).getRed(), 255);
    EXPECT_EQ(colourAtKey({ { 62 }, false, false, true, 0 }).getGreen(), 0);
    const auto copy = colourAtKey({ { 62 }, true, true, true, 0 });
    EXPECT_EQ(copy.getGreen(), 0xCD);
    EXPECT_EQ(copy.getRed(), 0x32);
}
