/*
 * Implements the keyboard's display setters and the repaint bookkeeping behind them. Most setters
 * compare the new state with the stored one, repaint only the keys (or parts of keys, such as
 * playhead lines or sounding blocks) whose look changes, and then store the new state. Every key
 * repaint passes through `repaintKeyArea`, which clips to the bounds and, while a `RepaintBatch`
 * is open, collects areas for `flushRepaints` to merge. Clip drawings are cached per key in
 * `drawnClips`; each is rebuilt when the clip is replaced or the recording limit moves, and
 * numbered so that pictures can tell a new drawing from an old one. Note-to-key lookups go through
 * `keyIndexByNote`, which `setKeys` rebuilds.
 */
#include "MotifKeeperKeyboard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
// Two playhead or recording positions are the same when they differ by no
// more than a rounding step of the larger one.
bool samePosition(double a, double b)
{
    // The absolute bound covers values at or near zero, where the relative step would vanish;
    // otherwise the step is the larger magnitude times 2^-52, e.g. about 2.2e-13 at 1000 ms, so
    // 1000 and 1000 + 1e-13 count as equal.
    const double difference = std::abs(a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::ldexp(std::max(std::abs(a), std::abs(b)), -52);
}

// Lists of different length always differ; otherwise elements are compared in order, so the same
// positions in another order count as a change.
bool samePositions(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!samePosition(a[i], b[i]))
            return false;
    return true;
}

// Returns a pointer to the value under `key`, or null when absent, so callers can tell "no entry"
// from an empty list.
template <typename Map>
const typename Map::mapped_type* listOf(const Map& map, int key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Calls `changed` at most once per key: first the keys of `before` that were removed or differ by
// `same`, then the keys present only in `after`.
template <typename Map, typename Same>
void forEachChangedKey(const Map& before, const Map& after, Same&& same, const std::function<void(int)>& changed)
{
    for (const auto& [key, value] : before)
    {
        const auto it = after.find(key);
        if (it == after.end() || !same(value, it->second))
            changed(key);
    }
    for (const auto& [key, value] : after)
        if (before.find(key) == before.end())
            changed(key);
}
} // namespace

MotifKeeperKeyboard::MotifKeeperKeyboard()
{
    // -1 marks notes with no key, which `findKey` treats as absent.
    keyIndexByNote.fill(-1);
}

MotifKeeperKeyboard::~MotifKeeperKeyboard() = default;

size_t MotifKeeperKeyboard::pictureBytes() const
{
    return artPicture.pixelBytes() + contentPicture.pixelBytes();
}

void MotifKeeperKeyboard::setKeepsPictures(bool keep)
{
    // Switching mode drops the record of drawn keys and invalidates both pictures, so nothing
    // drawn under the old mode is reused.
    if (keep == keepsPictures)
        return;
    keepsPictures = keep;
    drawnKeys.clear();
    for (auto* picture : { &artPicture, &contentPicture })
        picture->invalidateAll();
    repaint();
}

void MotifKeeperKeyboard::moved()
{
    // What lies behind it is elsewhere now.
    for (auto* picture : { &artPicture, &contentPicture })
        picture->invalidateAll();
}

void MotifKeeperKeyboard::parentHierarchyChanged()
{
    // Mounted in a window, the keyboard paints what lies behind it itself
    // (from its picture), so the window need not paint that first.
    const bool mounted = getParentComponent() != nullptr;
    // The component and both pictures take the same opaqueness, and the pictures are invalidated
    // along with the change.
    setOpaque(mounted);
    for (auto* picture : { &artPicture, &contentPicture })
    {
        picture->setOpaque(mounted);
        picture->invalidateAll();
    }
}

