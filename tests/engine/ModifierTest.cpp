#include "EngineModes.h"
#include "LayerTestUtil.h"
#include "ModifierPositions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace layertest;

namespace
{
// The first note-on of a note at or after a time, -1 when there is none.
int64_t firstOnAfter(const std::vector<TimedMidi>& out, int note, int64_t from = 0)
{
    for (const auto& e : out)
        if (e.isNoteOn() && e.note() == note && e.time >= from)
            return e.time;
    return -1;
}

// Presses and releases a host key across a few blocks.
void tap(EngineDriver& d, int key, double holdMs = 50.0)
{
    d.noteOn(d.now(), key);
    d.runMs(holdMs);
    d.noteOff(d.now(), key);
    d.block();
}

using Check = std::function<void(EngineDriver&, bool latched)>;

struct ModifierCase
{
    const char* name;
    int position;
    std::function<void(EngineDriver&)> setup;
    Check whileActive;
    Check afterRelease;
};

const KeyClip kTwoNotes = clipAt({ { 0, 72, true }, { 100, 72, false }, { 1000, 74, true }, { 1100, 74, false } });
const KeyClip kShortRun = runOfNotes(72, 4, 250.0, 200.0);

// A tap of key 60 sounds `note`, on and off.
Check tapSounds(int note)
{
    return [note](EngineDriver& d, bool) {
        d.clearOutput();
        tap(d, 60, 200);
        EXPECT_EQ(countOns(d.output(), note), 1);
        EXPECT_EQ(countOffs(d.output(), note), 1);
    };
}

// A press of key 60 launches its clip, or not.
Check pressLaunches(bool launches)
{
    return [launches](EngineDriver& d, bool) {
        d.noteOn(d.now(), 60);
        d.block();
        EXPECT_EQ(ProcessorProbe::player(d.processor(), 60).playing, launches);
        d.noteOff(d.now(), 60);
        d.block();
    };
}

// The two notes of kTwoNotes, 1000 ms apart in the clip, sound `ms` apart.
Check notesApart(double ms)
{
    return [ms](EngineDriver& d, bool) {
        d.clearOutput();
        d.noteOn(d.now(), 60);
        d.runMs(ms + 500);
        const auto gap = firstOnAfter(d.output(), 74) - firstOnAfter(d.output(), 72);
        EXPECT_NEAR((double) gap, d.samplesForMs(ms), 2.0);
        d.noteOff(d.now(), 60);
        d.block();
    };
}

Check focusIs(int layer)
{
    return [layer](EngineDriver& d, bool) {
        EXPECT_EQ(d.processor().focusedLayer.load(), layer);
        EXPECT_EQ(d.processor().engineFocusedLayer.load(), layer);
    };
}

void setClipOn60(EngineDriver& d, const KeyClip& clip) { ProcessorProbe::setClip(d.processor(), 60, 0, clip); }
}

