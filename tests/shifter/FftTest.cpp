/*
 * Checks RealInputFft and MixedRadixFft against direct double-precision sums. The real transform's
 * forward turns N samples into N/2 half-bin coefficients X[k] at (k + 0.5) / N cycles per sample,
 * and its inverse maps them back to N samples. Each is compared with a direct formula at selected
 * indices, and inverse(forward(x)) must return N x. The complex transform is run in place in both
 * directions and compared with a plain unnormalised DFT. Every comparison uses relativeError
 * (worst absolute deviation over the reference's RMS) with a bound of 2e-6.
 */
#include "Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

// The same seed always yields the same values, uniform in [-1, 1), so each failure can be
// repeated.
std::vector<float> randomSignal(std::size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> values(length);
    for (float& v : values)
        v = distribution(generator);
    return values;
}

// These overloads let relativeError compare float, double and complex vectors of either precision
// in double arithmetic.
std::complex<double> widen(float v)
{
    return { static_cast<double>(v), 0.0 };
}
std::complex<double> widen(double v)
{
    return { v, 0.0 };
}
std::complex<double> widen(std::complex<float> v)
{
    return { static_cast<double>(v.real()), static_cast<double>(v.imag()) };
}
std::complex<double> widen(std::complex<double> v)
{
    return v;
}

// Largest error relative to the reference's RMS magnitude.
template <typename A, typename B>
double relativeError(const std::vector<A>& actual, const std::vector<B>& reference)
{
    // power sums the squared magnitudes of the reference, so power / size is its mean square;
    // actual must have at least reference.size() elements.
    double power = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        power += std::norm(widen(reference[i]));
        worst = std::max(worst, std::abs(widen(actual[i]) - widen(reference[i])));
    }
    return worst / std::sqrt(power / static_cast<double>(reference.size()));
}

// Cosine and sine of 2 pi m / period for m < period.
struct AngleTable
{
    // The direct sums look angles up by an integer index modulo period, so no floating-point
    // product j * k ever grows large inside cos or sin.
    explicit AngleTable(std::size_t period) : cosines(period), sines(period)
    {
        for (std::size_t m = 0; m < period; ++m)
        {
            cosines[m] = std::cos(2.0 * pi * static_cast<double>(m) / static_cast<double>(period));
            sines[m] = std::sin(2.0 * pi * static_cast<double>(m) / static_cast<double>(period));
        }
    }
    std::vector<double> cosines, sines;
};

// Direct half-bin DFT, X[k] = sum x[j] exp(-2 pi i j (k + 0.5) / N), at the
// bins in `which` (angles in units of 2 pi / 2N).
std::vector<std::complex<double>> directHalfBinDft(const std::vector<float>& x, const std::vector<std::size_t>& which)
{
    // The half-bin angle 2 pi j (k + 0.5) / N equals 2 pi j (2k + 1) / 2N, so a table of period 2N
    // holds every angle needed.
    const std::size_t n = x.size(), period = 2 * n;
    const AngleTable angles(period);
    std::vector<std::complex<double>> result;
    for (std::size_t k : which)
    {
        double re = 0.0, im = 0.0;
        std::size_t angle = 0;
        // For N = 8 and k = 1 the step is 3: the angles run 0, 3, 6, 9, 12, 15, then 18 wraps to
        // 2.
        const std::size_t step = 2 * k + 1;
        for (std::size_t j = 0; j < n; ++j)
        {
            re += static_cast<double>(x[j]) * angles.cosines[angle];
            im -= static_cast<double>(x[j]) * angles.sines[angle];
            angle += step;
            // step = 2k + 1 is at most N - 1, below the period, so a single subtraction keeps
            // angle in [0, period).
            if (angle >= period)
                angle -= period;
        }
        result.emplace_back(re, im);
    }
    return result;
}

