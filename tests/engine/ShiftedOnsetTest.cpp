// A transposed key's press plays the onset made for its audio ahead of time
// while the voice's own shifter is primed over the runs that follow; the
// voice sounds the same samples as one whose shifter is primed at the press.
// A key's onsets go where its audio goes, into the histories and back; a
// press before the housekeeping has made them waits for its shifter, silent,
// doing that work at the same pace.

#include "AudioFixtures.h"
#include "EngineDriver.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"
#include "TempFolders.h"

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
    int key;
    bool loop;
    bool octaveUpAtPress;
};

// Puts the case's audio on its key by an edit and presses the key at sample
// 101, its onsets made by the housekeeping before or not; returns both
// channels of the output for 0.6 s from the sample at which the voice starts
// to sound: the press when it starts from its onset, else the end of its
// wait for its shifter (`waited` samples). An octave modifier held at the
// press is let go of 250 ms, and the key 400 ms, after that start. With
// `firstBlockSize` the processor gets the audio while prepared for that block
// size and is then prepared again for the case's, as a host does when its
// buffer size changes; `look` sees the processor just before and after that.
std::vector<float> playFromStart(const OnsetCase& c, bool onsetsReady, int& waited, int firstBlockSize = 0,
                                 const std::function<void(PluginProcessor&, bool prepared)>& look = {})
{
    EngineDriver d { c.hostRate, firstBlockSize > 0 ? firstBlockSize : c.blockSize };
    auto& p = d.processor();
    p.loopEnabled = c.loop;
    ProcessorProbe::seedShifters(p, 7);
    p.replaceKeys({}, {}, { { c.key, c.audio } }, 0);
    if (onsetsReady)
        p.freeRetiredMemory();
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
    const int64_t press = 101;
    d.noteOn(press, c.key, 100);
    d.runUntil(press + 1);
    const auto& output = ProcessorProbe::shiftedOutput(p, 0);
    EXPECT_EQ(output.onsetLength > 0, onsetsReady);
    while (output.waiting && d.now() < press + d.samplesForMs(500))
        d.block();
    EXPECT_FALSE(output.waiting);
    waited = output.waited;
    const int64_t start = press + waited;
    if (c.octaveUpAtPress)
        d.noteOff(start + d.samplesForMs(250), octaveUp);
    d.noteOff(start + d.samplesForMs(400) + 3, c.key);
    const int64_t end = start + d.samplesForMs(600);
    d.runUntil(end);
    std::vector<float> both;
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto& recorded = d.recordedAudio(channel);
        both.insert(both.end(), recorded.begin() + start, recorded.begin() + end);
    }
    return both;
}

