#include "EngineModes.h"
#include "LayerTestUtil.h"
#include "ModifierPositions.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace layertest;
using namespace ModifierPositions;

namespace
{
constexpr int kTarget = 70; // the key the entered clip is stored on

// A recording in step entry at 120 bpm onto key 70: the record key pressed
// while the step-forward key is held.
struct StepEntry
{
    EngineDriver d { 44100.0, 256 };
    PluginProcessor& p = d.processor();

    explicit StepEntry(const std::function<void(PluginProcessor&)>& settings = nullptr)
    {
        if (settings)
            settings(p);
        p.selectedKeyRequest = kTarget;
        d.block();
        pressModifier(d, kStepForward);
        d.block();
        pressModifier(d, kRecord);
        d.block();
        releaseModifier(d, kStepForward);
        d.block();
        EXPECT_TRUE(p.publishedStepEntry.load());
    }

    void press(std::initializer_list<int> keys)
    {
        for (const int k : keys)
            d.noteOn(d.now(), k);
        d.block();
    }
    void release(std::initializer_list<int> keys)
    {
        for (const int k : keys)
            d.noteOff(d.now(), k);
        d.block();
    }
    void tap(int key)
    {
        press({ key });
        release({ key });
    }
    void modifier(int position)
    {
        pressModifier(d, position);
        d.block();
        releaseModifier(d, position);
        d.block();
    }
    KeyClip commit()
    {
        releaseModifier(d, kRecord);
        d.block();
        EXPECT_FALSE(p.publishedStepEntry.load());
        EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
        return p.getKeyClip(kTarget, 0);
    }
};

// A clip's notes as "on 62 @0" lines with absolute times.
std::vector<std::string> timeline(const KeyClip& clip)
{
    std::vector<std::string> lines;
    double t = 0.0;
    for (const auto& e : clip.events)
    {
        t += e.waitMs;
        lines.push_back(std::string(e.isOn ? "on " : "off ") + std::to_string(e.note) + " @"
                        + juce::String(t, 3).toStdString());
    }
    return lines;
}

std::vector<double> waits(const KeyClip& clip)
{
    std::vector<double> w;
    for (const auto& e : clip.events)
        w.push_back(e.waitMs);
    return w;
}
}

TEST(StepEntry, SinglePressesEnterOneNoteLengthEach)
{
    StepEntry s;
    for (const int key : { 62, 64, 65 })
        s.tap(key);
    const auto clip = s.commit();
    EXPECT_EQ(waits(clip), (std::vector<double> { 0, 125, 0, 125, 0, 125 }));
    EXPECT_EQ(timeline(clip)[2], "on 64 @125.000");
    EXPECT_DOUBLE_EQ(clip.lengthMs(), 375.0);
    EXPECT_DOUBLE_EQ(clip.bpm, 120.0);
}

// The host's tempo changes during an entry. The steps keep the tempo they
// were measured in, and the entered clip is marked with it, so it plays as
// entered at any tempo. In mix mode the audition of a step sounds what the
// other layers' clips of the key hold there, measured in that tempo too:
// layer 1's clip at 60 bpm has its notes at 0, 250 and 500 ms, which fall on
// the entry's steps 0, 2 and 4 (125 ms apart at 120 bpm).
TEST(StepEntry, AnEntryKeepsTheTempoItBeganInWhenTheHostsTempoChanges)
{
    {
        SCOPED_TRACE("the entered clip");
        StepEntry s;
        s.tap(62);
        s.d.playHead().bpm = 60.0;
        s.tap(64);
        const auto clip = s.commit();
        EXPECT_EQ(waits(clip), (std::vector<double> { 0, 125, 0, 125 }));
        EXPECT_DOUBLE_EQ(clip.bpm, 120.0);
    }
    {
        SCOPED_TRACE("the audition in mix mode");
        StepEntry s([](PluginProcessor& p) {
            p.keyboardInteraction = InteractionModes::kMix;
            p.setVisibleLayers(2);
            ProcessorProbe::setClip(p, kTarget, 1, runOfNotes(84, 3, 250.0, 200.0, 60.0));
        });
        s.d.playHead().bpm = 240.0;
        s.d.block();
        s.d.clearOutput();
        s.modifier(kStepForward); // the cursor to step 2
        EXPECT_EQ(countOns(s.d.output(), 85), 1);
        EXPECT_EQ(countOffs(s.d.output(), 85), 1) << "the audition ends with the step key";
        EXPECT_EQ(countOns(s.d.output(), 84) + countOns(s.d.output(), 86), 0);
        s.commit();
    }
}

