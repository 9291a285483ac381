#pragma once

#include <cstdint>

// Where a host key's press went, so that its release can follow it.
namespace keyroute
{
enum Bits : uint8_t
{
    routeBase = 1 << 0,      // the base layer's note handler
    routeLearn = 1 << 1,     // key-snap learning on the base layer
    routeLayer1 = 1 << 2,    // layer inputs 1..3 use bits 2..4
    routeSwallow = 1 << 6,   // a modifier press whose octave has moved away since
    routeModifier = 1 << 7,  // the modifier octave
};

inline uint8_t layerBit(int layer) { return (uint8_t) (routeLayer1 << (layer - 1)); }
}
