/*
 * Runs a windowed short-time transform per channel. Input samples go into one ring per channel. A
 * block ending a chosen distance before the write position is windowed and rotated into a time
 * buffer for the forward steps, and the inverse result is windowed again and overlap-added into an
 * output ring. A ring of window products, shared by all channels, sums analysis times synthesis
 * weights for each output sample, and reading divides by it, so overlapping frames come back at
 * input level. configure sizes everything, setHopAndWindow fills the windows, reset primes the
 * state, and output read at outputPos is released by advanceOutput.
 */
#include "WindowedTransform.h"

#include <algorithm>

void WindowedTransform::configure(std::size_t channels, std::size_t blockLength, std::size_t hop,
                                  std::size_t transformLength)
{
    channelCount = channels;
    block = blockLength;
    interval = hop;
    // fftLength is never below block, so the zero-fill range [block - peak, fftLength - peak) in
    // windowInput never runs backwards; e.g. fftLength 1024 gives 512 bins.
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
    // Peaks default to the middle until setHopAndWindow measures the real windows; the windows are
    // all zero until then.
    analysisPeak = synthesisPeak = block / 2;
}

void WindowedTransform::setHopAndWindow(std::size_t hop, shifter::WindowShape shape)
{
    interval = hop;
    synthesis = shifter::makeWindow(shape, block, hop);
    shifter::normaliseForReconstruction(synthesis, hop);
    // Analysis takes the normalised synthesis window, so both peaks match and delta in
    // accumulateWindowProducts is 0.
    analysis = synthesis;
    analysisPeak = shifter::windowPeakOffset(analysis);
    synthesisPeak = shifter::windowPeakOffset(synthesis);
}

void WindowedTransform::reset(float weight)
{
    // The parts run in order, each over its whole length; resetPart may also be called over
    // consecutive sub-ranges of one part at a time, keeping that order.
    for (int part = 0; part < resetParts; ++part)
        resetPart(part, 0, resetPartLength(part), weight);
}

std::size_t WindowedTransform::resetPartLength(int part) const
{
    switch (part)
    {
    case 0:
        // The five buffers count as one concatenated range for part 0.
        return inputRing.size() + outputRing.size() + spectrumReal.size() + spectrumImag.size() + products.size();
    case 1:
        return block;
    case 2:
        // E.g. block 1024 and interval 256 fold 768 entries; the highest interval entries have
        // nothing above them.
        return block > interval ? block - interval : 0;
    case 3:
        return products.size();
    default:
        return interval;
    }
}

void WindowedTransform::resetPart(int part, std::size_t from, std::size_t to, float weight)
{
    switch (part)
    {
    case 0:
    {
        // The rings, the spectrum and the products, one after the other.
        if (from == 0)
        {
            // inputPos = block makes the first frame with back 0 start at ring index 0: (block +
            // 2R - block) % R = 0.
            inputPos = block;
            outputPos = 0;
        }
        for (std::vector<float>* list : { &inputRing, &outputRing, &spectrumReal, &spectrumImag, &products })
        {
            const std::size_t size = list->size();
            if (from < size && to > 0)
                std::fill(list->begin() + static_cast<long>(from), list->begin() + static_cast<long>(std::min(to, size)),
                          0.0f);
            // Shifts the range into the next buffer's coordinates: from 10, to 40 over a 32-entry
            // buffer fills 10..31, then 0..7 of the next.
            from = from > size ? from - size : 0;
            to = to > size ? to - size : 0;
        }
        break;
    }
    case 1:
        accumulateWindowProducts(from, to);
        break;
    // Entry j + interval is already folded when j is reached, so j ends as the sum over j, j +
    // interval, j + 2 interval and so on: the level of a run of overlapping frames. Ranges must go
    // from the top range down, and the part's length keeps j + interval inside the block.
    case 2:
        // Each entry gathers the products of every frame overlapping it,
        // from the top down: the range's highest entry first.
        for (std::size_t j = to; j-- > from;)
            products[j] += products[j + interval];
        break;
    // Scales by weight; the 1e-30 keeps the divisor in fetchOutput above zero where no window
    // reaches.
    case 3:
        for (std::size_t j = from; j < to; ++j)
            products[j] = products[j] * weight + 1e-30f;
        break;
    // The last part releases one hop of output, clearing those entries.
    default:
        advanceOutput(to - from);
        break;
    }
}

void WindowedTransform::storeInput(std::size_t channel, std::size_t count, const float* samples)
{
    storeInput(channel, 0, count, samples);
}

void WindowedTransform::storeInput(std::size_t channel, std::size_t offset, std::size_t count, const float* samples)
{
    // A zero ringLength means configure has not run.
    if (ringLength == 0 || count == 0)
        return;
    float* ring = inputRing.data() + channel * ringLength;
    // The offset is counted from inputPos, which stays put until advanceInput.
    std::size_t pos = (inputPos + offset) % ringLength;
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
    windowInput(channel, back, 0, block);
    for (std::size_t step = 0; step < transformSteps(); ++step)
        transformStep(channel, step);
}