TEST(StepEntry, KeysPressedTogetherMakeAChordAtOneStep)
{
    StepEntry s;
    s.press({ 60, 64, 67 });
    s.release({ 60, 64, 67 });
    s.tap(72);
    const auto clip = s.commit();
    EXPECT_EQ(timeline(clip), (std::vector<std::string> { "on 60 @0.000", "on 64 @0.000", "on 67 @0.000", "off 60 @125.000",
                                                          "off 64 @125.000", "off 67 @125.000", "on 72 @125.000",
                                                          "off 72 @250.000" }));
    EXPECT_TRUE(clip.chord == false && clip.noteOnCount == 4);
}

TEST(StepEntry, ANoteStruckAgainWhileOthersAreHeldTiesThemOver)
{
    StepEntry s;
    s.press({ 60, 64 });
    s.release({ 60 });
    s.press({ 60 });
    s.release({ 60, 64 });
    const auto clip = s.commit();
    EXPECT_EQ(timeline(clip), (std::vector<std::string> { "on 60 @0.000", "on 64 @0.000", "off 60 @125.000",
                                                          "on 60 @125.000", "off 64 @250.000", "off 60 @250.000" }));
}

TEST(StepEntry, TheGridAndTheSpeedSetTheNoteLength)
{
    struct Case
    {
        const char* name;
        std::function<void(PluginProcessor&)> settings;
        int speedPosition; // held while entering, -1 for none
        double noteMs;
    };
    const Case cases[] = {
        { "a sixteenth without input quantisation", nullptr, -1, 125.0 },
        { "half speed", nullptr, kHalfSpeed, 250.0 },
        { "double speed", nullptr, kDoubleSpeed, 62.5 },
        { "an eighth-note triplet grid",
          [](PluginProcessor& p) {
              p.inputQuantPower = true;
              p.inputQuantNote = 3;
              p.inputQuantFeel = 2;
          },
          -1, 2 * 83.333333333 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepEntry s(c.settings);
        if (c.speedPosition >= 0)
            pressModifier(s.d, c.speedPosition);
        s.tap(62);
        s.tap(64);
        if (c.speedPosition >= 0)
            releaseModifier(s.d, c.speedPosition);
        const auto clip = s.commit();
        ASSERT_EQ(clip.events.size(), 4u);
        EXPECT_NEAR(clip.events[1].waitMs, c.noteMs, 1e-6);
        EXPECT_NEAR(clip.lengthMs(), 2 * c.noteMs, 1e-6);
    }
}

TEST(StepEntry, UndoAndTheStepKeysMoveTheCursor)
{
    StepEntry s;
    s.modifier(kUndo); // nothing entered yet: nothing happens
    s.tap(62);
    s.tap(64);
    s.modifier(kUndo); // 64 goes, the cursor returns to its step
    s.tap(65);

    // Back one note with no key held: the cursor goes to 65's step and sounds it.
    s.d.clearOutput();
    pressModifier(s.d, kStepBackward);
    s.d.block();
    EXPECT_EQ(countOns(s.d.output(), 65), 1);
    releaseModifier(s.d, kStepBackward);
    s.d.block();
    EXPECT_EQ(countOffs(s.d.output(), 65), 1) << "the audition ends with the step key";
    s.tap(67); // entered at the cursor: beside 65

    // Far back: the cursor stops at 0.
    for (int i = 0; i < 4; ++i)
        s.modifier(kStepBackward);
    s.tap(60);
    const auto clip = s.commit();
    EXPECT_EQ(timeline(clip), (std::vector<std::string> { "on 62 @0.000", "on 60 @0.000", "off 62 @125.000", "off 60 @125.000",
                                                          "on 65 @125.000", "on 67 @125.000", "off 65 @250.000",
                                                          "off 67 @250.000" }));
    EXPECT_DOUBLE_EQ(clip.lengthMs(), 250.0);
}

TEST(StepEntry, AStepKeyHeldWhileAKeyIsDownStretchesItsNote)
{
    StepEntry s;
    s.press({ 62 });
    s.modifier(kStepForward);
    s.modifier(kStepForward);
    s.release({ 62 });
    s.tap(64);
    const auto clip = s.commit();
    EXPECT_EQ(timeline(clip),
              (std::vector<std::string> { "on 62 @0.000", "off 62 @375.000", "on 64 @375.000", "off 64 @500.000" }));
}

TEST(StepEntry, AKeyWithAClipPlaysItsNextStepInsteadOfEnteringANote)
{
    StepEntry s([](PluginProcessor& p) {
        ProcessorProbe::setClip(p, 60, 0, runOfNotes(80, 3, 200.0, 150.0));
    });
    s.d.clearOutput();
    s.tap(60);
    s.tap(60);
    EXPECT_EQ(countOns(s.d.output(), 80), 1);
    EXPECT_EQ(countOns(s.d.output(), 81), 1);
    s.tap(62);
    const auto clip = s.commit();
    EXPECT_EQ(timeline(clip), (std::vector<std::string> { "on 62 @0.000", "off 62 @125.000" }));
}

TEST(StepEntry, LiveResampleEntersTheStepsOfTheKeysClip)
{
    StepEntry s([](PluginProcessor& p) {
        p.liveResample = true;
        ProcessorProbe::setClip(p, 60, 0,
                                clipAt({ { 0, 80, true, 90 }, { 10, 84, true, 90 }, { 100, 80, false }, { 100, 84, false },
                                         { 200, 82, true, 90 }, { 300, 82, false } }));
    });
    s.tap(60);
    s.tap(60);
    const auto clip = s.commit();
    EXPECT_EQ(timeline(clip), (std::vector<std::string> { "on 80 @0.000", "on 84 @0.000", "off 80 @125.000",
                                                          "off 84 @125.000", "on 82 @125.000", "off 82 @250.000" }));
}

// Step entry that ends without being stored (the host prepares the processor
// again, or the modifier octave moves) ends the steps it sounds on the layers
// above as a stored one does, though the key is still held.
TEST(StepEntry, StepsSoundedOnUpperLayersEndWhenTheRecordingEndsUnstored)
{
    for (const bool prepared : { true, false })
    {
        SCOPED_TRACE(prepared ? "prepared again" : "modifier octave moved");
        StepEntry s([](PluginProcessor& p) {
            p.keyboardInteraction = InteractionModes::kMix;
            p.liveResample = true;
            p.setVisibleLayers(2);
            ProcessorProbe::setClip(p, 64, 1, runOfNotes(84, 3, 200.0, 150.0));
        });
        s.press({ 64 });
        ASSERT_EQ(countOns(s.d.output(), 84), 1);
        if (prepared)
            s.d.prepare(44100.0, 256);
        else
            s.p.requestModifierOctaveBase(60);
        s.d.block();
        EXPECT_FALSE(s.p.publishedStepEntry.load());
        EXPECT_EQ(countOffs(s.d.output(), 84), 1);
        s.release({ 64 });
        EXPECT_TRUE(silentAfter(s.d, 100));
    }
}
