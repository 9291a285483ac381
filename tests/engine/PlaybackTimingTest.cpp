// Where playback puts its notes in time: a speed change waiting for the
// launch grid, free loops restarting on the grid, and humanised loop passes.
// All at 120 bpm and 48 kHz, so that a beat is 24000 samples.

#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int64_t kBeat = 24000;
constexpr int kModifierBase = 48;

std::vector<int64_t> noteOnTimes(const EngineDriver& d, int note, int64_t from = 0)
{
    std::vector<int64_t> r;
    for (const auto& e : d.output())
        if (e.isNoteOn() && e.note() == note && e.time >= from)
            r.push_back(e.time);
    return r;
}

// The first note-on of any note at or after a sample, -1 when there is none.
int64_t firstOnOf(const EngineDriver& d, int note, int64_t from)
{
    const auto times = noteOnTimes(d, note, from);
    return times.empty() ? -1 : times.front();
}
}

// With the launch grid on, a speed change waits for the next grid point: the
// waits that start before it keep the old speed, those from it on take the
// new one. Key 60's clip plays a note every 100 ms (4800 samples); the speed
// key goes down at sample 30000, between the grid points 24000 and 48000.
TEST(Playback, ASpeedChangeOnTheLaunchGridTakesEffectAtTheNextGridPoint)
{
    using namespace ModifierPositions;
    struct Case
    {
        const char* name;
        int position;
        bool transportPlaying;
        int64_t spacingAfter;
    };
    const Case cases[] = {
        { "double speed, transport stopped", kDoubleSpeed, false, 2400 },
        { "half speed, transport stopped", kHalfSpeed, false, 9600 },
        { "double speed, transport playing", kDoubleSpeed, true, 2400 },
        { "half speed, transport playing", kHalfSpeed, true, 9600 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d(kRate, 480);
        auto& p = d.processor();
        d.playHead().playing = c.transportPlaying;
        p.launchQuantPower = true;
        p.launchQuantNote = 2; // a quarter note
        ProcessorProbe::setClip(p, 60, 0, runOfNotes(40, 40, 100.0, 50.0));
        d.noteOn(0, 60); // anchors the grid at sample 0
        d.noteOn(30000, kModifierBase + c.position);
        d.runUntil(80000);

        std::vector<int64_t> expected;
        for (int64_t t = 0; t <= 2 * kBeat; t += 4800)
            expected.push_back(t);
        for (int64_t t = 2 * kBeat + c.spacingAfter; t < 80000; t += c.spacingAfter)
            expected.push_back(t);
        std::vector<int64_t> actual;
        for (int note = 40; note < 80; ++note)
            if (const auto t = firstOnOf(d, note, 0); t >= 0)
                actual.push_back(t);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR((double) actual[i], (double) expected[i], 1.0) << "note " << i;
    }
}

// A speed key pressed on a grid point, at its sample or one sample late, with
// the transport stopped or playing (its position exact or in ticks of 1/960
// beat), takes effect at once and not a grid step later. Key 60's notes come
// every 100 ms (4800 samples); one falls on the grid point 48000.
TEST(Playback, ASpeedChangeAskedForOnAGridPointTakesEffectThere)
{
    struct Case
    {
        const char* name;
        bool transportPlaying;
        double tickBeats;
    };
    const Case cases[] = { { "transport stopped", false, 0.0 },
                           { "transport playing", true, 0.0 },
                           { "transport playing, positions in ticks", true, 1.0 / 960.0 } };
    for (const auto& c : cases)
        for (const int64_t late : { 0, 1 })
        {
            SCOPED_TRACE(std::string(c.name) + (late == 0 ? ", on the point" : ", one sample late"));
            EngineDriver d(kRate, 512);
            auto& p = d.processor();
            d.playHead().playing = c.transportPlaying;
            d.playHead().tickBeats = c.tickBeats;
            p.launchQuantPower = true;
            p.launchQuantNote = 2; // a quarter note
            ProcessorProbe::setClip(p, 60, 0, runOfNotes(40, 40, 100.0, 50.0));
            d.noteOn(0, 60); // anchors the grid at sample 0
            d.noteOn(2 * kBeat + late, kModifierBase + ModifierPositions::kDoubleSpeed);
            d.runUntil(70000);

            // Each note lasts half its spacing. At its sample the change comes
            // before the note at the point, whose wait to its note-off is
            // already halved; a sample late, the wait after its note-off is.
            std::vector<int64_t> expected;
            for (int64_t t = 0; t <= 2 * kBeat; t += 4800)
                expected.push_back(t);
            for (int64_t t = 2 * kBeat + (late == 0 ? 2400 : 3600); t < 70000; t += 2400)
                expected.push_back(t);
            std::vector<int64_t> actual;
            for (int note = 40; note < 80; ++note)
                if (const auto t = firstOnOf(d, note, 0); t >= 0)
                    actual.push_back(t);
            ASSERT_EQ(actual.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_NEAR((double) actual[i], (double) expected[i], 1.0) << "note " << i;
        }
}

// A free loop on the launch grid lasts a whole number of grid steps, never
// shorter than its events: the larger of its events' length rounded up and
// its pass (events and tail) rounded to the nearest step. A quarter-note grid.
TEST(Playback, AFreeLoopOnTheGridRestartsAfterWholeGridSteps)
{
    struct Case
    {
        double eventsEndBeats;
        double tailBeats;
        int64_t restartBeats;
    };
    const Case cases[] = {
        { 1.9, 0.0, 2 }, // a pass of 1.9 beats
        { 1.5, 0.4, 2 }, // a pass of 1.9 beats, events to 1.5
        { 2.1, 0.0, 3 }, // a pass of 2.1 beats whose events reach 2.1
        { 1.5, 0.6, 2 }, // a pass of 2.1 beats whose events end at 1.5
        { 1.5, 1.1, 3 }, // a pass of 2.6 beats whose events end at 1.5
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("events to " + std::to_string(c.eventsEndBeats) + " beats, tail " + std::to_string(c.tailBeats));
        EngineDriver d(kRate, 480);
        auto& p = d.processor();
        p.loopEnabled = true;
        p.launchQuantPower = true;
        p.launchQuantNote = 2;
        const double end = c.eventsEndBeats * 500.0;
        const auto clip = clipAt({ { 0, 72, true }, { 100, 72, false }, { end - 100, 74, true }, { end, 74, false } },
                                 120.0, c.tailBeats * 500.0);
        ProcessorProbe::setClip(p, 60, 0, clip);
        d.noteOn(0, 60); // held: the loop goes on
        const int64_t pass = c.restartBeats * kBeat;
        d.runUntil(3 * pass + 1000);
        EXPECT_EQ(noteOnTimes(d, 72), (std::vector<int64_t> { 0, pass, 2 * pass, 3 * pass }));
    }
}

// Humanising (a negative quantise amount with an input grid) gives every
// loop pass a freshly humanised copy of the clip: the notes land elsewhere
// on each pass, always within the amount's spread of where they were played.
// Amount -50 on a 1/16 grid: notes played on the grid move by at most
// 45 ms x 0.5; the clip's first note stays at its pass's start.
TEST(Playback, EveryLoopPassOfAHumanisedClipIsHumanisedAfresh)
{
    EngineDriver d(kRate, 480);
    auto& p = d.processor();
    p.loopEnabled = true;
    p.inputQuantPower = true;
    p.inputQuantNote = 4;
    p.inputQuantAmount = -50;
    // Four notes on the grid, 250 ms apart, and a tail: a pass of 1000 ms as played.
    const auto clip = clipAt({ { 0, 72, true }, { 100, 72, false }, { 250, 73, true }, { 350, 73, false },
                               { 500, 74, true }, { 600, 74, false }, { 750, 75, true }, { 850, 75, false } },
                             120.0, 150.0);
    ProcessorProbe::setClip(p, 60, 0, clip);
    d.noteOn(0, 60);
    d.runMs(5000);

    const auto starts = noteOnTimes(d, 72);
    ASSERT_GE(starts.size(), 4u);
    const double spread = 45.0 * 0.5 * kRate / 1000.0 + 1.0;
    std::vector<std::vector<int64_t>> passes;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
    {
        std::vector<int64_t> offsets;
        for (int n = 0; n < 3; ++n)
        {
            const auto t = firstOnOf(d, 73 + n, starts[i]);
            ASSERT_GE(t, 0);
            offsets.push_back(t - starts[i]);
            EXPECT_NEAR((double) offsets.back(), (n + 1) * 250.0 * 48.0, spread) << "pass " << i << ", note " << 73 + n;
        }
        passes.push_back(offsets);
    }
    for (size_t i = 1; i < passes.size(); ++i)
        EXPECT_NE(passes[i], passes[i - 1]) << "pass " << i;
}
