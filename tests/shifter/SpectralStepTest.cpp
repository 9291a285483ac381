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

namespace {

// Spectra of a steady sinusoid whose main lobe (as addLobe) is centred on
// bin 100 and whose frequency lies at fractional bin `trueBin`: each bin's
// phase advances over a hop by hop x (trueBin + 0.5) / fftSize turns. The
// second channel is the first at a quarter of the level.
std::vector<SpectralBin> sinusoidSpectra(std::size_t bins, double hopOverFft, double trueBin)
{
    std::vector<SpectralBin> spectra(2 * bins);
    const float shape[] = { 0.3f, 0.7f, 1.0f, 0.7f, 0.3f };
    const std::complex<float> advance = std::polar(1.0f, static_cast<float>(6.283185307179586 * hopOverFft
                                                                            * (trueBin + 0.5)));
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t j = 0; j < 5; ++j)
        {
            SpectralBin& bin = spectra[c * bins + 98 + j];
            bin.previous = std::polar(shape[j] * (c == 0 ? 1.0f : 0.25f), 0.4f);
            bin.input = bin.previous * advance;
        }
    return spectra;
}

} // namespace

// A peak lies where its strongest bin's phase advance over the hop puts it,
// not at the centroid of its energy (bin 100 here), as long as that is
// within a bin of the strongest; beyond, it is held there.
TEST(SpectralStep, APeakLiesWhereItsPhaseAdvanceSaysWithinABinOfItsStrongestBin)
{
    const std::size_t fftSize = 6144, bins = fftSize / 2, interval = 1440;
    const double hopOverFft = static_cast<double>(interval) / static_cast<double>(fftSize);
    std::vector<float> energy(bins, 0.0f);
    addLobe(energy, 100, 1.0f);
    std::vector<float> smoothed = energy;
    shifter::smoothEnergy(smoothed.data(), bins, shifter::smoothingCoefficient(fftSize, interval));

    struct Case
    {
        double trueBin;
        float expected;
    };
    for (const Case c : { Case{ 100.0, 100.0f }, Case{ 100.43, 100.43f }, Case{ 99.51, 99.51f }, Case{ 101.9, 101.0f },
                          Case{ 98.2, 99.0f } })
    {
        SCOPED_TRACE(c.trueBin);
        const std::vector<SpectralBin> spectra = sinusoidSpectra(bins, hopOverFft, c.trueBin);
        std::vector<SpectralPeak> peaks(bins / 2);
        shifter::PeakSearch search;
        search.start(fftSize, 2.0f, 1.0f, peaks.data(), peaks.size());
        search.withAdvance(spectra.data(), 2, bins, hopOverFft);
        search.scan(energy.data(), smoothed.data(), 0, bins / 2);
        search.scan(energy.data(), smoothed.data(), bins / 2, bins);
        search.finish();
        ASSERT_EQ(search.count, 1u);
        EXPECT_NEAR(peaks[0].inputBin, c.expected, 2e-3f);
        EXPECT_NEAR(peaks[0].outputBin, 2.0f * (c.expected + 0.5f) - 0.5f, 4e-3f);
    }

    // Silent a hop before: the centroid.
    std::vector<SpectralBin> silentBefore = sinusoidSpectra(bins, hopOverFft, 100.43);
    for (SpectralBin& bin : silentBefore)
        bin.previous = {};
    float unchanged = -1.0f;
    EXPECT_FALSE(shifter::advanceFrequency(silentBefore.data(), 2, bins, 100, hopOverFft, unchanged));
    EXPECT_EQ(unchanged, -1.0f);
}

// A second sinusoid 70 dB below the first counts as no peak once the floor
// is set 63 dB below the loudest bin; 60 dB below, it still does.
TEST(SpectralStep, BinsBelowTheFloorBelongToNoPeak)
{
    const std::size_t fftSize = 6144, bins = fftSize / 2, interval = 1323;
    for (const float below : { 1e-7f, 1e-6f })
    {
        std::vector<float> energy(bins, 0.0f);
        addLobe(energy, 100, 1.0f);
        addLobe(energy, 600, below);
        std::vector<float> smoothed = energy;
        shifter::smoothEnergy(smoothed.data(), bins, shifter::smoothingCoefficient(fftSize, interval));
        std::vector<SpectralPeak> peaks(bins / 2);
        shifter::PeakSearch search;
        search.start(fftSize, 1.5f, 1.0f, peaks.data(), peaks.size());
        search.withFloor(5e-7f);
        search.scan(energy.data(), smoothed.data(), 0, bins);
        search.finish();
        EXPECT_EQ(search.count, below < 5e-7f ? 1u : 2u) << below;
    }
}

// Transposed bins carry the input's phase advance and turn by hop x (output
// bin - source bin) / fftSize on top: by their own map far from any peak,
// and by the peak's own offset where their source lies in its main lobe, so
// that all of a sinusoid's bins turn alike.
TEST(SpectralStep, BinsInAPeaksMainLobeTurnAsThePeakOthersByTheirMap)
{
    const std::size_t bins = 1000;
    const double hopOverFft = 1440.0 / 6144.0;
    const SpectralPeak peaks[] = { { 100.3f, 200.9f }, { 104.6f, 209.7f }, { 400.2f, 800.9f } };
    std::vector<BinMapping> mapping(bins);
    shifter::mapBins(peaks, 3, bins, mapping.data());
    std::vector<std::complex<float>> turns(bins);
    std::vector<std::int32_t> peakOf(bins);
    const float lobe = shifter::mainLobeHalfWidth(5760, 1440, 6144);
    EXPECT_NEAR(lobe, 2.22f, 0.01f);
    // In two ranges, as the pieces of a frame's work call it.
    shifter::phaseTurns(mapping.data(), peaks, 3, lobe, 0, 300, hopOverFft, turns.data(), peakOf.data());
    shifter::phaseTurns(mapping.data(), peaks, 3, lobe, 300, bins, hopOverFft, turns.data(), peakOf.data());

    for (std::size_t k = 0; k < bins; ++k)
    {
        const double source = mapping[k].sourceBin;
        int nearest = -1;
        double distance = lobe;
        for (int p = 0; p < 3; ++p)
            if (std::fabs(source - peaks[p].inputBin) <= distance)
            {
                nearest = p;
                distance = std::fabs(source - peaks[p].inputBin);
            }
        ASSERT_EQ(peakOf[k], nearest) << k;
        const double offset = nearest < 0 ? static_cast<double>(k) - source
                                          : static_cast<double>(peaks[nearest].outputBin) - peaks[nearest].inputBin;
        const std::complex<double> expected = std::polar(1.0, 6.283185307179586 * hopOverFft * offset);
        EXPECT_LT(std::abs(std::complex<double>(turns[k]) - expected), 1e-6) << k;
    }
    // Both close peaks have bins of their own.
    EXPECT_NE(std::count(peakOf.begin(), peakOf.end(), 0), 0);
    EXPECT_NE(std::count(peakOf.begin(), peakOf.end(), 1), 0);

    // Any number of turns, a fraction of one to hundreds of them.
    for (const double t : { 0.0, 0.25, -0.5, 0.499999, 0.125, -3.7, 1234.5678, -987.0625 })
        EXPECT_LT(std::abs(std::complex<double>(shifter::unitPhasor(t)) - std::polar(1.0, 6.283185307179586 * t)), 1e-6)
            << t;
}
