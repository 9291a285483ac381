#include "Fft.h"

#include <algorithm>
#include <cmath>

#if defined(__GNUC__) || defined(__clang__)
#define MK_RESTRICT __restrict__
#else
#define MK_RESTRICT
#endif

namespace {

constexpr double twoPi = 6.283185307179586476925286766559;

// One Stockham radix-4 pass (decimation in frequency). `quarter` is n / 4:
// the distance between the four inputs of a butterfly.
void radix4Pass(const float* MK_RESTRICT srcRe, const float* MK_RESTRICT srcIm,
                float* MK_RESTRICT dstRe, float* MK_RESTRICT dstIm,
                std::size_t length, std::size_t stride, std::size_t quarter,
                const float* MK_RESTRICT twRe, const float* MK_RESTRICT twIm)
{
    const std::size_t n1 = length / 4;

    if (n1 == 1)
    {
        // Last pass: all twiddles are 1.
        for (std::size_t q = 0; q < stride; ++q)
        {
            const float ar = srcRe[q], ai = srcIm[q];
            const float br = srcRe[q + quarter], bi = srcIm[q + quarter];
            const float cr = srcRe[q + 2 * quarter], ci = srcIm[q + 2 * quarter];
            const float dr = srcRe[q + 3 * quarter], di = srcIm[q + 3 * quarter];
            const float apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
            const float bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;
            dstRe[q] = apcR + bpdR;
            dstIm[q] = apcI + bpdI;
            dstRe[q + stride] = amcR + bmdI;
            dstIm[q + stride] = amcI - bmdR;
            dstRe[q + 2 * stride] = apcR - bpdR;
            dstIm[q + 2 * stride] = apcI - bpdI;
            dstRe[q + 3 * stride] = amcR - bmdI;
            dstIm[q + 3 * stride] = amcI + bmdR;
        }
        return;
    }

    const float* MK_RESTRICT w1r = twRe;
    const float* MK_RESTRICT w1i = twIm;
    const float* MK_RESTRICT w2r = twRe + n1;
    const float* MK_RESTRICT w2i = twIm + n1;
    const float* MK_RESTRICT w3r = twRe + 2 * n1;
    const float* MK_RESTRICT w3i = twIm + 2 * n1;

    if (stride == 1)
    {
        // First pass: contiguous reads in p, outputs interleaved by four.
        for (std::size_t p = 0; p < n1; ++p)
        {
            const float ar = srcRe[p], ai = srcIm[p];
            const float br = srcRe[p + quarter], bi = srcIm[p + quarter];
            const float cr = srcRe[p + 2 * quarter], ci = srcIm[p + 2 * quarter];
            const float dr = srcRe[p + 3 * quarter], di = srcIm[p + 3 * quarter];
            const float apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
            const float bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;
            const float t1r = amcR + bmdI, t1i = amcI - bmdR;
            const float t2r = apcR - bpdR, t2i = apcI - bpdI;
            const float t3r = amcR - bmdI, t3i = amcI + bmdR;
            const std::size_t o = 4 * p;
            dstRe[o] = apcR + bpdR;
            dstIm[o] = apcI + bpdI;
            dstRe[o + 1] = t1r * w1r[p] - t1i * w1i[p];
            dstIm[o + 1] = t1r * w1i[p] + t1i * w1r[p];
            dstRe[o + 2] = t2r * w2r[p] - t2i * w2i[p];
            dstIm[o + 2] = t2r * w2i[p] + t2i * w2r[p];
            dstRe[o + 3] = t3r * w3r[p] - t3i * w3i[p];
            dstIm[o + 3] = t3r * w3i[p] + t3i * w3r[p];
        }
        return;
    }

    for (std::size_t p = 0; p < n1; ++p)
    {
        const float c1r = w1r[p], c1i = w1i[p];
        const float c2r = w2r[p], c2i = w2i[p];
        const float c3r = w3r[p], c3i = w3i[p];
        const float* MK_RESTRICT aR = srcRe + stride * p;
        const float* MK_RESTRICT aI = srcIm + stride * p;
        float* MK_RESTRICT oR = dstRe + stride * 4 * p;
        float* MK_RESTRICT oI = dstIm + stride * 4 * p;
        for (std::size_t q = 0; q < stride; ++q)
        {
            const float ar = aR[q], ai = aI[q];
            const float br = aR[q + quarter], bi = aI[q + quarter];
            const float cr = aR[q + 2 * quarter], ci = aI[q + 2 * quarter];
            const float dr = aR[q + 3 * quarter], di = aI[q + 3 * quarter];
            const float apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
            const float bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;
            const float t1r = amcR + bmdI, t1i = amcI - bmdR;
            const float t2r = apcR - bpdR, t2i = apcI - bpdI;
            const float t3r = amcR - bmdI, t3i = amcI + bmdR;
            oR[q] = apcR + bpdR;
            oI[q] = apcI + bpdI;
            oR[q + stride] = t1r * c1r - t1i * c1i;
            oI[q + stride] = t1r * c1i + t1i * c1r;
            oR[q + 2 * stride] = t2r * c2r - t2i * c2i;
            oI[q + 2 * stride] = t2r * c2i + t2i * c2r;
            oR[q + 3 * stride] = t3r * c3r - t3i * c3i;
            oI[q + 3 * stride] = t3r * c3i + t3i * c3r;
        }
    }
}

void radix2Pass(const float* MK_RESTRICT srcRe, const float* MK_RESTRICT srcIm,
                float* MK_RESTRICT dstRe, float* MK_RESTRICT dstIm, std::size_t half)
{
    for (std::size_t q = 0; q < half; ++q)
    {
        const float ar = srcRe[q], ai = srcIm[q], br = srcRe[q + half], bi = srcIm[q + half];
        dstRe[q] = ar + br;
        dstIm[q] = ai + bi;
        dstRe[q + half] = ar - br;
        dstIm[q + half] = ai - bi;
    }
}

} // namespace

