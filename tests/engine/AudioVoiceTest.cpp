// Per-key audio: a key holding audio plays it with velocity, fades and loops,
// transposed through the pitch shifters when the key is not the audio's root.

#include "AllocationCounter.h"
#include "AudioFixtures.h"
#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "EngineModes.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kHostRate = 44100.0;
constexpr float kFadeIn = (float) (1.0 / 88.2);   // 2 ms at 44.1 kHz
constexpr float kRelease = (float) (1.0 / 264.6); // 6 ms at 44.1 kHz

// A processor at 44.1 kHz whose audio output is kept.
struct VoiceRig
{
    EngineDriver d { kHostRate, 512 };

    VoiceRig() { d.recordAudio(); }
    PluginProcessor& p() { return d.processor(); }
    // Puts audio on a key, its onsets made as the housekeeping makes them.
    void give(int key, KeyAudioRef audio)
    {
        ProcessorProbe::audio(p())[(size_t) key] = std::move(audio);
        p().freeRetiredMemory();
    }
    const std::vector<float>& left() const { return d.recordedAudio(0); }
    const std::vector<float>& right() const { return d.recordedAudio(1); }
    const AudioVoice& voice(int key) { return ProcessorProbe::audioVoice(p(), key); }
};

KeyAudioRef constant(int count, double rate = kHostRate, int root = -1)
{
    return makeKeyAudio(count, rate, root, [](int) { return 1.0f; });
}
}

TEST(AudioVoiceMaths, RatesGainsFadesAndLoopPositions)
{
    EXPECT_NEAR(audioVoiceRate(48000.0, 44100.0), 1.0884353741, 1e-9);
    EXPECT_DOUBLE_EQ(audioVoiceRate(0.0, 48000.0), 1.0);            // no rate: the host's
    EXPECT_DOUBLE_EQ(audioVoiceRate(22050.0, 0.0), 0.5);            // no host rate: 44100
    EXPECT_DOUBLE_EQ(audioVoiceRate(1e12, 44100.0), 768000.0 / 44100.0);

    struct RateCase { double stored, loaded; };
    for (const auto& c : { RateCase { 48000.0, 48000.0 }, RateCase { 10.0, 1000.0 }, RateCase { 1e9, 768000.0 },
                           RateCase { 0.0, 0.0 }, RateCase { -5.0, 0.0 }, RateCase { std::nan(""), 0.0 },
                           RateCase { INFINITY, 0.0 } })
        EXPECT_EQ(sanitizedAudioRate(c.stored), c.loaded) << c.stored;

    struct GainCase { int velocity; float gain; };
    for (const auto& c : { GainCase { 0, 1.0f / 127.0f }, GainCase { -3, 1.0f / 127.0f }, GainCase { 64, 64.0f / 127.0f },
                           GainCase { 127, 1.0f }, GainCase { 200, 1.0f } })
        EXPECT_FLOAT_EQ(audioVoiceGain(c.velocity), c.gain) << c.velocity;

    EXPECT_FLOAT_EQ(fadeInStep(44100.0), kFadeIn);
    EXPECT_FLOAT_EQ(releaseStep(44100.0), -kRelease);
    EXPECT_FLOAT_EQ(fadeInStep(100.0), 1.0f); // shorter than a sample: one step
    EXPECT_FLOAT_EQ(releaseStep(0.0), -kRelease);

    struct WrapCase { double position, start, end, wrapped; };
    for (const auto& c : { WrapCase { 99.0, 0, 100, 99.0 }, WrapCase { 100.0, 0, 100, 0.0 },
                           WrapCase { 100.5, 0, 100, 0.5 }, WrapCase { 260.25, 10, 110, 60.25 },
                           WrapCase { 5.0, 10, 110, 105.0 } })
        EXPECT_DOUBLE_EQ(wrapLoopPosition(c.position, c.start, c.end), c.wrapped) << c.position;

    const float ramp[] = { 0.0f, 1.0f, 2.0f, 3.0f };
    EXPECT_FLOAT_EQ(interpolateSample(ramp, 4, 1.25), 1.25f);
    EXPECT_FLOAT_EQ(interpolateSample(ramp, 4, 3.5), 3.0f);  // past the last sample: the last
    EXPECT_FLOAT_EQ(interpolateSample(ramp, 4, -1.0), 0.0f); // before the first: the first
    EXPECT_FLOAT_EQ(interpolateSample(ramp, 4, 1e9), 3.0f);
}

