// The engine's output must not depend on how the host cuts the samples into
// blocks. One scripted performance that touches every feature of the engine
// is played with 512-sample blocks and again with 1, 7, 64 and 4096 samples
// and with sizes that vary from block to block; the MIDI that comes out must
// be the same events at the same samples.
//
// To add a feature: store the clips it needs in storeClips, write a section
// (a function that schedules keys, modifier presses and editor changes from
// its start sample) and add it to sections() with the time it takes.

#include "AudioFixtures.h"
#include "ClipBuilder.h"
#include "EngineModes.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"
#include "ScriptedPerformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace ModifierPositions;

namespace
{
constexpr double kRate = 44100.0;
int64_t ms(double milliseconds) { return (int64_t) std::llround(milliseconds * 0.001 * kRate); }

// The modifier octave stays at its default base, except where a section
// moves it and back.
constexpr int kModifierBase = 48;
constexpr int modifierKey(int position) { return kModifierBase + position; }

// Keys without a clip, which sound their own note; key 70 receives the recording.
constexpr int kRecordedKey = 70;
constexpr int kTempoEntryKey = 79; // receives a step entry across a tempo change
// Keys without a clip that recordings take while their layer or key changes.
constexpr int kHiddenTakeKey = 90;  // on layer 1, which is hidden during the take
constexpr int kWaitingTakeKey = 87; // taken on layer 0 after that
constexpr int kPastedOverKey = 81;  // given a clip during its take
constexpr int kBypassTakeKey = 94;  // takes the recording that a bypass stores
constexpr int kSelfFedLoopKey = 89;  // a loop pressed and stepped during its take
constexpr int kSelfFedNote = 88;     // played into it
constexpr int kHeldTakeKey = 86;     // held through the recording that takes it
constexpr int kTwoLayerKey = 82;     // its clip on two layers strikes the same notes
constexpr int kRequestKey = 92;      // an undo asked for during a bypass gives it its first clip back
// Keys without a clip for the recordings that a layer change moves while the
// record key is held.
constexpr int kBeforeChangeKey = 91;     // takes what was played before the change
constexpr int kLoopAfterChangeKey = 99;  // taken on layer 1, loops there
constexpr int kDryBeforeChangeKey = 106; // a dry recording's key on layer 1
constexpr int kDryAfterChangeKey = 104;  // taken on layer 0 after it
constexpr int kAfterReleaseNote = 105;   // played after the record key is let go

void storeClips(EngineDriver& d)
{
    auto& p = d.processor();
    p.setVisibleLayers(3); // cascade mode is the default interaction
    auto set = [&p](int key, int layer, const KeyClip& clip) { ProcessorProbe::setClip(p, key, layer, clip); };

    // Base layer, at tempi that give fractional sample positions.
    set(60, 0, runOfNotes(72, 5, 61.3, 50.2, 90.0)); // its 74 launches layer 1's key 74
    set(62, 0, clipAt({ { 0, 65, true }, { 120, 65, false }, { 150, 67, true }, { 260, 67, false }, { 300, 65, true },
                        { 410, 65, false } }));
    set(64, 0, clipAt({ { 0, 60, true }, { 10, 64, true }, { 20, 67, true }, { 500, 60, false }, { 500, 64, false },
                        { 500, 67, false } })); // a chord
    set(65, 0, clipAt({ { 0, 77, true }, { 400, 77, false } })); // a single note
    set(67, 0, runOfNotes(79, 4, 110.0, 100.0, 100.0));
    set(72, 0, runOfNotes(60, 6, 40.0, 35.0, 130.0)); // its 62 and 65 cascade as well

    // Layer 1: clips on notes that layer 0 plays.
    set(65, 1, runOfNotes(84, 3, 70.0, 50.0)); // its 85 cascades to layer 2
    set(62, 1, clipAt({ { 0, 90, true }, { 100, 91, true }, { 150, 90, false }, { 250, 91, false } }));
    set(74, 1, clipAt({ { 0, 95, true }, { 300, 95, false } }));

    // Layer 2.
    set(85, 2, runOfNotes(100, 2, 40.0, 30.0));

    // Per-key audio: at the host's rate, at 48 kHz, transposed from a root
    // below, a short sound for loops, and audio at rates far from the host's
    // that plays to its end, transposed and not. The shifters' random phases
    // repeat.
    auto& audio = ProcessorProbe::audio(p);
    audio[76] = sineAudio(330.0, kRate, (int) kRate / 2, 76);
    audio[78] = sineAudio(220.0, 48000.0, 24000, 76);
    audio[80] = sineAudio(440.0, kRate, 15000, 74);
    audio[83] = makeKeyAudio(300, 48000.0, -1, [](int j) { return (float) (j % 37) / 40.0f - 0.4f; }, 2);
    audio[82] = sineAudio(300.0, 8000.0, 1700, 77);
    audio[84] = sineAudio(500.0, 192000.0, 40000, 84);
    ProcessorProbe::seedShifters(p, 7);
    p.freeRetiredMemory(); // transposed presses start from their onsets, as after an edit
}

// Keys pressed and released in gate mode, sequences, a chord, a single note
// and a key's own note overlapping.
void gate(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) { d.processor().triggerMode = TriggerModes::kGate; });
    p.hold(t + 23, t + ms(200) + 7, 60);
    p.hold(t + ms(50) + 3, t + ms(380), 62);
    p.hold(t + ms(100) + 1, t + ms(150) + 9, 64);
    p.hold(t + ms(120), t + ms(420) + 11, 65);
    p.hold(t + ms(300) + 5, t + ms(310), 71);
    p.hold(t + ms(330), t + ms(520) + 1, 72);
}

// One-shot play with loops on the launch grid: a press that anchors the
// grid, one that joins its launch part-way in, a retrigger into the tail,
// free loops on the grid and fixed loop lengths.
void oneShotLoopsAndGrid(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kOneShot;
        proc.loopEnabled = true;
        proc.loopLengthIdx = -1; // free loops
        proc.launchQuantPower = true;
        proc.launchQuantNote = 4; // 1/16
    });
    p.hold(t + 11, t + ms(30), 60);
    p.hold(t + ms(20) + 3, t + ms(60), 62);
    p.hold(t + ms(100) + 3, t + ms(130), 60);
    p.hold(t + ms(150) + 2, t + ms(700), 72);
    p.edit(t + ms(500), [](EngineDriver& d) { d.processor().loopLengthIdx = 1; }); // a quarter note
    p.hold(t + ms(510) + 1, t + ms(880), 67);
}

