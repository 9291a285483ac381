#pragma once

// Analysis/synthesis window shapes of the windowed transform.

#include <cstddef>
#include <vector>

namespace shifter {

enum class WindowShape
{
    confinedGaussian = 1,   // approximate confined Gaussian
    kaiser = 2
};

// Modified Bessel function I0 from its power series, adding terms while they
// are above 1e-4 (the first term always).
double besselI0(double z);

// Kaiser shape parameter for a window of `length` samples and hop `hop`.
double kaiserBeta(std::size_t length, std::size_t hop);

// The raw window shape, computed in double precision and returned as floats.
std::vector<float> makeWindow(WindowShape shape, std::size_t length, std::size_t hop);

// Scales the window so that for every phase p < hop the squares of
// w[p], w[p + hop], w[p + 2 hop], ... sum to 1 (analysis = synthesis window).
void normaliseForReconstruction(std::vector<float>& window, std::size_t hop);

// Index of the window's peak: length / 2, moved to any index (scanning from 0)
// whose value is strictly greater than the value at the current index.
std::size_t windowPeakOffset(const std::vector<float>& window);

} // namespace shifter
