// Key-snap: the snap rule, learning a scale from keys held outside the
// key-snap range, detecting the key's root from the clips, and moving the
// base layer's sounding notes when the scale changes.

#include "EngineModes.h"
#include "KeySnap.h"
#include "LayerTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace layertest;

namespace
{
// Marks each listed pitch class as present in an otherwise empty set. The callers here only pass
// values from 0 to 11, which are used directly as indices.
PitchClassSet scaleOf(std::initializer_list<int> pitchClasses)
{
    PitchClassSet s {};
    for (const int p : pitchClasses)
        s[(size_t) p] = true;
    return s;
}

// Pitch class 0 is C, so these seven classes are the C major scale. Its root is 0 in the cases
// that use it.
const PitchClassSet kCMajor = scaleOf({ 0, 2, 4, 5, 7, 9, 11 });

// Sets bit p for each pitch class, in the form the tests compare against publishedKeySnapScale.
// For example, {4, 8, 11} gives 16 + 256 + 2048 = 2320.
int maskOf(std::initializer_list<int> pitchClasses)
{
    int m = 0;
    for (const int p : pitchClasses)
        m |= 1 << p;
    return m;
}
}

TEST(KeySnap, DegreesFollowTheTableWithTheTritoneOnTheFourth)
{
    // Distances 5 and 6 both map to degree 3, so the tritone shares the fourth's degree. Distances
    // 1 and 2 share degree 1, and 10 and 11 share degree 6.
    const int expected[12] = { 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6 };
    for (int d = 0; d < 12; ++d)
    {
        EXPECT_EQ(scaleDegree(d), expected[d]) << d;
        // A distance d and d - 12 must give the same degree, so a note below the root is judged by
        // its pitch class relative to the root.
        EXPECT_EQ(scaleDegree(d - 12), expected[d]) << d - 12; // counted down from the root
    }
}

TEST(KeySnap, NotesGoToTheNearestScaleNoteAndTheRootDecidesTies)
{
    struct Case
    {
        const char* what;
        PitchClassSet scale;
        int root;
        int note;
        int expected;
    };
    // Across these cases, a note equally far from two scale notes goes to the one whose degree
    // matches its own. If neither matches, it goes down: 66 in C major has degree 3, 65 has degree
    // 2 and 67 has degree 4, so 66 goes to 65. Neighbours outside 0 to 127 are never chosen. An
    // empty scale returns the note untouched, with no clamping.
    const Case cases[] = {
        { "empty scale keeps the note", {}, 0, 61, 61 },
        { "empty scale keeps a note out of range", {}, 0, -5, -5 },
        { "empty scale keeps a note above range", {}, 0, 140, 140 },
        { "triad: 62 lies between degrees 0 and 2, goes down", scaleOf({ 0, 4, 7 }), 0, 62, 60 },
        { "triad: 63 goes to 64, one away", scaleOf({ 0, 4, 7 }), 0, 63, 64 },
        { "triad: a scale note stays", scaleOf({ 0, 4, 7 }), 0, 67, 67 },
        { "C major: 61 to 62", kCMajor, 0, 61, 62 },
        { "C major: 63 to 64", kCMajor, 0, 63, 64 },
        { "C major: 66 to 65", kCMajor, 0, 66, 65 },
        { "C major: 68 to 69", kCMajor, 0, 68, 69 },
        { "C major: 70 to 71", kCMajor, 0, 70, 71 },
        // The scale {0, 2}: 1 lies between them. With root 0 its degree (1)
        // is that of 2 and not that of 0, so it goes up; with root 2 it has
        // degree 6 like 0, while 2 (the root) has degree 0: it goes down.
        { "root 0 sends 61 up to 62", scaleOf({ 0, 2 }), 0, 61, 62 },
        { "root 2 sends 61 down to 60", scaleOf({ 0, 2 }), 2, 61, 60 },
        { "127 without G goes down", scaleOf({ 0, 4 }), 0, 127, 124 },
        { "0 without C goes up", scaleOf({ 4, 7 }), 0, 0, 4 },
        { "a note above 127 is clamped first", scaleOf({ 7 }), 0, 200, 127 },
        { "a note below 0 is clamped first", scaleOf({ 0 }), 0, -3, 0 },
        { "one pitch class: six above and six below, the degree decides", scaleOf({ 0 }), 0, 66, 60 },
    };
    // Each case's description is printed with a failure, so a failing rule can be found without a
    // debugger.
    for (const auto& c : cases)
        EXPECT_EQ(snapNoteToScale(c.note, c.scale, c.root), c.expected) << c.what;
}