// Octave up while a clip starts, double speed that waits for the grid, and
// the focus moved to layer 1, where a base key's own note climbs the layers.
void modifiers(ScriptedPerformance& p, int64_t t)
{
    p.hold(t + 5, t + ms(150) + 3, modifierKey(kOctaveUp));
    p.hold(t + ms(30) + 1, t + ms(200), 72);
    p.hold(t + ms(250) + 7, t + ms(450) + 2, modifierKey(kDoubleSpeed));
    p.hold(t + ms(260), t + ms(600), 60);
    p.hold(t + ms(500) + 1, t + ms(510), modifierKey(kNextLayer));
    p.hold(t + ms(520), t + ms(600) + 5, 62);
    p.hold(t + ms(650), t + ms(660), modifierKey(kPreviousLayer));
}

// Latched loops, a latched chord, second presses that stop them, and a key
// still latched when the mode leaves latch.
void latch(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kLatch;
        proc.loopLengthIdx = -1;
        proc.launchQuantPower = false;
    });
    p.hold(t + 3, t + ms(50), 60);
    p.hold(t + ms(60) + 1, t + ms(90), 64);
    p.hold(t + ms(300) + 5, t + ms(320), 60);
    p.hold(t + ms(400), t + ms(410), 64);
    p.hold(t + ms(420) + 3, t + ms(440), 67);
}

// A recording onto the selected key with the layers sounding, a note taken
// out again with the undo key, the commit, and the new clip played back.
void recording(ScriptedPerformance& p, int64_t t)
{
    // Leaving latch releases key 67.
    p.edit(t, [](EngineDriver& d) { d.processor().triggerMode = TriggerModes::kOneShot; });
    p.hold(t + 5, t + ms(20), kRecordedKey);                           // selects it
    p.hold(t + ms(40) + 3, t + ms(450) + 1, modifierKey(kRecord));
    p.hold(t + ms(60) + 1, t + ms(200), 62);
    p.hold(t + ms(250), t + ms(300) + 9, 71);
    p.hold(t + ms(320) + 2, t + ms(330), modifierKey(kUndo)); // takes 71 out again
    p.hold(t + ms(350), t + ms(420), 73);
    p.hold(t + ms(500) + 7, t + ms(790), kRecordedKey);
}

// Mono, legato and key-snap on the base layer (and, through cascade, on the
// layers above): a mono key replaced part-way through and handed back from
// where its successor got to; learning keys that move the notes sounding at
// their own sample; poly legato launches; and a fixed loop launched between
// two loop boundaries, cut short at the next one and whole from then on.
void monoLegatoAndKeySnap(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = false;
        proc.launchQuantPower = false;
        proc.monoMode = true;
        proc.legato = true;
        proc.setKeysnapRange(36, 107); // keys 24-35 teach the scale
    });
    p.hold(t + 9, t + ms(400) + 3, 67);
    p.hold(t + ms(80) + 5, t + ms(180) + 1, 60);
    p.hold(t + ms(250) + 3, t + ms(300), 25);
    p.hold(t + ms(260) + 1, t + ms(320), 30);

    p.edit(t + ms(450), [](EngineDriver& d) { d.processor().monoMode = false; });
    p.hold(t + ms(460) + 2, t + ms(800), 62);
    p.hold(t + ms(530) + 7, t + ms(760) + 3, 72);
    p.hold(t + ms(560) + 1, t + ms(900), 64);
    p.hold(t + ms(600) + 4, t + ms(650), 28);
    p.hold(t + ms(610) + 2, t + ms(660), 31);

    p.edit(t + ms(940), [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.loopEnabled = true;
        proc.loopLengthIdx = 2; // half a bar
        proc.launchQuantPower = true;
        proc.launchQuantNote = 3; // 1/8
        proc.setKeysnapRange(24, 107); // the full range holds no scale
    });
    const int64_t anchor = t + ms(960) + 3;
    p.hold(anchor, t + ms(1200), 67);            // anchors the launch grid
    p.hold(t + ms(950), t + ms(3300), 71);        // keeps it from re-anchoring
    p.hold(anchor + ms(700), t + ms(3200), 62);   // starts on the grid, 750 ms past a boundary
}

// Step keys and step entry: a playing clip frozen by a step key while its
// key is held, keys stepped one note or chord at a time; then a recording in
// step entry (a chord, a tie, the cursor moved back, a note undone) stored on
// key 69 and played back.
void stepsAndStepEntry(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.monoMode = false;
        proc.legato = false;
        proc.loopEnabled = false;
        proc.launchQuantPower = false;
    });
    p.hold(t + 5, t + ms(600), 72);
    p.hold(t + ms(100) + 3, t + ms(700) + 1, modifierKey(kStepForward)); // freezes 72
    p.hold(t + ms(150) + 1, t + ms(250), 62);
    p.hold(t + ms(260) + 7, t + ms(330), 62);
    p.hold(t + ms(340), t + ms(400) + 2, 64);

    p.hold(t + ms(750), t + ms(760), 69); // selects it
    p.hold(t + ms(800), t + ms(850) + 3, modifierKey(kStepForward));
    p.hold(t + ms(820) + 1, t + ms(1400) + 5, modifierKey(kRecord)); // step entry
    p.hold(t + ms(900), t + ms(960), 61);
    p.hold(t + ms(900) + 9, t + ms(1000), 63); // a chord with 61
    p.hold(t + ms(1050) + 2, t + ms(1200), 66);
    p.hold(t + ms(1080), t + ms(1100), 71);
    p.hold(t + ms(1120) + 4, t + ms(1150), 71); // 66 tied over
    p.hold(t + ms(1250), t + ms(1260) + 1, modifierKey(kStepBackward));
    p.hold(t + ms(1300) + 6, t + ms(1310), modifierKey(kUndo));
    p.hold(t + ms(1320), t + ms(1340) + 8, 68);
    p.hold(t + ms(1360) + 2, t + ms(1380), 60); // a key with a clip plays its step
    p.hold(t + ms(1450) + 3, t + ms(1800), 69);
}

// A loop recording of one beat onto key 75: notes across the loop's end,
// one that wraps into the next pass, one held across a pass boundary, the
// last note undone while the loop plays; then the loop played back.
void loopRecording(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.loopEnabled = true;
        proc.loopLengthIdx = 1; // a quarter note: 500 ms
        proc.triggerMode = TriggerModes::kGate;
    });
    p.hold(t + 5, t + ms(20), 75); // selects it
    p.hold(t + ms(50) + 3, t + ms(1900) + 1, modifierKey(kRecord));
    p.hold(t + ms(100) + 7, t + ms(250), 61);
    p.hold(t + ms(420), t + ms(700) + 3, 63);  // across the loop's end
    p.hold(t + ms(650) + 2, t + ms(760), 66);  // placed at the loop's start
    p.hold(t + ms(1000), t + ms(1150) + 9, 68); // held across a pass boundary
    p.hold(t + ms(1300) + 3, t + ms(1310), modifierKey(kUndo));
    p.hold(t + ms(2000) + 1, t + ms(2600), 75);
}