void MotifKeeperKeyboard::setKeys(std::vector<KeyRect> keyRects)
{
    keys = std::move(keyRects);
    keyIndexByNote.fill(-1);
    // Walking backwards lets the lowest index win when two rects share a note; notes outside
    // 0..kNumKeys-1 stay out of the lookup.
    for (size_t i = keys.size(); i-- > 0;)
        if (keys[i].note >= 0 && keys[i].note < kNumKeys)
            keyIndexByNote[(size_t) keys[i].note] = (int) i;
    // Records whether any key's artwork overlaps another; such keys are drawn directly rather than
    // taken from the pictures.
    artOverlaps = keyArtOverlapsOtherKeys(keys);
    // New geometry makes the record of drawn keys and both pictures stale.
    drawnKeys.clear();
    artPicture.invalidateAll();
    contentPicture.invalidateAll();
    repaint();
}

void MotifKeeperKeyboard::setSprites(KeyboardSprites newSprites)
{
    sprites = std::move(newSprites);
    // The sprites are new objects: every key's artwork is drawn again.
    drawnKeys.clear();
    artPicture.invalidateAll();
    contentPicture.invalidateAll();
    repaint();
}

void MotifKeeperKeyboard::setColours(juce::Colour recordedNote, juce::Colour dark, juce::Colour cursor, float inactive)
{
    recordedNoteColour = recordedNote;
    darkColour = dark;
    cursorColour = cursor;
    inactiveOpacity = inactive;
    contentPicture.invalidateAll();
    repaint();
}

void MotifKeeperKeyboard::setLabelTypeface(juce::Typeface::Ptr typeface)
{
    labelTypeface = std::move(typeface);
    repaint();
}

// Only keys with a rect are asked, by note, and the ones the predicate picks are repainted.
void MotifKeeperKeyboard::repaintKeysWhere(const std::function<bool(int key)>& changes)
{
    for (const auto& key : keys)
        if (changes(key.note))
            repaintKey(key.note);
}

void MotifKeeperKeyboard::setZoneStart(int key)
{
    if (key == zoneStart)
        return;
    // The keys that leave and join the zone: their sprites, and whether they
    // teach the scale.
    const int before = zoneStart;
    zoneStart = key;
    // Membership is judged against both the old and the new start, e.g. moving from 48 to 60
    // repaints keys 48 to 71.
    repaintKeysWhere([before, key](int n) { return isInZone(n, before) || isInZone(n, key); });
}

void MotifKeeperKeyboard::setRecordingView(bool waiting, bool resample)
{
    if (waiting == waitingView && resample == resampleView)
        return;
    // A change of the waiting flag redraws the whole keyboard; a change of resample alone touches
    // only keys with a playable clip.
    const bool darkensAll = waiting != waitingView;
    waitingView = waiting;
    resampleView = resample;
    if (darkensAll)
        repaint();
    else
        repaintKeysWhere([this](int n) { return hasClip(n); }); // only clips fade
}

void MotifKeeperKeyboard::setKeyClip(int key, const KeyClip& clip)
{
    // The clip is stored under any key, but the playable flag exists only for 0..kNumKeys-1, and a
    // clip with no note-ons is stored while `hasClip` reports false.
    clips[key] = clip;
    if (key >= 0 && key < kNumKeys)
        playableClip[(size_t) key] = clip.noteOnCount > 0;
    // Dropping the cached drawing makes `drawnClipOf` rebuild it with a new version number.
    drawnClips.erase(key);
    repaintKey(key);
}

void MotifKeeperKeyboard::clearKeyClip(int key)
{
    drawnClips.erase(key);
    if (key >= 0 && key < kNumKeys)
        playableClip[(size_t) key] = false;
    // The flag and cached drawing are cleared regardless; a repaint happens only if a clip was
    // actually removed.
    if (clips.erase(key) > 0)
        repaintKey(key);
}

void MotifKeeperKeyboard::setSoundingNotes(SoundingMap notes)
{
    // The batch gathers every per-block repaint from the loop and merges them when it goes out of
    // scope.
    const RepaintBatch batch(*this);
    forEachChangedKey(soundingNotes, notes, std::equal_to<std::vector<int>>(), [&](int key) {
        // Old and new lists are looked up before the member is replaced; a null list means the key
        // had, or has, no sounding notes.
        repaintSoundingChanges(key, listOf(soundingNotes, key), listOf(notes, key));
    });
    soundingNotes = std::move(notes);
}

