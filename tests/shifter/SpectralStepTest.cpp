#include "SpectralStep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

TEST(SpectralStep, FrequenciesAreScaledUpToTheCutoffAndShiftedAbove)
{
    EXPECT_FLOAT_EQ(shifter::mapFrequency(0.1f, 2.0f, 1.0f), 0.2f);
    EXPECT_FLOAT_EQ(shifter::mapFrequency(0.1f, 0.5f, 0.5f), 0.05f);
    // Above the cutoff the shift is (ratio - 1) x cutoff.
    EXPECT_FLOAT_EQ(shifter::mapFrequency(0.3f, 2.0f, 0.2f), 0.5f);
}

TEST(SpectralStep, WithoutPeaksEveryBinMapsToItself)
{
    std::vector<BinMapping> mapping(64, BinMapping{ -7.0f, 3.0f });
    shifter::mapBins(nullptr, 0, mapping.size(), mapping.data());
    for (std::size_t k = 0; k < mapping.size(); ++k)
    {
        EXPECT_FLOAT_EQ(mapping[k].sourceBin, static_cast<float>(k));
        EXPECT_FLOAT_EQ(mapping[k].gradient, 1.0f);
    }
}

namespace {

// Summed energy of a steady sinusoid's main lobe centred on `centre`.
void addLobe(std::vector<float>& energy, std::size_t centre, float level)
{
    energy[centre - 2] += 0.1f * level;
    energy[centre - 1] += 0.5f * level;
    energy[centre] += level;
    energy[centre + 1] += 0.5f * level;
    energy[centre + 2] += 0.1f * level;
}

} // namespace

TEST(SpectralStep, OctaveUpMovesASinusoidOnBin100ToBin200AndAHalf)
{
    const std::size_t fftSize = 6144, bins = fftSize / 2, interval = 1323;
    std::vector<float> energy(bins, 0.0f);
    addLobe(energy, 100, 1.0f);

    std::vector<float> smoothed = energy;
    shifter::smoothEnergy(smoothed.data(), bins, shifter::smoothingCoefficient(fftSize, interval));
    std::vector<SpectralPeak> peaks(bins / 2);
    const std::size_t count =
        shifter::findPeaks(energy.data(), smoothed.data(), bins, fftSize, 2.0f, 1.0f, peaks.data(), peaks.size());
    ASSERT_EQ(count, 1u);
    EXPECT_NEAR(peaks[0].inputBin, 100.0f, 1e-4f);
    EXPECT_NEAR(peaks[0].outputBin, 200.5f, 1e-3f);

    std::vector<BinMapping> mapping(bins);
    shifter::mapBins(peaks.data(), count, bins, mapping.data());
    EXPECT_NEAR(mapping[200].sourceBin, 99.5f, 1e-3f);
    EXPECT_NEAR(mapping[0].sourceBin, -100.5f, 1e-3f);
    EXPECT_NEAR(mapping[bins - 1].sourceBin, static_cast<float>(bins - 1) - 100.5f, 1e-3f);
    for (const BinMapping& m : mapping)
        EXPECT_FLOAT_EQ(m.gradient, 1.0f);
}