TEST(KeySnap, ALayerWithKeySnapOffSendsItsNotesUnchanged)
{
    PluginProcessor p;
    // With the probe, the scale is written directly instead of being learned from keys. Layers 0
    // and 2 snap 61 to 62 because key-snap is on for them by default.
    ProcessorProbe::keySnapScale(p) = kCMajor;
    EXPECT_EQ(ProcessorProbe::snapToKeyScale(p, 61, 0), 62);
    EXPECT_EQ(ProcessorProbe::snapToKeyScale(p, 61, 2), 62);
    p.layerKeysnap[2] = false;
    EXPECT_EQ(ProcessorProbe::snapToKeyScale(p, 61, 2), 61);
    // Layer 4 and layer -1 fall outside the layers. The note passes through unchanged, even 300,
    // which lies outside MIDI range.
    EXPECT_EQ(ProcessorProbe::snapToKeyScale(p, 61, 4), 61);
    EXPECT_EQ(ProcessorProbe::snapToKeyScale(p, 300, -1), 300);
}

TEST(KeySnap, LearningKeysLieOutsideTheRangeButNeverInTheModifierOctave)
{
    struct Case
    {
        const char* what;
        int start, end, base, note, layer;
        bool keySnapOn;
        bool expected;
    };
    // Taken together, these cases show that under the full 24 to 107 range no key teaches, not
    // even one below 24. Once the range is narrowed, keys on either side of it teach, including
    // keys beyond 24 to 107. Note 35 lies five above modOctaveBase 30 and does not teach, although
    // it is below the range.
    const Case cases[] = {
        { "full range: nothing inside teaches", 24, 107, 48, 30, 0, true, false },
        { "full range: nothing outside the shown keys teaches", 24, 107, 48, 10, 0, true, false },
        { "below a narrowed range", 48, 107, 60, 30, 0, true, true },
        { "the range's own start plays", 48, 107, 60, 48, 0, true, false },
        { "above a narrowed range", 24, 90, 48, 100, 0, true, true },
        { "outside the shown keys with a narrowed range", 24, 90, 48, 120, 0, true, true },
        { "below the shown keys with a narrowed range", 30, 107, 60, 5, 0, true, true },
        { "the modifier octave below the range", 48, 107, 30, 35, 0, true, false },
        { "upper layer learns too", 48, 107, 60, 30, 3, true, true },
        { "a layer without key-snap does not", 48, 107, 60, 30, 1, false, false },
        { "no such layer", 48, 107, 60, 30, 4, true, false },
    };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        p.setKeysnapRange(c.start, c.end);
        p.modOctaveBase = c.base;
        // This guard keeps the "no such layer" case from writing to layerKeysnap at index 4. The
        // processor is still asked about layer 4, and the answer must be false.
        if (c.layer >= 0 && c.layer < kNumLayers)
            p.layerKeysnap[(size_t) c.layer] = c.keySnapOn;
        EXPECT_EQ(ProcessorProbe::isLearningKey(p, c.note, c.layer), c.expected) << c.what;
    }
}

