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