// Every position of the modifier octave, held on the MIDI keyboard and
// latched through the toggle request: what it does while active and after it
// is let go.
TEST(ModifierOctave, EachPositionMomentaryAndLatched)
{
    const ModifierCase cases[] = {
        { "record", 0,
          [](EngineDriver& d) { d.processor().selectedKeyRequest = 60; d.block(); },
          [](EngineDriver& d, bool) {
              auto& p = d.processor();
              EXPECT_TRUE(ProcessorProbe::recording(p));
              EXPECT_EQ(p.getRecordingKeys(), std::vector<int> { 60 });
              tap(d, 64); // a key released during the take does not end it
              EXPECT_TRUE(ProcessorProbe::recording(p));
              EXPECT_TRUE(p.isRecordButtonLit(0));
          },
          [](EngineDriver& d, bool) {
              auto& p = d.processor();
              EXPECT_FALSE(ProcessorProbe::recording(p));
              const auto clip = p.getKeyClip(60, 0);
              ASSERT_EQ(clip.noteOnCount, 1);
              EXPECT_EQ(clip.events.front().note, 64);
          } },
        { "undo", 1,
          [](EngineDriver& d) { d.processor().replaceKeys({ { 60, oneNote(72) } }, {}, {}, 0); },
          [](EngineDriver& d, bool) { EXPECT_TRUE(d.processor().getKeyClip(60, 0).empty()); },
          [](EngineDriver& d, bool) {
              EXPECT_TRUE(d.processor().getKeyClip(60, 0).empty());
              EXPECT_EQ(ProcessorProbe::redoHistory(d.processor()).size(), 1u);
          } },
        { "resample", 2,
          [](EngineDriver& d) { setClipOn60(d, oneNote(72)); },
          [](EngineDriver& d, bool latched) {
              EXPECT_TRUE(d.processor().isResampleButtonLit());
              tapSounds(60)(d, latched); // the layers are dry: the key sounds itself
              EXPECT_EQ(countOns(d.output(), 72), 0);
          },
          tapSounds(72) },
        { "redo", 3,
          [](EngineDriver& d) {
              d.processor().replaceKeys({ { 60, oneNote(72) } }, {}, {}, 0);
              d.processor().requestUndoRedo(-1);
              d.block();
              ASSERT_TRUE(d.processor().getKeyClip(60, 0).empty());
          },
          [](EngineDriver& d, bool) { EXPECT_EQ(d.processor().getKeyClip(60, 0).noteOnCount, 1); },
          [](EngineDriver& d, bool) { EXPECT_EQ(ProcessorProbe::undoHistory(d.processor()).size(), 1u); } },
        // While a step key is active, a key steps through its clip instead of launching it.
        { "step backward", 4, [](EngineDriver& d) { setClipOn60(d, kShortRun); }, pressLaunches(false), pressLaunches(true) },
        { "step forward", 5, [](EngineDriver& d) { setClipOn60(d, kShortRun); }, pressLaunches(false), pressLaunches(true) },
        // The layer keys are lit only while held, and never latched.
        { "next layer", 6, [](EngineDriver& d) { d.processor().setVisibleLayers(3); }, focusIs(1), focusIs(1) },
        { "previous layer", 7,
          [](EngineDriver& d) {
              d.processor().setVisibleLayers(3);
              d.processor().setFocusedLayer(2);
          },
          focusIs(1), focusIs(1) },
        { "octave up", 8, [](EngineDriver& d) { setClipOn60(d, oneNote(72, 100)); }, tapSounds(84), tapSounds(72) },
        { "octave down", 9, [](EngineDriver& d) { setClipOn60(d, oneNote(72, 100)); }, tapSounds(60), tapSounds(72) },
        { "double speed", 10, [](EngineDriver& d) { setClipOn60(d, kTwoNotes); }, notesApart(500), notesApart(1000) },
        { "half speed", 11, [](EngineDriver& d) { setClipOn60(d, kTwoNotes); }, notesApart(2000), notesApart(1000) },
    };

    for (const auto& c : cases)
        for (const bool latched : { false, true })
        {
            SCOPED_TRACE(std::string(c.name) + (latched ? ", latched" : ", held"));
            EngineDriver d;
            auto& p = d.processor();
            c.setup(d);
            const int key = 48 + c.position;
            if (latched)
                toggleModifier(p, c.position);
            else
                d.noteOn(d.now(), key);
            d.block();
            const bool staysLit = c.position != 6 && c.position != 7;
            EXPECT_EQ(p.isModifierActive(c.position), staysLit || !latched);
            EXPECT_EQ(p.publishedModifierLatched[(size_t) c.position].load(), latched && staysLit);

            c.whileActive(d, latched);

            // A toggled layer key did its move and holds nothing to switch off.
            if (!latched)
                d.noteOff(d.now(), key);
            else if (staysLit)
                toggleModifier(p, c.position);
            d.block();
            EXPECT_FALSE(p.isModifierActive(c.position));
            EXPECT_FALSE(p.publishedModifierLatched[(size_t) c.position].load());
            c.afterRelease(d, latched);

            d.noteOff(d.now(), 60);
            EXPECT_TRUE(silentAfter(d, 3000));
        }
}

TEST(ModifierOctave, OpposedPositionsExcludeEachOther)
{
    for (const auto& [first, second] : { std::pair { 8, 9 }, { 9, 8 }, { 10, 11 }, { 11, 10 } })
    {
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
        EngineDriver d;
        auto& p = d.processor();
        pressModifier(d, first);
        d.block();
        pressModifier(d, second);
        d.block();
        EXPECT_FALSE(p.isModifierActive(first));
        EXPECT_TRUE(p.isModifierActive(second));
        // Letting go of the first key changes nothing any more.
        releaseModifier(d, first);
        d.block();
        EXPECT_TRUE(p.isModifierActive(second));
    }
}

