#include "AudioFixtures.h"
#include "ClipSteps.h"
#include "EngineModes.h"
#include "LayerTestUtil.h"
#include "ModifierPositions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace layertest;
using namespace ModifierPositions;

namespace
{
// Note-ons (each with its note-off 10 ms later) at the given times.
std::vector<NoteEvent> onsAt(std::initializer_list<double> times)
{
    std::vector<TimedNote> notes;
    int note = 60;
    for (const double t : times)
    {
        notes.push_back({ t, note, true });
        notes.push_back({ t + 10.0, note++, false });
    }
    std::stable_sort(notes.begin(), notes.end(), [](const TimedNote& a, const TimedNote& b) { return a.atMs < b.atMs; });
    return eventsAt(notes);
}

ClipSteps stepsOf(const std::vector<NoteEvent>& events, bool chordAware = true)
{
    ClipSteps steps;
    buildClipSteps(events, chordAware, steps);
    return steps;
}

std::vector<int> sizesOf(const ClipSteps& steps)
{
    std::vector<int> sizes;
    for (int i = 0; i < steps.count(); ++i)
        sizes.push_back((int) (steps.memberEnd(i) - steps.memberBegin(i)));
    return sizes;
}
}

TEST(ClipSteps, NoteOnsGroupIntoStepsMeasuredFromTheStepsFirstNote)
{
    struct Case
    {
        const char* name;
        std::initializer_list<double> ons;
        bool chordAware;
        std::vector<int> sizes;
        std::vector<double> times;
    };
    const Case cases[] = {
        { "two chords", { 0, 20, 500, 520 }, true, { 2, 2 }, { 0, 500 } },
        { "every note a step", { 0, 20, 500, 520 }, false, { 1, 1, 1, 1 }, { 0, 20, 500, 520 } },
        { "50 ms apart is a new step", { 0, 50.0 }, true, { 1, 1 }, { 0, 50 } },
        { "a chain is measured from the first note", { 0, 40, 80 }, true, { 2, 1 }, { 0, 80 } },
        { "no note-on", {}, true, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto steps = stepsOf(onsAt(c.ons), c.chordAware);
        EXPECT_EQ(sizesOf(steps), c.sizes);
        EXPECT_EQ(steps.timesMs, c.times);
    }
}

TEST(ClipSteps, FindsTheStepAtATimeWithHalfAMillisecondToSpare)
{
    struct Case
    {
        std::initializer_list<double> ons;
        double at;
        int step;
    };
    const Case cases[] = {
        { { 0, 500 }, 499.4, 0 }, { { 0, 500 }, 499.6, 1 }, { { 0, 100 }, 99.4, 0 }, { { 0, 100 }, 99.6, 1 },
        { { 0, 100 }, 5000, 1 },  { { 200, 300 }, 100, -1 }, { {}, 0, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(findStepAt(stepsOf(onsAt(c.ons)), c.at), c.step);
    }
}

TEST(ClipSteps, AStepPlaysItsNoteOnsWithTheirOwnSpacing)
{
    const auto events = onsAt({ 100, 120, 135, 600 });
    const auto steps = stepsOf(events);
    std::vector<NoteEvent> played;
    std::vector<uint32_t> source;
    buildStepEvents(events, steps, 0, played, source);
    ASSERT_EQ(played.size(), 3u);
    EXPECT_DOUBLE_EQ(played[0].waitMs, 0.0);
    EXPECT_DOUBLE_EQ(played[1].waitMs, 20.0);
    EXPECT_DOUBLE_EQ(played[2].waitMs, 15.0);
    for (size_t i = 0; i < played.size(); ++i)
    {
        EXPECT_TRUE(played[i].isOn);
        EXPECT_EQ(played[i].note, events[source[i]].note);
    }
}

TEST(ClipSteps, StepPressesWalkForwardAndBackWithWrap)
{
    auto walk = [](int direction, int count, int presses) {
        std::vector<int> seen;
        for (int current = -1; presses-- > 0;)
            seen.push_back(current = nextStepIndex(current, direction, count));
        return seen;
    };
    EXPECT_EQ(walk(1, 3, 5), (std::vector<int> { 0, 1, 2, 0, 1 }));
    EXPECT_EQ(walk(-1, 3, 5), (std::vector<int> { 0, 2, 1, 0, 2 }));
    EXPECT_EQ(walk(1, 1, 3), (std::vector<int> { 0, 0, 0 }));
}

TEST(ClipSteps, SlicesRunFromStepToStepOfTheAudio)
{
    const auto steps = stepsOf(onsAt({ 0, 250, 500, 750 }));
    struct Case
    {
        const char* name;
        int step;
        double offsetMs;
        int start, end;
    };
    const Case cases[] = {
        { "third slice", 2, 0.0, 22050, 33075 },
        { "the last runs to the end", 3, 0.0, 33075, 44100 },
        { "moved later", 1, 10.0, 11466, 22491 },
        { "moved before the start", 0, -20.0, 0, 10143 },
        { "moved past the end", 3, 400.0, 44100, 44100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = sliceRange(steps, c.step, c.offsetMs, 44100.0, 44100);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.end, c.end);
    }
    // Slices are measured from the first step, wherever the clip starts it.
    const auto late = sliceRange(stepsOf(onsAt({ 100, 350 })), 1, 0.0, 48000.0, 48000);
    EXPECT_EQ(late.start, 12000);
}

namespace
{
constexpr int kBase = 48;

struct StepFixture
{
    EngineDriver d { 44100.0, 512 };
    PluginProcessor& p = d.processor();

    StepFixture()
    {
        p.triggerMode = TriggerModes::kGate;
        // Three steps: a note, a chord of two, a note.
        ProcessorProbe::setClip(p, 60, 0,
                                clipAt({ { 0, 72, true }, { 100, 72, false }, { 200, 74, true }, { 210, 77, true },
                                         { 300, 74, false }, { 300, 77, false }, { 400, 79, true }, { 500, 79, false } }));
    }

    // The notes a tap of `key` switches on.
    std::vector<int> tap(int key)
    {
        d.clearOutput();
        d.noteOn(d.now(), key);
        d.runMs(30);
        std::vector<int> ons;
        for (const auto& e : d.output())
            if (e.isNoteOn())
                ons.push_back(e.note());
        d.noteOff(d.now(), key);
        d.block();
        return ons;
    }
};
}

TEST(StepNavigation, StepKeysWalkThroughTheClipStepByStep)
{
    for (const int position : { kStepForward, kStepBackward })
    {
        SCOPED_TRACE(position == kStepForward ? "forward" : "backward");
        StepFixture f;
        pressModifier(f.d, position);
        f.d.block();
        std::vector<std::vector<int>> heard;
        for (int i = 0; i < 4; ++i)
            heard.push_back(f.tap(60));
        const std::vector<std::vector<int>> forward { { 72 }, { 74, 77 }, { 79 }, { 72 } };
        const std::vector<std::vector<int>> backward { { 72 }, { 79 }, { 74, 77 }, { 72 } };
        EXPECT_EQ(heard, position == kStepForward ? forward : backward);
        EXPECT_TRUE(f.d.hangingNotes().empty()) << "a step sounds until its key is released";

        // Released step key: the key launches its clip again.
        releaseModifier(f.d, position);
        f.d.block();
        f.d.clearOutput();
        f.d.noteOn(f.d.now(), 60);
        f.d.runMs(600);
        EXPECT_EQ(countOns(f.d.output(), 79), 1);
        f.d.noteOff(f.d.now(), 60);
        EXPECT_TRUE(silentAfter(f.d, 100));
    }
}

TEST(StepNavigation, AClipWithOneNoteOnStepsTheSameStepEveryTime)
{
    StepFixture f;
    ProcessorProbe::setClip(f.p, 62, 0, clipAt({ { 0, 81, true }, { 300, 81, false } }));
    pressModifier(f.d, kStepForward);
    f.d.block();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.tap(62), std::vector<int> { 81 });
    // A key without a note-on in its clip is not stepped: it sounds itself.
    EXPECT_EQ(f.tap(64), std::vector<int> { 64 });
}

// A clip 67 at 0-1000 ms, 69 at 1000-2000 ms, stepped into at 500 ms: what
// was to come does not come, and the stepping goes on from the playhead.
TEST(StepNavigation, AStepKeyFreezesPlayingClipsAtTheirPlayhead)
{
    auto setUp = [](StepFixture& f) {
        f.p.triggerMode = TriggerModes::kOneShot;
        ProcessorProbe::setClip(f.p, 60, 0,
                                clipAt({ { 0, 67, true }, { 1000, 67, false }, { 1000, 69, true }, { 2000, 69, false } }));
        f.d.noteOn(0, 60);
        f.d.noteOff(f.d.samplesForMs(100), 60);
        f.d.runUntil(f.d.samplesForMs(500));
        pressModifier(f.d, kStepForward);
        f.d.runMs(1500); // past where 67 would end and 69 begin
        EXPECT_EQ(countOffs(f.d.output(), 67), 0);
        EXPECT_EQ(countOns(f.d.output(), 69), 0);
    };
    {
        SCOPED_TRACE("the step key released");
        StepFixture f;
        setUp(f);
        const auto release = f.d.now();
        releaseModifier(f.d, kStepForward);
        f.d.block();
        ASSERT_EQ(countOffs(f.d.output(), 67), 1);
        EXPECT_EQ(f.d.noteOffs().back().time, release);
        EXPECT_TRUE(silentAfter(f.d, 100));
    }
    {
        SCOPED_TRACE("the clip key pressed again");
        StepFixture f;
        setUp(f);
        const auto press = f.d.now();
        f.d.clearOutput();
        f.d.noteOn(press, 60);
        f.d.block();
        ASSERT_EQ(f.d.output().size(), 2u);
        EXPECT_TRUE(f.d.output()[0].isNoteOff() && f.d.output()[0].note() == 67);
        EXPECT_TRUE(f.d.output()[1].isNoteOn() && f.d.output()[1].note() == 69);
        EXPECT_EQ(f.d.output()[1].time, press);
        f.d.noteOff(f.d.now(), 60);
        f.d.block();
        EXPECT_EQ(countOffs(f.d.output(), 69), 1) << "a step ends with its key";
        releaseModifier(f.d, kStepForward);
        EXPECT_TRUE(silentAfter(f.d, 100));
    }
}

TEST(StepNavigation, AFrozenClipWhoseKeyIsHeldSoundsUntilTheKeyIsReleased)
{
    StepFixture f;
    f.p.triggerMode = TriggerModes::kGate;
    ProcessorProbe::setClip(f.p, 60, 0, longRun(72));
    f.d.noteOn(0, 60);
    f.d.runMs(300); // 72 has ended, 73 sounds
    pressModifier(f.d, kStepForward);
    f.d.runMs(500);
    releaseModifier(f.d, kStepForward);
    f.d.runMs(200);
    EXPECT_EQ(countOns(f.d.output(), 74), 0);
    EXPECT_EQ(countOffs(f.d.output(), 73), 0) << "the held key keeps its frozen note";
    f.d.noteOff(f.d.now(), 60);
    EXPECT_TRUE(silentAfter(f.d, 100));
}

TEST(StepNavigation, HeldKeysStepWhenTheStepKeyIsPressedWithNothingPlaying)
{
    StepFixture f;
    pressModifier(f.d, kStepForward);
    f.d.block();
    EXPECT_EQ(f.tap(60), std::vector<int> { 72 });
    // Key 60 held: each press of a step key takes it a step further, in the
    // direction of that key.
    f.d.noteOn(f.d.now(), 60);
    f.d.block();
    f.d.clearOutput();
    releaseModifier(f.d, kStepForward);
    f.d.block();
    pressModifier(f.d, kStepBackward);
    f.d.block();
    EXPECT_EQ(countOns(f.d.output(), 72), 1) << "back from the chord";
    EXPECT_EQ(countOffs(f.d.output(), 74), 1);
    f.d.noteOff(f.d.now(), 60);
    releaseModifier(f.d, kStepBackward);
    EXPECT_TRUE(silentAfter(f.d, 100));
}

// A key held when a recording took it ignores its release only while the
// take runs: held on past the commit, it steps when a step key is pressed,
// and its release ends that step.
TEST(StepNavigation, AKeyHeldThroughTheRecordingThatTookItEndsItsStepOnRelease)
{
    EngineDriver d(44100.0, 441);
    auto& p = d.processor();
    p.triggerMode = TriggerModes::kOneShot;
    d.noteOn(d.now(), 60); // selects it, and stays held
    d.block();
    pressModifier(d, kRecord); // takes the held key
    d.block();
    d.noteOn(d.now(), 64);
    d.noteOff(d.now() + d.samplesForMs(100), 64);
    d.runMs(200);
    releaseModifier(d, kRecord);
    d.block();
    ASSERT_EQ(p.getKeyNoteCount(60, 0), 1);

    pressModifier(d, kStepForward); // key 60 is still held: it takes its step
    d.block();
    EXPECT_EQ(countOns(d.output(), 64), 2) << "played, then stepped";
    d.noteOff(d.now(), 60);
    d.runMs(50);
    EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
    releaseModifier(d, kStepForward);
    EXPECT_TRUE(silentAfter(d, 100));
}

TEST(StepNavigation, UpperLayerKeysStepAndStopOnRelease)
{
    StepFixture f;
    f.p.keyboardInteraction = InteractionModes::kLayer;
    f.p.setVisibleLayers(2);
    f.p.setFocusedLayer(1);
    f.p.triggerMode = TriggerModes::kLatch; // a step still ends with its key
    ProcessorProbe::setClip(f.p, 65, 1, runOfNotes(84, 3, 300.0, 250.0));
    pressModifier(f.d, kStepForward);
    f.d.block();
    EXPECT_EQ(f.tap(65), std::vector<int> { 84 });
    EXPECT_EQ(f.tap(65), std::vector<int> { 85 });
    EXPECT_EQ(ProcessorProbe::upper(f.p, 1).stepIndex[65], 1);
    releaseModifier(f.d, kStepForward);
    EXPECT_TRUE(silentAfter(f.d, 100));
}

TEST(StepNavigation, KeysWithAudioStepThroughSlices)
{
    StepFixture f;
    auto audio = std::make_shared<KeyAudio>();
    audio->audio.setSize(2, 44100);
    audio->sampleRate = 44100.0;
    ProcessorProbe::audio(f.p)[60] = audio;
    pressModifier(f.d, kStepForward);
    f.d.block();
    std::vector<int> indices;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(f.tap(60).empty()) << "a slice plays audio, not the clip's notes";
        indices.push_back(ProcessorProbe::baseStepIndex(f.p)[60]);
    }
    EXPECT_EQ(indices, (std::vector<int> { 0, 1, 2, 0 }));
}