TEST(AudioVoice, APressPlaysTheAudioFromItsSampleOnBothChannelsAfterA2msFadeIn)
{
    VoiceRig rig;
    rig.give(60, constant(44100));
    rig.d.noteOn(300, 60, 127);
    rig.d.run(1024);

    const auto& out = rig.left();
    EXPECT_EQ(out[299], 0.0f);
    EXPECT_FLOAT_EQ(out[300], kFadeIn);
    EXPECT_LT(out[387], 1.0f);
    EXPECT_EQ(out[388], 1.0f); // the 89th sample reaches full level
    EXPECT_EQ(out[1000], 1.0f);
    EXPECT_EQ(rig.right(), rig.left());
}

TEST(AudioVoice, VelocitySetsTheLevel)
{
    struct Case { int velocity; float level; };
    for (const auto& c : { Case { 0, 1.0f / 127.0f }, Case { 1, 1.0f / 127.0f }, Case { 64, 64.0f / 127.0f },
                           Case { 127, 1.0f } })
    {
        VoiceRig rig;
        rig.give(60, constant(44100));
        // A MIDI velocity of 0 is a note-off, so a velocity of 0 comes from
        // the engine's own callers; it plays at the lowest level.
        if (c.velocity == 0)
        {
            juce::MidiBuffer out;
            ProcessorProbe::handleNoteOn(rig.p(), 60, 0, 1, 0, kHostRate, out);
        }
        else
            rig.d.noteOn(0, 60, c.velocity);
        rig.d.run(512);
        EXPECT_FLOAT_EQ(rig.left()[400], c.level) << c.velocity;
    }
}

TEST(AudioVoice, ReadsTheAudioAtTheRatioOfItsRateToTheHostsWithLinearInterpolation)
{
    // A ramp: sample j holds j / 1000, so the output shows the read position.
    struct Case { double audioRate; int sample; float value; };
    for (const auto& c : { Case { 48000.0, 512, 0.5572789f }, // rate 1.0884: position 557.28 after 512 samples
                           Case { 22050.0, 301, 0.1505f },    // rate 0.5: half way between two samples
                           Case { 44100.0, 300, 0.3f } })
    {
        VoiceRig rig;
        rig.give(60, makeKeyAudio(4000, c.audioRate, 60, [](int j) { return (float) j / 1000.0f; }));
        rig.d.noteOn(0, 60, 127);
        rig.d.run(1024);
        EXPECT_NEAR(rig.left()[(size_t) c.sample], c.value, 2e-6) << c.audioRate;
    }
}

TEST(AudioVoice, AudioOfAHundredSamplesSoundsForNinetyNine)
{
    VoiceRig rig;
    rig.give(60, constant(100));
    rig.d.noteOn(0, 60, 127);
    rig.d.run(512);
    const auto& out = rig.left();
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](float s) { return s != 0.0f; }), 99);
    EXPECT_GT(out[98], 0.0f);
    EXPECT_FALSE(rig.voice(60).active);
}

TEST(AudioVoice, AReleaseFadesOutOver6msFromTheLevelReached)
{
    struct Case { int releaseAt; float levelBefore; };
    for (const auto& c : { Case { 1000, 1.0f }, Case { 40, 40.0f * kFadeIn } })
    {
        SCOPED_TRACE(c.releaseAt);
        VoiceRig rig;
        rig.give(60, constant(44100));
        rig.d.noteOn(0, 60, 127);
        rig.d.noteOff(c.releaseAt, 60);
        rig.d.run(2048);
        const auto& out = rig.left();
        const auto r = (size_t) c.releaseAt;
        EXPECT_NEAR(out[r - 1], c.levelBefore, 1e-5f);
        EXPECT_NEAR(out[r], c.levelBefore - kRelease, 1e-5f);
        const auto steps = (size_t) std::ceil(c.levelBefore / kRelease - 1e-4f);
        EXPECT_GT(out[r + steps - 2], 0.0f);
        EXPECT_EQ(out[r + steps - 1], 0.0f); // from full level: the 265th sample is silent
        EXPECT_FALSE(rig.voice(60).active);
    }
}

