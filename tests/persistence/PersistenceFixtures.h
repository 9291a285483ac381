/*
 * Shared helpers for the persistence tests: they build audio and clips with known content, fill a
 * processor with non-default values on every layer and most settings, and compare buffers, clips
 * and saved state with tolerances that fit how each value is stored. stateOf and setState wrap the
 * processor's state calls around a memory block. chunkOf builds a block by hand in the layout that
 * documentText reads back: four marker bytes, a four-byte little-endian text length, the UTF-8
 * text, then a terminating zero. Tests compare documentText of two processors to check that a load
 * restored everything a state holds.
 */
#pragma once

#include "ClipBuilder.h"
#include "ClipXml.h"
#include "EngineModes.h"
#include "PluginProcessor.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>

// Audio whose samples swing through negative and positive values, different
// on every channel.
inline KeyAudioRef makeAudio(int channels, int samples, double sampleRate = 48000.0, int root = 60,
                             double bpm = 96.0, double tailMs = 0.0)
{
    auto a = std::make_shared<KeyAudio>();
    a->audio.setSize(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            a->audio.setSample(c, i, 0.8f * (float) std::sin(0.05 * (i + 1) * (c + 1)));
    a->sampleRate = sampleRate;
    a->rootNote = root;
    a->bpm = bpm;
    a->tailMs = tailMs;
    return a;
}

// A clip of one note 250 ms long.
inline KeyClip noteClip(int note, double bpm = 120.0, double tailMs = 0.0)
{
    return clipAt({ { 0, note, true }, { 250, note, false } }, bpm, tailMs);
}

// Every sample within the precision of 24-bit storage.
inline void expectSameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ(a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(a.getSample(c, i) - b.getSample(c, i)));
    // 1 / 2^22 is about 2.4e-7. That is two steps of a 24-bit sample spanning [-1, 1), where each
    // step is 2^-23.
    EXPECT_LE(worst, 1.0f / (1 << 22));
}

// Doubles travel as text with about 16 significant digits.
inline bool nearlyEqual(double a, double b) { return std::abs(a - b) <= 1e-13 * std::max(1.0, std::abs(a)); }

inline void expectSameClip(const KeyClip& a, const KeyClip& b, const std::string& where)
{
    ASSERT_EQ(a.events.size(), b.events.size()) << where;
    for (size_t i = 0; i < a.events.size(); ++i)
    {
        auto x = a.events[i];
        // The copy takes b's wait so that EXPECT_EQ checks every other field exactly, while the
        // wait is checked with a tolerance on the next line.
        x.waitMs = b.events[i].waitMs;
        EXPECT_EQ(x, b.events[i]) << where << " event " << i;
        EXPECT_TRUE(nearlyEqual(a.events[i].waitMs, b.events[i].waitMs)) << where << " event " << i;
    }
    EXPECT_TRUE(nearlyEqual(a.bpm, b.bpm)) << where;
    EXPECT_TRUE(nearlyEqual(a.tailMs, b.tailMs)) << where;
    EXPECT_EQ(a.noteOnCount, b.noteOnCount) << where;
    EXPECT_EQ(a.chord, b.chord) << where;
    EXPECT_EQ(a.singleNote, b.singleNote) << where;
}

// Clips on several keys of every layer (odd tempos, tails, fractional waits,
// channels), audio on two base keys (one with a clip, one without) and every
// setting moved away from its default.
inline void fillProcessor(PluginProcessor& p)
{
    ProcessorProbe::setClip(p, 36, 0, runOfNotes(60, 3, 125.5, 80.25, 93.7, 410.0));
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 64, true, 90, 3 }, { 10, 67, true, 1, 16 }, { 333.333, 64, false }, { 400, 67, false, 0, 16 } }));
    // The highest key and note 0 are paired with a tempo of 998 and a wait of 1 ms.
    ProcessorProbe::setClip(p, 127, 0, clipAt({ { 0, 0, true, 127 }, { 1, 0, false } }, 998.0));
    ProcessorProbe::setClip(p, 0, 1, runOfNotes(40, 2, 250, 100, 140.0));
    // A wait of a millionth of a millisecond tests how the smallest fractional waits survive the
    // trip through text.
    ProcessorProbe::setClip(p, 61, 2, clipAt({ { 0.000001, 72, true }, { 5000, 72, false } }, 60.0, 1.5));
    ProcessorProbe::setClip(p, 99, 3, runOfNotes(80, 4, 30, 20));
    ProcessorProbe::audio(p)[36] = makeAudio(2, 3000, 48000.0, 40, 93.7, 12.5);
    // This buffer has one channel at 22050 Hz and is left at the default tempo and tail, so it
    // differs from key 36's buffer in every stored field.
    ProcessorProbe::audio(p)[70] = makeAudio(1, 777, 22050.0, 70);

    p.synthEnabled = false;
    p.modOctaveBase = 60;
    p.publishedModOctaveBase = 60;
    p.transpose1 = -7;
    p.transpose2 = 12;
    p.speed1Idx = 0;
    p.speed2Idx = 6;
    p.repeat1Rate = 5;
    p.repeat2Rate = 0;
    p.invert1Dir = 1;
    p.invert2Dir = 0;
    p.stepChordAware = false;
    p.sliceOffsetMs = -12.75;
    p.inputQuantPower = true;
    p.inputQuantNote = 2;
    p.inputQuantFeel = 1;
    p.inputQuantAmount = -35;
    p.launchQuantPower = true;
    p.launchQuantNote = 5;
    p.launchQuantFeel = 2;
    p.loopEnabled = true;
    p.loopLengthIdx = 7;
    p.keyboardInteraction = InteractionModes::kLayer;
    p.cascadeEnabled = false;
    p.triggerMode = TriggerModes::kLatch;
    p.liveResample = true;
    p.velModSource = 4;
    p.velControlPower = false;
    p.velControlAmount = 80;
    p.monoMode = true;
    p.legato = true;
    p.setVisibleLayers(3);
    p.setFocusedLayer(2);
    p.layerDry[1] = true;
    p.layerDry[3] = true;
    p.layerKeysnap[0] = false;
    p.layerKeysnap[2] = false;
    ProcessorProbe::keySnapScale(p) = { true, false, true, false, true, true, false, true, false, true, false, true };
    p.setKeysnapRange(30, 90);
}

inline juce::MemoryBlock stateOf(PluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// A chunk around document text as it stands (the text is not parsed here).
inline juce::MemoryBlock chunkOf(const juce::String& text)
{
    juce::MemoryBlock block;
    block.append("VC2!", 4);
    const auto* utf8 = text.toRawUTF8();
    const auto length = (uint32_t) std::strlen(utf8);
    // The length is split low byte first. Example: a length of 300 (0x12C) gives the bytes 0x2C,
    // 0x01, 0, 0.
    const uint8_t lengthBytes[4] = { (uint8_t) length, (uint8_t) (length >> 8), (uint8_t) (length >> 16), (uint8_t) (length >> 24) };
    block.append(lengthBytes, 4);
    // length + 1 also copies the zero that ends toRawUTF8's buffer, which matches the "size - 9"
    // in documentText.
    block.append(utf8, length + 1);
    return block;
}

inline void setState(PluginProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int) block.getSize());
}

// Everything that a load replaces, as the state chunk holds it.
inline juce::String documentText(PluginProcessor& p)
{
    const auto block = stateOf(p);
    // This skips the 8-byte header and drops the final zero byte, so the header and the terminator
    // are never compared as text.
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8, (int) block.getSize() - 9);
}
