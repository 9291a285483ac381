/*
 * Builds the analysis and synthesis windows. makeWindow computes either a confined-Gaussian
 * approximation or a Kaiser window, whose width follows the ratio of length to hop.
 * normaliseForReconstruction then rescales the window so that the squared samples at each hop
 * phase sum to one. windowPeakOffset finds where the window peaks. The Kaiser path uses kaiserBeta
 * for its shape and besselI0 both for every sample and for the shared denominator.
 */
#include "Windows.h"

#include <algorithm>
#include <cmath>

namespace shifter {

double besselI0(double z)
{
    // Each term is (z²/4)^k / (k!)², built from the previous one. The negated test also stops on
    // NaN, and the loop ends after at most 999 terms.
    const double quarterSquare = z * z / 4.0;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 1000; ++k)
    {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        if (!(term > 1e-4))
            break;
        sum += term;
    }
    return sum;
}

double kaiserBeta(std::size_t length, std::size_t hop)
{
    // A hop of 0 counts as 1. For example, length 1024 and hop 256 give b = 4, c ≈ 4.163, a ≈
    // 3.333 and beta ≈ 5.74.
    const double b = static_cast<double>(length) / static_cast<double>(std::max<std::size_t>(hop, 1));
    double c = 8.0 / ((b + 3.0) * (b + 3.0)) + b + std::max(3.0 - b, 0.0) / 4.0;
    // The floor of 2 keeps a at or above 0, so the square root stays real.
    c = std::max(c, 2.0);
    const double a = c * c / 4.0 - 1.0;
    return 3.14159265358979323846 * std::sqrt(a);
}

std::vector<float> makeWindow(WindowShape shape, std::size_t length, std::size_t hop)
{
    std::vector<float> window(length, 0.0f);
    if (length == 0)
        return window;

    const double n = static_cast<double>(length);
    const bool odd = (length % 2) != 0;

    if (shape == WindowShape::confinedGaussian)
    {
        // A shorter hop relative to the length gives a wider Gaussian.
        const double sigma = 0.3 / std::sqrt(n / static_cast<double>(std::max<std::size_t>(hop, 1)));
        const double d = 0.0625 / (sigma * sigma);
        const auto gauss = [d](double x) { return std::exp(-d * x * x); };
        const double f = std::exp(-d) / (std::exp(-9.0 * d) + std::exp(-d));
        // The value of the expression below at x = 0, so that the centre sample becomes 1.
        const double norm = 1.0 - 2.0 * f * std::exp(-4.0 * d);
        for (std::size_t i = 0; i < length; ++i)
        {
            const double idx = static_cast<double>(i);
            // Odd lengths are symmetric about the middle sample. Even lengths run from 2/n − 1 up
            // to exactly 1.
            const double x = odd ? (2.0 * idx + 1.0) / n - 1.0 : (2.0 * idx + 2.0) / n - 1.0;
            window[i] = static_cast<float>((gauss(x) - f * (gauss(x + 2.0) + gauss(x - 2.0))) / norm);
        }
    }
    else
    {
        const double beta = kaiserBeta(length, hop);
        const double denominator = besselI0(beta);
        for (std::size_t i = 0; i < length; ++i)
        {
            const double x = (2.0 * static_cast<double>(i) + (odd ? 1.0 : 0.0)) / n - 1.0;
            // The clamp keeps rounding from taking a negative square root.
            const double inside = std::max(1.0 - x * x, 0.0);
            window[i] = static_cast<float>(besselI0(beta * std::sqrt(inside)) / denominator);
        }
    }
    return window;
}

void normaliseForReconstruction(std::vector<float>& window, std::size_t hop)
{
    const std::size_t length = window.size();
    for (std::size_t p = 0; p < hop && p < length; ++p)
    {
        double sum = 0.0;
        for (std::size_t k = p; k < length; k += hop)
            sum += static_cast<double>(window[k]) * static_cast<double>(window[k]);
        // A phase whose samples are all zero is left as it is.
        if (!(sum > 0.0))
            continue;
        const double scale = 1.0 / std::sqrt(sum);
        for (std::size_t k = p; k < length; k += hop)
            window[k] = static_cast<float>(static_cast<double>(window[k]) * scale);
    }
}

std::size_t windowPeakOffset(const std::vector<float>& window)
{
    // Starting in the middle means equal values found earlier do not move the peak. An empty
    // window gives 0.
    std::size_t offset = window.size() / 2;
    for (std::size_t i = 0; i < window.size(); ++i)
        if (window[i] > window[offset])
            offset = i;
    return offset;
}

} // namespace shifter