//==============================================================================
void Radix4Fft::setSize(std::size_t size)
{
    n = size;
    stages.clear();
    twRe.clear();
    twIm.clear();
    finalRadix2 = false;

    std::size_t length = n, stride = 1;
    while (length >= 4)
    {
        Stage stage;
        stage.length = length;
        stage.stride = stride;
        stage.twiddleStart = twRe.size();
        const std::size_t n1 = length / 4;
        for (std::size_t power = 1; power <= 3; ++power)
            for (std::size_t p = 0; p < n1; ++p)
            {
                const double angle = -twoPi * static_cast<double>(power * p) / static_cast<double>(length);
                twRe.push_back(static_cast<float>(std::cos(angle)));
                twIm.push_back(static_cast<float>(std::sin(angle)));
            }
        stages.push_back(stage);
        length /= 4;
        stride *= 4;
    }
    finalRadix2 = (length == 2);

    for (int b = 0; b < 2; ++b)
    {
        workRe[b].assign(n, 0.0f);
        workIm[b].assign(n, 0.0f);
    }
}

void Radix4Fft::forward(const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    const std::size_t passes = stages.size() + (finalRadix2 ? 1u : 0u);
    if (passes == 0)
    {
        if (n == 1)
        {
            outRe[0] = inRe[0];
            outIm[0] = inIm[0];
        }
        return;
    }

    const std::size_t quarter = n / 4;
    const float* srcRe = inRe;
    const float* srcIm = inIm;
    for (std::size_t pass = 0; pass < passes; ++pass)
    {
        // The last pass lands in the output, except for a single pass, which
        // goes through a work buffer so that the input may alias the output.
        const bool last = pass + 1 == passes && passes > 1;
        float* dstRe = last ? outRe : workRe[pass % 2].data();
        float* dstIm = last ? outIm : workIm[pass % 2].data();

        if (pass < stages.size())
        {
            const Stage& stage = stages[pass];
            radix4Pass(srcRe, srcIm, dstRe, dstIm, stage.length, stage.stride, quarter,
                       twRe.data() + stage.twiddleStart, twIm.data() + stage.twiddleStart);
        }
        else
        {
            radix2Pass(srcRe, srcIm, dstRe, dstIm, n / 2);
        }
        srcRe = dstRe;
        srcIm = dstIm;
    }

    if (passes == 1)
    {
        std::copy(srcRe, srcRe + n, outRe);
        std::copy(srcIm, srcIm + n, outIm);
    }
}

