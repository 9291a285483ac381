// Painting of the on-screen keyboard: keys with their sprites, clip contents,
// playheads, recording outlines, the modifier zone and key-snap keys.

#include "MotifKeeperKeyboard.h"

#include <algorithm>

namespace
{
constexpr juce::uint8 kDimAlpha = 56;           // 0.22
constexpr juce::uint8 kCascadeAlpha = 71;       // 0.28
constexpr juce::uint8 kWaitingAlpha = 71;       // 0.28
constexpr juce::uint8 kPlayheadAlpha = 191;     // 0.75
constexpr juce::uint8 kWhiteVeilAlpha = 26;
constexpr juce::uint8 kBlackVeilAlpha = 36;
const juce::Colour kRecordingRed { 0xffff2424u };
const juce::Colour kCascadeTargetFill = juce::Colour(0xfff5c400u).withAlpha(kCascadeAlpha);

float cornerRadius(const KeyRect& key) { return 0.18f * key.width; }
} // namespace

void MotifKeeperKeyboard::paint(juce::Graphics& g)
{
    const auto clip = g.getClipBounds();
    auto needsPaint = [&](const KeyRect& key) { return keyRepaintArea(key).intersects(clip); };

    for (const bool black : { false, true })
        for (const auto& key : keys)
            if (key.black == black && needsPaint(key))
                drawKey(g, key);

    for (const auto& key : keys)
        if (key.note % 12 == 0 && !isInShownZone(key.note) && needsPaint(key))
            drawOctaveNumber(g, key);

    if (dimmed)
    {
        g.setColour(juce::Colours::black.withAlpha(kDimAlpha));
        for (const auto& key : keys)
            if (needsPaint(key))
                g.fillRoundedRectangle(key.bounds(), cornerRadius(key));
    }

    paintSelectionHighlight(g);

    for (const auto& key : keys)
    {
        if (isInShownZone(key.note) || !needsPaint(key))
            continue;
        const float radius = cornerRadius(key);
        if (recordingKeys.count(key.note) > 0)
        {
            const juce::Rectangle<float> outline { key.x + 0.9f, key.y + 0.9f, std::max(key.width - 1.8f, 0.0f),
                                                   std::max(key.height - 1.8f, 0.0f) };
            g.setColour(darkColour);
            g.drawRoundedRectangle(outline, radius, 3.0f);
            g.setColour(kRecordingRed);
            g.drawRoundedRectangle(outline, radius, 1.75f);
        }
        else if (key.note == selectedKey)
        {
            g.setColour(kRecordingRed.withAlpha(kDimAlpha));
            g.fillRoundedRectangle({ key.x + 0.5f, key.y + 0.5f, std::max(key.width - 1.0f, 0.0f),
                                     std::max(key.height - 1.0f, 0.0f) },
                                   radius);
            // The tint would dull the selection's outline: it is drawn again
            // on top, as bright as on any other key.
            if (selection.getSelection().count(key.note) > 0)
                KeyboardOverlays::paintSelectionOutline(g, key.bounds());
        }
    }

    if (!cascadeTargetKeys.empty() && !zoneShown)
    {
        g.setColour(kCascadeTargetFill);
        for (const int note : cascadeTargetKeys)
            if (const auto* key = findKey(note); key != nullptr && hasClip(note) && needsPaint(*key))
                g.fillRect(key->bounds());
    }

    paintGestureOverlays(g);
}

bool MotifKeeperKeyboard::isLearningKey(int note) const
{
    return keysnapOn && note >= 24 && note <= 107 && (note < zoneStart || note >= zoneStart + 12)
        && (note < keysnapStart || note > keysnapEnd);
}

void MotifKeeperKeyboard::drawKey(juce::Graphics& g, const KeyRect& key)
{
    const int n = key.note;
    const bool held = selection.getHeldZoneKeys().count(n) > 0;
    const bool cascadeLit = zoneShown && cascadeTargetKeys.count(n) > 0;
    const bool recording = recordingKeys.count(n) > 0;

    bool lit = false;
    float opacity = inactiveOpacity;
    if (!dimmed && (held || activeKeys.count(n) > 0 || recording || cascadeLit))
    {
        lit = true;
        opacity = 1.0f;
    }

    if (isInShownZone(n))
    {
        const int position = n - zoneStart;
        const bool lampLit = held || modifierLit[(size_t) position];
        const auto& frames = sprites.modifiers[(size_t) position];
        if (!drawSprite(g, frames, key, lampLit, lampLit ? 1.0f : inactiveOpacity))
            drawPlainKey(g, key);
        if (modifierLatched[(size_t) position] && sprites.lock != nullptr)
        {
            const float size = std::min(0.22f * key.height, 0.7f * key.width);
            const juce::Rectangle<float> area { key.x + key.width / 2.0f - 0.375f * size,
                                                key.y + std::max(0.05f * key.height, 2.0f), 0.75f * size, size };
            sprites.lock->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
        }
        return;
    }

    if (isLearningKey(n))
    {
        const bool inScale = scale[(size_t) (n % 12)];
        const auto which = inScale ? (key.black ? KeyboardSprites::keysnapActiveBlack : KeyboardSprites::keysnapActiveWhite)
                                   : (key.black ? KeyboardSprites::keysnapInactiveBlack
                                                : KeyboardSprites::keysnapInactiveWhite);
        if (!drawSprite(g, sprites.keysnap[(size_t) which], key, held, opacity))
            drawPlainKey(g, key);
        return;
    }

    const bool growing = recording && recordingPositionMs > 0.0;
    const bool withClip = hasClip(n);
    const bool triggered = !growing && !withClip && cascadeTargetKeys.count(n) > 0 && !zoneShown;
    const auto which = triggered ? (key.black ? KeyboardSprites::playableTriggeredBlack
                                              : KeyboardSprites::playableTriggeredWhite)
                                 : (key.black ? KeyboardSprites::playableEmptyBlack
                                              : KeyboardSprites::playableEmptyWhite);
    const bool quartered = resampleView && withClip && !recording;
    const float contentOpacity = quartered ? opacity * 0.25f : opacity;
    if (!drawSprite(g, sprites.keys[(size_t) which], key, held, opacity))
        drawPlainKey(g, key);

    const auto inner = keyInnerArea(key);
    if (lit && !quartered)
    {
        g.setColour(juce::Colours::white.withAlpha(key.black ? kBlackVeilAlpha : kWhiteVeilAlpha));
        g.fillRect(inner);
    }
    if (withClip || growing)
    {
        const float alpha = std::min(recordedNoteColour.getFloatAlpha() * contentOpacity, 1.0f);
        drawClipContents(g, key, inner, growing ? recordingPositionMs : 0.0, recordedNoteColour.withAlpha(alpha));
    }
    if (waitingView)
    {
        g.setColour(juce::Colours::black.withAlpha(kWaitingAlpha));
        g.fillRect(inner);
    }
}