TEST(ModifierOctave, PressingALatchedKeySwitchesItOff)
{
    EngineDriver d;
    auto& p = d.processor();
    toggleModifier(p, 8);
    d.block();
    ASSERT_TRUE(p.publishedModifierLatched[8].load());

    pressModifier(d, 8);
    d.block();
    EXPECT_FALSE(p.isModifierActive(8));
    EXPECT_FALSE(p.publishedModifierLatched[8].load());
    releaseModifier(d, 8);
    d.block();
    EXPECT_FALSE(p.isModifierActive(8));
}

TEST(ModifierOctave, LayerKeysDoNothingWithOneVisibleLayer)
{
    EngineDriver d;
    auto& p = d.processor();
    for (const int position : { 6, 7 })
    {
        pressModifier(d, position);
        d.block();
        EXPECT_EQ(p.focusedLayer.load(), 0);
        releaseModifier(d, position);
        d.block();
        toggleModifier(p, position);
        d.block();
        EXPECT_EQ(p.focusedLayer.load(), 0);
    }
}

TEST(ModifierOctave, TwoUndoRequestsUndoTwoEdits)
{
    EngineDriver d;
    auto& p = d.processor();
    p.replaceKeys({ { 60, oneNote(72) } }, {}, {}, 0);
    p.replaceKeys({ { 61, oneNote(73) } }, {}, {}, 0);
    for (int i = 0; i < 2; ++i)
    {
        p.requestUndoRedo(-1);
        d.block();
    }
    EXPECT_TRUE(p.getKeyClip(60, 0).empty());
    EXPECT_TRUE(p.getKeyClip(61, 0).empty());
    EXPECT_EQ(ProcessorProbe::redoHistory(p).size(), 2u);
    EXPECT_FALSE(p.isModifierActive(1)); // a request is a press and its release
}

TEST(ModifierOctave, MovingTheOctaveResetsItsState)
{
    EngineDriver d;
    auto& p = d.processor();
    p.setVisibleLayers(2);
    ProcessorProbe::setClip(p, 62, 0, longRun(72));
    ProcessorProbe::setClip(p, 62, 1, longRun(90));
    p.keyboardStates[1].noteOn(1, 62, 0.8f); // layer 1 plays on through the move
    d.noteOn(d.now(), 62);
    d.block();
    toggleModifier(p, 8); // latched octave up
    pressModifier(d, 1);  // undo held on the MIDI keyboard
    p.selectedKeyRequest = 60;
    d.block();
    toggleModifier(p, 0); // a recording runs on key 60
    d.block();
    tap(d, 64);
    ASSERT_TRUE(ProcessorProbe::recording(p));

    p.requestModifierOctaveBase(60);
    d.block();
    EXPECT_FALSE(ProcessorProbe::recording(p)); // the take is discarded
    EXPECT_TRUE(p.getKeyClip(60, 0).empty());
    for (int position = 0; position < 12; ++position)
    {
        EXPECT_FALSE(p.isModifierActive(position)) << position;
        EXPECT_FALSE(p.publishedModifierLatched[(size_t) position].load()) << position;
    }
    EXPECT_FALSE(ProcessorProbe::player(p, 62).isActive());
    EXPECT_TRUE(ProcessorProbe::player(p, 62, 1).playing);
    EXPECT_EQ(p.publishedSelectedKey.load(), 72); // moved off the new octave

    // The undo key of the old octave is released without effect.
    const auto undoEntries = ProcessorProbe::undoHistory(p).size();
    releaseModifier(d, 1);
    d.block();
    EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), undoEntries);
    EXPECT_FALSE(p.isModifierActive(1));
    // Key 62 now lies inside the octave; its release still reaches the note it played.
    d.noteOff(d.now(), 62);
    p.keyboardStates[1].noteOff(1, 62, 0.0f);
    d.block();
    p.stopKeyMasks[1][0] = ~uint64_t(0);
    EXPECT_TRUE(silentAfter(d, 500));
    EXPECT_FALSE(ProcessorProbe::hostKeyHeld(p)[62]);
}