TEST(AudioVoice, LoopsOverTheWholeAudioUntilReleasedAndEndsAtItsEndOnceLoopsAreOff)
{
    VoiceRig rig;
    auto& p = rig.p();
    p.loopEnabled = true;
    rig.give(60, makeKeyAudio(100, kHostRate, -1, [](int j) { return (float) (j + 1) / 100.0f; }));
    // 48 kHz audio loops at a rate that is not a whole number.
    rig.give(62, makeKeyAudio(101, 48000.0, -1, [](int j) { return (float) (j + 1) / 101.0f; }));
    rig.d.noteOn(0, 60, 127);
    rig.d.noteOn(0, 62, 127);
    rig.d.run(4096);
    const auto& out = rig.left();
    for (size_t i = 200; i < 3900; ++i)
        ASSERT_LE(out[i], 2.0f) << i;
    EXPECT_TRUE(rig.voice(60).active);
    EXPECT_TRUE(rig.voice(62).active);

    // Alone, key 60's loop repeats every 100 samples.
    rig.d.noteOff(4096, 62);
    rig.d.run(4096);
    for (size_t i = 5000; i < 8000; ++i)
        ASSERT_EQ(out[i], out[i + 100]) << i;

    p.loopEnabled = false;
    rig.d.run(512);
    EXPECT_FALSE(rig.voice(60).active);
    EXPECT_EQ(out.back(), 0.0f);
    const auto lastSound = std::find_if(out.rbegin(), out.rend(), [](float s) { return s != 0.0f; });
    EXPECT_LE(out.rend() - lastSound, 8192 + 100);
}

TEST(AudioVoice, LatchStopsTheAudioAtTheSecondPressAndLeavingLatchReleasesIt)
{
    VoiceRig rig;
    auto& p = rig.p();
    p.triggerMode = TriggerModes::kLatch;
    rig.give(60, constant(441000));
    rig.give(62, constant(441000));
    rig.d.noteOn(0, 60, 127);
    rig.d.noteOff(100, 60);
    rig.d.noteOn(3000, 60, 127);
    rig.d.noteOff(3100, 60);
    rig.d.run(2048);
    EXPECT_TRUE(rig.voice(60).active) << "the release does not end a latched sound";
    rig.d.run(2048);
    EXPECT_FALSE(rig.voice(60).active);
    EXPECT_GT(rig.left()[3000], 0.0f);
    EXPECT_EQ(rig.left()[3264], 0.0f); // faded out, and not started again

    rig.d.noteOn(4096, 62, 127);
    rig.d.noteOff(4200, 62);
    rig.d.run(512);
    EXPECT_TRUE(rig.voice(62).active);
    p.triggerMode = TriggerModes::kOneShot;
    rig.d.run(512);
    EXPECT_FALSE(rig.voice(62).active);
}

// A song played from its top three times, with loops on: an audio key
// (a looping sine at half scale, untransposed) and a clip key pressed at its
// start and held 800 ms (50 ms in latch mode), the transport stopped for
// 200 ms after each one-second pass. Each transport start fades the voice
// out, so the press that follows it starts the audio afresh and every pass
// sounds alike, in every trigger mode; a start with no press leaves silence
// after the fade.
TEST(AudioVoice, ATransportStartFadesEveryVoiceOutSoThatAPressAtItsStartPlaysAfresh)
{
    constexpr int kAudioKey = 60, kClipKey = 62;
    const int64_t pass = 44100, gap = 8820;
    for (const int mode : { TriggerModes::kLatch, TriggerModes::kOneShot, TriggerModes::kGate })
    {
        SCOPED_TRACE("trigger mode " + std::to_string(mode));
        VoiceRig rig;
        auto& p = rig.p();
        p.triggerMode = mode;
        p.loopEnabled = true;
        rig.give(kAudioKey, sineAudio(440.0, kHostRate, 88200, kAudioKey));
        ProcessorProbe::setClip(p, kClipKey, 0, runOfNotes(72, 4, 200.0, 100.0));

        auto& head = rig.d.playHead();
        std::vector<int64_t> starts;
        for (int i = 0; i < 4; ++i)
        {
            head.playing = true;
            head.ppq = 0.0;
            const int64_t start = rig.d.now();
            starts.push_back(start);
            if (i < 3)
                for (const int key : { kAudioKey, kClipKey })
                {
                    rig.d.noteOn(start, key);
                    rig.d.noteOff(start + (mode == TriggerModes::kLatch ? 2205 : 35280), key);
                }
            rig.d.runUntil(start + pass);
            head.playing = false;
            rig.d.runUntil(rig.d.now() + gap);
        }

        // Levels in dBFS over the first 10-700 ms of each pass.
        auto levelOf = [&rig](int64_t from, int64_t to) {
            double sum = 0.0;
            for (auto i = (size_t) from; i < (size_t) to; ++i)
                sum += (double) rig.left()[i] * rig.left()[i];
            return 10.0 * std::log10(std::max(sum / (double) (to - from), 1e-30));
        };
        std::vector<double> levels;
        for (const int64_t start : starts)
            levels.push_back(levelOf(start + 441, start + 30870));
        EXPECT_NEAR(levels[0], 20.0 * std::log10(0.5 * 100.0 / 127.0 / std::sqrt(2.0)), 0.1);
        EXPECT_NEAR(levels[1], levels[0], 0.1);
        EXPECT_NEAR(levels[2], levels[0], 0.1);
        EXPECT_LT(levels[3], -200.0) << "the last start, with no press, ends the voice";

        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(std::any_of(rig.d.output().begin(), rig.d.output().end(), [&](const TimedMidi& e) {
                return e.isNoteOn() && e.note() == 72 && e.time == starts[(size_t) i];
            })) << "the clip starts pass " << i + 1;
        // Latched, the voice still sounded before the last start; it fades
        // out over 6 ms.
        const auto last = (size_t) starts[3];
        if (mode == TriggerModes::kLatch)
        {
            EXPECT_GT(std::abs(rig.left()[last - 1]) + std::abs(rig.left()[last - 2]), 0.0f);
        }
        EXPECT_TRUE(std::all_of(rig.left().begin() + (long) last + 265, rig.left().end(), [](float s) { return s == 0.0f; }));
        EXPECT_FALSE(rig.voice(kAudioKey).active);
    }
}