//==============================================================================
void MixedRadixFft::setSize(std::size_t size)
{
    n = size;
    inner = 1;
    while (n != 0 && (n % (inner * 2)) == 0)
        inner *= 2;
    outer = n == 0 ? 0 : n / inner;
    radix4.setSize(inner);

    twRe.clear();
    twIm.clear();
    rootRe.clear();
    rootIm.clear();
    for (std::size_t s = 1; s < outer; ++s)
        for (std::size_t r = 0; r < inner; ++r)
        {
            const double angle = -twoPi * static_cast<double>(r * s) / static_cast<double>(n);
            twRe.push_back(static_cast<float>(std::cos(angle)));
            twIm.push_back(static_cast<float>(std::sin(angle)));
        }
    if (outer != 1 && outer != 3 && outer != 5)
        for (std::size_t s = 0; s < outer; ++s)
        {
            const double angle = -twoPi * static_cast<double>(s) / static_cast<double>(outer);
            rootRe.push_back(static_cast<float>(std::cos(angle)));
            rootIm.push_back(static_cast<float>(std::sin(angle)));
        }

    const std::size_t buffered = outer > 1 ? n : 0;
    splitRe.assign(buffered, 0.0f);
    splitIm.assign(buffered, 0.0f);
    subRe.assign(buffered, 0.0f);
    subIm.assign(buffered, 0.0f);
}

void MixedRadixFft::forward(const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    if (n == 0)
        return;
    if (outer == 1)
    {
        radix4.forward(inRe, inIm, outRe, outIm);
        return;
    }

    // Split into the outer interleaved subsequences.
    {
        float* MK_RESTRICT sr = splitRe.data();
        float* MK_RESTRICT si = splitIm.data();
        for (std::size_t r = 0; r < inner; ++r)
            for (std::size_t s = 0; s < outer; ++s)
            {
                sr[s * inner + r] = inRe[r * outer + s];
                si[s * inner + r] = inIm[r * outer + s];
            }
    }

    for (std::size_t s = 0; s < outer; ++s)
        radix4.forward(splitRe.data() + s * inner, splitIm.data() + s * inner,
                       subRe.data() + s * inner, subIm.data() + s * inner);

    combine(outRe, outIm);
}

