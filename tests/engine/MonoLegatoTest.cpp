// Mono and legato play: one key per layer sounds in mono mode and the clip
// goes back to the key still held; legato starts a new clip where the old one
// was, and a fixed loop joins the loop grid.

#include "AudioFixtures.h"
#include "EngineModes.h"
#include "LayerTestUtil.h"

#include <gtest/gtest.h>

using namespace layertest;

namespace
{
constexpr double kRate = 44100.0;

std::vector<TimedMidi> eventsOf(const EngineDriver& d, int note, bool on)
{
    std::vector<TimedMidi> r;
    for (const auto& e : d.output())
        if (e.note() == note && (on ? e.isNoteOn() : e.isNoteOff()))
            r.push_back(e);
    return r;
}

std::vector<int64_t> timesOf(const EngineDriver& d, int note, bool on)
{
    std::vector<int64_t> r;
    for (const auto& e : eventsOf(d, note, on))
        r.push_back(e.time);
    return r;
}

int64_t ms(double v) { return (int64_t) std::llround(v * 0.001 * kRate); }

// Routes the host's notes to one layer: layer mode with that layer focused.
void playOnLayer(PluginProcessor& p, int layer)
{
    if (layer == 0)
        return;
    p.keyboardInteraction = InteractionModes::kLayer;
    p.cascadeEnabled = false;
    p.setVisibleLayers(layer + 1);
    p.setFocusedLayer(layer);
}
}

// Press A, press B, release B, release A: B replaces A at once, A comes back
// with the velocity and channel of its own press, and nothing is left on.
TEST(Mono, ReleasingTheSoundingKeyHandsTheLayerBackToTheKeyStillHeld)
{
    for (const int layer : { 0, 1 })
        for (const int blockSize : { 64, 512 })
        {
            SCOPED_TRACE("layer " + std::to_string(layer) + ", blocks of " + std::to_string(blockSize));
            EngineDriver d(kRate, blockSize);
            auto& p = d.processor();
            playOnLayer(p, layer);
            p.monoMode = true;
            p.velControlAmount = 100; // notes take the key's velocity
            ProcessorProbe::setClip(p, 60, layer, oneNote(72));
            ProcessorProbe::setClip(p, 62, layer, oneNote(74));

            d.noteOn(1000, 60, 90, 2);
            d.noteOn(5000, 62, 50, 3);
            d.noteOn(7000, 64, 70, 1); // a key without a clip plays beside the mono key
            d.noteOff(7500, 64, 1);
            d.noteOff(9000, 62, 3);
            d.noteOff(13000, 60, 2);
            d.run(20000);

            EXPECT_EQ(timesOf(d, 74, true), std::vector<int64_t> { 5000 });
            EXPECT_EQ(timesOf(d, 74, false), std::vector<int64_t> { 9000 });
            EXPECT_EQ(timesOf(d, 72, true), (std::vector<int64_t> { 1000, 9000 }));
            EXPECT_EQ(timesOf(d, 72, false), (std::vector<int64_t> { 5000, 13000 }));
            const auto again = eventsOf(d, 72, true);
            ASSERT_EQ(again.size(), 2u);
            EXPECT_EQ(again[1].velocity(), 90);
            EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
        }
}

TEST(Mono, TheHandedBackKeyKeepsItsOwnChannel)
{
    for (const int layer : { 0, 1 })
    {
        SCOPED_TRACE("layer " + std::to_string(layer));
        EngineDriver d(kRate, 256);
        auto& p = d.processor();
        playOnLayer(p, layer);
        p.monoMode = true;
        ProcessorProbe::setClip(p, 60, layer, oneNote(72));
        ProcessorProbe::setClip(p, 62, layer, oneNote(74));
        d.noteOn(100, 60, 90, 2);
        d.noteOn(1000, 62, 50, 3);
        d.noteOff(2000, 62, 3);
        d.run(3000);
        const auto& a = ProcessorProbe::player(p, 60, layer);
        EXPECT_TRUE(a.isActive());
        EXPECT_EQ(a.channel, 2);
        EXPECT_EQ(a.velocity, 90);
        EXPECT_FALSE(ProcessorProbe::player(p, 62, layer).isActive());
        d.noteOff(d.now(), 60, 2);
        EXPECT_TRUE(silentAfter(d, 50));
    }
}