TEST(AudioVoicePool, AKeyOffItsRootClaimsTheFirstFreeShifter)
{
    struct Case { int key, root, slot; float ratio; };
    for (const auto& c : { Case { 60, 60, -1, 1.0f }, Case { 67, 60, 0, std::exp2(7.0f / 12.0f) },
                           Case { 60, 65, 0, std::exp2(-5.0f / 12.0f) }, Case { 67, -1, -1, 1.0f } })
    {
        VoiceRig rig;
        rig.give(c.key, sineAudio(440.0, kHostRate, 44100, c.root));
        rig.d.noteOn(0, c.key, 100);
        rig.d.block();
        EXPECT_EQ(rig.voice(c.key).shifterSlot, c.slot) << c.key << " root " << c.root;
        if (c.slot >= 0)
        {
            EXPECT_NEAR(ProcessorProbe::shifter(rig.p(), c.slot).pitchRatio(), c.ratio, 1e-6f);
        }
    }
}

TEST(AudioVoicePool, TheNinthTransposedVoicePlaysUntransposedAndEndedVoicesFreeTheirShifters)
{
    VoiceRig rig;
    for (int key = 61; key <= 69; ++key)
    {
        rig.give(key, sineAudio(440.0, kHostRate, 22050, 60));
        rig.d.noteOn(0, key, 100);
    }
    rig.d.block();
    for (int key = 61; key <= 68; ++key)
        EXPECT_EQ(rig.voice(key).shifterSlot, key - 61);
    EXPECT_TRUE(rig.voice(69).active);
    EXPECT_EQ(rig.voice(69).shifterSlot, -1);

    for (int key = 61; key <= 69; ++key)
        rig.d.noteOff(rig.d.now(), key);
    rig.d.run(1024);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_FALSE(ProcessorProbe::shifterBusy(rig.p(), slot));

    // Free again, a shifter is claimed by the next transposed press.
    rig.d.noteOn(rig.d.now(), 62, 100);
    rig.d.block();
    EXPECT_EQ(rig.voice(62).shifterSlot, 0);
}

TEST(AudioVoiceMaths, ANewShiftTakesTheMiddleOfTheWidestGapBetweenTheOthersHops)
{
    struct Case { std::vector<int> others; int lead; };
    for (const auto& c : { Case { {}, 0 }, Case { { 0 }, 500 }, Case { { 100 }, 1000 - 600 },
                           Case { { 0, 500 }, 750 }, Case { { 900, 100, 300 }, 400 } })
    {
        // The new voice hops at -lead modulo the hop of 1000 samples.
        EXPECT_EQ(spreadLead(c.others.data(), (int) c.others.size(), 1000), c.lead) << c.others.size();
    }

    // Hops at 0, 1000, 2000... are done with the runs that hold them, which
    // start at 0, 992, 1984...
    ShiftedOutput output;
    output.lead = 100;
    output.made = 128;
    output.mixed = 28;
    EXPECT_EQ(samplesUntilNextHop(output, 1000), 992 - 100 - 28);
    output.made = 992 + 32;
    output.mixed = 900;
    EXPECT_EQ(samplesUntilNextHop(output, 1000), 1984 - 100 - 900);
}