void WindowedTransform::windowInput(std::size_t channel, std::size_t back, std::size_t from, std::size_t to)
{
    const float* ring = inputRing.data() + channel * ringLength;
    // The frame is the block ending back samples before inputPos. Adding 2R keeps the unsigned sum
    // above zero, since block and back % R are each below R. E.g. R 1281, block 1024, inputPos
    // 100, back 0: (100 + 2562 - 1024) % 1281 = 357.
    const std::size_t start = (inputPos + 2 * ringLength - block - back % ringLength) % ringLength;
    const std::size_t peak = analysisPeak;
    float* time = timeBuffer.data();

    // The frame is rotated so that the window's peak lands at index 0; the
    // part before the peak wraps to the end with its sign inverted (the
    // half-bin transform treats the frame as anti-periodic).
    to = std::min(to, block);
    std::size_t pos = (start + from) % ringLength;
    for (std::size_t i = from; i < to;)
    {
        std::size_t end = std::min(to, i + (ringLength - pos));
        // Chunks end at the ring's wrap and at the window peak, so each one needs one sign and one
        // contiguous destination.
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
    // The zero padding is written only with the range that reaches the end of the block, so
    // piecewise calls leave it to the last piece.
    if (to == block)
        std::fill(time + (block - peak), time + (fftLength - peak), 0.0f);
}

void WindowedTransform::transformStep(std::size_t channel, std::size_t step)
{
    fft.forwardStep(step, timeBuffer.data(), spectrumRe(channel), spectrumIm(channel));
}

void WindowedTransform::accumulateWindowProducts()
{
    accumulateWindowProducts(0, block);
}

void WindowedTransform::accumulateWindowProducts(std::size_t from, std::size_t to)
{
    // With equal analysis and synthesis peaks the offset between them is 0.
    const long delta = static_cast<long>(synthesisPeak) - static_cast<long>(analysisPeak);
    const long length = static_cast<long>(block);
    const long first = std::max({ delta, 0L, static_cast<long>(from) });
    // Only positions where both i and i - delta lie in [0, block) get a product, clipped to [from,
    // to); the fftLength factor goes into the divisor with them.
    const long last = std::min({ delta + length, length, static_cast<long>(to) });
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
    // Products are shared by all channels, so they are accumulated once per frame, on channel 0.
    if (channel == 0)
        accumulateWindowProducts();
    for (std::size_t step = 0; step < synthesisSteps(); ++step)
        synthesisStep(channel, step);
    overlapAdd(channel, 0, block);
}

void WindowedTransform::synthesisStep(std::size_t channel, std::size_t step)
{
    fft.inverseStep(step, spectrumRe(channel), spectrumIm(channel), timeBuffer.data());
}

void WindowedTransform::overlapAdd(std::size_t channel, std::size_t from, std::size_t to)
{
    float* ring = outputRing.data() + channel * block;
    const float* time = timeBuffer.data();
    const std::size_t peak = synthesisPeak;
    to = std::min(to, block);
    std::size_t pos = (outputPos + from) % block;
    for (std::size_t i = from; i < to;)
    {
        std::size_t end = std::min(to, i + (block - pos));
        if (i < peak)
            end = std::min(end, peak);
        const std::size_t count = end - i;
        float* dst = ring + pos;
        const float* win = synthesis.data() + i;
        // Mirrors the rotation of windowInput: the wrapped part is subtracted to undo its sign
        // flip.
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
    // Reads without moving outputPos; advanceOutput releases the sample.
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
            // The first chunk runs to the ring's end, then reading continues from position 0.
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
    addNormalisedOutput(channel, 0, samples, count);
}

void WindowedTransform::addNormalisedOutput(std::size_t channel, std::size_t offset, const float* samples,
                                            std::size_t count)
{
    float* ring = outputRing.data() + channel * block;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t pos = (outputPos + offset + i) % block;
        // Multiplying by the products makes the division on reading return these samples
        // unchanged.
        ring[pos] += samples[i] * products[pos];
    }
}

void WindowedTransform::advanceOutput(std::size_t count)
{
    if (block == 0)
        return;
    std::size_t pos = outputPos;
    // At most block entries are cleared, since more would revisit the same positions; outputPos
    // still moves by the full count modulo block.
    for (std::size_t i = 0; i < count && i < block; ++i)
    {
        for (std::size_t c = 0; c < channelCount; ++c)
            outputRing[c * block + pos] = 0.0f;
        // Emptied positions read 0 / 1e-30 = 0 until new frames add to them.
        products[pos] = 1e-30f;
        pos = pos + 1 == block ? 0 : pos + 1;
    }
    outputPos = (outputPos + count) % block;
}