TEST(Mono, ReleasingAKeyThatDoesNotSoundChangesNothing)
{
    for (const int layer : { 0, 1 })
    {
        SCOPED_TRACE("layer " + std::to_string(layer));
        EngineDriver d(kRate, 128);
        auto& p = d.processor();
        playOnLayer(p, layer);
        p.monoMode = true;
        ProcessorProbe::setClip(p, 60, layer, oneNote(72));
        ProcessorProbe::setClip(p, 62, layer, oneNote(74));
        d.noteOn(100, 60);
        d.noteOn(1000, 62);
        d.noteOff(2000, 60);
        d.run(3000);
        EXPECT_EQ(timesOf(d, 72, true).size(), 1u);
        EXPECT_TRUE(ProcessorProbe::player(p, 62, layer).isActive());
        EXPECT_TRUE(timesOf(d, 74, false).empty());
        d.noteOff(d.now(), 62);
        EXPECT_TRUE(silentAfter(d, 50)) << "the stack is empty: nothing comes back";
    }
}

// Key B's clip: 74 from 0 to 3000 ms, 76 from 1200 to 1400 ms, 77 from 2000
// to 2200 ms. At 1500 ms only 74 sounds.
namespace
{
KeyClip legatoTarget()
{
    return clipAt({ { 0, 74, true }, { 1200, 76, true }, { 1400, 76, false }, { 2000, 77, true }, { 2200, 77, false },
                    { 3000, 74, false } });
}

KeyClip legatoSource()
{
    return clipAt({ { 0, 72, true }, { 1000, 73, true }, { 1100, 73, false }, { 3000, 72, false } });
}
}

// Key A plays from 0; key B is pressed 1500 ms into A's clip. B continues at
// 1500 ms: its 77 comes 500 ms after the press. Poly play strikes 74 (held at
// that point) at the press and lets A play on; mono play strikes nothing and
// ends A (which comes back, from its start, when B is released first).
TEST(Legato, ASecondKeyStartsWhereTheFirstHadGot)
{
    for (const bool mono : { false, true })
        for (const int layer : { 0, 1 })
            for (const int blockSize : { 64, 500, 512, 4096 })
            {
                SCOPED_TRACE(std::string(mono ? "mono" : "poly") + ", layer " + std::to_string(layer) + ", blocks of "
                             + std::to_string(blockSize));
                EngineDriver d(kRate, blockSize);
                auto& p = d.processor();
                playOnLayer(p, layer);
                p.legato = true;
                p.monoMode = mono;
                p.triggerMode = TriggerModes::kGate;
                ProcessorProbe::setClip(p, 60, layer, legatoSource());
                ProcessorProbe::setClip(p, 62, layer, legatoTarget());

                const int64_t start = 3000;
                const int64_t press = start + ms(1500);
                d.noteOn(start, 60);
                d.noteOn(press, 62);
                d.noteOff(press + ms(2000), 62);
                d.noteOff(press + ms(2100), 60);
                d.run(press + ms(3000));

                EXPECT_EQ(timesOf(d, 74, true), mono ? std::vector<int64_t> {} : std::vector<int64_t> { press });
                const auto seventySeven = timesOf(d, 77, true);
                ASSERT_EQ(seventySeven.size(), 1u);
                EXPECT_NEAR((double) seventySeven[0], (double) (press + ms(500)), 1.0);
                EXPECT_TRUE(timesOf(d, 76, true).empty()) << "notes before the position do not play";
                const auto seventyTwoOff = timesOf(d, 72, false);
                ASSERT_FALSE(seventyTwoOff.empty());
                if (mono)
                    EXPECT_EQ(seventyTwoOff.front(), press) << "mono ends A at B's press";
                else
                    EXPECT_EQ(seventyTwoOff.front(), start + ms(3000)) << "poly lets A play to its end";
                EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
            }
}