// Per-key audio: direct and transposed voices started and released at odd
// samples, a held octave modifier that changes a transposed voice part-way
// through, loops, and latched audio stopped by a second press.
void audioVoices(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = true;
        proc.monoMode = false;
        proc.legato = false;
        proc.launchQuantPower = false;
    });
    p.hold(t + 13, t + ms(300) + 5, 76);
    p.hold(t + ms(20) + 7, t + ms(450) + 3, 78, 90);
    p.hold(t + ms(40) + 1, t + ms(700) + 9, 80, 70);
    p.hold(t + ms(100) + 3, t + ms(250) + 1, modifierKey(kOctaveUp));
    p.hold(t + ms(150) + 5, t + ms(420), 83, 120);
    p.hold(t + ms(200) + 1, t + ms(230) + 3, 76, 40); // restarts the sounding voice

    p.edit(t + ms(750), [](EngineDriver& d) { d.processor().triggerMode = TriggerModes::kLatch; });
    p.hold(t + ms(760) + 3, t + ms(770), 83);
    p.hold(t + ms(900) + 9, t + ms(910), 83);
    p.hold(t + ms(950) + 1, t + ms(960), 80);
    p.edit(t + ms(1100), [](EngineDriver& d) { d.processor().triggerMode = TriggerModes::kOneShot; });

    // Audio at 8 and 192 kHz played to its end, fading out there, with the
    // 8 kHz audio transposed.
    p.edit(t + ms(1110), [](EngineDriver& d) { d.processor().loopEnabled = false; });
    p.hold(t + ms(1120) + 5, t + ms(1130), 82);
    p.hold(t + ms(1150) + 3, t + ms(1160), 84);
}

// The host changes under the launch grid: its tempo falls while a loop runs
// and a launch and a speed change wait for the grid, its position jumps back
// by one and a half grid steps (a loop region), the transport stops with
// loops running, and the tempo rises while it is stopped; keys and a speed
// change requested after each change wait for the grid. The engine reads the
// host once per block, at the block's start, so a change the host makes
// inside a block would reach each block plan at a different sample; like a
// host's, each change here is made at a block start, one that every plan
// shares (an edit ends a block there).
void hostTempoAndTransport(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = true;
        proc.loopLengthIdx = -1; // free loops
        proc.launchQuantPower = true;
        proc.launchQuantNote = 3; // 1/8
    });
    p.hold(t + 7, t + ms(1500), 62);
    p.hold(t + ms(90) + 3, t + ms(1450) + 2, 67);
    p.hold(t + ms(150) + 1, t + ms(420), modifierKey(kDoubleSpeed));
    p.edit(t + ms(200), [](EngineDriver& d) { d.playHead().bpm = 90.0; });
    p.hold(t + ms(330) + 5, t + ms(900), 60);
    p.edit(t + ms(500), [](EngineDriver& d) { d.playHead().ppq -= 0.75; });
    p.hold(t + ms(560) + 2, t + ms(1200), 72);
    p.edit(t + ms(800), [](EngineDriver& d) { d.playHead().playing = false; });
    p.hold(t + ms(850) + 9, t + ms(1300), 65);
    p.hold(t + ms(870) + 1, t + ms(1150), modifierKey(kHalfSpeed));
    p.edit(t + ms(1000), [](EngineDriver& d) { d.playHead().bpm = 140.0; });
    p.hold(t + ms(1050) + 4, t + ms(1400), 64);
}

// The upper layers with mono play switched on and off under running loops,
// and hiding: in layer mode on layer 1, a loop whose key was pressed before
// mono was switched on, ended once by a mono press and once by its release;
// a looping key handed back by a mono release; a held key handed down to
// layer 0 under latched half speed. Then, in cascade mode, a note held on
// layer 0 that layer 1 took over sounds again when layer 1 is hidden.
void upperLayersMonoAndHiding(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = true;
        proc.loopLengthIdx = -1;
        proc.launchQuantPower = false;
        proc.monoMode = false;
        proc.legato = false;
        proc.keyboardInteraction = InteractionModes::kLayer;
        proc.setFocusedLayer(1);
        ProcessorProbe::setClip(proc, 68, 0, runOfNotes(96, 6, 90.0, 60.0));
        ProcessorProbe::setClip(proc, 68, 1, runOfNotes(102, 6, 90.0, 60.0));
        ProcessorProbe::setClip(proc, 41, 0, clipAt({ { 0, 65, true }, { 2000, 65, false } }));
    });
    auto mono = [&p](int64_t at, bool on) { p.edit(at, [on](EngineDriver& d) { d.processor().monoMode = on; }); };

    p.hold(t + ms(20) + 3, t + ms(700), 65); // layer 1's run of 84-86 loops
    mono(t + ms(250), true);
    p.hold(t + ms(400) + 5, t + ms(520), 62); // the mono press ends it
    mono(t + ms(750), false);
    p.hold(t + ms(760) + 1, t + ms(1100) + 7, 65);
    mono(t + ms(900), true); // its release ends it
    p.hold(t + ms(1150) + 2, t + ms(1800) + 3, 65);
    p.hold(t + ms(1250), t + ms(1330) + 9, 62); // 65 comes back and loops

    mono(t + ms(1850), false);
    p.edit(t + ms(1850), [](EngineDriver& d) { d.processor().requestModifierToggle(kHalfSpeed); });
    p.hold(t + ms(1860) + 5, t + ms(2300), 68);
    p.hold(t + ms(2100) + 3, t + ms(2110), modifierKey(kPreviousLayer)); // 68 goes on on layer 0
    p.edit(t + ms(2350), [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.requestModifierToggle(kHalfSpeed);
        proc.keyboardInteraction = InteractionModes::kCascade;
        proc.setVisibleLayers(2);
    });
    p.hold(t + ms(2420) + 3, t + ms(2900) + 5, 41); // its 65 launches layer 1's key 65
    p.edit(t + ms(2500), [](EngineDriver& d) { d.processor().setVisibleLayers(1); });
    p.edit(t + ms(3000), [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.setVisibleLayers(3);
        ProcessorProbe::setClip(proc, 68, 0, KeyClip {});
        ProcessorProbe::setClip(proc, 68, 1, KeyClip {});
        ProcessorProbe::setClip(proc, 41, 0, KeyClip {});
    });
}

