/*
 * Tests the shifter's windows and the windowed transform built on them. The Kaiser and
 * confined-Gaussian shapes are checked point by point, and normalisation is checked at every
 * geometry the shifter uses. A prepared vocoder is checked for window placement and for the
 * overlap-add buffer that reset preloads. A hop-by-hop analysis and synthesis with an untouched
 * spectrum must give back its input.
 */
#include "PhaseVocoder.h"
#include "WindowedTransform.h"
#include "Windows.h"

#include "ShifterTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

using shifter::WindowShape;

TEST(Windows, KaiserShapeFollowsTheBesselFunction)
{
    const std::size_t length = 5292, hop = 1323;
    // Beta depends on both length and hop, so the same pair is used again for the window below.
    EXPECT_NEAR(shifter::kaiserBeta(length, hop), 5.7356, 5e-5);

    const double beta = shifter::kaiserBeta(length, hop);
    const std::vector<float> window = shifter::makeWindow(WindowShape::kaiser, length, hop);
    for (std::size_t i = 0; i < length; i += 97)
    {
        const double x = 2.0 * static_cast<double>(i) / static_cast<double>(length) - 1.0;
        const double expected = std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - x * x)) / std::cyl_bessel_i(0.0, beta);
        EXPECT_NEAR(window[i], expected, 2e-5) << i;
    }
    EXPECT_FLOAT_EQ(window[length / 2], 1.0f);
}

TEST(Windows, ConfinedGaussianPeaksAtOneAndVanishesAtTheEdge)
{
    const std::size_t length = 5292;
    const std::vector<float> window = shifter::makeWindow(WindowShape::confinedGaussian, length, length / 4);
    // Even length: x = (2i + 2) / N - 1, so x = 0 at N/2 - 1 and x = 1 at N - 1.
    EXPECT_NEAR(window[length / 2 - 1], 1.0f, 1e-6f);
    EXPECT_NEAR(window[length - 1], 0.0f, 1e-6f);
    EXPECT_LT(window[0], 0.01f);
    // The first half must never decrease: the window rises monotonically to its peak.
    EXPECT_TRUE(std::is_sorted(window.begin(), window.begin() + static_cast<long>(length / 2)));
}

// Window length, hop, shape: the shifter's geometries (including the odd and
// uneven ones of 11025 and 22050 Hz) and the first shape's quarter hop.
class WindowNormalisation : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t, WindowShape>>
{
};