TEST(ModifierOctave, ALayerChangeDuringARecordingStoresTheTakeAndWaitsOnTheNewLayer)
{
    using namespace ModifierPositions;
    EngineDriver d;
    auto& p = d.processor();
    p.setVisibleLayers(2);
    p.selectedKeyRequest = 60;
    d.block();
    toggleModifier(p, kRecord);
    d.block();
    tap(d, 64);

    pressModifier(d, kNextLayer);
    d.block();
    EXPECT_EQ(p.getKeyClip(60, 0).noteOnCount, 1);
    EXPECT_TRUE(ProcessorProbe::recording(p));
    EXPECT_TRUE(ProcessorProbe::recordWaitingForKey(p));
    EXPECT_EQ(ProcessorProbe::recordLayer(p), 1);
    EXPECT_EQ(p.focusedLayer.load(), 1);
    // The latched record key stays latched: the recording goes on until it
    // is switched off.
    EXPECT_TRUE(p.isModifierActive(kRecord));
    EXPECT_TRUE(p.publishedModifierLatched[kRecord].load());
    EXPECT_TRUE(p.isRecordButtonLit(kRecord));
    releaseModifier(d, kNextLayer);
    d.block();
    EXPECT_TRUE(ProcessorProbe::recording(p));

    pressModifier(d, kRecord); // switches the latch off
    d.block();
    EXPECT_FALSE(ProcessorProbe::recording(p));
    releaseModifier(d, kRecord);
    d.block();
    EXPECT_FALSE(ProcessorProbe::recording(p));
    EXPECT_FALSE(p.isModifierActive(kRecord));
}

namespace
{
bool holdsNote(const KeyClip& clip, int note)
{
    return std::any_of(clip.events.begin(), clip.events.end(), [note](const NoteEvent& e) { return e.isOn && e.note == note; });
}
}

// A loop recording of one bar at 120 bpm on two layers, the record key held
// from 100 ms to 4000 ms and the focus moved up at 500 ms: key 44 is taken
// on layer 1 and 62 is played into it. Letting go of the record key stores
// the loop on key 44; 64, played after that, enters no take, and the loop
// does not play on.
TEST(ModifierOctave, LettingGoOfARecordKeyHeldThroughALayerChangeEndsTheLoopRecording)
{
    using namespace ModifierPositions;
    EngineDriver d { 48000.0, 480 };
    auto& p = d.processor();
    p.triggerMode = TriggerModes::kOneShot;
    p.loopEnabled = true;
    p.loopLengthIdx = 3; // one bar: 2000 ms
    p.setVisibleLayers(2);
    const auto at = [&d](double ms) { return d.samplesForMs(ms); };
    const auto hold = [&](double from, double to, int key) {
        d.noteOn(at(from), key);
        d.noteOff(at(to), key);
    };
    hold(100, 4000, 48 + kRecord);
    hold(500, 520, 48 + kNextLayer);
    hold(1000, 1200, 44);
    hold(1500, 1700, 62);
    hold(4500, 4700, 64);

    d.runUntil(at(3900));
    ASSERT_TRUE(ProcessorProbe::recording(p));
    ASSERT_EQ(p.getRecordingKeys(), std::vector<int> { 44 });
    EXPECT_EQ(ProcessorProbe::recordLayer(p), 1);
    EXPECT_TRUE(ProcessorProbe::player(p, 44, 1).playing) << "the loop plays its first pass back";

    d.runUntil(at(4100));
    EXPECT_FALSE(ProcessorProbe::recording(p));
    d.runUntil(at(30000));
    EXPECT_FALSE(ProcessorProbe::recording(p));
    const auto loop = p.getKeyClip(44, 1);
    EXPECT_TRUE(holdsNote(loop, 44));
    EXPECT_TRUE(holdsNote(loop, 62));
    EXPECT_FALSE(holdsNote(loop, 64)) << "played after the record key was let go";
    EXPECT_EQ(firstOnAfter(d.output(), 62, at(4000)), -1) << "the loop plays no more passes";
    EXPECT_EQ(countOns(d.output(), 64), 1);
    EXPECT_TRUE(d.hangingNotes().empty());
}

