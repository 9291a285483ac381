/*
 * Computes discrete Fourier transforms of split real and imaginary float arrays with a
 * self-sorting Stockham algorithm: MixedRadixFft::setSize splits the size into radix-4 passes,
 * then at most one radix-2 pass, then one odd factor (3 and 5 with their own kernels, any other as
 * a plain DFT), and stores each pass's twiddles. Each pass reads the buffer the previous pass
 * wrote, so the steps of one transform must run in order from 0 with the same arrays. RealInputFft
 * transforms n real samples through a complex transform of n / 2 points, packing before and
 * unpacking after.
 */
#include "Fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
#define MK_RESTRICT __restrict__
#define MK_INLINE inline __attribute__((always_inline))
#else
#define MK_RESTRICT
#define MK_INLINE inline
#endif

namespace {

// Twiddles and roots are computed in double from this constant and only then rounded to float, so
// each table entry carries a single rounding.
constexpr double twoPi = 6.283185307179586476925286766559;

// Butterfly kernels of the Stockham passes. Each works on `count`
// consecutive elements of its input rows and writes its output rows, every
// output row but the first multiplied by its twiddle (none in the last pass).
// Every row has its own restrict pointer so that the loops vectorise.
// Radix-4 passes, the bulk of the work, have their own vector code below.

// Untwiddled radix-4 butterflies (the last pass) over `count` consecutive
// elements of four rows.
MK_INLINE void radix4Rows(const float* MK_RESTRICT aR, const float* MK_RESTRICT aI, const float* MK_RESTRICT bR,
                          const float* MK_RESTRICT bI, const float* MK_RESTRICT cR, const float* MK_RESTRICT cI,
                          const float* MK_RESTRICT dR, const float* MK_RESTRICT dI, float* MK_RESTRICT y0R,
                          float* MK_RESTRICT y0I, float* MK_RESTRICT y1R, float* MK_RESTRICT y1I,
                          float* MK_RESTRICT y2R, float* MK_RESTRICT y2I, float* MK_RESTRICT y3R,
                          float* MK_RESTRICT y3I, std::size_t count)
{
    // Each q is one butterfly: element q of rows a, b, c and d are its four inputs, a quarter of
    // the transform apart, and y0 to y3 receive outputs 0 to 3 of that four-point DFT.
    for (std::size_t q = 0; q < count; ++q)
    {
        const float apcR = aR[q] + cR[q], apcI = aI[q] + cI[q];
        const float amcR = aR[q] - cR[q], amcI = aI[q] - cI[q];
        const float bpdR = bR[q] + dR[q], bpdI = bI[q] + dI[q];
        const float bmdR = bR[q] - dR[q], bmdI = bI[q] - dI[q];
        // (a - c) - i (b - d), (a + c) - (b + d), (a - c) + i (b - d)
        y0R[q] = apcR + bpdR;
        y0I[q] = apcI + bpdI;
        // -i times (b - d) has real part bmdI and imaginary part -bmdR, hence the crossed terms
        // here and in y3.
        y1R[q] = amcR + bmdI;
        y1I[q] = amcI - bmdR;
        y2R[q] = apcR - bpdR;
        y2I[q] = apcI - bpdI;
        y3R[q] = amcR - bmdI;
        y3I[q] = amcI + bmdR;
    }
}

// Output 0 is a + b and output 1 is (a - b) times the twiddle w; with twiddled false the multiply
// is compiled out, so the untwiddled last pass costs no complex product.
template <bool twiddled>
MK_INLINE void radix2Rows(const float* MK_RESTRICT aR, const float* MK_RESTRICT aI, const float* MK_RESTRICT bR,
                       const float* MK_RESTRICT bI, float* MK_RESTRICT y0R, float* MK_RESTRICT y0I,
                       float* MK_RESTRICT y1R, float* MK_RESTRICT y1I, std::size_t count, float wr, float wi)
{
    for (std::size_t q = 0; q < count; ++q)
    {
        const float dr = aR[q] - bR[q], di = aI[q] - bI[q];
        y0R[q] = aR[q] + bR[q];
        y0I[q] = aI[q] + bI[q];
        if (twiddled)
        {
            y1R[q] = dr * wr - di * wi;
            y1I[q] = dr * wi + di * wr;
        }
        else
        {
            y1R[q] = dr;
            y1I[q] = di;
        }
    }
}

template <bool twiddled>
MK_INLINE void radix3Rows(const float* MK_RESTRICT aR, const float* MK_RESTRICT aI, const float* MK_RESTRICT bR,
                       const float* MK_RESTRICT bI, const float* MK_RESTRICT cR, const float* MK_RESTRICT cI,
                       float* MK_RESTRICT y0R, float* MK_RESTRICT y0I, float* MK_RESTRICT y1R, float* MK_RESTRICT y1I,
                       float* MK_RESTRICT y2R, float* MK_RESTRICT y2I, std::size_t count, float w1r, float w1i,
                       float w2r, float w2i)
{
    // With w = exp(-2 pi i / 3) = -1/2 - i s3, output 1 is a + w b + w^2 c = a - (b + c) / 2 - i
    // s3 (b - c), and output 2 takes the opposite sign of the last term.
    const float s3 = 0.8660254f; // sin(2 pi / 3)
    for (std::size_t q = 0; q < count; ++q)
    {
        const float sumR = bR[q] + cR[q], sumI = bI[q] + cI[q];
        const float difR = bR[q] - cR[q], difI = bI[q] - cI[q];
        const float midR = aR[q] - 0.5f * sumR, midI = aI[q] - 0.5f * sumI;
        // -i sin(2 pi / 3) (b - c)
        const float rotR = s3 * difI, rotI = -s3 * difR;
        const float t1r = midR + rotR, t1i = midI + rotI;
        const float t2r = midR - rotR, t2i = midI - rotI;
        y0R[q] = aR[q] + sumR;
        y0I[q] = aI[q] + sumI;
        if (twiddled)
        {
            // Output j takes twiddle j, exp(-2 pi i j p / length) as setSize computed it; output
            // 0's twiddle would be 1 and is never applied.
            y1R[q] = t1r * w1r - t1i * w1i;
            y1I[q] = t1r * w1i + t1i * w1r;
            y2R[q] = t2r * w2r - t2i * w2i;
            y2I[q] = t2r * w2i + t2i * w2r;
        }
        else
        {
            y1R[q] = t1r;
            y1I[q] = t1i;
            y2R[q] = t2r;
            y2I[q] = t2i;
        }
    }
}

// The four twiddles for outputs 1 to 4 of one radix-5 butterfly, filled per butterfly p by
// stockhamPass.
struct Twiddles5
{
    float r[4], i[4];
};

template <bool twiddled>
MK_INLINE void radix5Rows(const float* MK_RESTRICT x0R, const float* MK_RESTRICT x0I, const float* MK_RESTRICT x1R,
                       const float* MK_RESTRICT x1I, const float* MK_RESTRICT x2R, const float* MK_RESTRICT x2I,
                       const float* MK_RESTRICT x3R, const float* MK_RESTRICT x3I, const float* MK_RESTRICT x4R,
                       const float* MK_RESTRICT x4I, float* MK_RESTRICT y0R, float* MK_RESTRICT y0I,
                       float* MK_RESTRICT y1R, float* MK_RESTRICT y1I, float* MK_RESTRICT y2R, float* MK_RESTRICT y2I,
                       float* MK_RESTRICT y3R, float* MK_RESTRICT y3I, float* MK_RESTRICT y4R, float* MK_RESTRICT y4I,
                       std::size_t count, Twiddles5 w)
{
    // cos and sin of 2 pi / 5 and 4 pi / 5
    const float c1 = 0.309016994f, c2 = -0.809016994f;
    const float s1 = 0.951056516f, s2 = 0.587785252f;
    // Inputs 1 and 4, and 2 and 3, pair up: their sums b1, b2 feed the cosine terms and their
    // differences d1, d2 the sine terms, so each output needs a few multiplies instead of a full
    // five-by-five product.
    for (std::size_t q = 0; q < count; ++q)
    {
        const float b1r = x1R[q] + x4R[q], b1i = x1I[q] + x4I[q];
        const float b2r = x2R[q] + x3R[q], b2i = x2I[q] + x3I[q];
        const float d1r = x1R[q] - x4R[q], d1i = x1I[q] - x4I[q];
        const float d2r = x2R[q] - x3R[q], d2i = x2I[q] - x3I[q];
        const float p1r = x0R[q] + c1 * b1r + c2 * b2r, p1i = x0I[q] + c1 * b1i + c2 * b2i;
        const float p2r = x0R[q] + c2 * b1r + c1 * b2r, p2i = x0I[q] + c2 * b1i + c1 * b2i;
        // q1 = s1 d1 + s2 d2, q2 = s2 d1 - s1 d2; outputs 1 and 4 are p1 -/+ i q1, 2 and 3 are p2 -/+ i q2
        const float q1r = s1 * d1r + s2 * d2r, q1i = s1 * d1i + s2 * d2i;
        const float q2r = s2 * d1r - s1 * d2r, q2i = s2 * d1i - s1 * d2i;
        // Multiplying q by -i gives (q.imag, -q.real), so output 1 = p1 - i q1 has real part p1r +
        // q1i and imaginary part p1i - q1r.
        const float t1r = p1r + q1i, t1i = p1i - q1r;
        const float t4r = p1r - q1i, t4i = p1i + q1r;
        const float t2r = p2r + q2i, t2i = p2i - q2r;
        const float t3r = p2r - q2i, t3i = p2i + q2r;
        // Output 0 is the plain sum of all five inputs and takes no twiddle.
        y0R[q] = x0R[q] + b1r + b2r;
        y0I[q] = x0I[q] + b1i + b2i;
        if (twiddled)
        {
            y1R[q] = t1r * w.r[0] - t1i * w.i[0];
            y1I[q] = t1r * w.i[0] + t1i * w.r[0];
            y2R[q] = t2r * w.r[1] - t2i * w.i[1];
            y2I[q] = t2r * w.i[1] + t2i * w.r[1];
            y3R[q] = t3r * w.r[2] - t3i * w.i[2];
            y3I[q] = t3r * w.i[2] + t3i * w.r[2];
            y4R[q] = t4r * w.r[3] - t4i * w.i[3];
            y4I[q] = t4r * w.i[3] + t4i * w.r[3];
        }
        else
        {
            y1R[q] = t1r;
            y1I[q] = t1i;
            y2R[q] = t2r;
            y2I[q] = t2i;
            y3R[q] = t3r;
            y3I[q] = t3i;
            y4R[q] = t4r;
            y4I[q] = t4i;
        }
    }
}

// Four-lane vectors (SSE on x86, NEON on ARM) for the passes whose natural
// vector direction is short: the first pass and the stride-4 pass.
using Vec4 = float __attribute__((vector_size(16)));

// memcpy places no alignment requirement on p, so loads may start at any element.
MK_INLINE Vec4 load4(const float* p)
{
    Vec4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

MK_INLINE void store4(float* p, Vec4 v)
{
    std::memcpy(p, &v, sizeof(v));
}

// Broadcasts one value to all four lanes, for twiddles shared by every lane.
MK_INLINE Vec4 splat4(float v)
{
    return Vec4{ v, v, v, v };
}

// Transposes a 4x4 block: with a = (a0 a1 a2 a3) and likewise b, c, d, the first step gives t0 =
// (a0 b0 a1 b1), t1 = (a2 b2 a3 b3) and the same from c, d; the second gives a = (a0 b0 c0 d0), b
// = (a1 b1 c1 d1), c = (a2 b2 c2 d2), d = (a3 b3 c3 d3).
MK_INLINE void transpose4(Vec4& a, Vec4& b, Vec4& c, Vec4& d)
{
    const Vec4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Vec4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Vec4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Vec4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// A radix-4 butterfly on vectors; outputs 1-3 times their twiddles.
template <typename V>
MK_INLINE void butterfly4(V ar, V ai, V br, V bi, V cr, V ci, V dr, V di, V w1r, V w1i, V w2r, V w2i, V w3r, V w3i,
                          V& y0r, V& y0i, V& y1r, V& y1i, V& y2r, V& y2i, V& y3r, V& y3i)
{
    // V is either Vec4 or float, so the scalar tail loops run exactly the same sequence of
    // operations as the vector loops.
    const V apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
    const V bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;
    // (a - c) - i (b - d), (a + c) - (b + d), (a - c) + i (b - d)
    const V t1r = amcR + bmdI, t1i = amcI - bmdR;
    const V t2r = apcR - bpdR, t2i = apcI - bpdI;
    const V t3r = amcR - bmdI, t3i = amcI + bmdR;
    y0r = apcR + bpdR;
    y0i = apcI + bpdI;
    y1r = t1r * w1r - t1i * w1i;
    y1i = t1r * w1i + t1i * w1r;
    y2r = t2r * w2r - t2i * w2i;
    y2i = t2r * w2i + t2i * w2r;
    y3r = t3r * w3r - t3i * w3i;
    y3i = t3r * w3i + t3i * w3r;
}

// Stores four butterflies' outputs (vectors over p) interleaved by four.
MK_INLINE void storeInterleaved4(float* dst, Vec4 y0, Vec4 y1, Vec4 y2, Vec4 y3)
{
    // Lane k of y_j is output j of butterfly p + k; after the transpose, vector k holds outputs 0
    // to 3 of butterfly p + k, which the stride-1 layout puts at dst[4 (p + k) + j].
    transpose4(y0, y1, y2, y3);
    store4(dst, y0);
    store4(dst + 4, y1);
    store4(dst + 8, y2);
    store4(dst + 12, y3);
}

// First radix-4 pass (a single sub-transform): reads contiguous in p, writes
// outputs interleaved by four. n1 = n / 4.
void radix4FirstPass(const float* MK_RESTRICT srcRe, const float* MK_RESTRICT srcIm, float* MK_RESTRICT dstRe,
                     float* MK_RESTRICT dstIm, std::size_t n1, const float* MK_RESTRICT w1r,
                     const float* MK_RESTRICT w1i, const float* MK_RESTRICT w2r, const float* MK_RESTRICT w2i,
                     const float* MK_RESTRICT w3r, const float* MK_RESTRICT w3i)
{
    std::size_t p = 0;
    // Input row k of butterfly p sits at p + k n1, so four neighbouring butterflies read each row
    // with one contiguous load.
    for (; p + 4 <= n1; p += 4)
    {
        Vec4 y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
        butterfly4(load4(srcRe + p), load4(srcIm + p), load4(srcRe + p + n1), load4(srcIm + p + n1),
                   load4(srcRe + p + 2 * n1), load4(srcIm + p + 2 * n1), load4(srcRe + p + 3 * n1),
                   load4(srcIm + p + 3 * n1), load4(w1r + p), load4(w1i + p), load4(w2r + p), load4(w2i + p),
                   load4(w3r + p), load4(w3i + p), y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
        storeInterleaved4(dstRe + 4 * p, y0r, y1r, y2r, y3r);
        storeInterleaved4(dstIm + 4 * p, y0i, y1i, y2i, y3i);
    }
    // Remaining butterflies when n1 is not a multiple of four: with n = 24, n1 = 6, the vector
    // loop covers p = 0 to 3 and this loop p = 4 and 5.
    for (; p < n1; ++p)
    {
        float* oR = dstRe + 4 * p;
        float* oI = dstIm + 4 * p;
        butterfly4(srcRe[p], srcIm[p], srcRe[p + n1], srcIm[p + n1], srcRe[p + 2 * n1], srcIm[p + 2 * n1],
                   srcRe[p + 3 * n1], srcIm[p + 3 * n1], w1r[p], w1i[p], w2r[p], w2i[p], w3r[p], w3i[p], oR[0],
                   oI[0], oR[1], oI[1], oR[2], oI[2], oR[3], oI[3]);
    }
}

// Radix-4 pass over `stride` interleaved sub-transforms, stride a multiple of
// four: four lanes at a time, the twiddles shared across the lanes.
void radix4StridedPass(const float* MK_RESTRICT srcRe, const float* MK_RESTRICT srcIm, float* MK_RESTRICT dstRe,
                       float* MK_RESTRICT dstIm, std::size_t n1, std::size_t stride, const float* MK_RESTRICT w1r,
                       const float* MK_RESTRICT w1i, const float* MK_RESTRICT w2r, const float* MK_RESTRICT w2i,
                       const float* MK_RESTRICT w3r, const float* MK_RESTRICT w3i)
{
    // row = stride n1 = n / 4; element q of input row k for butterfly p is at stride p + k row +
    // q.
    const std::size_t row = stride * n1;
    for (std::size_t p = 0; p < n1; ++p)
    {
        const float* aR = srcRe + stride * p;
        const float* aI = srcIm + stride * p;
        // Output j of butterfly p for lane q lands at 4 stride p + j stride + q, the Stockham
        // order that leaves the final result sorted without a reordering pass.
        float* oR = dstRe + 4 * stride * p;
        float* oI = dstIm + 4 * stride * p;
        // All lanes q of one butterfly p share its twiddles, so each is broadcast once, outside
        // the inner loop.
        const Vec4 c1r = splat4(w1r[p]), c1i = splat4(w1i[p]), c2r = splat4(w2r[p]), c2i = splat4(w2i[p]);
        const Vec4 c3r = splat4(w3r[p]), c3i = splat4(w3i[p]);
        // q steps by four, and stride is a multiple of four on this path, so the last step ends
        // exactly at stride.
        for (std::size_t q = 0; q < stride; q += 4)
        {
            Vec4 y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            butterfly4(load4(aR + q), load4(aI + q), load4(aR + q + row), load4(aI + q + row),
                       load4(aR + q + 2 * row), load4(aI + q + 2 * row), load4(aR + q + 3 * row),
                       load4(aI + q + 3 * row), c1r, c1i, c2r, c2i, c3r, c3i, y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
            store4(oR + q, y0r);
            store4(oI + q, y0i);
            store4(oR + q + stride, y1r);
            store4(oI + q + stride, y1i);
            store4(oR + q + 2 * stride, y2r);
            store4(oI + q + 2 * stride, y2i);
            store4(oR + q + 3 * stride, y3r);
            store4(oI + q + 3 * stride, y3i);
        }
    }
}

// Element m of the real transform's packed sequence: (x[2m] + i x[2m + 1]) / 2
// times exp(-2 pi i m / N) (the halving belongs to the unpacking; it is exact).
MK_INLINE void packedElements4(const float* x, const float* br, const float* bi, std::size_t m, Vec4& zr, Vec4& zi)
{
    // Two loads cover the eight samples x[2m] to x[2m + 7]; even lanes become the real parts and
    // odd lanes the imaginary parts of packed values m to m + 3.
    const Vec4 lo = load4(x + 2 * m), hi = load4(x + 2 * m + 4);
    const Vec4 xr = __builtin_shufflevector(lo, hi, 0, 2, 4, 6) * 0.5f;
    const Vec4 xi = __builtin_shufflevector(lo, hi, 1, 3, 5, 7) * 0.5f;
    const Vec4 cr = load4(br + m), ci = load4(bi + m);
    // Complex product of the halved pair with b[m].
    zr = xr * cr - xi * ci;
    zi = xr * ci + xi * cr;
}

// The first pass of the real transform's complex FFT, packing on the way.
void packedFirstPass(const float* MK_RESTRICT x, const float* MK_RESTRICT br, const float* MK_RESTRICT bi,
                     float* MK_RESTRICT dstRe, float* MK_RESTRICT dstIm, std::size_t n1,
                     const float* MK_RESTRICT w1r, const float* MK_RESTRICT w1i, const float* MK_RESTRICT w2r,
                     const float* MK_RESTRICT w2i, const float* MK_RESTRICT w3r, const float* MK_RESTRICT w3i)
{
    std::size_t p = 0;
    // Same loop shape as radix4FirstPass, but each of the four input rows is packed from the real
    // samples as it is read, so no packed array is stored first.
    for (; p + 4 <= n1; p += 4)
    {
        Vec4 ar, ai, brr, bii, cr, ci, dr, di;
        packedElements4(x, br, bi, p, ar, ai);
        packedElements4(x, br, bi, p + n1, brr, bii);
        packedElements4(x, br, bi, p + 2 * n1, cr, ci);
        packedElements4(x, br, bi, p + 3 * n1, dr, di);
        Vec4 y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
        butterfly4(ar, ai, brr, bii, cr, ci, dr, di, load4(w1r + p), load4(w1i + p), load4(w2r + p), load4(w2i + p),
                   load4(w3r + p), load4(w3i + p), y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
        storeInterleaved4(dstRe + 4 * p, y0r, y1r, y2r, y3r);
        storeInterleaved4(dstIm + 4 * p, y0i, y1i, y2i, y3i);
    }
    // Scalar tail: the same packing as packedElements4, for the four rows m = p + k n1 of
    // butterfly p.
    for (; p < n1; ++p)
    {
        float zr[4], zi[4];
        for (std::size_t k = 0; k < 4; ++k)
        {
            const std::size_t m = p + k * n1;
            const float xr = 0.5f * x[2 * m], xi = 0.5f * x[2 * m + 1];
            zr[k] = xr * br[m] - xi * bi[m];
            zi[k] = xr * bi[m] + xi * br[m];
        }
        float* oR = dstRe + 4 * p;
        float* oI = dstIm + 4 * p;
        butterfly4(zr[0], zi[0], zr[1], zi[1], zr[2], zi[2], zr[3], zi[3], w1r[p], w1i[p], w2r[p], w2i[p], w3r[p],
                   w3i[p], oR[0], oI[0], oR[1], oI[1], oR[2], oI[2], oR[3], oI[3]);
    }
}

// Real transform, forward: packs pairs of samples as complex values times
// exp(-2 pi i m / N), halved (the unpacking's halving, exact as a power of two).
void packForward(const float* MK_RESTRICT x, const float* MK_RESTRICT br, const float* MK_RESTRICT bi,
                 float* MK_RESTRICT zr, float* MK_RESTRICT zi, std::size_t half)
{
    // Called with the complex transform's size, n / 2 of the real size, so m visits every sample
    // pair x[2m], x[2m + 1].
    for (std::size_t m = 0; m < half; ++m)
    {
        const float xr = 0.5f * x[2 * m], xi = 0.5f * x[2 * m + 1];
        zr[m] = xr * br[m] - xi * bi[m];
        zi[m] = xr * bi[m] + xi * br[m];
    }
}

// Forward unpacking: bin k (low half) and bin N/2 - 1 - k (high half, which
// starts at bin N/4 and is walked backwards) from the complex FFT's result.
void unpackForward(const float* MK_RESTRICT zLoR, const float* MK_RESTRICT zLoI, const float* MK_RESTRICT zHiR,
                   const float* MK_RESTRICT zHiI, const float* MK_RESTRICT ar, const float* MK_RESTRICT ai,
                   float* MK_RESTRICT loR, float* MK_RESTRICT loI, float* MK_RESTRICT hiR, float* MK_RESTRICT hiI,
                   std::size_t quarter)
{
    for (std::size_t k = 0; k < quarter; ++k)
    {
        // h walks the upper half backwards, so zHi[h] is the complex result at N/2 - 1 - k, the
        // partner of index k: with N = 16, quarter = 4, k = 0 pairs index 0 with index 7 and
        // writes bins 0 and 7.
        const std::size_t h = quarter - 1 - k;
        const float e = zLoR[k] - zHiR[h];
        const float c = zHiI[h] + zLoI[k];
        const float d = zHiR[h] + zLoR[k];
        const float g = zLoI[k] - zHiI[h];
        // D + iF is (e + i c) times a[k]; bin k takes (d + D, g + F) and its partner bin takes (d
        // - D, F - g).
        const float bigD = e * ar[k] - c * ai[k];
        const float bigF = e * ai[k] + c * ar[k];
        loR[k] = bigD + d;
        loI[k] = bigF + g;
        hiR[h] = d - bigD;
        hiI[h] = bigF - g;
    }
}

// Inverse packing, the mirror image of unpackForward.
void packInverse(const float* MK_RESTRICT loR, const float* MK_RESTRICT loI, const float* MK_RESTRICT hiR,
                 const float* MK_RESTRICT hiI, const float* MK_RESTRICT ar, const float* MK_RESTRICT ai,
                 float* MK_RESTRICT zLoR, float* MK_RESTRICT zLoI, float* MK_RESTRICT zHiR, float* MK_RESTRICT zHiI,
                 std::size_t quarter)
{
    for (std::size_t k = 0; k < quarter; ++k)
    {
        // Runs unpackForward's arithmetic backwards for the same pair, bins k and N/2 - 1 - k,
        // rebuilding the two complex values the inverse transform needs at indices k and N/2 - 1 -
        // k.
        const std::size_t h = quarter - 1 - k;
        const float a = loR[k], b = loI[k];
        const float c = hiR[h], d = hiI[h];
        const float e = -d;
        const float bigF = (b - e) * ai[k] + (a - c) * ar[k];
        const float bigG = (b - e) * ar[k] - (a - c) * ai[k];
        zLoR[k] = bigF + a + c;
        zLoI[k] = bigG + b + e;
        zHiR[h] = a + c - bigF;
        zHiI[h] = bigG - b - e;
    }
}

// Real transform, inverse: undoes the packing twiddle and interleaves.
void unpackInverse(const float* MK_RESTRICT zr, const float* MK_RESTRICT zi, const float* MK_RESTRICT br,
                   const float* MK_RESTRICT bi, float* MK_RESTRICT y, std::size_t half)
{
    for (std::size_t m = 0; m < half; ++m)
    {
        // Multiplies by the conjugate of b[m] = exp(-2 pi i m / N), undoing packForward's twiddle,
        // and writes the real part to the even sample and the imaginary part to the odd one.
        y[2 * m] = zr[m] * br[m] + zi[m] * bi[m];
        y[2 * m + 1] = zi[m] * br[m] - zr[m] * bi[m];
    }
}

// One self-sorting pass (decimation in frequency) of the given radix over
// sub-transforms of `length`, `stride` of them interleaved.
void stockhamPass(std::size_t radix, std::size_t length, std::size_t s, const float* wr, const float* wi,
                  const float* rootRe, const float* rootIm, float* gatherRe, float* gatherIm, const float* srcRe,
                  const float* srcIm, float* dstRe, float* dstIm)
{
    // Each pass has length = n / stride, so n1 is the number of butterflies per sub-transform and
    // also the number of twiddles per output j.
    const std::size_t n1 = length / radix;
    const std::size_t row = s * n1; // distance between the input rows: n / radix
    // setSize ends every factoring with a pass whose length equals its radix, so n1 = 1, and only
    // there, marks the last pass, whose twiddles would all be 1.
    const bool twiddled = n1 > 1;

    // Twiddled radix-4 passes take the vector code: stride 1 the first-pass layout, strides
    // divisible by four the lane-parallel layout; everything else runs the row kernels below.
    if (radix == 4 && s == 1 && twiddled)
    {
        radix4FirstPass(srcRe, srcIm, dstRe, dstIm, n1, wr, wi, wr + n1, wi + n1, wr + 2 * n1, wi + 2 * n1);
        return;
    }
    if (radix == 4 && s % 4 == 0 && twiddled)
    {
        radix4StridedPass(srcRe, srcIm, dstRe, dstIm, n1, s, wr, wi, wr + n1, wi + n1, wr + 2 * n1, wi + 2 * n1);
        return;
    }

    // Butterfly p reads input row k from s p + k row and writes output j at s radix p + j s, each
    // s long: in n = 24's radix-2 pass (length 6, s = 4, n1 = 3), p = 1 reads elements 4 to 7 and
    // 16 to 19 and writes 8 to 11 and 12 to 15.
    for (std::size_t p = 0; p < n1; ++p)
    {
        const float* aR = srcRe + s * p;
        const float* aI = srcIm + s * p;
        float* oR = dstRe + s * radix * p;
        float* oI = dstIm + s * radix * p;

        switch (radix)
        {
            case 2:
                // Output j's twiddles start at (j - 1) n1 in this pass's table; radix 2 has only j
                // = 1, so wr[p].
                if (twiddled)
                    radix2Rows<true>(aR, aI, aR + row, aI + row, oR, oI, oR + s, oI + s, s, wr[p], wi[p]);
                else
                    radix2Rows<false>(aR, aI, aR + row, aI + row, oR, oI, oR + s, oI + s, s, 1.0f, 0.0f);
                break;
            case 3:
                if (twiddled)
                    radix3Rows<true>(aR, aI, aR + row, aI + row, aR + 2 * row, aI + 2 * row, oR, oI, oR + s, oI + s,
                                     oR + 2 * s, oI + 2 * s, s, wr[p], wi[p], wr[n1 + p], wi[n1 + p]);
                else
                    radix3Rows<false>(aR, aI, aR + row, aI + row, aR + 2 * row, aI + 2 * row, oR, oI, oR + s, oI + s,
                                      oR + 2 * s, oI + 2 * s, s, 1.0f, 0.0f, 1.0f, 0.0f);
                break;
            case 4:
                // Twiddled radix-4 passes have stride 1 or a multiple of 4 and
                // are handled above; this is the untwiddled last pass of a small size.
                radix4Rows(aR, aI, aR + row, aI + row, aR + 2 * row, aI + 2 * row, aR + 3 * row, aI + 3 * row, oR, oI,
                           oR + s, oI + s, oR + 2 * s, oI + 2 * s, oR + 3 * s, oI + 3 * s, s);
                break;
            case 5:
            {
                // Unit twiddles, which the untwiddled kernel never reads.
                Twiddles5 w{ { 1.0f, 1.0f, 1.0f, 1.0f }, { 0.0f, 0.0f, 0.0f, 0.0f } };
                if (twiddled)
                    for (std::size_t j = 0; j < 4; ++j)
                    {
                        // Twiddle of output j + 1 for butterfly p.
                        w.r[j] = wr[j * n1 + p];
                        w.i[j] = wi[j * n1 + p];
                    }
                if (twiddled)
                    radix5Rows<true>(aR, aI, aR + row, aI + row, aR + 2 * row, aI + 2 * row, aR + 3 * row,
                                     aI + 3 * row, aR + 4 * row, aI + 4 * row, oR, oI, oR + s, oI + s, oR + 2 * s,
                                     oI + 2 * s, oR + 3 * s, oI + 3 * s, oR + 4 * s, oI + 4 * s, s, w);
                else
                    radix5Rows<false>(aR, aI, aR + row, aI + row, aR + 2 * row, aI + 2 * row, aR + 3 * row,
                                      aI + 3 * row, aR + 4 * row, aI + 4 * row, oR, oI, oR + s, oI + s, oR + 2 * s,
                                      oI + 2 * s, oR + 3 * s, oI + 3 * s, oR + 4 * s, oI + 4 * s, s, w);
                break;
            }
            default:
            {
                // Any other odd factor: a plain DFT (only ever the last pass).
                float* xr = gatherRe;
                float* xi = gatherIm;
                // Gathers sub-transform q's radix inputs into the contiguous scratch, then sums
                // x[k] times root (j k) mod radix for each output j, radix squared products per
                // sub-transform: for radix 7, output 3 uses roots 0, 3, 6, 2, 5, 1, 4.
                for (std::size_t q = 0; q < s; ++q)
                {
                    for (std::size_t k = 0; k < radix; ++k)
                    {
                        xr[k] = aR[q + k * row];
                        xi[k] = aI[q + k * row];
                    }
                    for (std::size_t j = 0; j < radix; ++j)
                    {
                        float accR = 0.0f, accI = 0.0f;
                        for (std::size_t k = 0; k < radix; ++k)
                        {
                            const std::size_t e = (j * k) % radix;
                            accR += xr[k] * rootRe[e] - xi[k] * rootIm[e];
                            accI += xr[k] * rootIm[e] + xi[k] * rootRe[e];
                        }
                        if (twiddled && j > 0)
                        {
                            const float cr = wr[(j - 1) * n1 + p], ci = wi[(j - 1) * n1 + p];
                            const float tr = accR * cr - accI * ci;
                            accI = accR * ci + accI * cr;
                            accR = tr;
                        }
                        oR[q + j * s] = accR;
                        oI[q + j * s] = accI;
                    }
                }
                break;
            }
        }
    }
}

} // namespace

//==============================================================================
void MixedRadixFft::setSize(std::size_t size)
{
    // Rebuilds every table from scratch, so the size may be changed by calling this again; the
    // tables and buffers are allocated here.
    n = size;
    passes.clear();
    twRe.clear();
    twIm.clear();
    rootRe.clear();
    rootIm.clear();

    // addPass keeps length times stride equal to n, so every pass's sub-transforms together tile
    // the whole array.
    std::size_t length = n, stride = 1;
    const auto addPass = [&](std::size_t radix) {
        Pass pass;
        pass.radix = radix;
        pass.length = length;
        pass.stride = stride;
        // All passes share one twiddle table; this pass's (radix - 1) n1 entries start at
        // twiddleStart, output j's run at (j - 1) n1 within them.
        pass.twiddleStart = twRe.size();
        const std::size_t n1 = length / radix;
        for (std::size_t j = 1; j < radix; ++j)
            for (std::size_t p = 0; p < n1; ++p)
            {
                const double angle = -twoPi * static_cast<double>(j * p) / static_cast<double>(length);
                twRe.push_back(static_cast<float>(std::cos(angle)));
                twIm.push_back(static_cast<float>(std::sin(angle)));
            }
        passes.push_back(pass);
        length /= radix;
        stride *= radix;
    };

    // Traced for n = 48: radix-4 passes of length 48 (stride 1) and 12 (stride 4) leave 3, which
    // has no factor 2 and becomes the odd pass (stride 16, one butterfly). For n = 8, one radix-4
    // pass leaves 2, taken by an untwiddled radix-2 pass.
    while (length >= 4 && length % 4 == 0)
        addPass(4);
    // After the radix-4 loop, length holds at most one factor of 2, so there is at most one
    // radix-2 pass.
    if (length % 2 == 0 && length > 1)
        addPass(2);
    // What remains is odd; for n = 36 it is 9, done as one 9-point DFT.
    if (length > 1)
    {
        // The odd factor, always the last pass (no twiddles).
        if (length != 3 && length != 5)
            for (std::size_t s = 0; s < length; ++s)
            {
                const double angle = -twoPi * static_cast<double>(s) / static_cast<double>(length);
                rootRe.push_back(static_cast<float>(std::cos(angle)));
                rootIm.push_back(static_cast<float>(std::sin(angle)));
            }
        gatherRe.assign(2 * length, 0.0f);
        gatherIm.assign(2 * length, 0.0f);
        addPass(length);
    }

    for (int b = 0; b < 2; ++b)
    {
        // Two buffers of n each, alternated by runPassAt.
        workRe[b].assign(n, 0.0f);
        workIm[b].assign(n, 0.0f);
    }
}

void MixedRadixFft::forward(const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    // Runs every step in order; a caller may call forwardStep itself instead to spread the passes
    // over several calls, passing the same arrays each time.
    for (std::size_t step = 0; step < forwardSteps(); ++step)
        forwardStep(step, inRe, inIm, outRe, outIm);
}

void MixedRadixFft::forwardStep(std::size_t step, const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    // Sizes 0 and 1 have no passes: size 1 copies its single element, since a one-point DFT is the
    // identity, and size 0 writes nothing.
    if (passes.empty())
    {
        if (n == 1)
        {
            outRe[0] = inRe[0];
            outIm[0] = inIm[0];
        }
        return;
    }
    runPassAt(step, 0, inRe, inIm, outRe, outIm);
}

bool MixedRadixFft::packedIsFused() const
{
    // Fusion needs a twiddled radix-4 first pass (length above 4, the radix4FirstPass case) and at
    // least one pass after it, because packedFirstPass writes a work buffer, never the output:
    // sizes 8 and 48 qualify, while 4, 6 and 10 do not.
    return passes.size() > 1 && passes[0].radix == 4 && passes[0].stride == 1 && passes[0].length > 4;
}

void MixedRadixFft::forwardPacked(const float* x, const float* wRe, const float* wIm, float* outRe, float* outIm)
{
    for (std::size_t step = 0; step < forwardPackedSteps(); ++step)
        forwardPackedStep(step, x, wRe, wIm, outRe, outIm);
}

void MixedRadixFft::forwardPackedStep(std::size_t step, const float* x, const float* wRe, const float* wIm,
                                      float* outRe, float* outIm)
{
    // Without fusion, step 0 packs straight into the output arrays and the complex steps then run
    // in place on them, which works because runPassAt routes every pass through the work buffers.
    if (!packedIsFused())
    {
        if (step == 0)
            packForward(x, wRe, wIm, outRe, outIm, n);
        else
            forwardStep(step - 1, outRe, outIm, outRe, outIm);
        return;
    }
    // Later steps run pass number step; first = 1 tells runPassAt that pass 1 reads work buffer 0,
    // which packedFirstPass filled.
    if (step > 0)
    {
        runPassAt(step, 1, workRe[0].data(), workIm[0].data(), outRe, outIm);
        return;
    }
    // Pass 0 is radix 4 with stride 1, so its twiddle run starts at index 0 and n1 = n / 4.
    const std::size_t n1 = n / 4;
    const float* wr = twRe.data();
    const float* wi = twIm.data();
    packedFirstPass(x, wRe, wIm, workRe[0].data(), workIm[0].data(), n1, wr, wi, wr + n1, wi + n1, wr + 2 * n1,
                    wi + 2 * n1);
}

void MixedRadixFft::runPassAt(std::size_t index, std::size_t first, const float* srcRe, const float* srcIm,
                              float* outRe, float* outIm)
{
    // Passes alternate between the two work buffers and the last one lands in
    // the output; a lone pass goes through a work buffer so that the input
    // may alias the output.
    const std::size_t count = passes.size();
    // Only the pass at first reads the caller's input; each later pass reads the buffer its
    // predecessor wrote, (index - 1) mod 2.
    if (index != first)
    {
        srcRe = workRe[(index - 1) % 2].data();
        srcIm = workIm[(index - 1) % 2].data();
    }
    // With three passes, pass 0 writes work buffer 0, pass 1 writes work buffer 1, and pass 2
    // writes the output.
    const bool last = index + 1 == count && count > 1;
    float* dstRe = last ? outRe : workRe[index % 2].data();
    float* dstIm = last ? outIm : workIm[index % 2].data();
    runPass(passes[index], srcRe, srcIm, dstRe, dstIm);
    if (count == 1)
    {
        std::copy(dstRe, dstRe + n, outRe);
        std::copy(dstIm, dstIm + n, outIm);
    }
}

void MixedRadixFft::runPass(const Pass& pass, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm)
{
    // Every pass receives the shared root and gather tables, but only the plain-DFT pass reads
    // them.
    stockhamPass(pass.radix, pass.length, pass.stride, twRe.data() + pass.twiddleStart,
                 twIm.data() + pass.twiddleStart, rootRe.data(), rootIm.data(), gatherRe.data(), gatherIm.data(),
                 srcRe, srcIm, dstRe, dstIm);
}

//==============================================================================
void RealInputFft::setSize(std::size_t size)
{
    // A real transform of n samples runs a complex transform of n / 2 points; the unpacking writes
    // 2 (n / 4) bins, all n / 2 of them when n is a multiple of four.
    n = size;
    const std::size_t half = n / 2, quarter = n / 4;
    complexFft.setSize(half);

    aRe.resize(quarter + 1);
    aIm.resize(quarter + 1);
    for (std::size_t k = 0; k <= quarter; ++k)
    {
        // a[k] = -i exp(-i pi (2k + 1) / N): the complex transform of the twiddled pairs evaluates
        // sums at frequencies (2k + 1) / N, so bin k stands for k + 1/2 cycles over the N samples,
        // and there is no DC or Nyquist bin.
        const double angle = -twoPi * (static_cast<double>(k) + 0.5) / static_cast<double>(n) - 0.25 * twoPi;
        aRe[k] = static_cast<float>(std::cos(angle));
        aIm[k] = static_cast<float>(std::sin(angle));
    }
    bRe.resize(half);
    bIm.resize(half);
    for (std::size_t m = 0; m < half; ++m)
    {
        // b[m] = exp(-2 pi i m / N), the packing twiddle: N = 16 gives b[4] = exp(-i pi / 2) = -i.
        const double angle = -twoPi * static_cast<double>(m) / static_cast<double>(n);
        bRe[m] = static_cast<float>(std::cos(angle));
        bIm[m] = static_cast<float>(std::sin(angle));
    }
    // These hold the packed values and the complex result between steps, so one transform's steps
    // must not be interleaved with another's on the same object.
    workRe.assign(half, 0.0f);
    workIm.assign(half, 0.0f);
}

void RealInputFft::forward(const float* input, float* binsRe, float* binsIm)
{
    for (std::size_t step = 0; step < forwardSteps(); ++step)
        forwardStep(step, input, binsRe, binsIm);
}

void RealInputFft::forwardStep(std::size_t step, const float* input, float* binsRe, float* binsIm)
{
    // Every step but the last belongs to the complex transform, with packing folded into its first
    // step; the last step unpacks the result into the bins.
    if (step + 1 < forwardSteps())
    {
        complexFft.forwardPackedStep(step, input, bRe.data(), bIm.data(), workRe.data(), workIm.data());
        return;
    }
    const std::size_t quarter = n / 4;
    // The complex result's upper half, from index quarter on, supplies the mirrored partners.
    unpackForward(workRe.data(), workIm.data(), workRe.data() + quarter, workIm.data() + quarter, aRe.data(),
                  aIm.data(), binsRe, binsIm, binsRe + quarter, binsIm + quarter, quarter);
}

void RealInputFft::inverse(const float* binsRe, const float* binsIm, float* output)
{
    for (std::size_t step = 0; step < inverseSteps(); ++step)
        inverseStep(step, binsRe, binsIm, output);
}

void RealInputFft::inverseStep(std::size_t step, const float* binsRe, const float* binsIm, float* output)
{
    const std::size_t half = n / 2, quarter = n / 4;
    // Step 0 rebuilds the packed spectrum, the middle steps run the complex transform in place on
    // workRe and workIm, which MixedRadixFft's own work buffers allow, and the last step unpacks
    // into samples.
    if (step == 0)
        packInverse(binsRe, binsIm, binsRe + quarter, binsIm + quarter, aRe.data(), aIm.data(), workRe.data(),
                    workIm.data(), workRe.data() + quarter, workIm.data() + quarter, quarter);
    else if (step + 1 < inverseSteps())
        // The inverse is the forward transform with real and imaginary parts swapped.
        complexFft.forwardStep(step - 1, workIm.data(), workRe.data(), workIm.data(), workRe.data());
    else
        unpackInverse(workRe.data(), workIm.data(), bRe.data(), bIm.data(), output, half);
}