TEST(AudioVoiceMaths, ALeadGrowsByWholeHopsToItsMinimum)
{
    struct Case { int lead, hop, minimum, grown; };
    for (const auto& c : { Case { 500, 1000, 416, 500 }, Case { 416, 1000, 416, 416 }, Case { 100, 1000, 416, 1100 },
                           Case { 0, 1000, 416, 1000 }, Case { 0, 30, 416, 420 }, Case { 5, 0, 416, 416 } })
        EXPECT_EQ(leadAtLeast(c.lead, c.hop, c.minimum), c.grown) << c.lead << " " << c.hop;
}

TEST(AudioVoicePool, AFramesTransformWorkIsSpreadOverMostOfAHopAtAnyRate)
{
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE(rate);
        // 32-sample blocks: one run of the mixing each.
        EngineDriver d { rate, 32 };
        ProcessorProbe::audio(d.processor())[67] = sineAudio(440.0, rate, (int) rate, 60);
        d.processor().freeRetiredMemory();
        d.noteOn(0, 67, 100);
        const auto& output = ProcessorProbe::shiftedOutput(d.processor(), 0);
        const auto& vocoder = ProcessorProbe::shifter(d.processor(), 0).phaseVocoder();
        const int hop = ProcessorProbe::shifterHop(d.processor());
        // Past the onset, in which the shifter is primed and catches up at
        // a faster pace, and a hop more.
        d.block();
        ASSERT_GT(output.onsetLength, 0);
        while (output.mixed < output.onsetLength + hop)
            d.block();
        const int blocks = 8 * hop / 32;
        int streak = 0, longest = 0, frames = 0;
        for (int block = 0; block < blocks; ++block)
        {
            d.block();
            ASSERT_GE(output.lead, ProcessorProbe::voicePacing(d.processor()).minimumLead);
            ASSERT_GE(output.made, output.mixed) << block;
            streak = vocoder.isProcessing() ? streak + 1 : 0;
            frames += streak == 1 ? 1 : 0;
            if (block > hop / 32) // a whole frame seen
                longest = std::max(longest, streak);
        }
        // A frame is begun in one block and takes a share of work in each of
        // the blocks of most of a hop after it.
        EXPECT_GT(longest, hop / 32 * 2 / 3);
        EXPECT_LT(longest, hop / 32);
        EXPECT_NEAR(frames, blocks * 32 / hop, 2);
    }
}

TEST(AudioVoicePool, VoicesStartedTogetherDoTheirTransformWorkInDifferentBlocks)
{
    VoiceRig rig;
    for (int key = 61; key <= 68; ++key)
    {
        rig.give(key, sineAudio(440.0, kHostRate, 44100, 60));
        rig.d.noteOn(100, key, 100);
    }
    rig.d.run(3000);
    const int hop = ProcessorProbe::shifterHop(rig.p());
    ASSERT_EQ(hop, 1323);
    std::vector<int> next;
    for (int slot = 0; slot < 8; ++slot)
        next.push_back(samplesUntilNextHop(ProcessorProbe::shiftedOutput(rig.p(), slot), hop));
    std::sort(next.begin(), next.end());
    for (size_t i = 0; i < next.size(); ++i)
    {
        const int gap = (i + 1 < next.size() ? next[i + 1] : next[0] + hop) - next[i];
        EXPECT_GE(gap, 128) << i; // two 64-sample blocks
    }
}

TEST(AudioVoicePool, AudioNoLongerThanTheShiftersLatencyPlaysUntransposed)
{
    // At 44.1 kHz the shifter's block is 5292 samples: its latency at rate 1.
    for (const int length : { 5292, 5293 })
    {
        VoiceRig rig;
        rig.give(67, sineAudio(440.0, kHostRate, length, 60));
        rig.d.noteOn(0, 67, 100);
        rig.d.block();
        EXPECT_EQ(rig.voice(67).shifterSlot, length == 5292 ? -1 : 0) << length;
    }
}

TEST(AudioVoicePool, AHeldOctaveModifierTransposesTheRootKey)
{
    VoiceRig rig;
    rig.give(60, sineAudio(440.0, kHostRate, 44100, 60));
    rig.d.noteOn(0, 48 + ModifierPositions::kOctaveUp);
    rig.d.noteOn(10, 60, 100);
    rig.d.block();
    ASSERT_EQ(rig.voice(60).shifterSlot, 0);
    EXPECT_NEAR(ProcessorProbe::shifter(rig.p(), 0).pitchRatio(), 2.0f, 1e-6f);
}