// Whichever way the focus moves, dry or with the layers sounding, looping or
// not: the record key's state is the same after a layer change as before it.
// Letting go of a held one ends the recording that went on on the new layer;
// a latched one keeps it going until it is switched off.
TEST(ModifierOctave, TheRecordKeyHeldOrLatchedThroughALayerChangeEndsTheRecordingAsBefore)
{
    using namespace ModifierPositions;
    struct Case
    {
        bool latched, dry, looping;
        int layerKey;
    };
    std::vector<Case> cases;
    for (const bool latched : { false, true })
        for (const bool dry : { false, true })
            for (const bool looping : { false, true })
                for (const int layerKey : { kNextLayer, kPreviousLayer })
                    cases.push_back({ latched, dry, looping, layerKey });

    for (const auto& [latched, dry, looping, layerKey] : cases)
    {
        const int from = layerKey == kNextLayer ? 0 : 1, to = 1 - from;
        SCOPED_TRACE(std::string(latched ? "latched" : "held") + (dry ? ", dry" : ", layers sounding")
                     + (looping ? ", looping" : "") + ", layer " + std::to_string(from) + " to "
                     + std::to_string(to));
        EngineDriver d { 48000.0, 480 };
        auto& p = d.processor();
        p.setVisibleLayers(2);
        p.setFocusedLayer(from);
        p.loopEnabled = looping;
        p.loopLengthIdx = 1; // one beat: 500 ms
        p.selectedKeyRequest = 70;
        d.block();
        if (dry)
            pressModifier(d, kResample); // held through the recording
        if (latched)
            toggleModifier(p, kRecord);
        else
            pressModifier(d, kRecord);
        d.block();
        ASSERT_TRUE(ProcessorProbe::recording(p));
        tap(d, 62, 100);

        pressModifier(d, layerKey);
        d.block();
        releaseModifier(d, layerKey);
        d.block();
        EXPECT_TRUE(holdsNote(p.getKeyClip(70, from), 62)) << "the take so far";
        ASSERT_TRUE(ProcessorProbe::recording(p));
        EXPECT_TRUE(ProcessorProbe::recordWaitingForKey(p));
        EXPECT_EQ(ProcessorProbe::recordLayer(p), to);
        EXPECT_TRUE(p.isModifierActive(kRecord));
        EXPECT_EQ(p.publishedModifierLatched[kRecord].load(), latched);
        EXPECT_EQ(p.isModifierActive(kResample), dry) << "the resample key, as it is held";

        // A dry recording on a layer above the base takes no key: presses go
        // to that layer's own handling.
        const bool takesKey = !(dry && to > 0);
        tap(d, 64, 100); // taken on the new layer
        tap(d, 65, 100);
        d.runMs(700);
        EXPECT_EQ(p.getRecordingKeys(), takesKey ? std::vector<int> { 64 } : std::vector<int> {});
        if (looping && takesKey)
        {
            EXPECT_TRUE(ProcessorProbe::player(p, 64, to).playing) << "the loop plays back";
        }
        if (latched)
        {
            tap(d, 67, 100);
            EXPECT_TRUE(ProcessorProbe::recording(p));
            toggleModifier(p, kRecord);
            d.block();
        }
        else
        {
            releaseModifier(d, kRecord);
            d.block();
            EXPECT_FALSE(ProcessorProbe::recording(p));
            tap(d, 67, 100);
        }
        EXPECT_FALSE(ProcessorProbe::recording(p));
        EXPECT_FALSE(p.isModifierActive(kRecord));
        if (takesKey)
        {
            const auto take = p.getKeyClip(64, to);
            EXPECT_TRUE(holdsNote(take, 64));
            EXPECT_TRUE(holdsNote(take, 65));
            EXPECT_EQ(holdsNote(take, 67), latched) << "played before the record key was switched off, or after it was let go";
        }
        if (dry)
            releaseModifier(d, kResample);
        EXPECT_TRUE(silentAfter(d, 1500));
    }
}

