/*
 * Geometry of keyboard keys and of the clip pictures drawn inside them. It turns key component
 * names into note numbers, finds the key under a point, and gives the areas used to paint and
 * repaint keys. It also lays out a clip's notes as time blocks. clipPicture turns events into
 * blocks and a duration; clipBlockArea, playheadArea and stepCursorArea then scale these into a
 * key's inner area through clipContentArea, whose margins linkAnchor repeats.
 */
#include "KeyboardGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>

bool isBlackKey(int note)
{
    // Normalising the remainder keeps negative notes in 0..11.
    switch (((note % 12) + 12) % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}

namespace
{
bool allDigits(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

// Digits as a number, saturating well above any key.
int digitsValue(const juce::String& digits)
{
    int value = 0;
    for (auto c : digits)
        value = std::min(value * 10 + (int) (c - '0'), 100000);
    return value;
}
} // namespace

int noteForKeyName(const juce::String& childName)
{
    juce::String name = childName;
    const int cut = name.lastIndexOfChar('_');
    // A trailing "_digits" suffix is stripped when something comes before the underscore, so
    // "fsharp2_1" reads as "fsharp2".
    if (cut >= 1 && allDigits(name.substring(cut + 1)))
        name = name.substring(0, cut);

    static const std::array<std::pair<const char*, int>, 12> prefixes { {
        { "csharp", 1 }, { "dsharp", 3 }, { "fsharp", 6 }, { "gsharp", 8 }, { "asharp", 10 },
        { "c", 0 }, { "d", 2 }, { "e", 4 }, { "f", 5 }, { "g", 7 }, { "a", 9 }, { "b", 11 } } };
    // A prefix counts only when the rest is all digits. "fsharp2" gives 6 + 12 x 2 + 24 = 54,
    // capped at 127.
    for (const auto& [prefix, pitchClass] : prefixes)
    {
        if (!name.startsWith(prefix))
            continue;
        const auto octave = name.substring((int) std::strlen(prefix));
        if (!allDigits(octave))
            continue;
        return std::min(pitchClass + 12 * digitsValue(octave) + 24, 127);
    }

    static const std::array<const char*, 12> modifierNames {
        "pno_key_modifier_record", "pno_key_modifier_undo", "pno_key_modifier_thru", "pno_key_modifier_redo",
        "pno_key_modifier_step_forward", "pno_key_modifier_step_backward", "pno_key_modifier_transpose_down",
        "pno_key_modifier_transpose_up", "pno_key_modifier_invert_down", "pno_key_modifier_invert_up",
        "pno_key_modifier_slow_down", "pno_key_modifier_speed_up"
    };
    // An exact modifier name gives 48 plus its place in the list, so 48 to 59.
    for (size_t i = 0; i < modifierNames.size(); ++i)
        if (name == modifierNames[i])
            return 48 + (int) i;
    return -1;
}

const KeyRect* findKeyAt(const std::vector<KeyRect>& keys, juce::Point<int> point)
{
    const float px = (float) point.x, py = (float) point.y;
    // Black keys are tested first because they sit over white keys. The bounds are half-open, so a
    // shared edge belongs to only one key.
    for (const bool black : { true, false })
        for (const auto& key : keys)
            if (key.black == black && key.x <= px && px < key.x + key.width && key.y <= py
                && py < key.y + key.height)
                return &key;
    return nullptr;
}

juce::Point<float> linkAnchor(const KeyRect& key, bool top)
{
    const float inner = std::max(key.width - 3.0f, 0.0f);
    const float border = std::min(0.12f * inner, 2.0f);
    // The anchor is the middle of the content area. That area is inset 1.5 px, then by a border of
    // 0.12 of the inner width (at most 2 px), as in clipContentArea.
    const float x = key.x + 1.5f + border + std::max(inner - 2.0f * border, 0.0f) / 2.0f;
    float y = key.y + 1.5f + border;
    // For the bottom anchor, y moves down by the height of the content area.
    if (!top)
        y += std::max(std::max(key.height - 3.0f, 0.0f) - 2.0f * border, 0.0f);
    return { x, y };
}

juce::Rectangle<int> keyRepaintArea(const KeyRect& key)
{
    // The area is expanded by 2 px so that strokes drawn around a key are repainted too.
    return key.bounds().expanded(2.0f).getSmallestIntegerContainer();
}

juce::Rectangle<int> cascadeFillArea(const KeyRect& key)
{
    return key.bounds().getSmallestIntegerContainer();
}

std::vector<juce::Rectangle<int>> mergedRepaintAreas(std::vector<juce::Rectangle<int>> areas)
{
    // Empty rectangles are dropped before sorting by x, then by y.
    areas.erase(std::remove_if(areas.begin(), areas.end(), [](const auto& r) { return r.isEmpty(); }), areas.end());
    std::sort(areas.begin(), areas.end(),
              [](const auto& a, const auto& b) { return a.getX() != b.getX() ? a.getX() < b.getX() : a.getY() < b.getY(); });
    auto area = [](const juce::Rectangle<int>& r) { return (juce::int64) r.getWidth() * r.getHeight(); };
    // Keys of two rows (white and black) alternate in x: an area may join
    // any of the last few merged ones. Small areas join whenever the joint
    // bounds add no more than a small area (the gaps between keys' lines).
    // Each separate area costs every paint of the window (its clip is a
    // list of them): a few larger areas are cheaper than many exact ones.
    constexpr size_t lookBack = 4;
    constexpr juce::int64 kSmallArea = 64;
    std::vector<juce::Rectangle<int>> merged;
    for (const auto& r : areas)
    {
        bool joined = false;
        for (size_t back = 1; back <= std::min(lookBack, merged.size()) && !joined; ++back)
        {
            auto& earlier = merged[merged.size() - back];
            const auto joint = earlier.getUnion(r);
            const auto apart = area(earlier) + area(r);
            // For example, take two 10 x 40 areas at x 0 and x 12 on the same row. Their union is
            // 22 x 40 = 880, which adds 80 to the 800 they cover apart; 80 is within 800, so they
            // merge.
            if (area(joint) - apart <= std::max(apart, kSmallArea))
            {
                earlier = joint;
                joined = true;
            }
        }
        if (!joined)
            merged.push_back(r);
    }
    return merged;
}

juce::Rectangle<float> keyInnerArea(const KeyRect& key)
{
    return { key.x + 1.5f, key.y + 1.5f, std::max(key.width - 3.0f, 0.0f), std::max(key.height - 3.0f, 0.0f) };
}

juce::Rectangle<int> keyArtArea(const KeyRect& key)
{
    return key.bounds().getSmallestIntegerContainer().expanded(1);
}

juce::Rectangle<int> keyContentsArea(const KeyRect& key)
{
    return keyInnerArea(key).expanded(1.0f).getSmallestIntegerContainer();
}

bool keyArtOverlapsOtherKeys(const std::vector<KeyRect>& keys)
{
    for (const auto& art : keys)
        for (const auto& other : keys)
            if (&art != &other && keyArtArea(art).toFloat().intersects(keyInnerArea(other)))
                return true;
    return false;
}

ClipPicture clipPicture(const std::vector<NoteEvent>& events, double tailMs, double limitMs)
{
    ClipPicture picture;
    std::vector<double> times(events.size());
    double t = 0.0;
    for (size_t j = 0; j < events.size(); ++j)
        times[j] = (t += events[j].waitMs);
    const double total = events.empty() ? 0.0 : times.back();
    const double span = std::max(total, limitMs);

    bool first = true;
    for (size_t j = 0; j < events.size(); ++j)
    {
        const auto& e = events[j];
        if (!e.isOn)
            continue;
        // A note with no matching note-off lasts to the end of the span when a limit is given, and
        // otherwise to the last event.
        double end = limitMs > 0.0 ? std::max(times[j], span) : total;
        // The first later note-off with the same note and channel ends the block.
        for (size_t k = j + 1; k < events.size(); ++k)
            if (!events[k].isOn && events[k].note == e.note && events[k].channel == e.channel)
            {
                end = times[k];
                break;
            }
        picture.blocks.push_back({ (int) j, (int) e.note, times[j], end });
        picture.lowestNote = first ? e.note : std::min(picture.lowestNote, (int) e.note);
        picture.highestNote = first ? e.note : std::max(picture.highestNote, (int) e.note);
        first = false;
    }
    // With a limit, the duration is the span. Otherwise it is the last event's time plus a
    // non-negative tail, for example 500 + 100 = 600 ms. It is never below 1 ms, so dividing by it
    // stays finite.
    picture.durationMs = std::max(limitMs > 0.0 ? span : total + std::max(tailMs, 0.0), 1.0);
    return picture;
}

juce::Rectangle<float> clipContentArea(juce::Rectangle<float> inner)
{
    const float margin = std::min(0.12f * inner.getWidth(), 2.0f);
    return { inner.getX() + margin, inner.getY() + margin, std::max(inner.getWidth() - 2.0f * margin, 0.0f),
             std::max(inner.getHeight() - 2.0f * margin, 0.0f) };
}

juce::Rectangle<float> clipBlockArea(const ClipPicture& picture, const ClipBlock& block, juce::Rectangle<float> inner)
{
    const auto area = clipContentArea(inner);
    const float width = area.getWidth(), height = area.getHeight();
    const float bottom = area.getBottom();
    // Keeping the range at least 1 avoids dividing by zero, and it puts a clip with only one note
    // at the left edge.
    const float range = (float) std::max(picture.highestNote - picture.lowestNote, 1);
    const float blockWidth = std::max(width / (range + 1.0f), 2.0f);
    // The lowest note sits at the left edge and the highest note's block ends at the right edge.
    const float x = area.getX() + (width - blockWidth) * (float) (block.note - picture.lowestNote) / range;
    const float duration = (float) picture.durationMs;
    const float blockHeight = std::max((float) (block.endMs - block.startMs) / duration * height, 2.0f);
    // Time runs upwards: a block's bottom lies at its start's share of the height, measured from
    // the bottom, and its top is kept inside the area.
    const float top = std::max(bottom - (float) block.startMs / duration * height - blockHeight, area.getY());
    // One pixel is taken off the width and the height to leave gaps between blocks, with floors of
    // 1 and 1.5 px.
    return { x, top, std::max(blockWidth - 1.0f, 1.0f), std::max(blockHeight - 1.0f, 1.5f) };
}

namespace
{
// A line across a key's content area at a share of the clip's duration
// (time runs upwards), `thickness` high and centred on it.
juce::Rectangle<float> lineAtTime(juce::Rectangle<float> inner, double positionMs, double durationMs, float thickness)
{
    const auto content = clipContentArea(inner);
    // The share is clamped, so positions past either end stay on an edge of the area.
    const float share = (float) juce::jlimit(0.0, 1.0, positionMs / durationMs);
    return { content.getX(), content.getBottom() - content.getHeight() * share - thickness / 2.0f,
             content.getWidth(), thickness };
}
} // namespace

juce::Rectangle<float> playheadArea(juce::Rectangle<float> inner, double positionMs, double durationMs)
{
    return lineAtTime(inner, positionMs, durationMs, 1.0f);
}

juce::Rectangle<float> stepCursorArea(juce::Rectangle<float> inner, double positionMs, double durationMs)
{
    return lineAtTime(inner, positionMs, durationMs, 1.5f);
}