bool MotifKeeperKeyboard::drawSprite(juce::Graphics& g, const KeyboardSprites::Frames& frames, const KeyRect& key,
                                     bool secondFrame, float opacity) const
{
    if (frames.empty())
        return false;
    const auto& drawable = secondFrame && frames.size() >= 2 ? frames[1] : frames[0];
    if (drawable == nullptr)
        return true;
    // A sprite below full opacity, or a group of it, is drawn through a
    // transparency layer as large as the area being painted: the key's own
    // area is enough.
    const juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(key.bounds().getSmallestIntegerContainer().expanded(1));
    drawable->drawWithin(g, key.bounds(), juce::RectanglePlacement::stretchToFit, opacity);
    return true;
}

void MotifKeeperKeyboard::drawPlainKey(juce::Graphics& g, const KeyRect& key) const
{
    g.setColour(key.black ? juce::Colours::black : juce::Colours::white);
    g.fillRect(key.bounds());
    g.setColour(juce::Colour(0xff808080u));
    g.drawRect(key.bounds(), 0.5f);
}

void MotifKeeperKeyboard::drawClipContents(juce::Graphics& g, const KeyRect& key, juce::Rectangle<float> inner,
                                           double limitMs, juce::Colour colour) const
{
    const auto* clip = getKeyClip(key.note);
    static const KeyClip noClip;
    const auto& source = clip != nullptr ? *clip : noClip;
    const auto picture = clipPicture(source.events, source.tailMs, limitMs);
    if (picture.blocks.empty() && key.note != stepKey)
        return;

    const auto sounding = soundingNotes.find(key.note);
    auto isSounding = [&](int eventIndex) {
        return sounding != soundingNotes.end()
            && std::find(sounding->second.begin(), sounding->second.end(), eventIndex) != sounding->second.end();
    };
    for (const auto& block : picture.blocks)
    {
        const auto area = clipBlockArea(picture, block, inner);
        if (isSounding(block.eventIndex))
        {
            g.setColour(darkColour);
            g.fillRect(area.expanded(0.5f));
            g.setColour(cursorColour);
        }
        else
        {
            g.setColour(colour);
        }
        g.fillRect(area);
    }

    const auto content = clipContentArea(inner);
    const double duration = picture.durationMs;
    if (const auto heads = playheads.find(key.note); heads != playheads.end())
    {
        g.setColour(cursorColour.withAlpha(kPlayheadAlpha));
        for (const double position : heads->second)
        {
            const float share = (float) juce::jlimit(0.0, 1.0, position / duration);
            g.fillRect(juce::Rectangle<float> { content.getX(), content.getBottom() - content.getHeight() * share - 0.5f,
                                                content.getWidth(), 1.0f });
        }
    }
    if (key.note == stepKey)
    {
        const float share = (float) juce::jlimit(0.0, 1.0, stepPositionMs / duration);
        g.setColour(cursorColour);
        g.fillRect(juce::Rectangle<float> { content.getX(),
                                            content.getY() + content.getHeight() - content.getHeight() * share - 0.75f,
                                            content.getWidth(), 1.5f });
    }
}

void MotifKeeperKeyboard::drawOctaveNumber(juce::Graphics& g, const KeyRect& key) const
{
    juce::Font font = labelTypeface != nullptr ? juce::Font(labelTypeface) : juce::Font();
    font.setHeight(0.104f * key.height);
    g.setFont(font);
    g.setColour(juce::Colours::black);
    g.drawText(juce::String(key.note / 12 - 2),
               juce::Rectangle<float> { key.x + 0.3f * key.width, key.y + 0.82f * key.height, 0.6f * key.width,
                                        0.16f * key.height },
               juce::Justification::centredLeft, false);
}
