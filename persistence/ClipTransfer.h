#pragma once

#include "ClipModel.h"

#include <cstdint>

// Moving, copying and merging clips between keys and layers. The pure pieces
// that every transfer, paste and drop shares.

// The largest key distance that still changes anything: a note or root 0-127
// moved by this much or more always lands on 0 or 127.
constexpr int kMaxKeyDistance = kNumKeys - 1;

// A key distance computed in 64 bits (from clipboard text, for instance)
// brought to -kMaxKeyDistance..kMaxKeyDistance, which moves every note and
// root exactly as the unclamped distance would.
int clampKeyDistance(int64_t distance);

// Adds `semitones` to the note of every event, each clamped to 0..127, and
// recomputes the clip's statistics. Velocity, channel, waits, tempo and tail
// are kept.
void transposeClip(KeyClip& clip, int semitones);

// Multiplies every wait and the tail by `factor` and recomputes the clip's
// statistics (2 plays the clip at half speed, 0.5 at double speed).
void scaleClipTime(KeyClip& clip, double factor);

// Merges `source` into `target`, which is changed:
// - an empty source leaves the target unchanged;
// - an empty target becomes an exact copy of the source (tempo and tail too);
// - otherwise the source's events are laid on the target's timeline with
//   their times rescaled to the target's tempo (a beat stays a beat); events
//   at the same time keep the target's first. The target keeps its tempo; its
//   tail reaches the later of the two clips' ends.
void mergeKeyClip(KeyClip& target, const KeyClip& source);

// The audio reference that a base-layer key moved or copied from `sourceKey`
// by `distance` keys takes to its target:
// - no audio gives no audio; a distance of 0 gives the same reference;
// - with `transpose` the audio sounds transposed by the distance, like the
//   notes: the same reference, unless its root is -1 ("the key that holds
//   it"), which is resolved to the source key in a copy so that it does not
//   follow the audio to its new key;
// - without `transpose` it keeps its pitch: a copy whose root (a root of -1
//   resolved to the source key first) is moved by the distance, clamped to
//   0..127.
KeyAudioRef shiftedKeyAudio(const KeyAudioRef& audio, int sourceKey, int distance, bool transpose);