TEST(KeySnap, HeldLearningKeysTeachTheScaleAndANewChordReplacesIt)
{
    EngineDriver d(44100.0, 256);
    auto& p = d.processor();
    // Only keys below 60 teach here. Keys 28, 32 and 35 are pitch classes 4, 8 and 11.
    p.setKeysnapRange(60, 107);

    for (const int key : { 28, 32, 35 })
        d.noteOn(d.now() + 10, key);
    d.run(1024);
    EXPECT_EQ(p.publishedKeySnapScale.load(), maskOf({ 4, 8, 11 }));

    // Key 35 stays held, so the chord counts as still in progress.
    for (const int key : { 28, 32 })
        d.noteOff(d.now() + 10, key);
    d.run(512);
    EXPECT_EQ(p.publishedKeySnapScale.load(), maskOf({ 4, 8, 11 })) << "releasing keeps the scale";

    d.noteOn(d.now() + 10, 38);
    d.run(512);
    EXPECT_EQ(p.publishedKeySnapScale.load(), maskOf({ 2, 4, 8, 11 })) << "35 is still held: the chord grows";

    // All learning keys are released before 36 is pressed. The scale is replaced by {0} rather
    // than extended.
    d.noteOff(d.now() + 10, 35);
    d.noteOff(d.now() + 20, 38);
    d.noteOn(d.now() + 30, 36);
    d.run(512);
    EXPECT_EQ(p.publishedKeySnapScale.load(), maskOf({ 0 })) << "a key pressed alone starts a new scale";
    d.noteOff(d.now() + 10, 36);
    d.run(512);
    // Learning keys send no note of their own: nothing is left sounding and nothing reaches the
    // output.
    EXPECT_TRUE(d.hangingNotes().empty()) << "learning keys sound nothing";
    EXPECT_TRUE(d.output().empty());
}

// In layer mode the host's keys go to the focused layer: its learning keys
// teach the scale, and their release lets the next key start a new one. A
// layer with key-snap off plays such a key instead.
TEST(KeySnap, TheFocusedUpperLayerLearnsFromTheHostsKeys)
{
    EngineDriver d(44100.0, 256);
    auto& p = d.processor();
    p.keyboardInteraction = InteractionModes::kLayer;
    p.setVisibleLayers(2);
    p.setFocusedLayer(1);
    p.setKeysnapRange(36, 107);

    // Key 24 (pitch class 0) is released before 28 is pressed. The learned scale is therefore {4}
    // alone, not {0, 4}.
    d.noteOn(10, 24);
    d.noteOff(300, 24);
    d.noteOn(600, 28);
    d.run(1024);
    EXPECT_EQ(p.publishedKeySnapScale.load(), maskOf({ 4 }));
    d.noteOff(d.now() + 5, 28);
    d.run(256);
    EXPECT_TRUE(d.output().empty());

    // With key-snap off, layer 1 treats key 31, which is still outside the range, as a playing
    // key. The scale stays {4}.
    p.layerKeysnap[1] = false;
    d.noteOn(d.now() + 5, 31);
    d.noteOff(d.now() + 100, 31);
    d.run(512);
    EXPECT_EQ(p.publishedKeySnapScale.load(), maskOf({ 4 }));
    EXPECT_EQ(countOns(d.output(), 31), 1) << "layer 1 plays the key's own note";
    EXPECT_TRUE(d.hangingNotes().empty());
}