// Mono and legato: releasing B hands A back at the position B had reached.
TEST(Legato, TheKeyHandedBackInMonoContinuesFromTheReleasedKeysPosition)
{
    for (const int layer : { 0, 1 })
    {
        SCOPED_TRACE("layer " + std::to_string(layer));
        EngineDriver d(kRate, 333);
        auto& p = d.processor();
        playOnLayer(p, layer);
        p.legato = true;
        p.monoMode = true;
        p.triggerMode = TriggerModes::kGate;
        ProcessorProbe::setClip(p, 60, layer, legatoTarget());
        ProcessorProbe::setClip(p, 62, layer, legatoSource());
        d.noteOn(1000, 60);
        d.noteOn(1000 + ms(500), 62);         // B continues at 500 ms
        d.noteOff(1000 + ms(1500), 62);       // B at 1500 ms: A comes back there
        d.noteOff(1000 + ms(3500), 60);
        d.run(ms(4000));
        const auto seventySeven = timesOf(d, 77, true);
        ASSERT_EQ(seventySeven.size(), 1u);
        EXPECT_NEAR((double) seventySeven[0], (double) (1000 + ms(2000)), 1.0);
        EXPECT_EQ(timesOf(d, 76, true).size(), 0u) << "76 lay before the hand-back";
        EXPECT_EQ(timesOf(d, 74, true).size(), 1u) << "mono strikes nothing at the hand-back";
        EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
    }
}

TEST(Legato, APositionPastTheNewClipsEndStartsItFromItsBeginning)
{
    EngineDriver d(kRate, 256);
    auto& p = d.processor();
    p.legato = true;
    ProcessorProbe::setClip(p, 60, 0, legatoSource());
    ProcessorProbe::setClip(p, 62, 0, clipAt({ { 0, 80, true }, { 300, 80, false }, { 400, 81, true }, { 700, 81, false } }));
    d.noteOn(0, 60);
    d.noteOn(ms(1500), 62);
    d.run(ms(3500));
    EXPECT_EQ(timesOf(d, 80, true), std::vector<int64_t> { ms(1500) });
    EXPECT_EQ(timesOf(d, 81, true).size(), 1u);
    EXPECT_TRUE(d.hangingNotes().empty());
}

// A fixed loop of 1 bar at 120 bpm with the transport playing from quarter
// note 0: a key launched at quarter note 5.5 starts 750 ms into its pass (1.5
// beats after the boundary at quarter note 4), and its next pass starts on
// the boundary at quarter note 8.
TEST(Legato, AFixedLoopJoinsTheRunningLoopGrid)
{
    for (const int blockSize : { 64, 512, 1024 })
    {
        SCOPED_TRACE("blocks of " + std::to_string(blockSize));
        EngineDriver d(kRate, blockSize);
        auto& p = d.processor();
        p.legato = true;
        p.loopEnabled = true;
        p.loopLengthIdx = 3;
        p.triggerMode = TriggerModes::kGate;
        d.playHead().playing = true;
        ProcessorProbe::setClip(p, 60, 0, runOfNotes(60, 8, 250.0, 200.0)); // 60..67, one each 250 ms

        const int64_t press = ms(2750); // quarter note 5.5 at 120 bpm
        d.noteOn(press, 60);
        d.noteOff(ms(4500), 60);
        d.run(ms(5000));

        EXPECT_EQ(timesOf(d, 63, true).front(), press) << "the note held at 750 ms sounds at the press";
        EXPECT_TRUE(timesOf(d, 62, true).empty());
        EXPECT_NEAR((double) timesOf(d, 64, true).front(), (double) (press + ms(250)), 1.0);
        const auto firstNotes = timesOf(d, 60, true);
        ASSERT_EQ(firstNotes.size(), 1u);
        EXPECT_NEAR((double) firstNotes[0], (double) ms(4000), 1.0) << "the next pass starts on the boundary";
        EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
    }
}

