#pragma once

// Where the notes of the on-screen keyboards go: pure rules over the
// settings they depend on.

// A key outside the key-snap range that teaches the scale when played on the
// keyboard of `layer` (the modifier octave starts at `modifierBase`).
bool isKeysnapLearningKey(int key, int layer, bool layerKeysnapOn, int modifierBase, int keysnapStart,
                          int keysnapEnd);

// The keyboard state (0-3) that a note played on the keyboard of `layer`
// goes to: the modifier octave of the focused layer and learning keys go to
// the base layer's state, every other note to its own layer's.
int keyboardStateForNote(int key, int layer, int focusedLayer, int modifierBase, bool learningKey);
