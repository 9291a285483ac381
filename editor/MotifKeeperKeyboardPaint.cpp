// Painting of the on-screen keyboard: keys with their sprites, clip contents,
// playheads, recording outlines, the modifier zone and key-snap keys; what
// changes only with a key's state is kept in pictures and copied.

#include "MotifKeeperKeyboard.h"

#include <algorithm>

namespace
{
// These alphas are bytes out of 255; dimmedColour is derived from kDimAlpha, so changing it also
// changes how lines show through the dimming.
constexpr juce::uint8 kDimAlpha = 56;           // 0.22
constexpr juce::uint8 kCascadeAlpha = 71;       // 0.28
constexpr juce::uint8 kWaitingAlpha = 71;       // 0.28
constexpr juce::uint8 kPlayheadAlpha = 191;     // 0.75
constexpr juce::uint8 kWhiteVeilAlpha = 26;
constexpr juce::uint8 kBlackVeilAlpha = 36;
const juce::Colour kRecordingRed { 0xffff2424u };
const juce::Colour kCascadeTargetFill = juce::Colour(0xfff5c400u).withAlpha(kCascadeAlpha);

// Corners scale with key width, so a 20 px wide key gets 3.6 px corners.
float cornerRadius(const KeyRect& key) { return 0.18f * key.width; }

void drawDimming(juce::Graphics& g, const KeyRect& key)
{
    g.setColour(juce::Colours::black.withAlpha(kDimAlpha));
    g.fillRoundedRectangle(key.bounds(), cornerRadius(key));
}

// A colour drawn over the dimming of a key as it shows when drawn below it:
// the black veil keeps (1 - its alpha) of what lies under it.
juce::Colour dimmedColour(juce::Colour colour)
{
    // With kDimAlpha 56, kept is 1 - 56/255, about 0.780, so a channel of 200 becomes round(156.1)
    // = 156 while alpha is left as it was.
    const float kept = 1.0f - (float) kDimAlpha / 255.0f;
    auto channel = [kept](juce::uint8 value) { return (juce::uint8) juce::roundToInt((float) value * kept); };
    return juce::Colour(channel(colour.getRed()), channel(colour.getGreen()), channel(colour.getBlue()),
                        colour.getAlpha());
}
} // namespace

void MotifKeeperKeyboard::paint(juce::Graphics& g)
{
    // What lies behind the keyboard, the keys' artwork and the clips'
    // blocks are copied from their picture; keys whose artwork overlaps
    // other keys are drawn one after the other, and everything is drawn
    // where the screen's pixels cannot be matched.
    const bool fromPictures = keepsPictures && (isOpaque() || !artOverlaps) && artPicture.place(g, *this)
                           && contentPicture.place(g, *this);
    if (fromPictures)
    {
        // The pictures are brought up to date with the current key state before the content
        // picture is copied out.
        updatePictures();
        contentPicture.drawInto(g);
    }
    else if (isOpaque())
    {
        // Without pictures, an opaque keyboard must fill its own background, because JUCE does not
        // paint the parent behind an opaque component.
        paintWhatLiesBehind(g, *this);
    }
    // Keys count as coming from the pictures only when the pictures were used and no artwork
    // overlaps, because updatePictures draws no keys into them when artwork overlaps.
    paintOverPictures(g, fromPictures && !artOverlaps);
}

