#pragma once

// Transforms used by the pitch shifter: a mixed-radix complex FFT for sizes
// that are a power of two times an odd factor, and the half-bin real
// transform the windowed transform works with.
//
// All data is single precision and complex data is kept as split real and
// imaginary arrays. Every table is built by setSize(); the transforms
// themselves never allocate.

#include <cstddef>
#include <vector>

// Complex FFT of any size, natural order in and out, unscaled. Self-sorting
// (Stockham) passes: radix 4 while the remaining length allows, one radix-2
// pass for an odd power of two, and the odd factor last (dedicated radix-3
// and radix-5 butterflies, a plain DFT for other odd factors).
class MixedRadixFft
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

    // Forward transform of z[m] = (x[2m] + i x[2m + 1]) / 2 * (wRe[m] + i wIm[m])
    // (the real transform's packing), folded into the first pass where the
    // plan allows.
    void forwardPacked(const float* x, const float* wRe, const float* wIm, float* outRe, float* outIm);

    // The same transforms cut into steps of one pass each (the packing goes
    // with the first), run in order with the same arguments every time; the
    // result is the whole transform's.
    std::size_t forwardSteps() const { return passes.empty() ? 1 : passes.size(); }
    void forwardStep(std::size_t step, const float* inRe, const float* inIm, float* outRe, float* outIm);
    std::size_t forwardPackedSteps() const { return packedIsFused() ? passes.size() : forwardSteps() + 1; }
    void forwardPackedStep(std::size_t step, const float* x, const float* wRe, const float* wIm, float* outRe,
                           float* outIm);

private:
    struct Pass
    {
        std::size_t radix = 0;
        std::size_t length = 0;       // sub-transform length entering the pass
        std::size_t stride = 0;       // number of interleaved sub-transforms
        std::size_t twiddleStart = 0; // radix - 1 runs of length / radix twiddles
    };

    void runPass(const Pass& pass, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm);
    // Pass `index` of a run of passes from `first` that reads src and ends in out.
    void runPassAt(std::size_t index, std::size_t first, const float* srcRe, const float* srcIm, float* outRe,
                   float* outIm);
    bool packedIsFused() const;

    std::size_t n = 0;
    std::vector<Pass> passes;
    std::vector<float> twRe, twIm;
    std::vector<float> rootRe, rootIm;   // exp(-2 pi i s / odd factor), general odd pass only
    std::vector<float> workRe[2], workIm[2];
    std::vector<float> gatherRe, gatherIm;
};

// Half-bin real transform of size N (N a multiple of 4):
//   forward: X[k] = sum_j x[j] exp(-2 pi i j (k + 0.5) / N), k < N/2
//   inverse: y[j] = 2 Re sum_k X[k] exp(+2 pi i j (k + 0.5) / N)
// inverse(forward(x)) = N x. Computed through an N/2-point complex FFT.
// Spectra are N/2 real parts and N/2 imaginary parts.
class RealInputFft
{
public:
    void setSize(std::size_t size);
    std::size_t size() const { return n; }

    void forward(const float* input, float* binsRe, float* binsIm);
    void inverse(const float* binsRe, const float* binsIm, float* output);

    // Both cut into steps of about one pass over the data each, run in order
    // with the same arguments every time; the results are the whole transforms'.
    std::size_t forwardSteps() const { return complexFft.forwardPackedSteps() + 1; }
    void forwardStep(std::size_t step, const float* input, float* binsRe, float* binsIm);
    std::size_t inverseSteps() const { return complexFft.forwardSteps() + 2; }
    void inverseStep(std::size_t step, const float* binsRe, const float* binsIm, float* output);

private:
    std::size_t n = 0;
    MixedRadixFft complexFft;
    std::vector<float> aRe, aIm;   // pre/post twiddles, N/4 + 1
    std::vector<float> bRe, bIm;   // exp(-2 pi i m / N), N/2
    std::vector<float> workRe, workIm;
};
