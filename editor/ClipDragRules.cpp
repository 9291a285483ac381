/*
 * Pure helpers for dragging a clip: which layer and key the pointer is over, where the dragged
 * keys would land, and where the drag legend goes.
 */
#include "ClipDragRules.h"

#include <algorithm>

// The first keyboard containing the pointer decides. If it reports no key, or the pointer is
// elsewhere inside the editor, the last layer and key stay. Outside the editor the first flag is
// true and both are -1.
DragHover resolveDragHover(const std::vector<KeyboardUnderPointer>& keyboards, bool insideEditor, int lastLayer,
                           int lastKey)
{
    for (const auto& keyboard : keyboards)
        if (keyboard.contains)
            return keyboard.key >= 0 ? DragHover { false, keyboard.layer, keyboard.key }
                                     : DragHover { false, lastLayer, lastKey };
    if (insideEditor)
        return { false, lastLayer, lastKey };
    return { true, -1, -1 };
}

// Every key moves by hoverKey − startKey, and the plan is valid only if each moved key is
// playable. An empty set stays valid with no targets, and semitones are nonzero only with shiftUp.
KeyDropPlan planKeyDrop(const std::set<int>& keys, int startKey, int startLayer, int hoverLayer, int hoverKey,
                        bool ctrl, bool shiftUp, const std::function<bool(int)>& isPlayable)
{
    KeyDropPlan plan;
    plan.distance = hoverKey - startKey;
    plan.valid = true;
    for (const int key : keys)
    {
        plan.preview.targets.insert(key + plan.distance);
        if (!isPlayable(key + plan.distance))
            plan.valid = false;
    }
    plan.self = hoverLayer == startLayer && plan.distance == 0;
    plan.preview.copy = ctrl;
    plan.preview.valid = plan.valid;
    plan.preview.transpose = shiftUp;
    plan.preview.semitones = shiftUp ? plan.distance : 0;
    return plan;
}

// The legend is centred under the key at 84% of its height. The bottom limit rises by one row for
// each visible layer below four, and the result is clamped inside the root.
juce::Point<int> dragLegendPosition(juce::Rectangle<float> key, juce::Point<int> keyboardTopLeft,
                                    juce::Point<int> legendSize, int rootWidth, int baseHeight, int rowHeight,
                                    int visibleLayers)
{
    const int layers = std::clamp(visibleLayers, 1, 4);
    const int left = juce::roundToInt(key.getX() + key.getWidth() * 0.5f) + keyboardTopLeft.x - legendSize.x / 2;
    const int top = keyboardTopLeft.y + juce::roundToInt(key.getY() + key.getHeight() * 0.84f);
    const int bottom = baseHeight + (layers - 4) * rowHeight;
    return { std::clamp(left, 0, std::max(0, rootWidth - legendSize.x)),
             std::clamp(top, 0, std::max(0, bottom - legendSize.y)) };
}