void MotifKeeperKeyboard::paintOverPictures(juce::Graphics& g, bool keysFromPictures)
{
    // Keys whose area meets what is repainted; each is drawn with the clip
    // cut to its own area, so that every drawing operation meets only the
    // few pieces of a repaint that lie on that key.
    std::vector<const KeyRect*> painted;
    const auto clip = g.getClipBounds();
    // White keys come before black ones, so black keys are drawn over the whites they overlap;
    // painted keeps this order for every later pass.
    for (const bool black : { false, true })
        for (const auto& key : keys)
            if (key.black == black && keyRepaintArea(key).intersects(clip))
            {
                const juce::Graphics::ScopedSaveState state(g);
                // A key is kept only if reducing the clip to its area leaves something to draw,
                // and the saved state restores the clip after each test.
                if (g.reduceClipRegion(keyRepaintArea(key)))
                    painted.push_back(&key);
            }
    // Runs draw on each painted key that passes drawsOn, each under its own clip that is restored
    // afterwards.
    auto onKeysWhere = [&](const std::function<bool(const KeyRect&)>& drawsOn,
                           const std::function<void(const KeyRect&)>& draw) {
        for (const auto* key : painted)
            if (drawsOn(*key))
            {
                const juce::Graphics::ScopedSaveState state(g);
                g.reduceClipRegion(keyRepaintArea(*key));
                draw(*key);
            }
    };
    auto everyKey = [](const KeyRect&) { return true; };

    // From the pictures, only the lines are left to draw.
    auto drawsLines = [&](const KeyRect& key) {
        // When keys come from the pictures, only keys with the waiting veil, the step cursor or
        // playheads need drawing here; otherwise every painted key is drawn in full.
        return !keysFromPictures || waitingView || key.note == stepKey || playheads.count(key.note) > 0;
    };
    onKeysWhere(drawsLines, [&](const KeyRect& key) {
        const auto contents = contentsOf(key);
        if (!keysFromPictures)
        {
            // The artwork and blocks are missing from the pictures in this case, so they are drawn
            // here under the lines.
            drawKeyArt(g, key, keyArtOf(key));
            if (contents.drawn)
                drawClipBlocks(g, key, contents.clip->picture, contents.colour);
        }
        // The pictures hold the dimming, drawn over all a key shows: the
        // lines on it are drawn as they show through it.
        drawKeyLines(g, key, contents, keysFromPictures && dimmed);
    });

    // Black numbers show the same over the dimming as under it.
    onKeysWhere([this](const KeyRect& key) { return key.note % 12 == 0 && !isInShownZone(key.note); },
                [&](const KeyRect& key) { drawOctaveNumber(g, key); });

    // The dimming is drawn here only when it is not already held in the content picture.
    if (dimmed && !keysFromPictures)
        onKeysWhere(everyKey, [&](const KeyRect& key) { drawDimming(g, key); });

    // The selection highlight comes after the dimming, so it is never dimmed.
    paintSelectionHighlight(g);

    auto marked = [this](const KeyRect& key) {
        // Only keys outside the zone are marked; a key that is both recording and selected gets
        // only the recording outline.
        return !isInShownZone(key.note) && (recordingKeys.count(key.note) > 0 || key.note == selectedKey);
    };
    onKeysWhere(marked, [&](const KeyRect& key) {
        const float radius = cornerRadius(key);
        if (recordingKeys.count(key.note) > 0)
        {
            // The outline is inset by 0.9 px on each side, and its size is clamped at 0 so keys
            // narrower than 1.8 px give no negative rectangle.
            const juce::Rectangle<float> outline { key.x + 0.9f, key.y + 0.9f, std::max(key.width - 1.8f, 0.0f),
                                                   std::max(key.height - 1.8f, 0.0f) };
            // A 3 px dark stroke goes under a 1.75 px coloured stroke, leaving a thin dark rim on
            // both sides of the coloured line.
            g.setColour(darkColour);
            g.drawRoundedRectangle(outline, radius, 3.0f);
            g.setColour(kRecordingRed);
            g.drawRoundedRectangle(outline, radius, 1.75f);
        }
        else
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
    });

    // Cascade targets get this fill only while the zone is hidden and only if they hold a clip;
    // while the zone is shown isLit lights them instead, and empty targets get the triggered
    // sprite in keyArtOf.
    if (!cascadeTargetKeys.empty() && !zoneShown)
        onKeysWhere([this](const KeyRect& key) { return cascadeTargetKeys.count(key.note) > 0 && hasClip(key.note); },
                    [&](const KeyRect& key) {
                        g.setColour(kCascadeTargetFill);
                        g.fillRect(key.bounds());
                    });

    // Gesture overlays are painted last, over everything else.
    paintGestureOverlays(g);
}

bool MotifKeeperKeyboard::isLearningKey(int note) const
{
    // A learning key needs keysnap on, a note from 24 to 107, a place outside the 12 zone notes
    // from zoneStart, and a place outside keysnapStart..keysnapEnd inclusive; with zoneStart 48,
    // notes 48 to 59 never qualify.
    return keysnapOn && note >= 24 && note <= 107 && (note < zoneStart || note >= zoneStart + 12)
        && (note < keysnapStart || note > keysnapEnd);
}

bool MotifKeeperKeyboard::isLit(int note) const
{
    // Cascade targets light keys only while the zone is shown.
    const bool cascadeLit = zoneShown && cascadeTargetKeys.count(note) > 0;
    // When the keyboard is dimmed, no key is lit, whatever its state.
    return !dimmed
        && (selection.getHeldZoneKeys().count(note) > 0 || activeKeys.count(note) > 0
            || recordingKeys.count(note) > 0 || cascadeLit);
}

