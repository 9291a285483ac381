#pragma once

// Named values of the engine's mode settings (the modifier octave's
// positions are in ModifierPositions.h).

// "triggerMode": how long a launched clip plays.
namespace TriggerModes
{
constexpr int kGate = 0, kOneShot = 1, kLatch = 2;
}

// "keyboardInteraction": where the host's notes go.
namespace InteractionModes
{
constexpr int kLayer = 0, kMix = 1, kCascade = 2;
}