TEST_P(WindowNormalisation, SquaresOfEachPhaseSumToOne)
{
    const auto [length, hop, shape] = GetParam();
    std::vector<float> window = shifter::makeWindow(shape, length, hop);
    shifter::normaliseForReconstruction(window, hop);
    // Overlap-add with the same window for analysis and synthesis restores the input only if, for
    // each offset within a hop, the squares of the samples a hop apart sum to one. With 5292/1323
    // each phase has 4 terms. With 2646/661 (2646 = 4·661 + 2), phases 0 and 1 have 5 terms and
    // the rest have 4. This uneven case is why odd geometries are listed.
    for (std::size_t p = 0; p < hop; ++p)
    {
        double sum = 0.0;
        for (std::size_t k = p; k < length; k += hop)
            sum += static_cast<double>(window[k]) * static_cast<double>(window[k]);
        ASSERT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, WindowNormalisation,
                         ::testing::Values(std::make_tuple(5292u, 1323u, WindowShape::kaiser),
                                           std::make_tuple(2646u, 661u, WindowShape::kaiser),
                                           std::make_tuple(1323u, 330u, WindowShape::kaiser),
                                           std::make_tuple(5292u, 1323u, WindowShape::confinedGaussian),
                                           std::make_tuple(1323u, 330u, WindowShape::confinedGaussian)));

TEST(Windows, ShifterWindowAt44100PeaksMidway)
{
    PhaseVocoder vocoder;
    vocoder.prepare(44100.0);
    const WindowedTransform& transform = vocoder.transform();
    EXPECT_EQ(transform.analysisOffset(), 2646u);
    EXPECT_EQ(transform.synthesisOffset(), 2646u);
    EXPECT_NEAR(transform.synthesisWindow()[2646], 0.8161f, 5e-5f);
    // Both directions share one window, which is what the squared-sum normalisation assumes.
    EXPECT_EQ(transform.analysisWindow(), transform.synthesisWindow());
}

TEST(WindowedTransformTest, ResetPreloadsATenthOfTheSteadyStateProducts)
{
    PhaseVocoder vocoder;
    vocoder.prepare(44100.0);
    const WindowedTransform& transform = vocoder.transform();
    const std::size_t block = transform.blockSize(), interval = transform.intervalSize();
    const std::vector<float>& window = transform.synthesisWindow();
    const auto n = static_cast<double>(transform.fftSize());

    // Reading starts one interval into the circular output buffer.
    ASSERT_EQ(transform.outputPosition(), interval);
    for (std::size_t offset = 0; offset < block; offset += 331)
    {
        // Frames started one, two, ... hops before the read position.
        double steady = 0.0;
        // Sums the squared window at distances of one, two, … intervals past the offset, scaled by
        // the FFT size, as full overlap would leave it.
        for (std::size_t i = offset + interval; i < block; i += interval)
            steady += static_cast<double>(window[i]) * static_cast<double>(window[i]) * n;
        // The buffer is circular, so the read index wraps at the block size.
        const float actual = transform.windowProducts()[(interval + offset) % block];
        // The factor 0.1 is the one reset is asked for.
        EXPECT_NEAR(actual, 0.1 * steady + 1e-30, 1e-3 * n) << offset;
    }
}

// Analysing each hop and synthesising the untouched spectrum gives back the
// input delayed by one block, also where the window peak is off centre and
// the block is odd (11025 Hz), which exercises the sign-inverted wrap.
class TransformRoundTrip : public ::testing::TestWithParam<double>
{
};

TEST_P(TransformRoundTrip, ReconstructsTheInputOneBlockLater)
{
    const ShifterGeometry g = shifter::geometryForRate(GetParam());
    const auto block = static_cast<std::size_t>(g.block), interval = static_cast<std::size_t>(g.interval);
    WindowedTransform transform;
    transform.configure(2, block, interval, static_cast<std::size_t>(g.fftSize));
    transform.setHopAndWindow(interval, WindowShape::kaiser);
    // Preloads the output products with the same 0.1 factor checked in the reset test above.
    transform.reset(0.1f);

    const std::vector<float> input = shiftertest::noise(interval * 30, 0.5f, 3);
    std::vector<float> left(input.size()), right(input.size());
    std::array<float*, 2> out = { left.data(), right.data() };
    // Each pass is one hop, in this order: store and advance the input, transform and overlap-add
    // each channel, then fetch that hop's output before advancing past it.
    for (std::size_t start = 0; start < input.size(); start += interval)
    {
        for (std::size_t c = 0; c < 2; ++c)
            transform.storeInput(c, interval, input.data() + start);
        transform.advanceInput(interval);
        for (std::size_t c = 0; c < 2; ++c)
        {
            transform.transformInputChannel(c, 0);
            transform.overlapAddChannel(c);
        }
        transform.fetchOutputRun(out.data(), start, interval);
        transform.advanceOutput(interval);
    }

    // Everything covered only by real frames: from the second block on.
    double worst = 0.0;
    // From t = 2·block on, every output sample comes from real frames only. The output at t is
    // compared with the input at t − (block − interval), so the comparison index never runs past
    // the input.
    for (std::size_t t = 2 * block; t < input.size(); ++t)
        worst = std::max(worst, static_cast<double>(std::fabs(left[t] - input[t + interval - block])));
    EXPECT_LT(worst, 1e-5);
    // Both channels receive the same input, so they must come out identical.
    EXPECT_EQ(left, right);
}

INSTANTIATE_TEST_SUITE_P(Rates, TransformRoundTrip, ::testing::Values(44100.0, 22050.0, 11025.0));