// Hiding the layer a recording runs on moves the focus down: the take so far
// is stored and the recording goes on on the focused layer, as when the focus
// moves during it, so that the keys played next sound and are recorded.
TEST(ModifierOctave, HidingTheRecordingsLayerStoresTheTakeAndWaitsOnTheFocusedLayer)
{
    EngineDriver d;
    auto& p = d.processor();
    p.keyboardInteraction = InteractionModes::kLayer;
    p.cascadeEnabled = false;
    p.triggerMode = TriggerModes::kGate;
    p.setVisibleLayers(2);
    p.setFocusedLayer(1);
    p.selectedKeyRequest = 70;
    d.block();
    pressModifier(d, ModifierPositions::kRecord); // records on layer 1 into key 70
    d.block();
    ASSERT_EQ(ProcessorProbe::recordLayer(p), 1);
    tap(d, 62); // empty on every layer: sounds its own note on layer 1

    p.setVisibleLayers(1);
    d.block();
    EXPECT_EQ(p.getKeyClip(70, 1).noteOnCount, 1) << "the take so far, on layer 1";
    EXPECT_TRUE(ProcessorProbe::recording(p));
    EXPECT_EQ(ProcessorProbe::recordLayer(p), 0);
    EXPECT_TRUE(ProcessorProbe::recordWaitingForKey(p));

    d.clearOutput();
    tap(d, 64, 200);
    EXPECT_EQ(countOns(d.output(), 64), 1);
    EXPECT_EQ(countOffs(d.output(), 64), 1);
    EXPECT_EQ(p.getRecordingKeys(), std::vector<int> { 64 });

    // As after a focus move, letting go of the held record key ends the take.
    EXPECT_TRUE(p.isModifierActive(ModifierPositions::kRecord));
    releaseModifier(d, ModifierPositions::kRecord);
    d.block();
    EXPECT_FALSE(ProcessorProbe::recording(p));
    ASSERT_EQ(p.getKeyClip(64, 0).noteOnCount, 1);
    EXPECT_EQ(p.getKeyClip(64, 0).events.front().note, 64);
    EXPECT_TRUE(silentAfter(d, 300));
}