// On an upper layer a release goes where its press went: a key that played
// ends and a key that taught is forgotten, however the key-snap range or the
// layer's switch changed while it was held.
TEST(KeySnap, AnUpperLayersReleaseFollowsItsPressAcrossRangeChanges)
{
    struct Case
    {
        const char* name;
        std::function<void(PluginProcessor&)> before, between;
        bool played;
    };
    // In each case, before sets up the layer before key 40 is pressed, and between changes the
    // range or switch while the key is held. played records whether the press sounded a note or
    // taught the scale.
    const Case cases[] = {
        { "the range narrowed over a playing key", [](PluginProcessor&) {},
          [](PluginProcessor& p) { p.setKeysnapRange(70, 107); }, true },
        { "key-snap switched on under a playing key",
          [](PluginProcessor& p) { p.layerKeysnap[1] = false; p.setKeysnapRange(70, 107); },
          [](PluginProcessor& p) { p.layerKeysnap[1] = true; }, true },
        { "the range widened under a learning key", [](PluginProcessor& p) { p.setKeysnapRange(70, 107); },
          [](PluginProcessor& p) { p.setKeysnapRange(24, 107); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d(44100.0, 256);
        auto& p = d.processor();
        p.setVisibleLayers(2);
        c.before(p);
        // Pressing through layer 1's own keyboard state (channel 1, key 40) reaches the upper
        // layer directly, without the host's key routing.
        p.keyboardStates[1].noteOn(1, 40, 0.8f);
        d.block();
        EXPECT_EQ(countOns(d.output(), 40), c.played ? 1 : 0);
        // A key that plays leaves nothing in learnedNotes, and a key that teaches leaves exactly
        // one entry. This shows which path the press took.
        EXPECT_EQ(ProcessorProbe::learnedNotes(p).size(), c.played ? 0u : 1u);

        c.between(p);
        d.block();
        p.keyboardStates[1].noteOff(1, 40, 0.0f);
        d.block();
        // After the release, no note may be left sounding, whichever way the press went, and the
        // learned key must be gone as well.
        EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
        EXPECT_TRUE(ProcessorProbe::learnedNotes(p).empty());
    }
}

TEST(KeySnap, KeysOfTheFullRangePlayInsteadOfTeaching)
{
    EngineDriver d(44100.0, 256);
    auto& p = d.processor();
    // A fresh processor uses the full range, so key 30 sounds once and leaves the scale mask at 0.
    d.noteOn(10, 30);
    d.noteOff(400, 30);
    d.run(1024);
    EXPECT_EQ(p.publishedKeySnapScale.load(), 0);
    EXPECT_EQ(countOns(d.output(), 30), 1);
}

TEST(KeyDetection, DurationsComeFromEachNoteOnToItsOwnNoteOff)
{
    PitchClassHistogram h {};
    // An empty event list reports false, and nothing further is checked about h.
    EXPECT_FALSE(addNoteDurations({}, h));
    const auto events = eventsAt({
        { 0, 60, true },                // to its note-off at 300: 300
        { 100, 62, true, 100, 2 },      // its note-off is on another channel: to the end, 400
        { 200, 62, false },             // channel 1: not this note's
        { 300, 60, false },
        { 300, 64, true },              // a note-off at the same time: counts 1
        { 300, 64, false },
        { 500, 65, true },              // the last event: counts 1
    });
    // The histogram is indexed by pitch class: 60 adds to h[0], 62 to h[2], 64 to h[4] and 65 to
    // h[5]. A note that gets no length still counts as 1, so it is not lost.
    EXPECT_TRUE(addNoteDurations(events, h));
    EXPECT_DOUBLE_EQ(h[0], 300.0);
    EXPECT_DOUBLE_EQ(h[2], 400.0);
    EXPECT_DOUBLE_EQ(h[4], 1.0);
    EXPECT_DOUBLE_EQ(h[5], 1.0);
}

TEST(KeyDetection, TheRootFollowsTheClipsOrTheScale)
{
    struct Case
    {
        const char* what;
        std::vector<KeyClip> clips; // stored on keys 60, 61, ... of layers 0 and 2 alternately
        PitchClassSet scale;
        int rootBefore;
        int expected;
    };
    // Each of C, E and G sounds for 500, so no pitch class outweighs another. The detected root
    // must come from the chord's shape, not from the largest count.
    const KeyClip cTriad = clipAt({ { 0, 60, true }, { 0, 64, true }, { 0, 67, true },
                                    { 500, 60, false }, { 500, 64, false }, { 500, 67, false } });
    // Pitch class 9 gets 800 + 600 = 1400, against 400 for pitch class 0 and 600 for pitch class
    // 4. The expected root is 9.
    const KeyClip aMinorLine = clipAt({ { 0, 57, true }, { 800, 57, false }, { 800, 60, true }, { 1200, 60, false },
                                        { 1200, 64, true }, { 1800, 64, false }, { 1800, 69, true }, { 2400, 69, false } });
    // Each of the twelve pitch classes sounds for 250. With no pitch class favoured, the previous
    // root 5 must survive.
    std::vector<KeyClip> allTwelve;
    for (int pc = 0; pc < 12; ++pc)
        allTwelve.push_back(clipAt({ { 0, 60 + pc, true }, { 250, 60 + pc, false } }));
    const Case cases[] = {
        { "clips of C, E and G", { cTriad, cTriad }, {}, 7, 0 },
        { "a line round A, C and E", { aMinorLine }, {}, 0, 9 },
        { "no clips: the scale A, C, E", {}, scaleOf({ 9, 0, 4 }), 0, 9 },
        { "clips win over the scale", { cTriad }, scaleOf({ 9, 0, 4 }), 5, 0 },
        { "no clips and no scale keep the root", {}, {}, 5, 5 },
        { "every pitch class alike keeps the root", allTwelve, {}, 5, 5 },
    };
    for (const auto& c : cases)
    {
        EngineDriver d(44100.0, 256);
        auto& p = d.processor();
        for (size_t i = 0; i < c.clips.size(); ++i)
            ProcessorProbe::setClip(p, 60 + (int) i, i % 2 == 0 ? 0 : 2, c.clips[i]);
        ProcessorProbe::keySnapScale(p) = c.scale;
        ProcessorProbe::keyRoot(p) = c.rootBefore;
        // Setting keyDetectRequest makes the next block run detection. The root is read after that
        // single block.
        p.keyDetectRequest = true;
        d.block();
        EXPECT_EQ(ProcessorProbe::keyRoot(p), c.expected) << c.what;
    }
}

TEST(KeyDetection, ALearnedScaleSetsTheRootWhenNoClipHoldsANote)
{
    EngineDriver d(44100.0, 256);
    auto& p = d.processor();
    // Keys 33, 24 and 28 lie below 40 and teach pitch classes 9, 0 and 4. No keyDetectRequest is
    // set, yet one block sets the root to 9, as in the no-clips case above.
    p.setKeysnapRange(40, 107);
    d.noteOn(10, 33);
    d.noteOn(11, 24);
    d.noteOn(12, 28);
    d.block();
    EXPECT_EQ(ProcessorProbe::keyRoot(p), 9);
}

// Layer 0 and layer 1 each hold a chord (mix mode sends the host's key to
// both); learning C, E and G moves layer 0's 61 and 66 to 60 and 67 at the
// learning key's own sample, each note-off before its new note-on. Layer 1's
// 63 and 68 keep their pitch.
TEST(KeySnap, ANewScaleMovesTheBaseLayersSoundingNotesAtOnce)
{
    // Learning happens at sample 7000, which falls at a different point inside a block for each
    // block size. With blocks of 4096 it is mid-block. The moved notes must land on sample 7000
    // every time.
    for (const int blockSize : { 64, 512, 4096 })
    {
        SCOPED_TRACE("blocks of " + std::to_string(blockSize));
        EngineDriver d(44100.0, blockSize);
        auto& p = d.processor();
        p.keyboardInteraction = InteractionModes::kMix;
        p.cascadeEnabled = false;
        p.setVisibleLayers(2);
        p.setKeysnapRange(36, 107);
        // Layers 0 and 1 hold different clips on the same key 70. Key 70 lies inside the 36 to 107
        // range, so it plays rather than teaches.
        ProcessorProbe::setClip(p, 70, 0, clipAt({ { 0, 61, true }, { 10, 66, true }, { 9000, 61, false }, { 9000, 66, false } }));
        ProcessorProbe::setClip(p, 70, 1, clipAt({ { 0, 63, true }, { 10, 68, true }, { 9000, 63, false }, { 9000, 68, false } }));

        const int64_t learn = 7000;
        d.noteOn(100, 70);
        for (const int key : { 24, 28, 31 })
            d.noteOn(learn, key);
        d.noteOff(12000, 70);
        for (const int key : { 24, 28, 31 })
            d.noteOff(12000, key);
        d.run(14000);

        // Events are collected in output order, so the expected list also checks that each
        // note-off comes before its replacement note-on. Under C, E and G, 61 moves to 60, one
        // away, and 66 moves to 67, also one away.
        std::vector<std::string> atLearn;
        for (const auto& e : d.output())
            if (e.time == learn)
                atLearn.push_back((e.isNoteOn() ? "on " : "off ") + std::to_string(e.note()));
        EXPECT_EQ(atLearn, (std::vector<std::string> { "off 61", "on 60", "off 66", "on 67" }));
        for (const int note : { 63, 68 })
        {
            // Layer 1 is not the base layer, so its notes sound once, are not retriggered, and end
            // once.
            EXPECT_EQ(countOns(d.output(), note), 1) << note << " keeps its pitch";
            EXPECT_EQ(countOffs(d.output(), note), 1) << note;
        }
        // The clip's note-offs at 9000 are for 61 and 66. The test expects these to end the moved
        // notes 60 and 67 instead of leaving them hanging.
        EXPECT_TRUE(d.hangingNotes().empty()) << "the release ends the notes where they are now: "
                                              << describe(d.hangingNotes());
    }
}

// Changes from the editor between blocks move the sounding notes at the next
// block's start: key-snap switched off for the base layer and on again, and
// the range widened to the full span (which clears the scale).
TEST(KeySnap, EditorChangesMoveTheSoundingNotesAtTheNextBlock)
{
    EngineDriver d(44100.0, 256);
    auto& p = d.processor();
    p.setKeysnapRange(36, 107);
    ProcessorProbe::setClip(p, 70, 0, clipAt({ { 0, 61, true }, { 10, 66, true }, { 9000, 61, false }, { 9000, 66, false } }));
    d.noteOn(100, 70);
    // Keys 24, 28 and 31 are held until the end, so the learned C, E and G stays in force through
    // every step.
    d.noteOn(1000, 24);
    d.noteOn(1000, 28);
    d.noteOn(1000, 31);
    d.run(2048);

    // Reduces the sounding (channel, note) pairs to their notes, so each step compares only
    // pitches.
    auto sounding = [&d] {
        std::set<int> notes;
        for (const auto& [channel, note] : d.hangingNotes())
            notes.insert(note);
        return notes;
    };
    struct Step
    {
        const char* what;
        std::function<void(PluginProcessor&)> change;
        std::set<int> expected;
    };
    // Steps run in order and each builds on the state the previous one left. For example, "on
    // again" only turns layer 0 back on, while layer 1 stays off from the step before. The
    // learning keys are still held when the range narrows to 40, and the scale returns.
    const Step steps[] = {
        { "learnt C, E, G", [](PluginProcessor&) {}, { 60, 67 } },
        { "key-snap off for layer 0", [](PluginProcessor& q) { q.layerKeysnap[0] = false; }, { 61, 66 } },
        { "key-snap off for layer 1 only", [](PluginProcessor& q) { q.layerKeysnap[1] = false; }, { 61, 66 } },
        { "key-snap on again", [](PluginProcessor& q) { q.layerKeysnap[0] = true; }, { 60, 67 } },
        { "the full range clears the scale", [](PluginProcessor& q) { q.setKeysnapRange(24, 107); }, { 61, 66 } },
        { "narrowed again, the scale comes back", [](PluginProcessor& q) { q.setKeysnapRange(40, 107); }, { 60, 67 } },
    };
    for (const auto& step : steps)
    {
        step.change(p);
        // at is the time of the block about to run. Every event that block emits must carry this
        // time.
        const int64_t at = d.now();
        const size_t before = d.output().size();
        d.block();
        EXPECT_EQ(sounding(), step.expected) << step.what;
        for (size_t i = before; i < d.output().size(); ++i)
            EXPECT_EQ(d.output()[i].time, at) << step.what << ": notes move at the block's start";
    }
    // Releasing key 70 and the learning keys together must end layer 0's notes at whatever pitch
    // they last held.
    d.noteOff(d.now(), 70);
    for (const int key : { 24, 28, 31 })
        d.noteOff(d.now(), key);
    d.run(512);
    EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
}