void MotifKeeperKeyboard::setPlayheads(PlayheadMap positions)
{
    const RepaintBatch batch(*this);
    // Positions are compared with the rounding tolerance, so tiny float drift triggers no repaint.
    forEachChangedKey(playheads, positions, samePositions, [&](int key) {
        repaintPlayheads(key, listOf(playheads, key), listOf(positions, key));
    });
    playheads = std::move(positions);
}

void MotifKeeperKeyboard::repaintKeyPart(const KeyRect& key, juce::Rectangle<float> part)
{
    // The part is rounded outward to whole pixels and cut to the key's repaint area, so it never
    // spreads past what a full repaint of that key would touch.
    repaintKeyArea(part.getSmallestIntegerContainer().getIntersection(keyRepaintArea(key)));
}

void MotifKeeperKeyboard::repaintKeyArea(juce::Rectangle<int> area)
{
    // Areas outside the component are dropped; without an open batch the repaint goes straight
    // through, otherwise it waits in `pendingRepaints`.
    area = area.getIntersection(getLocalBounds());
    if (area.isEmpty())
        return;
    if (openBatches == 0)
    {
        repaint(area);
        return;
    }
    pendingRepaints.push_back(area);
}

void MotifKeeperKeyboard::flushRepaints()
{
    // Clearing after the move leaves `pendingRepaints` surely empty, as a moved-from vector's
    // contents are unspecified.
    auto areas = std::move(pendingRepaints);
    pendingRepaints.clear();
    for (const auto& area : mergedRepaintAreas(std::move(areas)))
        repaint(area);
}

// Only the lines of the playheads move: their old and new places.
void MotifKeeperKeyboard::repaintPlayheads(int key, const std::vector<double>* before, const std::vector<double>* after)
{
    const auto* rect = findKey(key);
    if (rect == nullptr)
        return;
    // The duration comes from the key's cached drawing, which may be built here; old and new
    // positions are both repainted, erasing each line where it was and drawing it where it is.
    const double duration = drawnClipOf(key).picture.durationMs;
    const auto inner = keyInnerArea(*rect);
    for (const auto* positions : { before, after })
        if (positions != nullptr)
            for (const double position : *positions)
                repaintKeyPart(*rect, playheadArea(inner, position, duration));
}

// Only the blocks that began or stopped sounding change.
void MotifKeeperKeyboard::repaintSoundingChanges(int key, const std::vector<int>* before, const std::vector<int>* after)
{
    const auto* rect = findKey(key);
    if (rect == nullptr)
        return;
    // Returns true when the event index is among the sounding events; a null list counts as none
    // sounding.
    auto sounds = [](const std::vector<int>* events, int index) {
        return events != nullptr && std::find(events->begin(), events->end(), index) != events->end();
    };
    const auto& picture = drawnClipOf(key).picture;
    const auto inner = keyInnerArea(*rect);
    // A block is repainted only when its sounding state flips, e.g. events {2,5} becoming {5,7}
    // repaints the blocks of events 2 and 7.
    for (const auto& block : picture.blocks)
        if (sounds(before, block.eventIndex) != sounds(after, block.eventIndex))
            repaintKeyPart(*rect, soundingBlockArea(clipBlockArea(picture, block, inner)));
}

double MotifKeeperKeyboard::growingLimit(int key) const
{
    // A recording key is drawn up to the current recording position; any other key, or a position
    // of zero or less, gets 0.
    return recordingKeys.count(key) > 0 && recordingPositionMs > 0.0 ? recordingPositionMs : 0.0;
}