void MixedRadixFft::combine(float* outRe, float* outIm)
{
    const float* MK_RESTRICT sr = subRe.data();
    const float* MK_RESTRICT si = subIm.data();
    const float* MK_RESTRICT tr = twRe.data();
    const float* MK_RESTRICT ti = twIm.data();
    float* MK_RESTRICT yr = outRe;
    float* MK_RESTRICT yi = outIm;
    const std::size_t m = inner;

    if (outer == 3)
    {
        const float s3 = 0.8660254f;
        for (std::size_t r = 0; r < m; ++r)
        {
            const float a0r = sr[r], a0i = si[r];
            const float x1r = sr[m + r], x1i = si[m + r];
            const float x2r = sr[2 * m + r], x2i = si[2 * m + r];
            const float a1r = x1r * tr[r] - x1i * ti[r], a1i = x1r * ti[r] + x1i * tr[r];
            const float a2r = x2r * tr[m + r] - x2i * ti[m + r], a2i = x2r * ti[m + r] + x2i * tr[m + r];
            const float sumR = a1r + a2r, sumI = a1i + a2i;
            const float difR = a1r - a2r, difI = a1i - a2i;
            const float midR = a0r - 0.5f * sumR, midI = a0i - 0.5f * sumI;
            // -i * sin(2 pi / 3) * (a1 - a2)
            const float rotR = s3 * difI, rotI = -s3 * difR;
            yr[r] = a0r + sumR;
            yi[r] = a0i + sumI;
            yr[m + r] = midR + rotR;
            yi[m + r] = midI + rotI;
            yr[2 * m + r] = midR - rotR;
            yi[2 * m + r] = midI - rotI;
        }
        return;
    }

    if (outer == 5)
    {
        const float c1 = 0.309016994f, c2 = -0.809016994f;
        const float s1 = 0.951056516f, s2 = 0.587785252f;
        for (std::size_t r = 0; r < m; ++r)
        {
            float ar[5], ai[5];
            ar[0] = sr[r];
            ai[0] = si[r];
            for (std::size_t s = 1; s < 5; ++s)
            {
                const float xr = sr[s * m + r], xi = si[s * m + r];
                const float wr = tr[(s - 1) * m + r], wi = ti[(s - 1) * m + r];
                ar[s] = xr * wr - xi * wi;
                ai[s] = xr * wi + xi * wr;
            }
            const float b1r = ar[1] + ar[4], b1i = ai[1] + ai[4];
            const float b2r = ar[2] + ar[3], b2i = ai[2] + ai[3];
            const float d1r = ar[1] - ar[4], d1i = ai[1] - ai[4];
            const float d2r = ar[2] - ar[3], d2i = ai[2] - ai[3];
            const float p1r = ar[0] + c1 * b1r + c2 * b2r, p1i = ai[0] + c1 * b1i + c2 * b2i;
            const float p2r = ar[0] + c2 * b1r + c1 * b2r, p2i = ai[0] + c2 * b1i + c1 * b2i;
            // q1 = s1 d1 + s2 d2, q2 = s2 d1 - s1 d2; y1 = p1 - i q1, y2 = p2 - i q2
            const float q1r = s1 * d1r + s2 * d2r, q1i = s1 * d1i + s2 * d2i;
            const float q2r = s2 * d1r - s1 * d2r, q2i = s2 * d1i - s1 * d2i;
            yr[r] = ar[0] + b1r + b2r;
            yi[r] = ai[0] + b1i + b2i;
            yr[m + r] = p1r + q1i;
            yi[m + r] = p1i - q1r;
            yr[4 * m + r] = p1r - q1i;
            yi[4 * m + r] = p1i + q1r;
            yr[2 * m + r] = p2r + q2i;
            yi[2 * m + r] = p2i - q2r;
            yr[3 * m + r] = p2r - q2i;
            yi[3 * m + r] = p2i + q2r;
        }
        return;
    }

    // Any other odd factor: twiddle in place, then a plain outer-point DFT.
    float* MK_RESTRICT wr = splitRe.data();
    float* MK_RESTRICT wi = splitIm.data();
    for (std::size_t r = 0; r < m; ++r)
    {
        wr[r] = sr[r];
        wi[r] = si[r];
    }
    for (std::size_t s = 1; s < outer; ++s)
        for (std::size_t r = 0; r < m; ++r)
        {
            const float xr = sr[s * m + r], xi = si[s * m + r];
            const float cr = tr[(s - 1) * m + r], ci = ti[(s - 1) * m + r];
            wr[s * m + r] = xr * cr - xi * ci;
            wi[s * m + r] = xr * ci + xi * cr;
        }
    for (std::size_t q = 0; q < outer; ++q)
        for (std::size_t r = 0; r < m; ++r)
        {
            float accR = 0.0f, accI = 0.0f;
            for (std::size_t s = 0; s < outer; ++s)
            {
                const std::size_t e = (q * s) % outer;
                const float xr = wr[s * m + r], xi = wi[s * m + r];
                accR += xr * rootRe[e] - xi * rootIm[e];
                accI += xr * rootIm[e] + xi * rootRe[e];
            }
            yr[q * m + r] = accR;
            yi[q * m + r] = accI;
        }
}

