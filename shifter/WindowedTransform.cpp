#include "WindowedTransform.h"

#include <algorithm>

void WindowedTransform::configure(std::size_t channels, std::size_t blockLength, std::size_t hop,
                                  std::size_t transformLength)
{
    channelCount = channels;
    block = blockLength;
    interval = hop;
    fftLength = std::max(transformLength, blockLength);
    binCount = fftLength / 2;
    ringLength = block + interval + 1;

    fft.setSize(fftLength);
    inputPos = 0;
    inputRing.assign(ringLength * channelCount, 0.0f);
    outputPos = 0;
    outputRing.assign(block * channelCount, 0.0f);
    products.assign(block, 0.0f);
    spectrumReal.assign(binCount * channelCount, 0.0f);
    spectrumImag.assign(binCount * channelCount, 0.0f);
    timeBuffer.assign(fftLength, 0.0f);
    analysis.assign(block, 0.0f);
    synthesis.assign(block, 0.0f);
    analysisPeak = synthesisPeak = block / 2;
}

void WindowedTransform::setHopAndWindow(std::size_t hop, shifter::WindowShape shape)
{
    interval = hop;
    synthesis = shifter::makeWindow(shape, block, hop);
    shifter::normaliseForReconstruction(synthesis, hop);
    analysis = synthesis;
    analysisPeak = shifter::windowPeakOffset(analysis);
    synthesisPeak = shifter::windowPeakOffset(synthesis);
}

void WindowedTransform::reset(float weight)
{
    inputPos = block;
    outputPos = 0;
    std::fill(inputRing.begin(), inputRing.end(), 0.0f);
    std::fill(outputRing.begin(), outputRing.end(), 0.0f);
    std::fill(spectrumReal.begin(), spectrumReal.end(), 0.0f);
    std::fill(spectrumImag.begin(), spectrumImag.end(), 0.0f);
    std::fill(products.begin(), products.end(), 0.0f);

    accumulateWindowProducts();
    if (block > interval)
        for (std::size_t j = block - interval; j-- > 0;)
            products[j] += products[j + interval];
    for (float& p : products)
        p = p * weight + 1e-30f;

    advanceOutput(interval);
}

void WindowedTransform::storeInput(std::size_t channel, std::size_t count, const float* samples)
{
    if (ringLength == 0 || count == 0)
        return;
    float* ring = inputRing.data() + channel * ringLength;
    std::size_t pos = inputPos;
    while (count > 0)
    {
        const std::size_t chunk = std::min(count, ringLength - pos);
        std::copy(samples, samples + chunk, ring + pos);
        samples += chunk;
        count -= chunk;
        pos = 0;
    }
}

void WindowedTransform::advanceInput(std::size_t count)
{
    if (ringLength != 0)
        inputPos = (inputPos + count) % ringLength;
}

void WindowedTransform::transformInputChannel(std::size_t channel, std::size_t back)
{
    const float* ring = inputRing.data() + channel * ringLength;
    const std::size_t start = (inputPos + 2 * ringLength - block - back % ringLength) % ringLength;
    const std::size_t peak = analysisPeak;
    float* time = timeBuffer.data();

    // The frame is rotated so that the window's peak lands at index 0; the
    // part before the peak wraps to the end with its sign inverted (the
    // half-bin transform treats the frame as anti-periodic).
    std::size_t pos = start;
    for (std::size_t i = 0; i < block;)
    {
        std::size_t end = std::min(block, i + (ringLength - pos));
        if (i < peak)
            end = std::min(end, peak);
        const std::size_t count = end - i;
        const float* src = ring + pos;
        const float* win = analysis.data() + i;
        if (i < peak)
        {
            float* dst = time + (fftLength - peak + i);
            for (std::size_t j = 0; j < count; ++j)
                dst[j] = -(src[j] * win[j]);
        }
        else
        {
            float* dst = time + (i - peak);
            for (std::size_t j = 0; j < count; ++j)
                dst[j] = src[j] * win[j];
        }
        pos = (pos + count) % ringLength;
        i = end;
    }
    std::fill(time + (block - peak), time + (fftLength - peak), 0.0f);

    fft.forward(time, spectrumRe(channel), spectrumIm(channel));
}

void WindowedTransform::accumulateWindowProducts()
{
    // With equal analysis and synthesis peaks the offset between them is 0.
    const long delta = static_cast<long>(synthesisPeak) - static_cast<long>(analysisPeak);
    const long length = static_cast<long>(block);
    const long first = std::max(delta, 0L);
    const long last = std::min(delta + length, length);
    const float scale = static_cast<float>(fftLength);
    for (long i = first; i < last;)
    {
        // Up to the end of the ring, then from its start.
        const std::size_t pos = (outputPos + static_cast<std::size_t>(i)) % block;
        const long end = std::min(last, i + static_cast<long>(block - pos));
        float* dst = products.data() + pos;
        const float* ana = analysis.data() + (i - delta);
        const float* syn = synthesis.data() + i;
        for (long j = 0; j < end - i; ++j)
            dst[j] += ana[j] * syn[j] * scale;
        i = end;
    }
}

void WindowedTransform::overlapAddChannel(std::size_t channel)
{
    if (channel == 0)
        accumulateWindowProducts();

    fft.inverse(spectrumRe(channel), spectrumIm(channel), timeBuffer.data());

    float* ring = outputRing.data() + channel * block;
    const float* time = timeBuffer.data();
    const std::size_t peak = synthesisPeak;
    std::size_t pos = outputPos;
    for (std::size_t i = 0; i < block;)
    {
        std::size_t end = std::min(block, i + (block - pos));
        if (i < peak)
            end = std::min(end, peak);
        const std::size_t count = end - i;
        float* dst = ring + pos;
        const float* win = synthesis.data() + i;
        if (i < peak)
        {
            const float* src = time + (fftLength - peak + i);
            for (std::size_t j = 0; j < count; ++j)
                dst[j] -= src[j] * win[j];
        }
        else
        {
            const float* src = time + (i - peak);
            for (std::size_t j = 0; j < count; ++j)
                dst[j] += src[j] * win[j];
        }
        pos = (pos + count) % block;
        i = end;
    }
}

float WindowedTransform::fetchOutput(std::size_t channel) const
{
    return outputRing[channel * block + outputPos] / products[outputPos];
}

void WindowedTransform::fetchOutputRun(float* const* output, std::size_t offset, std::size_t count) const
{
    for (std::size_t c = 0; c < channelCount; ++c)
    {
        const float* ring = outputRing.data() + c * block;
        float* dst = output[c] + offset;
        std::size_t pos = outputPos;
        for (std::size_t i = 0; i < count;)
        {
            const std::size_t chunk = std::min(count - i, block - pos);
            for (std::size_t j = 0; j < chunk; ++j)
                dst[i + j] = ring[pos + j] / products[pos + j];
            i += chunk;
            pos = 0;
        }
    }
}

void WindowedTransform::addNormalisedOutput(std::size_t channel, const float* samples, std::size_t count)
{
    float* ring = outputRing.data() + channel * block;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t pos = (outputPos + i) % block;
        ring[pos] += samples[i] * products[pos];
    }
}

void WindowedTransform::advanceOutput(std::size_t count)
{
    if (block == 0)
        return;
    std::size_t pos = outputPos;
    for (std::size_t i = 0; i < count && i < block; ++i)
    {
        for (std::size_t c = 0; c < channelCount; ++c)
            outputRing[c * block + pos] = 0.0f;
        products[pos] = 1e-30f;
        pos = pos + 1 == block ? 0 : pos + 1;
    }
    outputPos = (outputPos + count) % block;
}