// Layer mode hands the keys held on the MIDI keyboard to the newly focused
// layer; their release must end them there, in every play style.
TEST(ModifierOctave, LayerModeHandsHeldKeysToTheNewLayer)
{
    struct Case
    {
        const char* name;
        int from;
        int to;
        bool mono;
        bool dry;
        int trigger;
    };
    const Case cases[] = {
        { "poly, gate", 0, 1, false, false, 0 },
        { "poly, one-shot", 0, 1, false, false, 1 },
        { "poly, back to the base layer", 1, 0, false, false, 1 },
        { "mono", 0, 1, true, false, 1 },
        { "mono, back to the base layer", 1, 0, true, false, 1 },
        { "dry", 0, 1, false, true, 1 },
        { "mono and dry", 0, 1, true, true, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d;
        auto& p = d.processor();
        p.keyboardInteraction = InteractionModes::kLayer;
        p.cascadeEnabled = false;
        p.monoMode = c.mono;
        p.triggerMode = c.trigger;
        p.setVisibleLayers(2);
        p.setFocusedLayer(c.from);
        ProcessorProbe::setClip(p, 60, c.from, longRun(72));
        ProcessorProbe::setClip(p, 62, c.from, longRun(80)); // no clip on the new layer: falls silent
        ProcessorProbe::setClip(p, 60, c.to, oneNote(90));   // a single note: ends with its key
        if (c.dry)
            toggleModifier(p, 2);
        d.noteOn(d.now(), 60);
        d.noteOn(d.now() + 10, 62);
        d.runMs(300);

        const int layerKey = c.to > c.from ? 6 : 7;
        pressModifier(d, layerKey);
        d.block();
        EXPECT_EQ(p.engineFocusedLayer.load(), c.to);
        EXPECT_FALSE(ProcessorProbe::player(p, 60, c.from).isActive());
        EXPECT_FALSE(ProcessorProbe::player(p, 62, c.from).isActive());
        EXPECT_TRUE(ProcessorProbe::player(p, 60, c.to).isActive());
        EXPECT_EQ(ProcessorProbe::layerMuted(p)[(size_t) c.to], c.dry); // dry layers stay muted

        releaseModifier(d, layerKey);
        d.noteOff(d.now(), 60);
        d.noteOff(d.now(), 62);
        d.block();
        EXPECT_FALSE(ProcessorProbe::player(p, 60, c.to).isActive());
        EXPECT_TRUE(silentAfter(d, 5000));
    }
}

// A focus move while a speed key is latched hands a held key over at the
// clip position it was played to, read at the speed it was played at: the
// new layer goes on from there at its own (the same) speed.
TEST(ModifierOctave, AFocusMoveUnderALatchedSpeedHandsKeysOverWhereTheyWerePlayed)
{
    struct Case
    {
        const char* name;
        int speedKey;
        double speed;
        bool launchGrid;
        int from;
        int to;
    };
    const Case cases[] = {
        { "half speed, up", ModifierPositions::kHalfSpeed, 0.5, false, 0, 1 },
        { "double speed, up", ModifierPositions::kDoubleSpeed, 2.0, false, 0, 1 },
        { "half speed on the launch grid, up", ModifierPositions::kHalfSpeed, 0.5, true, 0, 1 },
        { "double speed, down", ModifierPositions::kDoubleSpeed, 2.0, false, 1, 0 },
    };
    // Note-ons at 0, 1000, 2000 and 3000 ms of the clip: 72-75 on the layer
    // the key starts on, 84-87 on the layer it is handed to.
    auto fourNotes = [](int first) {
        return clipAt({ { 0, first, true }, { 100, first, false }, { 1000, first + 1, true },
                        { 1100, first + 1, false }, { 2000, first + 2, true }, { 2100, first + 2, false },
                        { 3000, first + 3, true }, { 3100, first + 3, false } });
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d(44100.0, 256);
        auto& p = d.processor();
        p.keyboardInteraction = InteractionModes::kLayer;
        p.cascadeEnabled = false;
        p.triggerMode = TriggerModes::kGate;
        p.launchQuantPower = c.launchGrid;
        p.setVisibleLayers(2);
        p.setFocusedLayer(c.from);
        ProcessorProbe::setClip(p, 60, c.from, fourNotes(72));
        ProcessorProbe::setClip(p, 60, c.to, fourNotes(84));
        toggleModifier(p, c.speedKey);
        d.block();

        d.noteOn(d.now(), 60);
        d.run(d.samplesForMs(1500.0 / c.speed)); // to clip time 1500 ms
        const int64_t move = d.now();
        pressModifier(d, c.to > c.from ? ModifierPositions::kNextLayer : ModifierPositions::kPreviousLayer);
        d.block();
        const auto heads = p.getPlayheadPositions(c.to);
        ASSERT_EQ(heads.count(60), 1u);
        EXPECT_NEAR(heads.at(60).front(), 1500.0, 15.0 * c.speed) << "less than one block from the move";

        d.runMs(2000.0 / c.speed);
        EXPECT_EQ(countOns(d.output(), 85), 0) << "notes before the position are not struck";
        auto afterMove = [&](double clipMs) { return (double) (move + d.samplesForMs(clipMs / c.speed)); };
        EXPECT_NEAR((double) firstOnAfter(d.output(), 86, move), afterMove(500.0), 1.0);
        EXPECT_NEAR((double) firstOnAfter(d.output(), 87, move), afterMove(1500.0), 1.0);
        EXPECT_EQ(countOns(d.output(), 74), 0) << "the old layer plays no more";
        d.noteOff(d.now(), 60);
        EXPECT_TRUE(silentAfter(d, 100));
    }
}

// Moving the modifier octave stops the base layer, while the layers above
// play on. A note that several players hold stays on until the last of them
// lets go, whether the others were upper players or base players the move
// stopped.
TEST(ModifierOctave, MovingTheOctaveKeepsANoteOnWhileAnotherPlayerHoldsIt)
{
    struct Case
    {
        const char* name;
        int interaction;
        std::vector<std::pair<int, int>> clips; // (layer, key), each playing note 72
        std::vector<int> keys;                  // host keys held across the move, released in order
    };
    const Case cases[] = {
        { "two keys of the focused layer in layer mode", InteractionModes::kLayer,
          { { 1, 60 }, { 1, 62 } }, { 60, 62 } },
        { "a base key the move stops and the same key above in mix mode", InteractionModes::kMix,
          { { 0, 60 }, { 1, 60 } }, { 60 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d;
        auto& p = d.processor();
        p.keyboardInteraction = c.interaction;
        p.cascadeEnabled = false;
        p.triggerMode = TriggerModes::kGate;
        p.setVisibleLayers(2);
        p.setFocusedLayer(1);
        for (const auto& [layer, key] : c.clips)
            ProcessorProbe::setClip(p, key, layer, oneNote(72));
        for (const int key : c.keys)
            d.noteOn(d.now() + 100, key);
        d.runMs(100);
        ASSERT_EQ(d.hangingNotes(), (std::vector<std::pair<int, int>> { { 1, 72 } }));

        p.requestModifierOctaveBase(36);
        d.runMs(100);
        for (const int key : c.keys)
        {
            EXPECT_EQ(d.hangingNotes(), (std::vector<std::pair<int, int>> { { 1, 72 } })) << "before key " << key;
            d.noteOff(d.now(), key);
            d.runMs(100);
        }
        EXPECT_TRUE(d.hangingNotes().empty());
        EXPECT_EQ(countOffs(d.output(), 72), 1);
        EXPECT_TRUE(silentAfter(d, 100));
    }
}

// An octave request equal to the current base is no move: nothing stops, no
// modifier lets go and a running recording goes on.
TEST(ModifierOctave, AnOctaveRequestForTheCurrentBaseChangesNothing)
{
    for (const int base : { 48, 36 })
    {
        SCOPED_TRACE(base);
        EngineDriver d;
        auto& p = d.processor();
        p.requestModifierOctaveBase(base);
        d.block();
        ASSERT_EQ(p.publishedModOctaveBase.load(), base);
        ProcessorProbe::setClip(p, 62, 0, longRun(72));
        d.noteOn(d.now(), 62);
        d.block();
        p.selectedKeyRequest = 70; // the recording goes to a key that plays nothing
        d.block();
        toggleModifier(p, ModifierPositions::kOctaveUp);
        toggleModifier(p, ModifierPositions::kRecord);
        d.block();
        ASSERT_TRUE(ProcessorProbe::recording(p));
        const auto before = d.output().size();

        p.requestModifierOctaveBase(base);
        d.runMs(100); // the clip's next event is further away
        EXPECT_EQ(d.output().size(), before);
        EXPECT_TRUE(ProcessorProbe::player(p, 62).playing);
        EXPECT_TRUE(ProcessorProbe::keyHeld(p)[62]);
        EXPECT_TRUE(ProcessorProbe::recording(p));
        EXPECT_TRUE(p.publishedModifierLatched[ModifierPositions::kOctaveUp].load());
        EXPECT_TRUE(p.isModifierActive(ModifierPositions::kRecord));
        EXPECT_EQ(p.publishedSelectedKey.load(), 70);
    }
}

// Modifier toggles requested before one block apply in the order they were
// requested, each of them.
TEST(ModifierOctave, TogglesRequestedBeforeABlockApplyInTheOrderRequested)
{
    using namespace ModifierPositions;
    struct Case
    {
        const char* name;
        int first;
        int second;
        std::function<void(PluginProcessor&)> setup;
        std::function<void(PluginProcessor&)> check;
    };
    auto latchedAlone = [](int winner, int loser) {
        return [winner, loser](PluginProcessor& p) {
            EXPECT_TRUE(p.isModifierActive(winner));
            EXPECT_TRUE(p.publishedModifierLatched[(size_t) winner].load());
            EXPECT_FALSE(p.isModifierActive(loser));
            EXPECT_FALSE(p.publishedModifierLatched[(size_t) loser].load());
        };
    };
    const Case cases[] = {
        { "undo, then redo", kUndo, kRedo,
          [](PluginProcessor& p) { p.replaceKeys({ { 60, oneNote(72) } }, {}, {}, 0); },
          [](PluginProcessor& p) {
              EXPECT_EQ(p.getKeyClip(60, 0).noteOnCount, 1);
              EXPECT_TRUE(ProcessorProbe::redoHistory(p).empty());
          } },
        { "next layer, then previous layer", kNextLayer, kPreviousLayer,
          [](PluginProcessor& p) { p.setVisibleLayers(2); },
          [](PluginProcessor& p) { EXPECT_EQ(p.focusedLayer.load(), 0); } },
        { "octave up, then octave down", kOctaveUp, kOctaveDown, [](PluginProcessor&) {},
          latchedAlone(kOctaveDown, kOctaveUp) },
        { "double speed, then half speed", kDoubleSpeed, kHalfSpeed, [](PluginProcessor&) {},
          latchedAlone(kHalfSpeed, kDoubleSpeed) },
        { "half speed, then double speed", kHalfSpeed, kDoubleSpeed, [](PluginProcessor&) {},
          latchedAlone(kDoubleSpeed, kHalfSpeed) },
        { "octave down, then octave up", kOctaveDown, kOctaveUp, [](PluginProcessor&) {},
          latchedAlone(kOctaveUp, kOctaveDown) },
        { "octave up, twice", kOctaveUp, kOctaveUp, [](PluginProcessor&) {},
          [](PluginProcessor& p) { EXPECT_FALSE(p.publishedModifierLatched[kOctaveUp].load()); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d;
        auto& p = d.processor();
        c.setup(p);
        d.block(); // the requests wait for the next block
        p.requestModifierToggle(c.first);
        p.requestModifierToggle(c.second);
        d.block();
        c.check(p);
    }
}