// A slice sounds while its key is held and fades out over 6 ms when it is
// released, in mono mode as well: there a slice does not make its key the
// mono key, and its release must still reach the audio. The first slice
// here would otherwise run on for 0.9 s.
TEST(StepNavigation, ASliceFadesOutWhenItsKeyIsReleasedWithMonoOnOrOff)
{
    for (const bool mono : { false, true })
    {
        SCOPED_TRACE(mono ? "mono" : "mono off");
        StepFixture f;
        f.p.monoMode = mono;
        ProcessorProbe::audio(f.p)[60] = makeKeyAudio(44100, 44100.0, 60, [](int) { return 1.0f; });
        ProcessorProbe::setClip(f.p, 60, 0,
                                clipAt({ { 0, 72, true }, { 100, 72, false }, { 900, 74, true }, { 1000, 74, false } }));
        pressModifier(f.d, kStepForward);
        f.d.block();
        f.d.recordAudio();
        const int64_t start = f.d.now();
        const int64_t press = start + 100, release = press + f.d.samplesForMs(50);
        f.d.noteOn(press, 60, 127);
        f.d.noteOff(release, 60);
        f.d.runMs(100);

        const auto& out = f.d.recordedAudio(0);
        const auto r = (size_t) (release - start);
        EXPECT_FLOAT_EQ(out[r - 1], 1.0f) << "the slice sounds while its key is held";
        EXPECT_LT(out[r + 130], 0.6f) << "half way through the fade";
        EXPECT_TRUE(std::all_of(out.begin() + (long) r + 265, out.end(), [](float s) { return s == 0.0f; }));
        EXPECT_FALSE(ProcessorProbe::audioVoice(f.p, 60).active);
        releaseModifier(f.d, kStepForward);
        EXPECT_TRUE(silentAfter(f.d, 50));
    }
}