MotifKeeperKeyboard::KeyArt MotifKeeperKeyboard::keyArtOf(const KeyRect& key) const
{
    const int n = key.note;
    const bool held = selection.getHeldZoneKeys().count(n) > 0;
    const bool recording = recordingKeys.count(n) > 0;
    const bool lit = isLit(n);
    const float opacity = lit ? 1.0f : inactiveOpacity;

    KeyArt art;
    // A sprite's second frame shows a held key.
    auto useSprite = [&art](const KeyboardSprites::Frames& frames, bool secondFrame) {
        // An empty frame list falls back to plain drawing, and the second frame is used only when
        // it is asked for and exists.
        if (frames.empty())
            art.plain = true;
        else
            art.sprite = (secondFrame && frames.size() >= 2 ? frames[1] : frames[0]).get();
    };

    if (isInShownZone(n))
    {
        // The position runs 0 to 11 and indexes modifierLit, sprites.modifiers and modifierLatched
        // alike.
        const int position = n - zoneStart;
        // A zone lamp lights when its key is held or modifierLit is set, whatever isLit would say.
        const bool lampLit = held || modifierLit[(size_t) position];
        useSprite(sprites.modifiers[(size_t) position], lampLit);
        art.opacity = lampLit ? 1.0f : inactiveOpacity;
        art.lock = modifierLatched[(size_t) position] && sprites.lock != nullptr;
        return art;
    }

    art.opacity = opacity;
    if (isLearningKey(n))
    {
        // scale is indexed by pitch class, so note 61 reads entry 1.
        const bool inScale = scale[(size_t) (n % 12)];
        const auto which = inScale ? (key.black ? KeyboardSprites::keysnapActiveBlack : KeyboardSprites::keysnapActiveWhite)
                                   : (key.black ? KeyboardSprites::keysnapInactiveBlack
                                                : KeyboardSprites::keysnapInactiveWhite);
        useSprite(sprites.keysnap[(size_t) which], held);
        return art;
    }

    // A recording key counts as growing only once recordingPositionMs is above zero.
    const bool growing = recording && recordingPositionMs > 0.0;
    const bool withClip = hasClip(n);
    // The triggered sprite is used only for cascade targets with no clip and no growing recording,
    // and only while the zone is hidden.
    const bool triggered = !growing && !withClip && cascadeTargetKeys.count(n) > 0 && !zoneShown;
    const auto which = triggered ? (key.black ? KeyboardSprites::playableTriggeredBlack
                                              : KeyboardSprites::playableTriggeredWhite)
                                 : (key.black ? KeyboardSprites::playableEmptyBlack
                                              : KeyboardSprites::playableEmptyWhite);
    useSprite(sprites.keys[(size_t) which], held);
    // In resample view, a key with a clip that is not recording gets no white veil, and contentsOf
    // draws its blocks at a quarter of their opacity.
    const bool quartered = resampleView && withClip && !recording;
    if (lit && !quartered)
        art.veilAlpha = key.black ? kBlackVeilAlpha : kWhiteVeilAlpha;
    return art;
}

void MotifKeeperKeyboard::drawKeyArt(juce::Graphics& g, const KeyRect& key, const KeyArt& art) const
{
    if (art.plain)
    {
        drawPlainKey(g, key);
    }
    else if (art.sprite != nullptr)
    {
        // A sprite below full opacity, or a group of it, is drawn through a
        // transparency layer as large as the area being painted: the key's
        // own area is enough.
        const juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(keyArtArea(key));
        art.sprite->drawWithin(g, key.bounds(), juce::RectanglePlacement::stretchToFit, art.opacity);
    }
    if (art.lock)
    {
        // The lock size is the smaller of 22% of the height and 70% of the width; for a 20x100 key
        // that is 14, so the lock is 10.5 wide, centred, and sits at least 2 px below the top.
        const float size = std::min(0.22f * key.height, 0.7f * key.width);
        const juce::Rectangle<float> area { key.x + key.width / 2.0f - 0.375f * size,
                                            key.y + std::max(0.05f * key.height, 2.0f), 0.75f * size, size };
        sprites.lock->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
    }
    if (art.veilAlpha != 0)
    {
        g.setColour(juce::Colours::white.withAlpha(art.veilAlpha));
        // The veil covers only the inner area, so the key's edge keeps its look.
        g.fillRect(keyInnerArea(key));
    }
}

