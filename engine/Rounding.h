#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Nearest integer with halves away from zero: the rounding the engine uses
// wherever it takes a value "to the nearest integer".
inline int64_t roundHalfAwayFromZero(double v) { return (int64_t) std::llround(v); }
inline int roundHalfAwayFromZeroInt(double v) { return (int) std::lround(v); }

// Nearest integer with halves to the even neighbour, computed as the
// framework's roundToInt does (add 1.5 x 2^52, keep the low 32 bits), so that
// code without the framework gets the same value bit for bit.
inline int roundHalfToEven(double v)
{
    const double shifted = v + 6755399441055744.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &shifted, sizeof bits);
    return (int) (int32_t) (uint32_t) bits;
}

// A sample position worked out from the host's position in quarter notes
// carries the rounding error of that arithmetic, and the error differs with
// the block in which the host reported its position. Within a millionth of a
// sample of a whole or half sample the position is taken to lie exactly
// there, so that taking it down to a whole sample, or to the nearest one,
// gives the same sample whatever the block size.
inline double steadySamplePosition(double x)
{
    const double halves = std::round(x * 2.0);
    return std::abs(x * 2.0 - halves) < 2e-6 ? halves * 0.5 : x;
}

// --- rounding up to the launch grid --------------------------------------------

// How far from a grid point an event may lie and still count as lying on it.
// A host places an event that lies on a grid point at its nearest sample, or
// a sample off, and many hosts report the song position rounded to ticks of
// 1/960 beat or coarser: an event on a grid point reaches the engine a
// fraction of a sample, or of a tick, away from it. Two samples either side,
// and a tick of 1/480 beat.
constexpr double kGridAllowanceSamples = 2.0;
constexpr double kGridAllowanceBeats = 1.0 / 480.0;

// The allowance in beats at a tempo of `samplesPerBeat`.
inline double gridAllowanceBeats(double samplesPerBeat)
{
    return (samplesPerBeat > 0.0 ? kGridAllowanceSamples / samplesPerBeat : 0.0) + kGridAllowanceBeats;
}

// A position `steps` grid steps from the grid's origin lies on a grid point:
// within `allowance` steps of the nearest one, either side.
inline bool liesOnGridPoint(double steps, double allowance)
{
    return std::abs(steps - std::round(steps)) <= allowance;
}

// The grid point, in whole steps from the grid's origin, to which a position
// `steps` from it is rounded up: the point it lies on (within `allowance`
// steps, either side), else the next one.
inline double gridPointRoundedUp(double steps, double allowance)
{
    return liesOnGridPoint(steps, allowance) ? std::round(steps) : std::ceil(steps);
}