// With the transport stopped the loop grid runs from the launch grid's anchor.
// A clip shorter than the time since the last boundary waits for nothing: its
// first pass is cut at the next boundary, and every later pass is whole.
TEST(Legato, AFixedLoopStartedLateIsCutAtTheNextBoundaryOnlyOnce)
{
    EngineDriver d(kRate, 256);
    auto& p = d.processor();
    p.legato = true;
    p.loopEnabled = true;
    p.loopLengthIdx = 3;        // 1 bar: 2000 ms at 120 bpm
    p.launchQuantPower = true;
    p.launchQuantNote = 2;      // quarter notes: 500 ms
    p.triggerMode = TriggerModes::kGate;
    ProcessorProbe::setClip(p, 36, 0, clipAt({ { 0, 36, true }, { 0, 40, true }, { 8000, 36, false }, { 8000, 40, false } }));
    // Four notes, 400 ms apart, each 150 ms long: the events end at 1350 ms.
    ProcessorProbe::setClip(p, 60, 0, runOfNotes(70, 4, 400.0, 150.0));

    d.noteOn(0, 36);              // a chord anchors the grid: boundaries every 2000 ms from 0
    d.noteOn(ms(1000), 38);       // a key of its own note keeps the grid from re-anchoring
    d.noteOn(ms(1500), 60);       // 1500 ms after a boundary, past the clip's events
    d.noteOff(ms(7900), 60);
    d.noteOff(ms(7950), 38);
    d.noteOff(ms(7990), 36);
    d.run(ms(8500));

    // First pass from the press to the boundary at 2000 ms: 70 and 71 (71 ends
    // at the boundary); then whole passes from 2000, 4000 and 6000 ms.
    EXPECT_EQ(timesOf(d, 70, true), (std::vector<int64_t> { ms(1500), ms(2000), ms(4000), ms(6000) }));
    const auto seventyOne = timesOf(d, 71, true);
    ASSERT_EQ(seventyOne.size(), 4u);
    EXPECT_EQ(seventyOne[0], ms(1900));
    EXPECT_EQ(timesOf(d, 71, false).front(), ms(2000));
    EXPECT_EQ(timesOf(d, 72, true), (std::vector<int64_t> { ms(2800), ms(4800), ms(6800) }));
    EXPECT_EQ(timesOf(d, 73, true), (std::vector<int64_t> { ms(3200), ms(5200), ms(7200) }));
    EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
}

// A key pressed before mono was switched on is not the mono key, but it
// still plays: its release ends it by the trigger mode (gate: at once;
// one-shot: at the end of its pass), and the next mono press on its layer
// ends it at once, so that one key sounds.
TEST(Mono, AKeyPlayingFromBeforeMonoWasSwitchedOnEndsWithItsReleaseOrTheNextMonoPress)
{
    struct Case
    {
        const char* name;
        int trigger;
        bool pressAnother;
        bool finishesPass;
    };
    const Case cases[] = {
        { "gate, released", TriggerModes::kGate, false, false },
        { "one-shot, released", TriggerModes::kOneShot, false, true },
        { "gate, another key pressed", TriggerModes::kGate, true, false },
        { "one-shot, another key pressed", TriggerModes::kOneShot, true, false },
    };
    for (const auto& c : cases)
        for (const int layer : { 0, 1 })
        {
            SCOPED_TRACE(std::string(c.name) + ", layer " + std::to_string(layer));
            EngineDriver d(kRate, 256);
            auto& p = d.processor();
            playOnLayer(p, layer);
            p.triggerMode = c.trigger;
            p.loopEnabled = true;
            // 72-75, 250 ms apart; a pass lasts 1000 ms.
            ProcessorProbe::setClip(p, 60, layer, runOfNotes(72, 4, 250.0, 200.0, 120.0, 50.0));
            ProcessorProbe::setClip(p, 62, layer, oneNote(90));

            d.noteOn(0, 60);
            d.runMs(300);
            p.monoMode = true;
            const int64_t at = d.now();
            if (c.pressAnother)
                d.noteOn(at, 62);
            else
                d.noteOff(at, 60);
            d.runMs(2000);

            EXPECT_FALSE(ProcessorProbe::player(p, 60, layer).isActive());
            EXPECT_EQ(timesOf(d, 72, true), std::vector<int64_t> { 0 }) << "the clip does not come round again";
            EXPECT_EQ(timesOf(d, 74, true).size(), c.finishesPass ? 1u : 0u);
            EXPECT_EQ(timesOf(d, 75, true).size(), c.finishesPass ? 1u : 0u);
            if (!c.finishesPass)
            {
                EXPECT_EQ(timesOf(d, 73, false), std::vector<int64_t> { at }) << "the sounding note ends there";
            }
            if (c.pressAnother)
            {
                EXPECT_EQ(timesOf(d, 90, true), std::vector<int64_t> { at });
                EXPECT_TRUE(ProcessorProbe::player(p, 62, layer).isActive());
                d.noteOff(d.now(), 62);
                d.noteOff(d.now(), 60);
            }
            EXPECT_TRUE(silentAfter(d, 50));
        }
}

