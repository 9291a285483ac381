// A transposed key's press plays the onset made for its audio ahead of time
// while the voice's own shifter is primed over the runs that follow; the
// voice sounds the same samples as one whose shifter is primed at the press.

#include "AudioFixtures.h"
#include "EngineDriver.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

namespace
{
// Two seconds of a stereo chord, different on the two channels.
KeyAudioRef stereoChord(double rate, int count, int root)
{
    auto a = std::make_shared<KeyAudio>();
    a->sampleRate = rate;
    a->rootNote = root;
    a->audio.setSize(2, count);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < count; ++j)
        {
            const double t = j / rate;
            a->audio.setSample(c, j, (float) (0.3 * std::sin(6.2831853 * 220.0 * t)
                                              + 0.2 * std::sin(6.2831853 * (330.0 + 7 * c) * t)));
        }
    return a;
}

struct OnsetCase
{
    const char* name;
    double hostRate;
    int blockSize;
    KeyAudioRef audio;
    std::vector<int> keys;
    bool loop;
    bool octaveUpAtPress;
};

// Plays the case's keys, pressed together, held and released, on a processor
// whose keys got the audio through an edit (onsets made) or directly (none);
// returns both channels of the output. With `firstBlockSize` the processor
// gets the audio while prepared for that block size and is then prepared
// again for the case's, as a host does when its buffer size changes;
// `look` sees the processor just before and just after that.
std::vector<float> play(const OnsetCase& c, bool throughAnEdit, bool& startedFromOnsets, int firstBlockSize = 0,
                        const std::function<void(PluginProcessor&, bool prepared)>& look = {})
{
    EngineDriver d { c.hostRate, firstBlockSize > 0 ? firstBlockSize : c.blockSize };
    auto& p = d.processor();
    p.loopEnabled = c.loop;
    ProcessorProbe::seedShifters(p, 7);
    if (throughAnEdit)
    {
        std::vector<CopiedAudioEntry> entries;
        for (const int key : c.keys)
            entries.push_back({ key, c.audio });
        p.replaceKeys({}, {}, entries, 0);
    }
    else
    {
        for (const int key : c.keys)
            ProcessorProbe::audio(p)[(size_t) key] = c.audio;
    }
    if (firstBlockSize > 0)
    {
        if (look)
            look(p, false);
        d.prepare(c.hostRate, c.blockSize);
        ProcessorProbe::seedShifters(p, 7);
        if (look)
            look(p, true);
    }
    d.recordAudio();
    const int octaveUp = 48 + ModifierPositions::kOctaveUp;
    if (c.octaveUpAtPress)
        d.noteOn(90, octaveUp);
    for (const int key : c.keys)
        d.noteOn(101, key, 100);
    if (c.octaveUpAtPress)
        d.noteOff(d.samplesForMs(250.0), octaveUp);
    d.runUntil(101 + c.blockSize);
    startedFromOnsets = ProcessorProbe::shiftedOutput(p, 0).onsetLength > 0;
    for (const int key : c.keys)
        d.noteOff(d.samplesForMs(400.0) + 3, key);
    d.runMs(500.0);
    auto both = d.recordedAudio(0);
    const auto& right = d.recordedAudio(1);
    both.insert(both.end(), right.begin(), right.end());
    return both;
}
}