void expectSameSamples(const std::vector<float>& expected, const std::vector<float>& actual)
{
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

// A voice whose onset is ready sounds its onset and then its shifter's
// output without a seam; one pressed before its onset is ready waits, silent,
// while its shifter is primed, and then sounds the same from its start: both
// are what a shifter primed at the press sounds, transposition changes
// included.
TEST(ShiftedOnset, AVoiceWaitingForItsShifterSoundsLaterWhatAVoiceStartedFromItsOnsetSounds)
{
    const OnsetCase cases[] = {
        { "a 48 kHz recording on a 44.1 kHz host, looping", 44100.0, 64, stereoChord(48000.0, 96000, 60), 64, true,
          false },
        { "audio at the host's rate, 48 kHz and 512-sample blocks", 48000.0, 512, stereoChord(48000.0, 96000, 60), 67,
          false, false },
        { "audio so short that the loop comes back within the onset", 44100.0, 64, stereoChord(44100.0, 7000, 60), 64,
          true, false },
        { "the same audio not looping", 44100.0, 64, stereoChord(44100.0, 7000, 60), 64, false, false },
        { "the octave modifier held at the press of the root key", 44100.0, 128, stereoChord(44100.0, 88200, 60), 60,
          false, true },
        { "a 44.1 kHz recording on a 96 kHz host", 96000.0, 64, stereoChord(44100.0, 88200, 60), 67, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int fromOnset = -1, waited = -1;
        const auto expected = playFromStart(c, true, fromOnset);
        const auto actual = playFromStart(c, false, waited);
        EXPECT_EQ(fromOnset, 0);
        EXPECT_GT(waited, 0);
        expectSameSamples(expected, actual);
    }
}

// The onsets depend on the host's rate, not on its block size: a new block
// size at the same rate keeps them, whatever the audio's rate (a voice primes
// its shifter with audio read at the host's rate), and presses after it
// start from them as before.
TEST(ShiftedOnset, APrepareForAnotherBlockSizeAtTheSameRateKeepsTheOnsets)
{
    const OnsetCase cases[] = {
        { "audio at the host's rate", 48000.0, 64, stereoChord(48000.0, 96000, 60), 67, false, false },
        { "a 44.1 kHz recording on a 48 kHz host, looping", 48000.0, 64, stereoChord(44100.0, 88200, 60), 64, true,
          false },
        { "a 192 kHz recording on a 44.1 kHz host", 44100.0, 64, stereoChord(192000.0, 96000, 60), 64, false,
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int waited = -1;
        const auto expected = playFromStart(c, true, waited);
        std::array<std::vector<const ShiftedOnset*>, 2> onsets;
        auto look = [&](PluginProcessor& p, bool prepared) {
            for (int i = 0; i < 6; ++i)
                if (const auto* onset = ProcessorProbe::shiftedOnset(p, c.key, i))
                    onsets[prepared ? 1 : 0].push_back(onset);
        };
        const auto actual = playFromStart(c, true, waited, 512, look);
        EXPECT_EQ(waited, 0);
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
        p.freeRetiredMemory();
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

// Keys pressed together before the housekeeping has made their onsets (the
// audio came with an edit a moment ago) wait, silent, while their shifters
// are reset and primed at the pace of voices that start from their onsets,
// one a few runs after the other, and sound within a quarter of a second.
TEST(ShiftedOnset, KeysPressedBeforeTheirOnsetsAreMadeWaitForTheirShiftersAndSoundWithinAQuarterSecond)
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
        d.recordAudio();
        for (int key = 61; key <= 68; ++key)
            d.noteOn(0, key, 100);
        d.runMs(300.0);
        int firstSound = 0;
        const auto& left = d.recordedAudio(0);
        while (firstSound < (int) left.size() && left[(size_t) firstSound] == 0.0f)
            ++firstSound;
        int shortest = (int) rate, longest = 0;
        for (int slot = 0; slot < 8; ++slot)
        {
            const auto& output = ProcessorProbe::shiftedOutput(p, slot);
            EXPECT_EQ(output.onsetLength, 0) << slot;
            EXPECT_FALSE(output.waiting) << slot;
            shortest = std::min(shortest, output.waited);
            longest = std::max(longest, output.waited);
        }
        EXPECT_EQ(firstSound, shortest);
        EXPECT_LT(longest, (int) (0.25 * rate));
        // Not all at once: they do their work a few runs apart.
        EXPECT_GT(longest, shortest);
    }
}

// Undo and redo put a key's audio back with its onsets, in the block in which
// the undo or redo key is pressed: a press right after starts from them, the
// housekeeping not come round in between. So with audio that an edit took
// away, that a redo brings back, that a recording's key had, and that a preset
// load replaced.
TEST(ShiftedOnset, UndoAndRedoPutAKeysOnsetsBackWithItsAudio)
{
    const int undo = 48 + ModifierPositions::kUndo, redo = 48 + ModifierPositions::kRedo;
    const int record = 48 + ModifierPositions::kRecord;
    const std::vector<int> keys { 61, 62, 64, 67 };
    TempFolders folders;
    const auto emptyPreset = folders.root().getChildFile("Empty.sketch");
    ASSERT_TRUE(PluginProcessor().writePresetFile(emptyPreset));

    auto tap = [](EngineDriver& d, int key) {
        d.noteOn(d.now(), key);
        d.block();
        d.noteOff(d.now(), key);
        d.block();
    };
    struct Case
    {
        const char* name;
        std::function<void(EngineDriver&)> takeAway; // the housekeeping has come round after it
        int historyKey;
    };
    const Case cases[] = {
        { "an edit clears the keys, the undo key brings them back",
          [&](EngineDriver& d) { d.processor().replaceKeys({}, keys, {}, 0); }, undo },
        { "the undo key takes the audio away, the redo key brings it back", [&](EngineDriver& d) { tap(d, undo); },
          redo },
        { "a recording takes a key, the undo key brings its audio back",
          [&](EngineDriver& d) {
              d.processor().selectedKeyRequest = 64;
              d.block();
              tap(d, record);
              tap(d, 72);
              tap(d, record);
          },
          undo },
        { "a preset load replaces the keys, the undo key brings them back",
          [&](EngineDriver& d) { ASSERT_TRUE(d.processor().loadPresetFile(emptyPreset)); }, undo },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d { 44100.0, 64 };
        auto& p = d.processor();
        std::vector<CopiedAudioEntry> entries;
        for (const int key : keys)
            entries.push_back({ key, stereoChord(44100.0, 44100, 60) });
        p.replaceKeys({}, {}, entries, 0);
        p.freeRetiredMemory();
        c.takeAway(d);
        p.freeRetiredMemory();
        ASSERT_EQ(ProcessorProbe::keyOnsets(p, 64), nullptr);

        tap(d, c.historyKey);
        std::vector<int> pressed;
        for (const int key : keys)
            if (p.getKeyAudio(key) != nullptr)
                pressed.push_back(key);
        ASSERT_FALSE(pressed.empty());
        for (const int key : pressed)
            d.noteOn(d.now(), key);
        d.block();
        for (size_t slot = 0; slot < pressed.size(); ++slot)
        {
            EXPECT_GT(ProcessorProbe::shiftedOutput(p, (int) slot).onsetLength, 0) << slot;
            EXPECT_FALSE(ProcessorProbe::shiftedOutput(p, (int) slot).waiting) << slot;
        }
    }
}

// The onsets that the histories keep beside the keys' stay within their
// budget: past it the oldest entries let go of theirs, and their audio, once
// back, waits for its shifter as fresh audio does until the housekeeping has
// made them again.
TEST(ShiftedOnset, PastTheirBudgetTheHistoriesOldestEntriesLetGoOfTheirOnsets)
{
    const int undo = 48 + ModifierPositions::kUndo;
    EngineDriver d { 44100.0, 64 };
    auto& p = d.processor();
    auto give = [&p](double rate) {
        p.replaceKeys({}, {}, { { 64, stereoChord(rate, 44100, 60) } }, 0);
        p.freeRetiredMemory();
    };
    give(44100.0);
    const auto first = ProcessorProbe::keyOnsets(p, 64);
    ASSERT_NE(first, nullptr);
    ProcessorProbe::historyOnsetBudget(p) = first->samples() * 3 / 2;
    give(48000.0); // the first audio's onsets go to the history
    give(32000.0); // so do the second's: the first's, older, are let go of

    auto pressAndLook = [&](bool fromOnset) {
        d.noteOn(d.now(), undo);
        d.block();
        d.noteOff(d.now(), undo);
        d.noteOn(d.now(), 64);
        d.block();
        EXPECT_EQ(ProcessorProbe::shiftedOutput(p, 0).onsetLength > 0, fromOnset);
        EXPECT_EQ(ProcessorProbe::shiftedOutput(p, 0).waiting, !fromOnset);
        d.noteOff(d.now(), 64);
        d.runMs(20.0);
    };
    pressAndLook(true);  // the second audio, its onsets kept
    pressAndLook(false); // the first audio, its onsets let go of
    p.freeRetiredMemory();
    EXPECT_NE(ProcessorProbe::keyOnsets(p, 64), nullptr);
}
