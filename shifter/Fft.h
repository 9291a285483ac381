#pragma once

// Transforms used by the pitch shifter: a self-sorting radix-4 FFT for powers
// of two, a mixed-radix FFT (power of two times an odd factor) built on it, and
// the half-bin real transform the windowed transform works with.
//
// All data is single precision and complex data is kept as split real and
// imaginary arrays. Every table is built by setSize(); the transforms
// themselves never allocate.

#include <complex>
#include <cstddef>
#include <vector>

// Complex FFT of a power-of-two size (1, 2, 4, 8, ...), natural order in and
// out, unscaled. Stockham (self-sorting) radix-4 passes, finished by one
// radix-2 pass for odd powers of two.
class Radix4Fft
{
public:
    void setSize(std::size_t size);
    std::size_t size() const { return n; }

    // Forward transform, exp(-2 pi i j k / n). The input may alias the output.
    void forward(const float* inRe, const float* inIm, float* outRe, float* outIm);
    // Inverse transform, exp(+2 pi i j k / n), unscaled. May alias as above.
    void inverse(const float* inRe, const float* inIm, float* outRe, float* outIm)
    {
        forward(inIm, inRe, outIm, outRe);
    }

private:
    struct Stage
    {
        std::size_t length = 0;   // sub-transform length at this pass
        std::size_t stride = 0;   // number of interleaved sub-transforms
        std::size_t twiddleStart = 0;
    };

    std::size_t n = 0;
    std::vector<Stage> stages;
    bool finalRadix2 = false;
    // Per radix-4 pass, three runs of length/4 twiddles: w^p, w^2p, w^3p.
    std::vector<float> twRe, twIm;
    std::vector<float> workRe[2], workIm[2];
};

// Complex FFT of size inner * outer, inner the largest power of two dividing
// the size. Decimation in time: outer interleaved subsequences are transformed
// by the radix-4 FFT, twiddled and combined by outer-point DFTs (dedicated
// radix-3 and radix-5 butterflies, a plain DFT for other odd factors).
class MixedRadixFft
{
public:
    void setSize(std::size_t size);
    std::size_t size() const { return n; }
    std::size_t innerSize() const { return inner; }
    std::size_t outerSize() const { return outer; }

    // Forward, unscaled; input and output must not alias unless outer is 1.
    void forward(const float* inRe, const float* inIm, float* outRe, float* outIm);
    void inverse(const float* inRe, const float* inIm, float* outRe, float* outIm)
    {
        forward(inIm, inRe, outIm, outRe);
    }

private:
    void combine(float* outRe, float* outIm);

    std::size_t n = 0, inner = 0, outer = 0;
    Radix4Fft radix4;
    // twiddle (r, s) at index (s - 1) * inner + r: exp(-2 pi i r s / n)
    std::vector<float> twRe, twIm;
    // roots exp(-2 pi i s / outer) for the general odd factor
    std::vector<float> rootRe, rootIm;
    std::vector<float> splitRe, splitIm, subRe, subIm;
};

// Half-bin real transform of size N (N a multiple of 4):
//   forward: X[k] = sum_j x[j] exp(-2 pi i j (k + 0.5) / N), k < N/2
//   inverse: y[j] = 2 Re sum_k X[k] exp(+2 pi i j (k + 0.5) / N)
// inverse(forward(x)) = N x. Computed through an N/2-point complex FFT.
class RealInputFft
{
public:
    void setSize(std::size_t size);
    std::size_t size() const { return n; }

    void forward(const float* input, std::complex<float>* bins);
    void inverse(const std::complex<float>* bins, float* output);

private:
    std::size_t n = 0;
    MixedRadixFft complexFft;
    std::vector<float> aRe, aIm;   // pre/post twiddles, N/4 + 1
    std::vector<float> bRe, bIm;   // exp(-2 pi i m / N), N/2
    std::vector<float> workRe, workIm, fftRe, fftIm;
};