// Direct inverse: y[j] = 2 Re sum X[k] exp(+2 pi i j (k + 0.5) / N).
std::vector<double> directHalfBinInverse(const std::vector<std::complex<float>>& bins, const std::vector<std::size_t>& which)
{
    // bins holds N/2 coefficients, so n is the signal length N and the period is 2N.
    const std::size_t n = 2 * bins.size(), period = 2 * n;
    const AngleTable angles(period);
    std::vector<double> result;
    for (std::size_t j : which)
    {
        double sum = 0.0;
        // At k = 0 the angle is j (2 * 0 + 1) = j; each further k adds 2j, reduced modulo 2N.
        std::size_t angle = j % period;
        const std::size_t step = (2 * j) % period;
        for (std::size_t k = 0; k < bins.size(); ++k, angle = angle + step >= period ? angle + step - period : angle + step)
        {
            const std::complex<double> bin(bins[k]);
            // Re(X e^{i theta}) = Re X cos theta - Im X sin theta; the factor 2 below adds the
            // mirrored half of the spectrum.
            sum += bin.real() * angles.cosines[angle] - bin.imag() * angles.sines[angle];
        }
        result.push_back(2.0 * sum);
    }
    return result;
}

// Every index for small sizes; for large ones a spread that still touches
// both ends and every residue of the inner radix structure.
std::vector<std::size_t> indicesToCheck(std::size_t count)
{
    std::vector<std::size_t> which;
    // Above 4096 the direct sums get costly, so only every seventh index is checked.
    const std::size_t step = count <= 4096 ? 1 : 7;
    for (std::size_t i = 0; i < count; i += step)
        which.push_back(i);
    // For count 6144 with step 7 the loop stops at 6139, so 6143 is appended to cover the upper
    // end.
    if (which.back() != count - 1)
        which.push_back(count - 1);
    return which;
}

} // namespace

// The sizes the shifter picks at 11025 .. 192000 Hz, and small ones that take
// the other packing paths (a lone pass; a first pass not a multiple of four).
class RealFftSizes : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(RealFftSizes, MatchesDirectTransformBothWaysAndRoundTrips)
{
    const std::size_t n = GetParam();
    RealInputFft fft;
    fft.setSize(n);

    // Seeding with n gives each size its own signal.
    const std::vector<float> x = randomSignal(n, static_cast<unsigned>(n));
    std::vector<float> re(n / 2), im(n / 2);
    fft.forward(x.data(), re.data(), im.data());

    const std::vector<std::size_t> bins = indicesToCheck(n / 2);
    const auto expected = directHalfBinDft(x, bins);
    std::vector<std::complex<float>> picked;
    for (std::size_t k : bins)
        picked.emplace_back(re[k], im[k]);
    // A single-precision transform of these sizes is expected to stay within 2e-6 of the exact
    // result, relative to its RMS.
    EXPECT_LT(relativeError(picked, expected), 2e-6);

    // Inverse of an arbitrary spectrum against the direct formula.
    const std::vector<float> arbitraryRe = randomSignal(n / 2, static_cast<unsigned>(n + 1));
    // Seeds n + 1 and n + 2 keep the spectrum independent of x.
    const std::vector<float> arbitraryIm = randomSignal(n / 2, static_cast<unsigned>(n + 2));
    std::vector<std::complex<float>> arbitrary(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k)
        arbitrary[k] = { arbitraryRe[k], arbitraryIm[k] };
    std::vector<float> y(n);
    fft.inverse(arbitraryRe.data(), arbitraryIm.data(), y.data());
    const std::vector<std::size_t> samples = indicesToCheck(n);
    const auto expectedY = directHalfBinInverse(arbitrary, samples);
    std::vector<float> pickedY;
    for (std::size_t j : samples)
        pickedY.push_back(y[j]);
    EXPECT_LT(relativeError(pickedY, expectedY), 2e-6);

    // inverse(forward(x)) = N x.
    std::vector<float> back(n);
    // The inverse is unnormalised, so the round trip scales x by n, and the reference is scaled to
    // match.
    fft.inverse(re.data(), im.data(), back.data());
    std::vector<double> scaled(x.begin(), x.end());
    for (double& v : scaled)
        v *= static_cast<double>(n);
    EXPECT_LT(relativeError(back, scaled), 2e-6);
}

// The sizes from 1536 up match the fftSize column of the shifter's per-sample-rate table.
INSTANTIATE_TEST_SUITE_P(ShifterSizes, RealFftSizes,
                         ::testing::Values(8u, 24u, 16u, 1536u, 3072u, 4096u, 6144u, 12288u, 24576u));

