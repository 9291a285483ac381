// A press that lies on a point of the launch grid, within the timing a host
// can give it, starts at once: hosts place a note that lies on a beat at its
// nearest sample, may hand it over a sample late, and often report the song
// position rounded to ticks. A press clearly after a point still waits for
// the next one.

#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "EngineModes.h"
#include "ProcessorProbe.h"
#include "Rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(LaunchGridRounding, APositionWithinTheAllowanceOfAPointIsOnItAndAnyOtherGoesToTheNext)
{
    struct Case
    {
        double steps;
        double allowance;
        bool onPoint;
        double roundedUp;
    };
    const Case cases[] = {
        { 3.0, 0.01, true, 3.0 },
        { 3.0 + 1e-12, 0.0, false, 4.0 }, // no allowance: a hair after a point is after it
        { 3.004, 0.01, true, 3.0 },        // just after a point
        { 2.996, 0.01, true, 3.0 },        // just before it
        { 3.01, 0.01, true, 3.0 },         // at the edge of the allowance
        { 3.02, 0.01, false, 4.0 },
        { 2.98, 0.01, false, 3.0 },
        { 3.5, 0.01, false, 4.0 },
        { 0.0, 0.01, true, 0.0 },
        { -0.004, 0.01, true, 0.0 },       // just before the origin
        { -1.5, 0.01, false, -1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.steps) + " steps, allowance " + std::to_string(c.allowance));
        EXPECT_EQ(liesOnGridPoint(c.steps, c.allowance), c.onPoint);
        EXPECT_EQ(gridPointRoundedUp(c.steps, c.allowance), c.roundedUp);
    }

    // Two samples and a tick of 1/480 beat: at 120 bpm and 48 kHz (24000
    // samples a beat) that is 52 samples, at 97 bpm 63.9.
    EXPECT_DOUBLE_EQ(gridAllowanceBeats(24000.0) * 24000.0, 52.0);
    EXPECT_NEAR(gridAllowanceBeats(60.0 / 97.0 * 48000.0) * 60.0 / 97.0 * 48000.0, 63.86, 0.01);
    EXPECT_DOUBLE_EQ(gridAllowanceBeats(0.0), 1.0 / 480.0); // no tempo: the tick alone
}

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// Held through the whole run, so that the grid keeps the anchor its press gave it.
constexpr int kAnchorKey = 36;
// Pressed on the seven beats after the anchor's.
constexpr int kKeys[] = { 62, 64, 65, 67, 69, 71, 72 };

enum class Host
{
    playing,         // reports exact positions
    playingInTicks,  // reports positions rounded to 1/960 beat
    stopped
};

const char* nameOf(Host host)
{
    switch (host)
    {
        case Host::playing: return "playing";
        case Host::playingInTicks: return "playing, positions in ticks";
        case Host::stopped: return "stopped";
    }
    return "";
}

struct Launch
{
    int64_t press = 0;
    double beat = 0.0;  // the sample on which the press's beat lies
    int64_t start = -1; // -1: the clip never started
};

// Gate mode at 48 kHz: the anchor key is pressed on beat 1 and held; key
// kKeys[i] is pressed on beat i + 2, `offBeats` beats and `lateSamples`
// samples after the beat's nearest sample, and held `heldBeats`. With the
// transport playing, beat b lies at sample b x samples per beat; stopped,
// the beats are counted from the anchor's press. Each key's clip strikes
// the key's note two octaves up at its start.
std::vector<Launch> launchesOnBeats(double bpm, int gridNote, Host host, double offBeats, int64_t lateSamples,
                                    double heldBeats)
{
    EngineDriver d(kRate, kBlock);
    auto& p = d.processor();
    p.triggerMode = TriggerModes::kGate;
    p.launchQuantPower = true;
    p.launchQuantNote = gridNote;
    auto& head = d.playHead();
    head.bpm = bpm;
    head.playing = host != Host::stopped;
    head.tickBeats = host == Host::playingInTicks ? 1.0 / 960.0 : 0.0;

    ProcessorProbe::setClip(p, kAnchorKey, 0, clipAt({ { 0, 30, true }, { 100, 30, false } }));
    for (const int key : kKeys)
        ProcessorProbe::setClip(p, key, 0, clipAt({ { 0, key + 24, true }, { 100, key + 24, false } }));

    const double samplesPerBeat = 60.0 / bpm * kRate;
    const auto anchor = (int64_t) std::llround(samplesPerBeat);
    d.noteOn(anchor, kAnchorKey);
    std::vector<Launch> launches;
    for (int i = 0; i < 7; ++i)
    {
        const double beat = host == Host::stopped ? (double) anchor + (i + 1) * samplesPerBeat : (i + 2) * samplesPerBeat;
        const int64_t press = (int64_t) std::llround(beat + offBeats * samplesPerBeat) + lateSamples;
        d.noteOn(press, kKeys[i]);
        d.noteOff(press + (int64_t) std::llround(heldBeats * samplesPerBeat), kKeys[i]);
        launches.push_back({ press, beat, -1 });
    }
    d.runUntil(launches.back().press + (int64_t) (2 * samplesPerBeat));

    for (int i = 0; i < 7; ++i)
        for (const auto& e : d.output())
            if (e.isNoteOn() && e.note() == kKeys[i] + 24)
            {
                launches[(size_t) i].start = e.time;
                break;
            }
    return launches;
}
}

// 97, 120 and 123 bpm; grids of a quarter, an eighth and a sixteenth note;
// the transport playing with exact positions and with positions in ticks,
// and stopped. Each of the seven keys pressed on a beat, at its nearest
// sample or one sample later, in gate mode and held a fifth of a beat,
// starts at its press. A key pressed a quarter of a grid step after a beat
// starts at the next grid point (within a sample, or within the rounding
// of the host's positions).
TEST(LaunchGrid, APressOnAGridPointStartsAtOnceWhateverTheTempoGridAndHostTiming)
{
    const struct
    {
        const char* name;
        int note;
        double beats;
    } grids[] = { { "1/4", 2, 1.0 }, { "1/8", 3, 0.5 }, { "1/16", 4, 0.25 } };
    for (const double bpm : { 97.0, 120.0, 123.0 })
        for (const auto& grid : grids)
            for (const Host host : { Host::playing, Host::playingInTicks, Host::stopped })
            {
                SCOPED_TRACE(std::to_string((int) bpm) + " bpm, grid " + grid.name + ", transport " + nameOf(host));
                for (const int64_t late : { 0, 1 })
                {
                    SCOPED_TRACE(late == 0 ? "at the nearest sample" : "one sample late");
                    for (const auto& launch : launchesOnBeats(bpm, grid.note, host, 0.0, late, 0.2))
                        EXPECT_EQ(launch.start, launch.press);
                }

                const double samplesPerBeat = 60.0 / bpm * kRate;
                const double tolerance = host == Host::playingInTicks ? samplesPerBeat / 960.0 : 1.0;
                for (const auto& launch : launchesOnBeats(bpm, grid.note, host, grid.beats / 4.0, 0, grid.beats))
                    EXPECT_NEAR((double) launch.start, launch.beat + grid.beats * samplesPerBeat, tolerance)
                        << "a quarter step late";
            }
}