// Resample held while a clip plays and keys are pressed under clips of the
// layer above (they sound their own notes, one of them released after
// resample ends); then the modifier octave moved away and back while the
// base layer plays, a speed key is held across the move, and two keys of
// layer 1's on-screen keyboard hold one note through it.
void resampleAndOctaveMoves(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = false;
        proc.launchQuantPower = false;
        for (const int key : { 86, 88 })
            ProcessorProbe::setClip(proc, key, 1, clipAt({ { 0, 96, true }, { 900, 96, false } }));
    });
    p.hold(t + ms(50) + 5, t + ms(450), 60); // its 74, struck while dry, is not handed up
    p.hold(t + ms(100) + 3, t + ms(400) + 1, modifierKey(kResample));
    p.hold(t + ms(150) + 7, t + ms(300), 65);
    p.hold(t + ms(200) + 1, t + ms(480) + 2, 62);
    p.hold(t + ms(420) + 9, t + ms(560), 72); // its 62 reaches layer 1's clip again; the move stops it

    auto onScreen = [](int key, bool down) {
        return [key, down](EngineDriver& d) {
            auto& keys = d.processor().keyboardStates[1];
            if (down)
                keys.noteOn(1, key, 0.8f);
            else
                keys.noteOff(1, key, 0.0f);
        };
    };
    p.edit(t + ms(500), onScreen(86, true));
    p.edit(t + ms(520), onScreen(88, true));
    p.hold(t + ms(510) + 3, t + ms(700), 67);                          // stopped by the move
    p.hold(t + ms(530) + 1, t + ms(600) + 6, modifierKey(kDoubleSpeed)); // let go by the move
    p.edit(t + ms(550), [](EngineDriver& d) { d.processor().requestModifierOctaveBase(kModifierBase - 12); });
    p.hold(t + ms(560) + 1, t + ms(620) + 4, kModifierBase - 12 + kOctaveDown);
    p.hold(t + ms(580) + 2, t + ms(680), 72);
    p.edit(t + ms(650), onScreen(86, false)); // 88 still holds note 96
    p.edit(t + ms(750), [](EngineDriver& d) { d.processor().requestModifierOctaveBase(kModifierBase); });
    p.edit(t + ms(800), onScreen(88, false));
}

// Step entry across a change of the host's tempo: the entry keeps the tempo
// it began in, 140 bpm, and the clip it stores on key 79 plays at the tempo
// the host has then.
void stepEntryAcrossATempoChange(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = false;
        proc.launchQuantPower = false;
        proc.monoMode = false;
        d.playHead().bpm = 140.0;
    });
    p.hold(t + 5, t + ms(10), kTempoEntryKey); // selects it
    p.hold(t + ms(50), t + ms(100) + 3, modifierKey(kStepForward));
    p.hold(t + ms(70) + 1, t + ms(500) + 5, modifierKey(kRecord)); // step entry
    p.hold(t + ms(150), t + ms(180), 61);
    p.edit(t + ms(200), [](EngineDriver& d) { d.playHead().bpm = 90.0; });
    p.hold(t + ms(250) + 7, t + ms(300), 63);
    p.hold(t + ms(260) + 2, t + ms(290), 66); // a chord with 63
    p.hold(t + ms(600) + 3, t + ms(1000), kTempoEntryKey);
}

// Audio keys stepped a slice at a time, in mono mode: a transposed voice
// frozen by a step key part-way through its first slice, then pressed for
// the next one; slices of a key at its root that end with their key's
// release.
void audioSlices(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = false;
        proc.launchQuantPower = false;
        proc.monoMode = true;
        const auto steps = clipAt({ { 0, 60, true }, { 100, 60, false }, { 120, 62, true }, { 200, 62, false },
                                    { 250, 64, true }, { 300, 64, false }, { 380, 65, true }, { 420, 65, false } });
        ProcessorProbe::setClip(proc, 76, 0, steps); // at its root
        ProcessorProbe::setClip(proc, 80, 0, steps); // transposed
    });
    p.hold(t + 7, t + ms(150) + 3, 80);
    p.hold(t + ms(90) + 5, t + ms(400) + 1, modifierKey(kStepForward)); // freezes 80 in its first slice
    p.hold(t + ms(170) + 2, t + ms(230) + 9, 80);                      // its second slice
    p.hold(t + ms(240) + 1, t + ms(280), 76);
    p.hold(t + ms(300) + 3, t + ms(330) + 5, 76);
    p.edit(t + ms(450), [](EngineDriver& d) { d.processor().monoMode = false; });
}

// Audio keys whose audio is taken away while they sound: replaced by an
// edit (as a paste does) while a direct and a transposed voice play, and
// given back by the undo key while the new audio plays. Each voice fades out
// on the audio it was playing; a press plays the key's new audio, a
// transposed one waiting for its shifter (no housekeeping has made its
// onsets), and after the undo from the onsets that came back with the old.
void audioTakenAway(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = false;
        proc.launchQuantPower = false;
        proc.monoMode = false;
    });
    p.hold(t + 11, t + ms(200) + 3, 76);
    p.hold(t + ms(10) + 3, t + ms(180), 80, 90);
    p.edit(t + ms(150), [](EngineDriver& d) {
        d.processor().replaceKeys({}, {},
                                  { { 76, sineAudio(440.0, kRate, (int) kRate / 2, 76) },
                                    { 80, sineAudio(550.0, 48000.0, 24000, 74) } },
                                  0);
    });
    p.hold(t + ms(220) + 9, t + ms(500), 76);
    p.hold(t + ms(230) + 3, t + ms(420) + 1, 80, 110);
    p.hold(t + ms(450) + 5, t + ms(460), modifierKey(kUndo));
    p.hold(t + ms(470) + 7, t + ms(560), 80, 70);
}

// A recording on layer 1 whose layer is hidden part-way through goes on on
// the focused layer, where the next key pressed is taken and sounds, and is
// played back once the take is stored.
void recordingLayerHidden(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = false;
        proc.keyboardInteraction = InteractionModes::kLayer;
        proc.cascadeEnabled = false;
        proc.setVisibleLayers(2);
        proc.setFocusedLayer(1);
        proc.selectedKeyRequest = kHiddenTakeKey;
    });
    p.hold(t + ms(40) + 3, t + ms(500) + 3, modifierKey(kRecord)); // its release ends the take
    p.hold(t + ms(60) + 1, t + ms(150) + 7, 63); // sounds its own note on layer 1
    p.edit(t + ms(200), [](EngineDriver& d) { d.processor().setVisibleLayers(1); });
    p.hold(t + ms(250) + 1, t + ms(450) + 3, kWaitingTakeKey); // taken on layer 0
    p.hold(t + ms(600) + 5, t + ms(800), kWaitingTakeKey);
    p.edit(t + ms(900), [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.keyboardInteraction = InteractionModes::kCascade;
        proc.cascadeEnabled = true;
        proc.setVisibleLayers(3);
    });
}