const MotifKeeperKeyboard::DrawnClip& MotifKeeperKeyboard::drawnClipOf(int key)
{
    const double limit = growingLimit(key);
    // `try_emplace` adds a default entry only when none exists; the drawing is rebuilt when it is
    // new or the limit moved, e.g. a recording key going from 400 to 420 ms.
    auto [it, added] = drawnClips.try_emplace(key);
    auto& drawn = it->second;
    if (added || drawn.limitMs != limit)
    {
        // A key without a clip is drawn from an empty static clip, so a recording key that has
        // nothing yet still gets a cached drawing.
        static const KeyClip noClip;
        const auto* clip = getKeyClip(key);
        const auto& source = clip != nullptr ? *clip : noClip;
        drawn.limitMs = limit;
        drawn.picture = clipPicture(source.events, source.tailMs, limit);
        // Versions start at 1 and only grow, so a rebuilt drawing never matches an older one or
        // the -1 of an undrawn key.
        drawn.version = ++clipVersions;
    }
    return drawn;
}

void MotifKeeperKeyboard::repaintKeysInDifference(const std::set<int>& a, const std::set<int>& b,
                                                  const std::function<void(int key)>& repaintOne)
{
    // Both directions are walked, so keys only in `a` and keys only in `b` are each repainted
    // once, and keys in both are left alone.
    for (const auto& [from, to] : { std::pair(&a, &b), std::pair(&b, &a) })
        for (const int key : *from)
            if (to->count(key) == 0)
            {
                // Without a callback the whole key is repainted.
                if (repaintOne)
                    repaintOne(key);
                else
                    repaintKey(key);
            }
}

void MotifKeeperKeyboard::setRecordingKeys(const std::set<int>& keySet)
{
    if (keySet == recordingKeys)
        return;
    // The difference is taken against the old set before it is replaced.
    repaintKeysInDifference(recordingKeys, keySet);
    recordingKeys = keySet;
}

void MotifKeeperKeyboard::setCascadeTargetKeys(const std::set<int>& keySet)
{
    if (keySet == cascadeTargetKeys)
        return;
    // Batched, as a change of targets can touch many keys at once.
    const RepaintBatch batch(*this);
    repaintKeysInDifference(cascadeTargetKeys, keySet, [this](int key) {
        // Outside the zone, a key with a clip changes only by its fill;
        // other keys change their artwork.
        const auto* rect = findKey(key);
        // A key without a rect falls to `repaintKey`, which then does nothing.
        if (rect != nullptr && !zoneShown && hasClip(key))
            repaintKeyArea(cascadeFillArea(*rect));
        else
            repaintKey(key);
    });
    cascadeTargetKeys = keySet;
}

void MotifKeeperKeyboard::setActiveKeys(const std::set<int>& keySet)
{
    if (keySet == activeKeys)
        return;
    repaintKeysInDifference(activeKeys, keySet);
    activeKeys = keySet;
}

void MotifKeeperKeyboard::setRecordingPosition(double ms)
{
    // Every recording key is repainted, since its growing drawing is cut at this position; float
    // drift within the tolerance is ignored.
    if (samePosition(ms, recordingPositionMs))
        return;
    recordingPositionMs = ms;
    for (const int key : recordingKeys)
        repaintKey(key);
}

void MotifKeeperKeyboard::setStepCursor(int key, double ms)
{
    if (key == stepKey && samePosition(ms, stepPositionMs))
        return;
    // When the cursor moves to another key, the old one is repainted too; -1 or an unshown key
    // repaints nothing.
    if (key != stepKey)
        repaintKey(stepKey);
    stepKey = key;
    stepPositionMs = ms;
    repaintKey(key);
}

void MotifKeeperKeyboard::repaintKeysnapBoundary(int before, int after)
{
    // One key beyond each end is included, e.g. a start moving from 24 to 26 repaints keys 23 to
    // 27.
    for (int key = std::min(before, after) - 1; key <= std::max(before, after) + 1; ++key)
        repaintKey(key);
}

void MotifKeeperKeyboard::setKeysnapRange(int start, int end)
{
    if (start == keysnapStart && end == keysnapEnd)
        return;
    // Boundary keys are repainted only while key-snap is on; the range is stored either way.
    if (keysnapOn)
    {
        repaintKeysnapBoundary(keysnapStart, start);
        repaintKeysnapBoundary(keysnapEnd, end);
    }
    keysnapStart = start;
    keysnapEnd = end;
}