TEST(SpectralStep, BinsBetweenTwoPeaksFollowASmoothstepOfTheirOffsets)
{
    const std::size_t fftSize = 6144, bins = fftSize / 2, interval = 1323;
    std::vector<float> energy(bins, 0.0f);
    addLobe(energy, 100, 1.0f);
    addLobe(energy, 300, 0.5f);

    std::vector<float> smoothed = energy;
    shifter::smoothEnergy(smoothed.data(), bins, shifter::smoothingCoefficient(fftSize, interval));
    std::vector<SpectralPeak> peaks(bins / 2);
    const float ratio = 1.5f;
    const std::size_t count =
        shifter::findPeaks(energy.data(), smoothed.data(), bins, fftSize, ratio, 1.0f, peaks.data(), peaks.size());
    ASSERT_EQ(count, 2u);
    EXPECT_NEAR(peaks[0].inputBin, 100.0f, 1e-3f);
    EXPECT_NEAR(peaks[1].inputBin, 300.0f, 1e-3f);
    EXPECT_NEAR(peaks[1].outputBin, 1.5f * 300.5f - 0.5f, 1e-3f);

    std::vector<BinMapping> mapping(bins);
    shifter::mapBins(peaks.data(), count, bins, mapping.data());

    const float outA = peaks[0].outputBin, outB = peaks[1].outputBin;
    const float dA = peaks[0].inputBin - outA, dB = peaks[1].inputBin - outB;
    // From the last peak's output bin (truncated) on, the last peak's offset holds.
    const auto lastFrom = static_cast<std::size_t>(std::trunc(outB));
    EXPECT_NEAR(mapping[lastFrom].sourceBin, static_cast<float>(lastFrom) + dB, 1e-3f);
    EXPECT_FLOAT_EQ(mapping[lastFrom].gradient, 1.0f);
    for (std::size_t k = static_cast<std::size_t>(std::ceil(outA)); k < lastFrom; ++k)
    {
        const float u = (static_cast<float>(k) - outA) / (outB - outA);
        const float offset = dA + (dB - dA) * (3.0f * u * u - 2.0f * u * u * u);
        const float slope = (dB - dA) * 6.0f * u * (1.0f - u) / (outB - outA);
        EXPECT_NEAR(mapping[k].sourceBin, static_cast<float>(k) + offset, 1e-3f) << k;
        EXPECT_NEAR(mapping[k].gradient, 1.0f + slope, 1e-5f) << k;
    }
    // Midway the offset is the mean of the two and the slope is steepest.
    const auto middle = static_cast<std::size_t>(std::lround(0.5f * (outA + outB)));
    EXPECT_NEAR(mapping[middle].sourceBin - static_cast<float>(middle), 0.5f * (dA + dB), 0.2f);
    EXPECT_LT(mapping[middle].gradient, mapping[middle - 40].gradient);
}

TEST(SpectralStep, ScalingToTheUnitRangeIsAnExactPowerOfTwo)
{
    const float smallestNormal = std::numeric_limits<float>::min();
    const float largestFinite = std::numeric_limits<float>::max();
    const std::complex<float> values[] = { { 1.0f, 0.0f },
                                           { -3.0f, 0.5f },
                                           { 1e-3f, -7e-4f },
                                           { 0.0f, std::numeric_limits<float>::denorm_min() },
                                           { 3e-39f, -1e-40f },
                                           { smallestNormal, smallestNormal * 0.25f },
                                           { 1e-30f, 2e-31f },
                                           { -largestFinite, 1e30f },
                                           { 6e25f, 7e25f } };
    for (const std::complex<float> value : values)
    {
        std::complex<float> scaled;
        ASSERT_TRUE(shifter::scaledToUnitRange(value, scaled)) << value;
        const float largest = std::max(std::fabs(scaled.real()), std::fabs(scaled.imag()));
        EXPECT_GE(largest, 1.0f) << value;
        EXPECT_LT(largest, 2.0f) << value;
        // Exact: the scale is a power of two and undoing it in double
        // precision gives the value back (also from a denormal).
        const double factor = static_cast<double>(largest) / std::max(std::fabs(static_cast<double>(value.real())),
                                                                      std::fabs(static_cast<double>(value.imag())));
        int exponent = 0;
        EXPECT_EQ(std::frexp(factor, &exponent), 0.5) << value;
        EXPECT_EQ(static_cast<double>(scaled.real()) / factor, static_cast<double>(value.real())) << value;
        EXPECT_EQ(static_cast<double>(scaled.imag()) / factor, static_cast<double>(value.imag())) << value;
    }

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::complex<float> value : { std::complex<float>{ 0.0f, 0.0f }, std::complex<float>{ -0.0f, 0.0f },
                                             std::complex<float>{ inf, 1.0f }, std::complex<float>{ 1.0f, nan } })
    {
        std::complex<float> scaled{ 5.0f, 5.0f };
        EXPECT_FALSE(shifter::scaledToUnitRange(value, scaled)) << value;
    }
}