// A clip put on a recording's key during the take (as a paste does) is kept
// in the history by the commit: the take plays, and after one undo the
// pasted clip plays.
void clipPutOnARecordingKey(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = false;
        proc.replaceKeys({ { kPastedOverKey, clipAt({ { 0, 92, true }, { 150, 92, false } }) } }, {}, {}, 0);
        proc.selectedKeyRequest = kPastedOverKey;
    });
    p.hold(t + ms(50) + 1, t + ms(400) + 5, modifierKey(kRecord));
    p.hold(t + ms(100), t + ms(200) + 3, 61);
    p.edit(t + ms(250), [](EngineDriver& d) {
        d.processor().replaceKeys({ { kPastedOverKey, clipAt({ { 0, 93, true }, { 150, 93, false } }) } }, {}, {}, 0);
    });
    p.hold(t + ms(450) + 2, t + ms(600), kPastedOverKey); // plays the take
    p.hold(t + ms(650) + 7, t + ms(660), modifierKey(kUndo));
    p.hold(t + ms(700) + 4, t + ms(900), kPastedOverKey); // plays the pasted clip
}

// The host's bypass, switched at a block start as a host does, while a key
// loops latched (cascading to layer 1), an audio key sounds and a recording
// runs: everything ends at its first sample, the recording is stored and the
// audio fades out. A key pressed during it passes through and is released
// through after it; keys held across it are released into nothing; then the
// take and the latched key play again.
void hostBypass(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kLatch;
        proc.loopEnabled = true;
        proc.loopLengthIdx = -1;
        proc.launchQuantPower = false;
        proc.monoMode = false;
        proc.keyboardInteraction = InteractionModes::kCascade;
        proc.cascadeEnabled = true;
        proc.setVisibleLayers(3);
        proc.setFocusedLayer(0);
    });
    p.hold(t + 5, t + ms(40), 60);
    p.hold(t + ms(20) + 3, t + ms(600), 78);
    p.edit(t + ms(45), [](EngineDriver& d) { d.processor().selectedKeyRequest = kBypassTakeKey; });
    p.hold(t + ms(50) + 1, t + ms(400) + 7, modifierKey(kRecord));
    p.hold(t + ms(100) + 2, t + ms(700) + 5, 66);
    p.edit(t + ms(300), [](EngineDriver& d) { d.setBypassed(true); });
    p.hold(t + ms(350) + 3, t + ms(650) + 9, 64);
    p.send(t + ms(360) + 1, juce::MidiMessage::controllerEvent(2, 7, 90));
    p.edit(t + ms(500), [](EngineDriver& d) { d.setBypassed(false); });
    p.hold(t + ms(550) + 4, t + ms(570), 60);
    p.hold(t + ms(600) + 1, t + ms(610) + 2, kBypassTakeKey);
    p.hold(t + ms(850) + 6, t + ms(860), 60); // stop them
    p.hold(t + ms(870) + 3, t + ms(880), kBypassTakeKey);
}

// The transport starts under latched loops and sounding audio keys, looping
// and transposed: everything stops and the voices fade out; the keys
// pressed just after the start play afresh. The transport stops and starts
// again with nothing pressed, and the voices fade out once more.
void transportStartsUnderAudioVoices(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kLatch;
        proc.loopEnabled = true;
        proc.loopLengthIdx = -1;
        proc.launchQuantPower = false;
        proc.setVisibleLayers(1);
        d.playHead().playing = false;
    });
    p.hold(t + 9, t + ms(30), 76);
    p.hold(t + ms(10) + 3, t + ms(40), 80, 70);
    p.hold(t + ms(20) + 1, t + ms(50), 62);
    p.edit(t + ms(300), [](EngineDriver& d) {
        d.playHead().playing = true;
        d.playHead().ppq = 0.0;
    });
    p.hold(t + ms(300) + 2, t + ms(320), 76);
    p.hold(t + ms(301) + 5, t + ms(330), 62);
    p.edit(t + ms(600), [](EngineDriver& d) { d.playHead().playing = false; });
    p.edit(t + ms(700), [](EngineDriver& d) { d.playHead().playing = true; });
    p.edit(t + ms(900), [](EngineDriver& d) { d.playHead().playing = false; });
}

// Presses on points of a 1/16 launch grid (5512.5 samples at 120 bpm), the
// transport stopped: a key on a point's nearest sample and one a sample late
// start at once, a speed key on a point takes effect at once, and a key a
// quarter step after a point waits for the next one.
void pressesOnGridPoints(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = true;
        proc.loopLengthIdx = -1;
        proc.launchQuantPower = true;
        proc.launchQuantNote = 4;
        d.playHead().playing = false;
        d.playHead().bpm = 120.0;
    });
    const auto point = [t](int n) { return t + 9 + (int64_t) std::llround(n * 5512.5); };
    p.hold(point(0), point(12), 67); // anchors the grid
    p.hold(point(2), point(3), 62);
    p.hold(point(4) + 1, point(5), 64);
    p.hold(point(5), point(9), modifierKey(kDoubleSpeed));
    p.hold(point(6) + 1378, point(8), 72);
}

// The editor's requests while the host bypasses the plug-in: an undo and
// three toggles of the octave-up latch between two bypassed blocks are all
// carried out there, unheard; after the bypass, the key the undo gave its
// first clip back plays it an octave up. A fourth toggle lets the latch go.
void requestsWhileBypassed(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kGate;
        proc.loopEnabled = false;
        proc.launchQuantPower = false;
        proc.replaceKeys({ { kRequestKey, runOfNotes(100, 3, 50.0, 40.0) } }, {}, {}, 0);
        proc.replaceKeys({ { kRequestKey, runOfNotes(105, 3, 50.0, 40.0) } }, {}, {}, 0);
        d.setBypassed(true);
    });
    p.edit(t + ms(100), [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.requestUndoRedo(-1);
        for (int i = 0; i < 3; ++i)
            proc.requestModifierToggle(kOctaveUp);
    });
    p.edit(t + ms(200), [](EngineDriver& d) { d.setBypassed(false); });
    p.hold(t + ms(250) + 3, t + ms(450), kRequestKey);
    p.edit(t + ms(500), [](EngineDriver& d) { d.processor().requestModifierToggle(kOctaveUp); });
}