void MotifKeeperKeyboard::updatePictures()
{
    // drawnKeys is kept index for index with keys, holding what was last drawn for each key.
    drawnKeys.resize(keys.size());
    static const std::vector<int> none;
    // The blocks that changed on many keys at once are drawn again in a few
    // merged areas.
    std::vector<juce::Rectangle<int>> changedBlocks;
    // When artwork overlaps, no key state is compared, and both redraw callbacks below return
    // early.
    for (size_t i = 0; i < keys.size() && !artOverlaps; ++i)
    {
        const auto& key = keys[i];
        auto& drawn = drawnKeys[i];
        // A change of art invalidates both pictures, because the content picture is drawn over a
        // copy of the artwork.
        if (const auto art = keyArtOf(key); art != drawn.art)
        {
            drawn.art = art;
            artPicture.invalidate(keyArtArea(key));
            contentPicture.invalidate(keyArtArea(key));
        }
        const auto contents = contentsOf(key);
        // Using -1 when nothing is drawn makes a change between no clip and a clip register as a
        // version change.
        const int version = contents.drawn ? contents.clip->version : -1;
        const auto found = soundingNotes.find(key.note);
        const auto& sounding = found != soundingNotes.end() ? found->second : none;
        // A change in whether contents are drawn, in the clip version or in the colour redraws the
        // whole contents area; otherwise, only blocks whose sounding state flipped are redrawn.
        if (contents.drawn != drawn.contentsDrawn || version != drawn.clipVersion || contents.colour != drawn.colour)
        {
            contentPicture.invalidate(keyContentsArea(key));
        }
        else if (contents.drawn && sounding != drawn.sounding)
        {
            // Only the blocks that began or stopped sounding.
            auto sounds = [](const std::vector<int>& events, int index) {
                return std::find(events.begin(), events.end(), index) != events.end();
            };
            const auto& clip = contents.clip->picture;
            juce::Rectangle<float> changed;
            for (const auto& block : clip.blocks)
                if (sounds(sounding, block.eventIndex) != sounds(drawn.sounding, block.eventIndex))
                {
                    const auto area = soundingBlockArea(clipBlockArea(clip, block, keyInnerArea(key)));
                    changed = changed.isEmpty() ? area : changed.getUnion(area);
                }
            // Each key adds one rectangle here, and mergedRepaintAreas then combines the
            // rectangles of all keys.
            changedBlocks.push_back(changed.getSmallestIntegerContainer());
        }
        // The remembered state is updated for every key, whether or not anything changed.
        drawn.contentsDrawn = contents.drawn;
        drawn.clipVersion = version;
        drawn.colour = contents.colour;
        drawn.sounding = sounding;
    }
    for (const auto& area : mergedRepaintAreas(std::move(changedBlocks)))
        contentPicture.invalidate(area);
    // A change in dimming redraws the whole content picture, because the dimming lies over every
    // key.
    if (dimmed != contentDimmed)
    {
        contentDimmed = dimmed;
        contentPicture.invalidateAll();
    }

    artPicture.redraw([this](juce::Graphics& g) {
        if (isOpaque())
            paintWhatLiesBehind(g, *this);
        if (artOverlaps)
            return;
        const auto area = g.getClipBounds();
        // Keys are drawn from their remembered art rather than from keyArtOf, whites before
        // blacks.
        for (const bool black : { false, true })
            for (size_t i = 0; i < keys.size(); ++i)
                if (keys[i].black == black && keyArtArea(keys[i]).intersects(area))
                    drawKeyArt(g, keys[i], drawnKeys[i].art);
    });
    // The blocks are drawn over the artwork, copied from its picture.
    contentPicture.redraw(
        [this](juce::Graphics& g) {
            if (artOverlaps)
                return;
            const auto area = g.getClipBounds();
            for (const bool black : { false, true })
                for (const auto& key : keys)
                    if (key.black == black && keyContentsArea(key).intersects(area))
                        if (const auto contents = contentsOf(key); contents.drawn)
                            drawClipBlocks(g, key, contents.clip->picture, contents.colour);
            // The dimming covers all of a key, whatever lies on it.
            if (dimmed)
                for (const bool black : { false, true })
                    for (const auto& key : keys)
                        if (key.black == black && keyArtArea(key).intersects(area))
                            drawDimming(g, key);
        },
        &artPicture);
}