TEST(RealFft, ImpulseGivesFlatSpectrumAndComesBackScaled)
{
    RealInputFft fft;
    fft.setSize(16);
    std::vector<float> x(16, 0.0f);
    x[0] = 1.0f;
    std::vector<float> re(8), im(8);
    fft.forward(x.data(), re.data(), im.data());
    for (std::size_t k = 0; k < 8; ++k)
    {
        EXPECT_NEAR(re[k], 1.0f, 1e-6f);
        EXPECT_NEAR(im[k], 0.0f, 1e-6f);
    }
    std::vector<float> back(16);
    fft.inverse(re.data(), im.data(), back.data());
    // Eight unit bins give 2 * 8 = 16 at sample 0, the scale N of the round trip.
    EXPECT_NEAR(back[0], 16.0f, 1e-5f);
    for (std::size_t j = 1; j < 16; ++j)
        EXPECT_NEAR(back[j], 0.0f, 1e-5f);
}

TEST(RealFft, CosineAtABinCentreFillsOnlyThatBin)
{
    const std::size_t n = 64;
    RealInputFft fft;
    fft.setSize(n);
    std::vector<float> x(n);
    for (std::size_t j = 0; j < n; ++j)
        x[j] = static_cast<float>(std::cos(2.0 * pi * 3.5 * static_cast<double>(j) / static_cast<double>(n)));
    std::vector<float> re(n / 2), im(n / 2);
    fft.forward(x.data(), re.data(), im.data());
    for (std::size_t k = 0; k < n / 2; ++k)
    {
        // The positive-frequency half of the cosine lands in bin 3 with n / 2 = 32; its mirror
        // falls at bin 60, outside the returned half.
        EXPECT_NEAR(re[k], k == 3 ? static_cast<float>(n) / 2 : 0.0f, 1e-4f) << k;
        EXPECT_NEAR(im[k], 0.0f, 1e-4f) << k;
    }
}

// Complex sizes: radix-4 passes only, odd powers of two (a radix-2 pass), the
// dedicated odd factors 3 and 5, the general odd-factor pass, and the in-place
// use the real transform makes of it.
class ComplexFftSizes : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(ComplexFftSizes, ForwardAndInverseMatchDirectDft)
{
    const std::size_t n = GetParam();
    MixedRadixFft fft;
    fft.setSize(n);
    const std::vector<float> re = randomSignal(n, 7), im = randomSignal(n, 8);
    // Full-bin DFT angles are 2 pi j k / n, so the table's period is n.
    const AngleTable angles(n);

    // Direction -1 uses exp(-i ...), the forward transform; +1 uses exp(+i ...), the inverse, with
    // no 1 / n scaling in the expected sum.
    for (int direction : { -1, 1 })
    {
        // The same buffers are passed as input and output, so this checks in-place use.
        std::vector<float> outRe(re), outIm(im);
        if (direction < 0)
            fft.forward(outRe.data(), outIm.data(), outRe.data(), outIm.data());
        else
            fft.inverse(outRe.data(), outIm.data(), outRe.data(), outIm.data());

        std::vector<std::complex<double>> expected(n);
        std::vector<std::complex<float>> actual(n);
        for (std::size_t k = 0; k < n; ++k)
        {
            std::complex<double> sum;
            for (std::size_t j = 0; j < n; ++j)
            {
                // Reducing j * k modulo n picks the same table entry as the full angle.
                const std::size_t a = (j * k) % n;
                sum += std::complex<double>(static_cast<double>(re[j]), static_cast<double>(im[j]))
                       * std::complex<double>(angles.cosines[a], direction * angles.sines[a]);
            }
            expected[k] = sum;
            actual[k] = { outRe[k], outIm[k] };
        }
        EXPECT_LT(relativeError(actual, expected), 2e-6) << "size " << n << " direction " << direction;
    }
}

INSTANTIATE_TEST_SUITE_P(Factorisations, ComplexFftSizes,
                         ::testing::Values(1u, 2u, 4u, 8u, 32u, 256u, 2048u, 3u, 6u, 12u, 24u, 96u, 1536u, 5u,
                                           20u, 160u, 7u, 56u, 9u, 72u, 15u));