// A loop recording with live resampling in one-shot: once the loop plays,
// layer 1 gets a clip on the loop's note and a step key is held, so that the
// loop's note steps that clip; the loop's own key is pressed while stepping
// and after. Nothing of it enters the take, which then plays alone.
void loopPressedAndSteppedDuringItsTake(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.loopEnabled = true;
        proc.loopLengthIdx = 1; // 500 ms
        proc.triggerMode = TriggerModes::kOneShot;
        proc.liveResample = true;
        proc.selectedKeyRequest = kSelfFedLoopKey;
    });
    p.hold(t + ms(20) + 3, t + ms(1900) + 1, modifierKey(kRecord));
    p.hold(t + ms(60) + 5, t + ms(150), kSelfFedNote);
    p.edit(t + ms(600), [](EngineDriver& d) {
        d.processor().replaceKeys({ { kSelfFedNote, runOfNotes(98, 2, 60.0, 40.0) } }, {}, {}, 1);
    });
    p.hold(t + ms(650) + 2, t + ms(1300), modifierKey(kStepForward));
    p.hold(t + ms(900) + 1, t + ms(950), kSelfFedLoopKey);  // a step of the loop
    p.hold(t + ms(1400) + 6, t + ms(1450), kSelfFedLoopKey); // the loop launched again
    p.hold(t + ms(2000) + 3, t + ms(2100), kSelfFedLoopKey); // plays the take
    p.edit(t + ms(2600), [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.liveResample = false;
        proc.replaceKeys({}, { kSelfFedNote }, {}, 1);
    });
}

// A recording in mix mode with live resampling, onto a key held from before
// the take until after its commit, while two layers strike the same notes at
// one sample (taken once); then a step key steps the key still held, and its
// release ends the step.
void twoLayersTakenOntoAHeldKey(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.keyboardInteraction = InteractionModes::kMix;
        proc.cascadeEnabled = false;
        proc.liveResample = true;
        proc.loopEnabled = false;
        proc.triggerMode = TriggerModes::kOneShot;
        const auto twice = clipAt({ { 0, 110, true }, { 30, 111, true }, { 80, 111, false }, { 120, 110, false } });
        for (int layer = 0; layer < 2; ++layer)
            proc.replaceKeys({ { kTwoLayerKey, twice } }, {}, {}, layer);
    });
    p.hold(t + ms(10) + 3, t + ms(800), kHeldTakeKey); // selected, and taken while held
    p.hold(t + ms(50) + 1, t + ms(400) + 7, modifierKey(kRecord));
    p.hold(t + ms(100) + 5, t + ms(300), kTwoLayerKey);
    p.hold(t + ms(600) + 2, t + ms(900), modifierKey(kStepForward));
    p.edit(t + ms(1000), [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.keyboardInteraction = InteractionModes::kCascade;
        proc.cascadeEnabled = true;
        proc.liveResample = false;
        for (int layer = 0; layer < 2; ++layer)
            proc.replaceKeys({}, { kTwoLayerKey }, {}, layer);
    });
}

// The record key held while the focus moves: up during a loop recording
// with the layers sounding, whose loop plays back on the key taken on layer
// 1, and down during a dry one. Each release ends the recording that went on
// on the new layer; what is played after it enters no take.
void recordKeyHeldThroughLayerChanges(ScriptedPerformance& p, int64_t t)
{
    p.edit(t, [](EngineDriver& d) {
        auto& proc = d.processor();
        proc.triggerMode = TriggerModes::kOneShot;
        proc.loopEnabled = true;
        proc.loopLengthIdx = 1; // 500 ms
        proc.launchQuantPower = false;
        proc.setFocusedLayer(0);
        proc.selectedKeyRequest = kBeforeChangeKey;
    });
    p.hold(t + ms(20) + 3, t + ms(1200) + 1, modifierKey(kRecord));
    p.hold(t + ms(50) + 1, t + ms(120), 97);
    p.hold(t + ms(200) + 5, t + ms(210), modifierKey(kNextLayer));
    p.hold(t + ms(300) + 2, t + ms(380), kLoopAfterChangeKey); // taken on layer 1
    p.hold(t + ms(450) + 7, t + ms(520), 103);                 // loops from 800 ms on
    p.hold(t + ms(1300), t + ms(1350) + 3, kAfterReleaseNote);

    p.edit(t + ms(1450), [](EngineDriver& d) { d.processor().selectedKeyRequest = kDryBeforeChangeKey; });
    p.hold(t + ms(1500) + 1, t + ms(2500), modifierKey(kResample));
    p.hold(t + ms(1520) + 3, t + ms(2400) + 5, modifierKey(kRecord));
    p.hold(t + ms(1600) + 4, t + ms(1650), 98);
    p.hold(t + ms(1700) + 1, t + ms(1710), modifierKey(kPreviousLayer));
    p.hold(t + ms(1800) + 6, t + ms(1900), kDryAfterChangeKey); // taken on layer 0, loops from 2300 ms on
    p.hold(t + ms(2450) + 2, t + ms(2500), kAfterReleaseNote);
}

struct Section
{
    void (*write)(ScriptedPerformance&, int64_t start);
    double lengthMs;
};

std::vector<Section> sections()
{
    return {
        { gate, 600 },  { oneShotLoopsAndGrid, 900 },    { modifiers, 700 },
        { latch, 500 }, { recording, 900 }, { monoLegatoAndKeySnap, 3400 },
        { stepsAndStepEntry, 1900 }, { loopRecording, 2800 }, { audioVoices, 1700 },
        { hostTempoAndTransport, 1600 }, { resampleAndOctaveMoves, 900 }, { recordingLayerHidden, 1000 },
        { clipPutOnARecordingKey, 1000 }, { loopPressedAndSteppedDuringItsTake, 2700 },
        { twoLayersTakenOntoAHeldKey, 1100 },
        { upperLayersMonoAndHiding, 3100 },
        { stepEntryAcrossATempoChange, 1100 },
        { audioTakenAway, 600 },
        { audioSlices, 500 },
        { hostBypass, 1000 },
        { recordKeyHeldThroughLayerChanges, 2700 },
        { transportStartsUnderAudioVoices, 1000 },
        { pressesOnGridPoints, 1600 },
        { requestsWhileBypassed, 600 },
    };
}

