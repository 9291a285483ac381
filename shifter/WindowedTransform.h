#pragma once

// Short-time Fourier transform machinery of the pitch shifter: an input ring
// holding the newest input of each channel, windowed analysis of a frame into
// a half-bin spectrum, windowed synthesis overlap-added into an output ring,
// and a ring of accumulated window products that normalises the overlap-add.

#include "Fft.h"
#include "Windows.h"

#include <cstddef>
#include <vector>

class WindowedTransform
{
public:
    // Sizes every list. Allocates; call before any processing.
    void configure(std::size_t channels, std::size_t block, std::size_t interval, std::size_t fftSize);

    // Sets the hop and computes both windows and their peak offsets.
    void setHopAndWindow(std::size_t hop, shifter::WindowShape shape);

    // Clears the rings and the spectrum and preloads the window products with
    // `weight` times their steady-state sums.
    void reset(float weight);
    // The same in parts, each cut into ranges that are run in order: every
    // range [from, to) of a part below resetPartLength(part), the parts in
    // order. Part 0 clears, 1 adds a frame's window products, 2 adds up the
    // overlapping frames (its ranges run from the top down), 3 weights, 4
    // moves the read position on by a hop.
    static constexpr int resetParts = 5;
    std::size_t resetPartLength(int part) const;
    void resetPart(int part, std::size_t from, std::size_t to, float weight);

    // Writes `count` samples at the input write position (wrapping); the
    // position itself is moved by advanceInput for all channels together.
    void storeInput(std::size_t channel, std::size_t count, const float* samples);
    // The same `offset` samples past the write position.
    void storeInput(std::size_t channel, std::size_t offset, std::size_t count, const float* samples);
    void advanceInput(std::size_t count);

    // Analyses the block-long frame that ends `back` samples before the newest
    // stored input into the channel's spectrum.
    void transformInputChannel(std::size_t channel, std::size_t back);
    // The same in steps: the windowed frame's samples [from, to) of the
    // block (in order, up to the block's end), then each transform step.
    void windowInput(std::size_t channel, std::size_t back, std::size_t from, std::size_t to);
    std::size_t transformSteps() const { return fft.forwardSteps(); }
    void transformStep(std::size_t channel, std::size_t step);

    // Synthesises the channel's spectrum into the output ring (channel 0 first
    // accumulates the block's window products).
    void overlapAddChannel(std::size_t channel);
    void accumulateWindowProducts();
    // The same in steps: the window products of [from, to) of the block (for
    // the whole block, once per synthesised frame), each inverse transform
    // step of a channel, then that channel's overlap-add of [from, to).
    void accumulateWindowProducts(std::size_t from, std::size_t to);
    std::size_t synthesisSteps() const { return fft.inverseSteps(); }
    void synthesisStep(std::size_t channel, std::size_t step);
    void overlapAdd(std::size_t channel, std::size_t from, std::size_t to);

    // Output at the read position, normalised by the window products.
    float fetchOutput(std::size_t channel) const;
    // `count` (at most block) normalised output samples of every channel from
    // the read position on, written to output[channel][offset ...]; does not
    // move the read position.
    void fetchOutputRun(float* const* output, std::size_t offset, std::size_t count) const;
    // Adds samples at the read position on so that fetching returns them
    // on top of what the ring already holds.
    void addNormalisedOutput(std::size_t channel, const float* samples, std::size_t count);
    // The same `offset` samples past the read position.
    void addNormalisedOutput(std::size_t channel, std::size_t offset, const float* samples, std::size_t count);
    // Consumes `count` output samples: clears them and moves the read position.
    void advanceOutput(std::size_t count);

    // The channel's spectrum: bins() real parts and bins() imaginary parts.
    float* spectrumRe(std::size_t channel) { return spectrumReal.data() + channel * binCount; }
    float* spectrumIm(std::size_t channel) { return spectrumImag.data() + channel * binCount; }
    const float* spectrumRe(std::size_t channel) const { return spectrumReal.data() + channel * binCount; }
    const float* spectrumIm(std::size_t channel) const { return spectrumImag.data() + channel * binCount; }

    std::size_t blockSize() const { return block; }
    std::size_t intervalSize() const { return interval; }
    std::size_t fftSize() const { return fftLength; }
    std::size_t bins() const { return binCount; }
    std::size_t analysisOffset() const { return analysisPeak; }
    std::size_t synthesisOffset() const { return synthesisPeak; }
    std::size_t outputPosition() const { return outputPos; }
    const std::vector<float>& analysisWindow() const { return analysis; }
    const std::vector<float>& synthesisWindow() const { return synthesis; }
    const std::vector<float>& windowProducts() const { return products; }

private:
    RealInputFft fft;
    std::size_t inputPos = 0;
    std::vector<float> inputRing;
    std::size_t outputPos = 0;
    std::vector<float> outputRing;
    std::vector<float> products;
    std::size_t channelCount = 0;
    std::size_t ringLength = 0;
    std::size_t block = 0;
    std::size_t fftLength = 0;
    std::size_t binCount = 0;
    std::size_t interval = 0;
    std::vector<float> analysis, synthesis;
    std::size_t analysisPeak = 0, synthesisPeak = 0;
    std::vector<float> spectrumReal, spectrumImag;
    std::vector<float> timeBuffer;
};
