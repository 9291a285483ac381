/*
 * Pure rules for where on-screen keyboard notes go: which keys teach the key-snap scale, and which
 * keyboard state a note reaches.
 */
#include "KeyboardRouting.h"

#include <juce_core/juce_core.h>

bool isKeysnapLearningKey(int key, int layer, bool layerKeysnapOn, int modifierBase, int keysnapStart,
                          int keysnapEnd)
{
    return layer >= 0 && layer <= 3 && layerKeysnapOn && key >= 24 && key <= 107
        && (key < modifierBase || key >= modifierBase + 12) && (key < keysnapStart || key > keysnapEnd);
}

int keyboardStateForNote(int key, int layer, int focusedLayer, int modifierBase, bool learningKey)
{
    if (layer <= 0)
        return 0;
    const bool modifierKey = key >= modifierBase && key < modifierBase + 12;
    if ((modifierKey && layer == focusedLayer) || learningKey)
        return 0;
    // Layers above 3 clamp, so layer 5 gives state 3.
    return juce::jlimit(1, 3, layer);
}