ScriptedPerformance performance(bool transportPlaying)
{
    ScriptedPerformance p(kRate);
    p.setUp(storeClips);
    p.setUp([](EngineDriver& d) { d.recordAudio(); });
    if (transportPlaying)
        p.setUp([](EngineDriver& d) {
            d.playHead().playing = true;
            d.playHead().bpm = 120.0;
            d.playHead().ppq = 7.3;
        });
    int64_t t = 0;
    for (const auto& section : sections())
    {
        section.write(p, t);
        t += ms(section.lengthMs);
    }
    return p.until(t + ms(500)); // what is still playing ends
}

std::vector<BlockPlan> otherPlans()
{
    return { BlockPlan::fixed(1), BlockPlan::fixed(7), BlockPlan::fixed(64), BlockPlan::fixed(4096),
             BlockPlan::varying(1), BlockPlan::varying(2, 1, 300) };
}

int countNoteOns(const std::vector<TimedMidi>& out, int note, int64_t from = 0,
                 int64_t to = std::numeric_limits<int64_t>::max())
{
    return (int) std::count_if(out.begin(), out.end(), [note, from, to](const TimedMidi& e) {
        return e.isNoteOn() && e.note() == note && e.time >= from && e.time < to;
    });
}

// Where a section of the performance starts and ends, in samples.
std::pair<int64_t, int64_t> sectionSpan(void (*write)(ScriptedPerformance&, int64_t))
{
    int64_t t = 0;
    for (const auto& section : sections())
    {
        if (section.write == write)
            return { t, t + ms(section.lengthMs) };
        t += ms(section.lengthMs);
    }
    ADD_FAILURE() << "no such section";
    return { 0, 0 };
}

// The first sample at which two recorded outputs differ, as text; empty when
// they are the same.
std::string firstAudioDifference(const std::array<std::vector<float>, 2>& expected,
                                 const std::array<std::vector<float>, 2>& actual)
{
    for (size_t c = 0; c < 2; ++c)
    {
        if (expected[c].size() != actual[c].size())
            return "lengths differ";
        for (size_t i = 0; i < expected[c].size(); ++i)
            if (expected[c][i] != actual[c][i])
                return "channel " + std::to_string(c) + " sample " + std::to_string(i) + ": expected "
                     + std::to_string(expected[c][i]) + ", got " + std::to_string(actual[c][i]);
    }
    return {};
}

std::array<std::vector<float>, 2> audioOf(const EngineDriver& d)
{
    return { d.recordedAudio(0), d.recordedAudio(1) };
}

bool holdsNote(const KeyClip& clip, int note)
{
    return std::any_of(clip.events.begin(), clip.events.end(), [note](const NoteEvent& e) { return e.note == note; });
}
}

