#include "KeyboardGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>

bool isBlackKey(int note)
{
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
    if (cut >= 1 && allDigits(name.substring(cut + 1)))
        name = name.substring(0, cut);

    static const std::array<std::pair<const char*, int>, 12> prefixes { {
        { "csharp", 1 }, { "dsharp", 3 }, { "fsharp", 6 }, { "gsharp", 8 }, { "asharp", 10 },
        { "c", 0 }, { "d", 2 }, { "e", 4 }, { "f", 5 }, { "g", 7 }, { "a", 9 }, { "b", 11 } } };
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
    for (size_t i = 0; i < modifierNames.size(); ++i)
        if (name == modifierNames[i])
            return 48 + (int) i;
    return -1;
}

const KeyRect* findKeyAt(const std::vector<KeyRect>& keys, juce::Point<int> point)
{
    const float px = (float) point.x, py = (float) point.y;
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
    const float x = key.x + 1.5f + border + std::max(inner - 2.0f * border, 0.0f) / 2.0f;
    float y = key.y + 1.5f + border;
    if (!top)
        y += std::max(std::max(key.height - 3.0f, 0.0f) - 2.0f * border, 0.0f);
    return { x, y };
}

juce::Rectangle<int> keyRepaintArea(const KeyRect& key)
{
    return key.bounds().expanded(2.0f).getSmallestIntegerContainer();
}

juce::Rectangle<float> keyInnerArea(const KeyRect& key)
{
    return { key.x + 1.5f, key.y + 1.5f, std::max(key.width - 3.0f, 0.0f), std::max(key.height - 3.0f, 0.0f) };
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
        double end = limitMs > 0.0 ? std::max(times[j], span) : total;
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
    const float range = (float) std::max(picture.highestNote - picture.lowestNote, 1);
    const float blockWidth = std::max(width / (range + 1.0f), 2.0f);
    const float x = area.getX() + (width - blockWidth) * (float) (block.note - picture.lowestNote) / range;
    const float duration = (float) picture.durationMs;
    const float blockHeight = std::max((float) (block.endMs - block.startMs) / duration * height, 2.0f);
    const float top = std::max(bottom - (float) block.startMs / duration * height - blockHeight, area.getY());
    return { x, top, std::max(blockWidth - 1.0f, 1.0f), std::max(blockHeight - 1.0f, 1.5f) };
}