//==============================================================================
void RealInputFft::setSize(std::size_t size)
{
    n = size;
    const std::size_t half = n / 2, quarter = n / 4;
    complexFft.setSize(half);

    aRe.resize(quarter + 1);
    aIm.resize(quarter + 1);
    for (std::size_t k = 0; k <= quarter; ++k)
    {
        const double angle = -twoPi * (static_cast<double>(k) + 0.5) / static_cast<double>(n)
                             - 0.5 * 3.14159265358979323846;
        aRe[k] = static_cast<float>(std::cos(angle));
        aIm[k] = static_cast<float>(std::sin(angle));
    }
    bRe.resize(half);
    bIm.resize(half);
    for (std::size_t m = 0; m < half; ++m)
    {
        const double angle = -twoPi * static_cast<double>(m) / static_cast<double>(n);
        bRe[m] = static_cast<float>(std::cos(angle));
        bIm[m] = static_cast<float>(std::sin(angle));
    }
    workRe.assign(half, 0.0f);
    workIm.assign(half, 0.0f);
    fftRe.assign(half, 0.0f);
    fftIm.assign(half, 0.0f);
}

void RealInputFft::forward(const float* input, std::complex<float>* bins)
{
    const std::size_t half = n / 2, quarter = n / 4;
    {
        const float* MK_RESTRICT x = input;
        const float* MK_RESTRICT br = bRe.data();
        const float* MK_RESTRICT bi = bIm.data();
        float* MK_RESTRICT zr = workRe.data();
        float* MK_RESTRICT zi = workIm.data();
        // The halving of the unpacking is folded in here (exact: a power of two).
        for (std::size_t m = 0; m < half; ++m)
        {
            const float xr = 0.5f * x[2 * m], xi = 0.5f * x[2 * m + 1];
            zr[m] = xr * br[m] - xi * bi[m];
            zi[m] = xr * bi[m] + xi * br[m];
        }
    }

    complexFft.forward(workRe.data(), workIm.data(), fftRe.data(), fftIm.data());

    const float* MK_RESTRICT zr = fftRe.data();
    const float* MK_RESTRICT zi = fftIm.data();
    const float* MK_RESTRICT ar = aRe.data();
    const float* MK_RESTRICT ai = aIm.data();
    float* MK_RESTRICT out = reinterpret_cast<float*>(bins);
    for (std::size_t k = 0; k < quarter; ++k)
    {
        const std::size_t kk = half - 1 - k;
        const float e = zr[k] - zr[kk];
        const float c = zi[kk] + zi[k];
        const float d = zr[kk] + zr[k];
        const float g = zi[k] - zi[kk];
        const float bigD = e * ar[k] - c * ai[k];
        const float bigF = e * ai[k] + c * ar[k];
        out[2 * k] = bigD + d;
        out[2 * k + 1] = bigF + g;
        out[2 * kk] = d - bigD;
        out[2 * kk + 1] = bigF - g;
    }
}

void RealInputFft::inverse(const std::complex<float>* bins, float* output)
{
    const std::size_t half = n / 2, quarter = n / 4;
    {
        const float* MK_RESTRICT in = reinterpret_cast<const float*>(bins);
        const float* MK_RESTRICT ar = aRe.data();
        const float* MK_RESTRICT ai = aIm.data();
        float* MK_RESTRICT zr = workRe.data();
        float* MK_RESTRICT zi = workIm.data();
        for (std::size_t k = 0; k < quarter; ++k)
        {
            const std::size_t kk = half - 1 - k;
            const float a = in[2 * k], b = in[2 * k + 1];
            const float c = in[2 * kk], d = in[2 * kk + 1];
            const float e = -d;
            const float bigF = (b - e) * ai[k] + (a - c) * ar[k];
            const float bigG = (b - e) * ar[k] - (a - c) * ai[k];
            zr[k] = bigF + a + c;
            zi[k] = bigG + b + e;
            zr[kk] = a + c - bigF;
            zi[kk] = bigG - b - e;
        }
    }

    complexFft.inverse(workRe.data(), workIm.data(), fftRe.data(), fftIm.data());

    const float* MK_RESTRICT zr = fftRe.data();
    const float* MK_RESTRICT zi = fftIm.data();
    const float* MK_RESTRICT br = bRe.data();
    const float* MK_RESTRICT bi = bIm.data();
    float* MK_RESTRICT y = output;
    for (std::size_t m = 0; m < half; ++m)
    {
        y[2 * m] = zr[m] * br[m] + zi[m] * bi[m];
        y[2 * m + 1] = zi[m] * br[m] - zr[m] * bi[m];
    }
}