// With the transport stopped every time in the engine is a whole sample
// count, and the output is the same to the sample.
TEST(BlockSizeDifferential, SameEventsAtTheSameSamplesWithTheTransportStopped)
{
    const auto script = performance(false);
    KeyClip recorded, entered, looped, hiddenTake, waitingTake, pastedOver, enteredAcrossTempo, bypassTake, selfFedLoop, heldTake;
    KeyClip beforeChange, loopAfterChange, dryBeforeChange, dryAfterChange;
    std::array<std::vector<float>, 2> referenceAudio;
    std::array<int, 2> sliceSteps {};
    const auto reference = script.play(BlockPlan::fixed(512), [&](EngineDriver& d) {
        sliceSteps = { ProcessorProbe::baseStepIndex(d.processor())[80], ProcessorProbe::baseStepIndex(d.processor())[76] };
        recorded = d.processor().getKeyClip(kRecordedKey, 0);
        referenceAudio = audioOf(d);
        entered = d.processor().getKeyClip(69, 0);
        looped = d.processor().getKeyClip(75, 0);
        enteredAcrossTempo = d.processor().getKeyClip(kTempoEntryKey, 0);
        hiddenTake = d.processor().getKeyClip(kHiddenTakeKey, 1);
        waitingTake = d.processor().getKeyClip(kWaitingTakeKey, 0);
        pastedOver = d.processor().getKeyClip(kPastedOverKey, 0);
        bypassTake = d.processor().getKeyClip(kBypassTakeKey, 0);
        selfFedLoop = d.processor().getKeyClip(kSelfFedLoopKey, 0);
        heldTake = d.processor().getKeyClip(kHeldTakeKey, 0);
        beforeChange = d.processor().getKeyClip(kBeforeChangeKey, 0);
        loopAfterChange = d.processor().getKeyClip(kLoopAfterChangeKey, 1);
        dryBeforeChange = d.processor().getKeyClip(kDryBeforeChangeKey, 1);
        dryAfterChange = d.processor().getKeyClip(kDryAfterChangeKey, 0);
        EXPECT_TRUE(d.hangingNotes().empty());
    });

    // The performance reaches what it is meant to: all three layers and the
    // recording with its undone note.
    EXPECT_GT(countNoteOns(reference, 95), 0) << "layer 1";
    EXPECT_GT(countNoteOns(reference, 100), 0) << "layer 2";
    ASSERT_FALSE(recorded.events.empty());
    EXPECT_FALSE(holdsNote(recorded, 71));
    EXPECT_TRUE(holdsNote(recorded, 73));
    EXPECT_EQ(entered.noteOnCount, 5) << "61, 63, 66 and 71 entered, 68 in place of 71 struck again and undone";
    EXPECT_TRUE(holdsNote(entered, 68));
    EXPECT_DOUBLE_EQ(looped.lengthMs(), 500.0);
    EXPECT_EQ(looped.noteOnCount, 3) << "61, 63 and 66; 68 undone";
    EXPECT_EQ(enteredAcrossTempo.noteOnCount, 3);
    EXPECT_DOUBLE_EQ(enteredAcrossTempo.bpm, 140.0) << "the tempo the entry began in";
    EXPECT_TRUE(holdsNote(hiddenTake, 63));
    EXPECT_TRUE(holdsNote(waitingTake, kWaitingTakeKey));
    EXPECT_EQ(countNoteOns(reference, kWaitingTakeKey), 2) << "sounded as it was recorded, then played back";
    EXPECT_TRUE(holdsNote(pastedOver, 93)) << "the pasted clip, back after undoing the take";
    EXPECT_EQ(countNoteOns(reference, 93), 1);
    const auto [bypassFrom, bypassTo] = sectionSpan(hostBypass);
    EXPECT_TRUE(holdsNote(bypassTake, 66)) << "the take that the bypass stored";
    EXPECT_EQ(countNoteOns(reference, 64, bypassFrom, bypassTo), 1) << "passed through the bypass";
    EXPECT_EQ(selfFedLoop.noteOnCount, 1) << "the note played into it, nothing the loop played or set off";
    EXPECT_GT(countNoteOns(reference, 98, sectionSpan(loopPressedAndSteppedDuringItsTake).first), 0) << "stepped above";
    const auto onsIn = [](const KeyClip& clip, int note) {
        return std::count_if(clip.events.begin(), clip.events.end(), [note](const NoteEvent& e) { return e.isOn && e.note == note; });
    };
    EXPECT_EQ(onsIn(heldTake, 110), 1) << "struck by both layers at one sample, taken once";
    EXPECT_EQ(onsIn(heldTake, 111), 1);
    EXPECT_GT(countNoteOns(reference, kHeldTakeKey, sectionSpan(twoLayersTakenOntoAHeldKey).first + ms(600)), 0)
        << "the held key stepped after the commit";
    EXPECT_TRUE(holdsNote(beforeChange, 97));
    EXPECT_TRUE(holdsNote(loopAfterChange, kLoopAfterChangeKey));
    EXPECT_TRUE(holdsNote(loopAfterChange, 103));
    EXPECT_GT(countNoteOns(reference, 103, sectionSpan(recordKeyHeldThroughLayerChanges).first + ms(700)), 0)
        << "the loop played back on layer 1";
    EXPECT_TRUE(holdsNote(dryBeforeChange, 98));
    EXPECT_TRUE(holdsNote(dryAfterChange, kDryAfterChangeKey));
    for (const auto* take : { &beforeChange, &loopAfterChange, &dryBeforeChange, &dryAfterChange })
        EXPECT_FALSE(holdsNote(*take, kAfterReleaseNote)) << "played after the record key was let go";

    // The audio voices sound, transposed ones among them.
    const auto& left = referenceAudio[0];
    const auto audioStart = (size_t) sectionSpan(audioVoices).first;
    ASSERT_GT(left.size(), audioStart + (size_t) ms(1000));
    EXPECT_TRUE(std::all_of(left.begin(), left.begin() + (long) audioStart, [](float s) { return s == 0.0f; }));
    EXPECT_GT(*std::max_element(left.begin() + (long) audioStart, left.end()), 0.1f);
    EXPECT_EQ(sliceSteps, (std::array<int, 2> { 1, 1 })) << "each audio key took its second slice last";
    // The audio at far rates sounds until its end, a fifth of a second on.
    const auto at = [audioStart](double msIn) { return (long) audioStart + (long) ms(msIn); };
    EXPECT_GT(*std::max_element(left.begin() + at(1125), left.begin() + at(1330)), 0.1f);
    EXPECT_TRUE(std::all_of(left.begin() + at(1370), left.begin() + at(1500), [](float s) { return s == 0.0f; }));

    // A transport start fades the voices out; the key pressed just after it
    // sounds afresh, and so does the latched clip; a start with nothing
    // pressed leaves silence.
    const auto transportStart = sectionSpan(transportStartsUnderAudioVoices).first;
    const auto from = [transportStart](double msIn) { return (long) transportStart + (long) ms(msIn); };
    EXPECT_GT(*std::max_element(left.begin() + from(320), left.begin() + from(600)), 0.1f);
    EXPECT_TRUE(std::all_of(left.begin() + from(710), left.begin() + from(1000), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(countNoteOns(reference, 65, from(301) + 5, from(301) + 6), 1);

    // Requests made during a bypass are carried out there.
    const auto requestsStart = sectionSpan(requestsWhileBypassed).first;
    EXPECT_EQ(countNoteOns(reference, 112, requestsStart + ms(250) + 3, requestsStart + ms(250) + 4), 1);
    EXPECT_EQ(countNoteOns(reference, 112, requestsStart, requestsStart + ms(250)), 0) << "unheard during the bypass";

    // Keys on grid points start at their press, one after a point at the next.
    const auto gridStart = sectionSpan(pressesOnGridPoints).first + 9;
    const auto point = [gridStart](int n) { return gridStart + (int64_t) std::llround(n * 5512.5); };
    EXPECT_EQ(countNoteOns(reference, 65, point(2), point(2) + 1), 1) << "key 62 on a point";
    EXPECT_EQ(countNoteOns(reference, 60, point(4) + 1, point(4) + 2), 1) << "key 64 a sample late";
    EXPECT_EQ(countNoteOns(reference, 60, point(7) - 1, point(7) + 1), 1) << "key 72 a quarter step after a point";

    // The upper layers' section: the key handed down to layer 0 goes on where
    // it was (its notes before that point are not struck), and the note that
    // layer 1 had taken sounds when layer 1 is hidden.
    const auto upperSpan = sectionSpan(upperLayersMonoAndHiding);
    const int64_t upperStart = upperSpan.first, upperEnd = upperSpan.second;
    EXPECT_EQ(countNoteOns(reference, 96, upperStart, upperEnd) + countNoteOns(reference, 97, upperStart, upperEnd), 0);
    EXPECT_GT(countNoteOns(reference, 98, upperStart, upperEnd), 0);
    EXPECT_TRUE(std::any_of(reference.begin(), reference.end(), [upperStart](const TimedMidi& e) {
        return e.isNoteOn() && e.note() == 65 && e.time == upperStart + ms(2500);
    }));

    for (const auto& plan : otherPlans())
    {
        SCOPED_TRACE(plan.name);
        std::array<std::vector<float>, 2> audio;
        EXPECT_EQ(firstDifference(reference, script.play(plan, [&audio](EngineDriver& d) { audio = audioOf(d); })), "");
        EXPECT_EQ(firstAudioDifference(referenceAudio, audio), "");
    }
}

// With the transport playing, launch-grid and speed-change times come from
// the host's position in quarter notes, which the host reports at each
// block's start; the engine works the position of a sample out from there,
// and the floating-point error of that differs with the block. A position
// within a millionth of a sample of a whole or half sample is taken to lie
// exactly there (at 120 bpm and 44.1 kHz the 1/16 grid falls on whole and
// half samples). Anywhere else an event within rounding error of a whole
// sample could still land on the sample before or after it, because an event
// plays at its due time taken down to a whole sample: that one sample is the
// only tolerance.
TEST(BlockSizeDifferential, SameEventsWithinASampleWithTheTransportPlaying)
{
    const auto script = performance(true);
    const auto reference = script.play(BlockPlan::fixed(512));
    EXPECT_GT(countNoteOns(reference, 100), 0);

    for (const auto& plan : otherPlans())
    {
        SCOPED_TRACE(plan.name);
        EXPECT_EQ(firstDifference(reference, script.play(plan), 1), "");
    }
}