TEST(ShiftedOnset, AVoiceStartedFromItsOnsetSoundsWhatAShifterPrimedAtThePressSounds)
{
    const OnsetCase cases[] = {
        { "eight keys of a 48 kHz recording on a 44.1 kHz host", 44100.0, 64, stereoChord(48000.0, 96000, 60),
          { 61, 62, 63, 64, 65, 66, 67, 68 }, true, false },
        { "audio at the host's rate, 48 kHz and 512-sample blocks", 48000.0, 512, stereoChord(48000.0, 96000, 60),
          { 55, 67 }, false, false },
        { "audio so short that the loop comes back within the onset", 44100.0, 64, stereoChord(44100.0, 7000, 60),
          { 64 }, true, false },
        { "the same audio not looping", 44100.0, 64, stereoChord(44100.0, 7000, 60), { 64 }, false, false },
        { "the octave modifier held at the press of the root key", 44100.0, 128, stereoChord(44100.0, 88200, 60),
          { 60 }, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool fromOnsets = false, primedAtPress = true;
        const auto expected = play(c, false, primedAtPress);
        const auto actual = play(c, true, fromOnsets);
        EXPECT_FALSE(primedAtPress);
        EXPECT_TRUE(fromOnsets);
        ASSERT_EQ(expected.size(), actual.size());
        size_t differing = 0, first = expected.size();
        for (size_t i = 0; i < expected.size(); ++i)
            if (expected[i] != actual[i])
            {
                ++differing;
                first = std::min(first, i);
            }
        EXPECT_EQ(differing, 0u) << "first at " << first;
    }
}

// The onsets depend on the host's rate, not on its block size: a new block
// size at the same rate keeps them, whatever the audio's rate (a voice primes
// its shifter with audio read at the host's rate), and presses after it
// still sound what a shifter primed at the press sounds.
TEST(ShiftedOnset, APrepareForAnotherBlockSizeAtTheSameRateKeepsTheOnsets)
{
    const OnsetCase cases[] = {
        { "audio at the host's rate", 48000.0, 64, stereoChord(48000.0, 96000, 60), { 55, 67 }, false, false },
        { "a 44.1 kHz recording on a 48 kHz host, looping", 48000.0, 64, stereoChord(44100.0, 88200, 60), { 64 }, true,
          false },
        { "a 192 kHz recording on a 44.1 kHz host", 44100.0, 64, stereoChord(192000.0, 96000, 60), { 64 }, false,
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool fromOnsets = false, primedAtPress = true;
        const auto expected = play(c, false, primedAtPress);
        std::array<std::vector<const ShiftedOnset*>, 2> onsets;
        auto look = [&](PluginProcessor& p, bool prepared) {
            for (const int key : c.keys)
                for (int i = 0; i < 6; ++i)
                    if (const auto* onset = ProcessorProbe::shiftedOnset(p, key, i))
                        onsets[prepared ? 1 : 0].push_back(onset);
        };
        const auto actual = play(c, true, fromOnsets, 512, look);
        EXPECT_FALSE(primedAtPress);
        EXPECT_TRUE(fromOnsets);
        EXPECT_TRUE(actual == expected);
        EXPECT_FALSE(onsets[0].empty());
        EXPECT_EQ(onsets[1], onsets[0]);
    }
}

// Eight shifters pressed together are reset and primed, a share of work
// per run of mixing, and made enough output by the time their onsets end
// that no block has to finish transform work at once.
TEST(ShiftedOnset, EightShiftersPressedTogetherCatchUpBeforeTheirOnsetsEnd)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE(rate);
        EngineDriver d { rate, 32 };
        auto& p = d.processor();
        std::vector<CopiedAudioEntry> entries;
        for (int key = 61; key <= 68; ++key)
            entries.push_back({ key, stereoChord(48000.0, 96000, 60) });
        p.replaceKeys({}, {}, entries, 0);
        for (int key = 61; key <= 68; ++key)
            d.noteOn(0, key, 100);
        std::array<bool, 8> checked {};
        const int blocks = (int) (0.4 * rate) / 32;
        for (int block = 0; block < blocks; ++block)
        {
            d.block();
            for (int slot = 0; slot < 8; ++slot)
            {
                const auto& output = ProcessorProbe::shiftedOutput(p, slot);
                ASSERT_GT(output.onsetLength, 0);
                if (output.mixed < output.onsetLength || checked[(size_t) slot])
                    continue;
                // The first block after the onset: primed, and ahead of the
                // mixing, so that the frames that follow are done at the
                // steady pace in time.
                EXPECT_EQ(output.priming, ShiftedOutput::Priming::done) << slot;
                EXPECT_GT(output.made, output.mixed + ShiftedOutput::kRun) << slot;
                checked[(size_t) slot] = true;
            }
        }
        EXPECT_EQ(std::count(checked.begin(), checked.end(), true), 8);
    }
}

// An onset covers the shifter's reset and priming and the frames up to its
// end, at a pace a third above the steady one: about a quarter of a second
// at any host's rate, in stereo floats kept per key at most six times
// (three octave shifts, each twice for audio whose loop comes back within it).
TEST(ShiftedOnset, AnOnsetIsAQuarterOfASecondLongAtAnyRate)
{
    for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        PitchShifter shifter;
        shifter.prepare(rate);
        const int hop = shifter::geometryForRate(rate).interval;
        const auto pacing = shifterPacing(shifter.phaseVocoder().workCosts(), hop);
        const int length = shiftedOnsetLength(pacing, shifter.latencyForRate(1.0));
        ASSERT_GT(length, 0) << rate;
        EXPECT_EQ(length % ShiftedOutput::kRun, 0);
        EXPECT_GT(length / rate, 0.1) << rate;
        EXPECT_LT(length / rate, 0.3) << rate;
    }
}
