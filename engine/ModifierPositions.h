#pragma once

// The twelve keys of the modifier octave, counted from its base.
namespace ModifierPositions
{
constexpr int kRecord = 0, kUndo = 1, kResample = 2, kRedo = 3, kStepBackward = 4, kStepForward = 5,
              kNextLayer = 6, kPreviousLayer = 7, kOctaveUp = 8, kOctaveDown = 9, kDoubleSpeed = 10,
              kHalfSpeed = 11;
}