MotifKeeperKeyboard::KeyContents MotifKeeperKeyboard::contentsOf(const KeyRect& key)
{
    const int n = key.note;
    // Zone keys and learning keys never show clip contents.
    if (isInShownZone(n) || isLearningKey(n))
        return {};
    const bool recording = recordingKeys.count(n) > 0;
    const bool growing = recording && recordingPositionMs > 0.0;
    const bool withClip = hasClip(n);
    // Nothing is drawn unless the key has a clip or a growing recording.
    if (!withClip && !growing)
        return {};
    const float opacity = isLit(n) ? 1.0f : inactiveOpacity;
    const bool quartered = resampleView && withClip && !recording;
    const float contentOpacity = quartered ? opacity * 0.25f : opacity;
    // With a colour alpha of 0.8, an unlit key at an inactiveOpacity of 0.5 and a quartered key,
    // the alpha is 0.8 × 0.5 × 0.25 = 0.1, capped at 1.
    const float alpha = std::min(recordedNoteColour.getFloatAlpha() * contentOpacity, 1.0f);
    return { true, &drawnClipOf(n), recordedNoteColour.withAlpha(alpha) };
}

void MotifKeeperKeyboard::drawKeyLines(juce::Graphics& g, const KeyRect& key, const KeyContents& contents,
                                       bool overDimming) const
{
    // Playheads and the step cursor are drawn only over drawn contents that have blocks, or on the
    // step key.
    if (contents.drawn && (!contents.clip->picture.blocks.empty() || key.note == stepKey))
    {
        const auto inner = keyInnerArea(key);
        const double duration = contents.clip->picture.durationMs;
        // Over a dimmed picture, the cursor colour is darkened as the dimming would darken it, so
        // the lines match what lies under the dimming.
        const auto cursor = overDimming ? dimmedColour(cursorColour) : cursorColour;
        if (const auto heads = playheads.find(key.note); heads != playheads.end())
        {
            g.setColour(cursor.withAlpha(kPlayheadAlpha));
            for (const double position : heads->second)
                g.fillRect(playheadArea(inner, position, duration));
        }
        if (key.note == stepKey)
        {
            g.setColour(cursor);
            g.fillRect(stepCursorArea(inner, stepPositionMs, duration));
        }
    }
    // The waiting veil covers every key outside the zone that is not a learning key, even a key
    // with no contents.
    if (waitingView && !isInShownZone(key.note) && !isLearningKey(key.note))
    {
        g.setColour(juce::Colours::black.withAlpha(kWaitingAlpha));
        g.fillRect(keyInnerArea(key));
    }
}

void MotifKeeperKeyboard::drawPlainKey(juce::Graphics& g, const KeyRect& key) const
{
    g.setColour(key.black ? juce::Colours::black : juce::Colours::white);
    g.fillRect(key.bounds());
    g.setColour(juce::Colour(0xff808080u));
    g.drawRect(key.bounds(), 0.5f);
}

void MotifKeeperKeyboard::drawClipBlocks(juce::Graphics& g, const KeyRect& key, const ClipPicture& picture,
                                         juce::Colour colour) const
{
    const auto inner = keyInnerArea(key);
    // Blocks whose sounding area misses the clip are skipped; the sounding area is tested because
    // it is the larger area drawn.
    const auto visible = g.getClipBounds().toFloat();
    const auto sounding = soundingNotes.find(key.note);
    auto isSounding = [&](int eventIndex) {
        return sounding != soundingNotes.end()
            && std::find(sounding->second.begin(), sounding->second.end(), eventIndex) != sounding->second.end();
    };
    for (const auto& block : picture.blocks)
    {
        const auto area = clipBlockArea(picture, block, inner);
        if (!soundingBlockArea(area).intersects(visible))
            continue;
        // A sounding block gets a dark backing over its sounding area, and is then filled in the
        // cursor colour.
        if (isSounding(block.eventIndex))
        {
            g.setColour(darkColour);
            g.fillRect(soundingBlockArea(area));
            g.setColour(cursorColour);
        }
        else
        {
            g.setColour(colour);
        }
        g.fillRect(area);
    }
}

void MotifKeeperKeyboard::drawOctaveNumber(juce::Graphics& g, const KeyRect& key) const
{
    // Falls back to the default font when no label typeface is set.
    juce::Font font = labelTypeface != nullptr ? juce::Font(labelTypeface) : juce::Font();
    font.setHeight(0.104f * key.height);
    g.setFont(font);
    g.setColour(juce::Colours::black);
    // Note 60 is labelled 3, and note 0 is labelled -2.
    g.drawText(juce::String(key.note / 12 - 2),
               juce::Rectangle<float> { key.x + 0.3f * key.width, key.y + 0.82f * key.height, 0.6f * key.width,
                                        0.16f * key.height },
               juce::Justification::centredLeft, false);
}