// A step key freezes a key's sounding audio where it has been heard, so the
// next press plays the slice after that one. A transposed voice reads its
// audio ahead of what it has put out (by its shifter's latency and lead):
// the step is found from its output, as for a voice played straight. A
// looping voice is heard in its second pass.
TEST(StepNavigation, FrozenAudioStepsOnFromTheSliceThatWasHeard)
{
    struct Case
    {
        const char* name;
        int key, root;
        double audioRate;
        bool loops;
    };
    const Case cases[] = {
        { "at its root", 60, 60, 44100.0, false },
        { "at its root, recorded at 48 kHz", 60, 60, 48000.0, false },
        { "transposed", 62, 60, 44100.0, false },
        { "transposed, recorded at 48 kHz", 62, 60, 48000.0, false },
        { "transposed, looping", 62, 60, 44100.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepFixture f;
        f.p.loopEnabled = c.loops;
        ProcessorProbe::audio(f.p)[(size_t) c.key] = sineAudio(220.0, c.audioRate, (int) c.audioRate, c.root);
        f.p.freeRetiredMemory(); // the housekeeping makes the key's onsets
        ProcessorProbe::setClip(f.p, c.key, 0,
                                clipAt({ { 0, 72, true }, { 100, 72, false }, { 250, 74, true }, { 350, 74, false },
                                         { 500, 76, true }, { 600, 76, false }, { 750, 77, true }, { 850, 77, false } }));
        const int64_t press = 37;
        f.d.noteOn(press, c.key);
        f.d.runMs(c.loops ? 1200 : 200);
        ASSERT_EQ(ProcessorProbe::audioVoice(f.p, c.key).shifterSlot >= 0, c.key != c.root);
        ASSERT_TRUE(ProcessorProbe::audioVoice(f.p, c.key).active);

        const double heardMs = std::fmod((double) (f.d.now() - press) * 1000.0 / f.d.sampleRate(), 1000.0);
        ASSERT_LT(heardMs, 250.0);
        pressModifier(f.d, kStepForward);
        f.d.block();
        EXPECT_EQ(ProcessorProbe::baseStepIndex(f.p)[(size_t) c.key], 0);
        EXPECT_NEAR(ProcessorProbe::baseStepTimes(f.p)[(size_t) c.key], heardMs, 0.05);

        f.d.noteOff(f.d.now(), c.key);
        f.d.block();
        f.d.noteOn(f.d.now(), c.key);
        f.d.block();
        EXPECT_EQ(ProcessorProbe::baseStepIndex(f.p)[(size_t) c.key], 1);
        EXPECT_DOUBLE_EQ(ProcessorProbe::audioVoice(f.p, c.key).startSample, 0.25 * c.audioRate);
        f.d.noteOff(f.d.now(), c.key);
        releaseModifier(f.d, kStepForward);
        EXPECT_TRUE(silentAfter(f.d, 50));
    }
}

// In cascade the base key's note goes up to the focused layer. Layer 3 plays
// on from an earlier press of key 65; the key is pressed again with layer 2
// focused, so its release will reach layer 2 only. A step key freezes both
// clips: with the step key's release layer 3's ends, while layer 2's holds
// its note until the key is released.
TEST(StepNavigation, AFrozenUpperClipEndsWithTheStepKeyWhenItsKeyIsHeldForAnotherLayer)
{
    EngineDriver d;
    auto& p = d.processor();
    p.keyboardInteraction = InteractionModes::kCascade;
    p.triggerMode = TriggerModes::kOneShot;
    p.setVisibleLayers(4);
    ProcessorProbe::setClip(p, 65, 2, longRun(60));
    ProcessorProbe::setClip(p, 65, 3, longRun(84));
    p.setFocusedLayer(3);
    d.noteOn(0, 65);
    d.runMs(100);
    d.noteOff(d.now(), 65);
    d.runMs(200);
    ASSERT_EQ(p.getActiveKeys(3), std::set<int> { 65 });

    p.setFocusedLayer(2);
    d.noteOn(d.now(), 65);
    d.runMs(100);
    pressModifier(d, kStepForward);
    d.runMs(300);
    releaseModifier(d, kStepForward);
    d.runMs(300);
    EXPECT_TRUE(p.getActiveKeys(3).empty());
    EXPECT_EQ(p.getActiveKeys(2), std::set<int> { 65 });
    EXPECT_EQ(d.hangingNotes(), (std::vector<std::pair<int, int>> { { 1, 60 } })) << describe(d.hangingNotes());

    d.noteOff(d.now(), 65);
    EXPECT_TRUE(silentAfter(d, 100));
}

// Layer 2 holds a frozen step of key 65 while a step key stays latched; the
// key is then held for layer 1. A press of the other step key steps the held
// keys with nothing playing: layer 2 takes no step, since the key's release
// will go to layer 1 only, and its frozen clip ends with the step keys.
TEST(StepNavigation, AHeldKeyStepsOnlyOnTheLayersItsReleaseReaches)
{
    EngineDriver d;
    auto& p = d.processor();
    p.keyboardInteraction = InteractionModes::kCascade;
    p.triggerMode = TriggerModes::kOneShot;
    p.setVisibleLayers(3);
    ProcessorProbe::setClip(p, 65, 2, longRun(84));
    p.setFocusedLayer(2);
    d.noteOn(0, 65);
    d.runMs(100);
    d.noteOff(d.now(), 65);
    d.runMs(200);
    toggleModifier(p, kStepForward);
    d.runMs(100);

    p.setFocusedLayer(1);
    d.noteOn(d.now(), 65);
    d.runMs(100);
    d.clearOutput();
    pressModifier(d, kStepBackward);
    d.runMs(100);
    EXPECT_TRUE(d.noteOns().empty());
    releaseModifier(d, kStepBackward);
    d.runMs(100);
    EXPECT_TRUE(p.getActiveKeys(2).empty());
    d.noteOff(d.now(), 65);
    EXPECT_TRUE(silentAfter(d, 100));
}

// In mix mode a key outside the key-snap range teaches the scale on the
// layers too, and its release is a learning key's there. With the range
// widened over it since, a step key pressed while it is held steps it on no
// layer: that release would never end the step.
TEST(StepNavigation, AHeldKeyThatTaughtTheScaleTakesNoStep)
{
    EngineDriver d;
    auto& p = d.processor();
    p.keyboardInteraction = InteractionModes::kMix;
    p.setVisibleLayers(2);
    p.setFocusedLayer(1);
    p.setKeysnapRange(40, 80);
    ProcessorProbe::setClip(p, 30, 1, longRun(84));
    d.noteOn(0, 30);
    d.runMs(50);
    p.setKeysnapRange(24, 107);
    d.clearOutput();
    toggleModifier(p, kStepBackward);
    d.runMs(50);
    EXPECT_TRUE(d.noteOns().empty());
    d.noteOff(d.now(), 30);
    d.runMs(50);
    toggleModifier(p, kStepBackward);
    EXPECT_TRUE(silentAfter(d, 100));
}
