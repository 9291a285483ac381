/*
 * Makes the texts of key labels, sizes their font and boxes from the key geometry, and moves a box
 * that overlaps its neighbour into a second lane. layOutKeyLabels sizes each box with keyLabelBox,
 * using a font size such as keyLabelFontSize gives.
 */
#include "KeyLabels.h"

#include <algorithm>

juce::String semitoneLabel(int semitones)
{
    if (semitones > 0)
        return "+" + juce::String(semitones);
    // A negative number already carries its own minus sign.
    if (semitones < 0)
        return juce::String(semitones);
    return {};
}

std::map<int, juce::String> semitoneLabels(const std::map<int, int>& semitonesByKey)
{
    std::map<int, juce::String> labels;
    for (const auto& [key, semitones] : semitonesByKey)
        if (semitones != 0)
            labels[key] = semitoneLabel(semitones);
    return labels;
}

std::map<int, juce::String> sameLabel(const std::set<int>& keys, const juce::String& text)
{
    std::map<int, juce::String> labels;
    if (text.isNotEmpty())
        for (const int key : keys)
            labels[key] = text;
    return labels;
}

float keyLabelFontSize(float firstWhiteKeyWidth, float keyboardHeight)
{
    // For example, a 30 px white key gives 15, which is clamped to 12. With no white key width and
    // a 100 px keyboard, the size is 9.
    const float size = firstWhiteKeyWidth > 0.0f ? firstWhiteKeyWidth * 0.5f : keyboardHeight * 0.09f;
    return std::clamp(size, 8.0f, 12.0f);
}

juce::Rectangle<float> keyLabelBox(juce::Point<float> keyCentre, int characters, float fontSize)
{
    // For example, "+12" at size 12 is 3 x 12 x 0.4888 + 5, about 22.6 px wide, and 17 px high.
    const float width = (float) characters * fontSize * 0.4888f + 5.0f;
    const float height = fontSize + 5.0f;
    return juce::Rectangle<float>(width, height).withCentre(keyCentre);
}

std::vector<PlacedKeyLabel> layOutKeyLabels(const std::map<int, juce::String>& labels,
                                            const std::function<std::optional<juce::Rectangle<float>>(int)>& keyRect,
                                            float fontSize)
{
    std::vector<PlacedKeyLabel> placed;
    // Both lanes start far to the left, so the first box always clears them.
    float laneEnd[2] = { -1.0e9f, -1.0e9f };
    for (const auto& [key, text] : labels)
    {
        if (text.isEmpty())
            continue;
        const auto rect = keyRect(key);
        if (!rect)
            continue;
        auto box = keyLabelBox(rect->getCentre(), text.length(), fontSize);
        int lane = 0;
        if (box.getX() <= laneEnd[0] + 2.0f && box.getX() > laneEnd[1] + 2.0f)
        {
            lane = 1;
            box.translate(0.0f, box.getHeight() / 2.0f + 1.5f);
        }
        laneEnd[lane] = box.getRight();
        placed.push_back({ box, text });
    }
    return placed;
}