void MotifKeeperKeyboard::setScale(const std::array<bool, 12>& flags)
{
    if (flags == scale)
        return;
    // The old scale is kept to compare each key's pitch class, n % 12, so a learning key is
    // repainted only when its class flipped.
    const auto before = scale;
    scale = flags;
    // Only the keys that teach the scale show it.
    repaintKeysWhere([this, &before](int n) { return isLearningKey(n) && before[(size_t) (n % 12)] != scale[(size_t) (n % 12)]; });
}

void MotifKeeperKeyboard::setZoneShown(bool shown)
{
    if (shown == zoneShown)
        return;
    zoneShown = shown;
    // The zone's keys, and the cascade targets, which are lit or marked
    // depending on the zone.
    repaintKeysWhere([this](int n) { return isInZone(n, zoneStart) || cascadeTargetKeys.count(n) > 0; });
}

void MotifKeeperKeyboard::setDimmed(bool dim)
{
    if (dim == dimmed)
        return;
    dimmed = dim;
    // Dimming covers the whole keyboard, so it is repainted in full.
    repaint();
}

void MotifKeeperKeyboard::setSelectedKey(int key)
{
    if (key == selectedKey)
        return;
    // Both the old and new selected keys are repainted; -1 matches no key and repaints nothing.
    repaintKey(selectedKey);
    selectedKey = key;
    repaintKey(key);
}

void MotifKeeperKeyboard::setModifierLamps(const std::array<bool, 12>& lit, const std::array<bool, 12>& latched)
{
    if (lit == modifierLit && latched == modifierLatched)
        return;
    // Lamps are repainted only while the zone is shown, position p on key zoneStart + p; the new
    // values are stored either way.
    if (zoneShown)
        for (int position = 0; position < 12; ++position)
            if (lit[(size_t) position] != modifierLit[(size_t) position]
                || latched[(size_t) position] != modifierLatched[(size_t) position])
                repaintKey(zoneStart + position);
    modifierLit = lit;
    modifierLatched = latched;
}

void MotifKeeperKeyboard::setKeysnapOn(bool on)
{
    if (on == keysnapOn)
        return;
    // The keys that teach the scale while key-snap is on change.
    keysnapOn = true;
    // `isLearningKey` is asked with key-snap forced on, so the keys repainted are the ones that
    // teach while it is on, whichever way it switches; the real value is stored afterwards.
    repaintKeysWhere([this](int n) { return isLearningKey(n); });
    keysnapOn = on;
}

const KeyClip* MotifKeeperKeyboard::getKeyClip(int key) const
{
    const auto it = clips.find(key);
    return it == clips.end() ? nullptr : &it->second;
}

const KeyRect* MotifKeeperKeyboard::findKey(int note) const
{
    // Notes outside the lookup and notes with no rect give null; the pointer refers into `keys`
    // and is only good until `setKeys` replaces them.
    if (note < 0 || note >= kNumKeys || keyIndexByNote[(size_t) note] < 0)
        return nullptr;
    return &keys[(size_t) keyIndexByNote[(size_t) note]];
}

bool MotifKeeperKeyboard::isPlayableKey(int key) const
{
    // A shown key is playable unless the zone is shown and covers it.
    return findKey(key) != nullptr && !isInShownZone(key);
}

bool MotifKeeperKeyboard::hasClip(int key) const
{
    // Reads the flag set by `setKeyClip`, true only for a clip with at least one note-on.
    return key >= 0 && key < kNumKeys && playableClip[(size_t) key];
}

juce::Point<float> MotifKeeperKeyboard::getLinkAnchor(int key, bool top) const
{
    if (const auto* rect = findKey(key))
        return linkAnchor(*rect, top);
    return { -1.0f, -1.0f };
}

void MotifKeeperKeyboard::repaintKey(int key)
{
    if (const auto* rect = findKey(key))
        repaintKeyArea(keyRepaintArea(*rect));
}
