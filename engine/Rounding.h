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