TEST(AudioVoicePitch, AKeySoundsItsDistanceFromTheRootWhateverTheAudiosRate)
{
    struct Case { double audioRate; int key, root; double frequency; };
    const double a = 440.0;
    for (const auto& c : { Case { 44100.0, 67, 60, a * std::exp2(7.0 / 12.0) },
                           Case { 48000.0, 67, 60, a * std::exp2(7.0 / 12.0) },
                           Case { 44100.0, 60, 65, a * std::exp2(-5.0 / 12.0) }, Case { 48000.0, 60, 60, a },
                           Case { 22050.0, 72, 60, 2.0 * a } })
    {
        VoiceRig rig;
        rig.give(c.key, sineAudio(a, c.audioRate, (int) (1.5 * c.audioRate), c.root));
        rig.d.noteOn(0, c.key, 127);
        rig.d.run((int64_t) (1.2 * kHostRate));
        const double measured = measuredFrequency(rig.left(), 13230, 44100, kHostRate);
        EXPECT_NEAR(measured / c.frequency, 1.0, 0.003) << "key " << c.key << " of " << c.audioRate << " Hz audio";
    }
}

TEST(AudioVoice, VoicesAllocateNothingWhilePlaying)
{
    constexpr int kBlock = 256;
    for (const double hostRate : { kHostRate, 192000.0 })
    {
        SCOPED_TRACE(hostRate);
        PluginProcessor p;
        p.setRateAndBufferSizeDetails(hostRate, kBlock);
        p.prepareToPlay(hostRate, kBlock);
        p.loopEnabled = true;
        // Audio at the host's rate, at 48 kHz and at rates far from the host's.
        const double audioRates[] = { hostRate, 48000.0, 8000.0, 192000.0 };
        for (int key = 60; key < 72; ++key)
        {
            const double rate = audioRates[key % 4];
            ProcessorProbe::audio(p)[(size_t) key] = sineAudio(220.0 + key, rate, (int) (0.4 * rate), 62);
        }
        // Keys 60-65 start from onsets made ahead of time, the others wait
        // for their shifters.
        p.freeRetiredMemory();
        for (int key = 66; key < 72; ++key)
            ProcessorProbe::audio(p)[(size_t) key] = sineAudio(230.0 + key, audioRates[key % 4],
                                                              (int) (0.4 * audioRates[key % 4]), 62);
        juce::AudioBuffer<float> audio(2, kBlock);
        juce::MidiBuffer midi;
        midi.ensureSize(1024);

        // Twelve presses (eight shifted, four direct), releases, an octave
        // modifier that transposes the shifted ones, presses that restart
        // sounding voices, and voices that play to their audio's end.
        ScopedAllocationCount count;
        for (int b = 0; b < 200; ++b)
        {
            midi.clear();
            if (b < 12)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60 + b, (juce::uint8) 90), 5 * b);
            if (b == 100)
                midi.addEvent(juce::MidiMessage::noteOn(1, 48 + ModifierPositions::kOctaveDown, (juce::uint8) 90), 7);
            if (b >= 120 && b < 132 && b % 2 == 0)
                midi.addEvent(juce::MidiMessage::noteOff(1, 60 + b - 120), 11);
            if (b == 140)
                p.loopEnabled = false;
            if (b == 150)
                midi.addEvent(juce::MidiMessage::noteOn(1, 61, (juce::uint8) 90), 3);
            p.processBlock(audio, midi);
        }
        EXPECT_EQ(count.count(), 0);
    }
}

TEST(AudioVoice, ClearingTheKeysAudioFadesItsVoiceOutAndThenFreesItsShifter)
{
    VoiceRig rig;
    rig.give(67, sineAudio(440.0, kHostRate, 44100, 60));
    rig.d.noteOn(0, 67, 100);
    rig.d.block();
    ASSERT_TRUE(rig.voice(67).active);
    rig.p().replaceKeys({}, { 67 }, {}, 0);
    EXPECT_TRUE(rig.voice(67).releasing);
    EXPECT_TRUE(ProcessorProbe::shifterBusy(rig.p(), 0));
    rig.d.block(); // 512 samples: the 265 of the release and silence
    EXPECT_FALSE(rig.voice(67).active);
    EXPECT_FALSE(ProcessorProbe::shifterBusy(rig.p(), 0));
    EXPECT_NE(rig.left()[512], 0.0f);
    EXPECT_EQ(rig.left().back(), 0.0f);
}