// Mono hand-back of a looping clip: the key that comes back loops as its
// own press did (on the focused layer, and on layer 0).
TEST(Mono, TheKeyHandedBackLoopsAsItsOwnPressDid)
{
    for (const int layer : { 0, 1 })
    {
        SCOPED_TRACE("layer " + std::to_string(layer));
        EngineDriver d(kRate, 256);
        auto& p = d.processor();
        playOnLayer(p, layer);
        p.monoMode = true;
        p.triggerMode = TriggerModes::kGate;
        p.loopEnabled = true;
        ProcessorProbe::setClip(p, 60, layer, runOfNotes(72, 4, 250.0, 200.0, 120.0, 50.0)); // a pass: 1000 ms
        ProcessorProbe::setClip(p, 62, layer, oneNote(90));

        d.noteOn(0, 60);
        d.noteOn(ms(500), 62);
        d.noteOff(ms(700), 62); // 60 comes back from its start
        d.run(ms(3650));
        EXPECT_EQ(timesOf(d, 72, true), (std::vector<int64_t> { 0, ms(700), ms(1700), ms(2700) }));
        EXPECT_TRUE(ProcessorProbe::player(p, 60, layer).playing);
        d.noteOff(d.now(), 60);
        EXPECT_TRUE(silentAfter(d, 50));
    }
}

// A key that the layer below handed up to a layer that is not focused never
// loops there, and does not when it comes back in mono play either.
TEST(Mono, AKeyHandedUpByCascadeComesBackWithoutLoopingOnALayerThatIsNotFocused)
{
    EngineDriver d(kRate, 256);
    auto& p = d.processor();
    p.setVisibleLayers(2); // cascade mode, layer 0 focused
    p.monoMode = true;
    p.triggerMode = TriggerModes::kGate;
    p.loopEnabled = true;
    // Keys 40 and 41 hold no clip on layer 0: their own notes climb to layer 1.
    ProcessorProbe::setClip(p, 40, 1, runOfNotes(72, 4, 250.0, 200.0, 120.0, 50.0));
    ProcessorProbe::setClip(p, 41, 1, oneNote(90));

    d.noteOn(0, 40);
    d.noteOn(ms(500), 41);
    d.noteOff(ms(700), 41);
    d.run(ms(3000));
    EXPECT_EQ(timesOf(d, 72, true), (std::vector<int64_t> { 0, ms(700) })) << "one pass from the hand-back";
    EXPECT_FALSE(ProcessorProbe::player(p, 40, 1).playing);
    d.noteOff(d.now(), 40);
    EXPECT_TRUE(silentAfter(d, 50));
}

// The same for a key's looping audio on the base layer: it fades out with
// the key's release, or with the next mono press.
TEST(Mono, AKeysAudioFromBeforeMonoWasSwitchedOnEndsWithItsReleaseOrTheNextMonoPress)
{
    for (const bool pressAnother : { false, true })
    {
        SCOPED_TRACE(pressAnother ? "another key pressed" : "released");
        EngineDriver d(kRate, 256);
        auto& p = d.processor();
        p.triggerMode = TriggerModes::kGate;
        p.loopEnabled = true;
        ProcessorProbe::audio(p)[60] = sineAudio(440.0, kRate, 4000, 60); // loops every 4000 samples
        ProcessorProbe::setClip(p, 62, 0, oneNote(90));

        d.noteOn(0, 60);
        d.runMs(300);
        p.monoMode = true;
        if (pressAnother)
            d.noteOn(d.now(), 62);
        else
            d.noteOff(d.now(), 60);
        d.runMs(200);
        EXPECT_FALSE(ProcessorProbe::audioVoice(p, 60).active) << "faded out";
        if (pressAnother)
        {
            d.noteOff(d.now(), 62);
            d.noteOff(d.now(), 60);
        }
        EXPECT_TRUE(silentAfter(d, 50));
    }
}
