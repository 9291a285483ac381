// The launch grid against a host that changes its tempo, jumps (a loop
// region, a relocation) and stops: loop passes, launches and speed changes
// keep to the grid in the host's beats, and a stop hands the running grid
// over to the stopped transport.

#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "EngineModes.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"
#include "ScriptedPerformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;
constexpr double kSamplesPerBeatAt120 = 24000.0;
constexpr int kFirstKey = 36;
constexpr int kSecondKey = 38;
constexpr int kDoubleSpeedKey = 48 + ModifierPositions::kDoubleSpeed; // the default modifier octave

// What the host does at one block boundary.
struct HostChange
{
    int64_t at = 0;
    double bpm = 120.0;
    double ppq = -1.0; // the position the host reports from there on; -1: it plays on
    bool playing = true;
};

// The host's beat at a sample, for a transport that started at beat 0 at
// 120 bpm and changed once at `change.at` (ppq set to `ppqThere` there).
struct BeatMap
{
    HostChange change;
    double ppqThere = 0.0;

    double samplesPerBeat(int64_t t) const { return t < change.at ? kSamplesPerBeatAt120 : 60.0 / change.bpm * kRate; }
    double beatAt(int64_t t) const
    {
        return t < change.at ? (double) t / kSamplesPerBeatAt120
                             : ppqThere + (double) (t - change.at) / samplesPerBeat(change.at);
    }
    double sampleOfBeat(double beat) const { return (double) change.at + (beat - ppqThere) * samplesPerBeat(change.at); }
    // Distance in samples from `t` to the nearest whole beat.
    double offGrid(int64_t t) const
    {
        const double beat = beatAt(t);
        return std::abs(beat - std::round(beat)) * samplesPerBeat(t);
    }
};

void startTransport(EngineDriver& d)
{
    d.playHead().playing = true;
    d.playHead().bpm = 120.0;
    d.playHead().ppq = 0.0;
}

// Runs to the change (a block boundary) and lets the host make it; returns
// the host's beat there.
double runToChange(EngineDriver& d, const HostChange& change)
{
    d.runUntil(change.at);
    auto& head = d.playHead();
    head.bpm = change.bpm;
    head.playing = change.playing;
    if (change.ppq >= 0.0)
        head.ppq = change.ppq;
    return head.ppq;
}

std::vector<int64_t> noteOnTimes(const std::vector<TimedMidi>& out, int lowest, int highest)
{
    std::vector<int64_t> r;
    for (const auto& e : out)
        if (e.isNoteOn() && e.note() >= lowest && e.note() <= highest)
            r.push_back(e.time);
    return r;
}

std::vector<int64_t> noteOnTimes(const EngineDriver& d, int lowest, int highest)
{
    return noteOnTimes(d.output(), lowest, highest);
}

int64_t firstNoteOn(const EngineDriver& d, int note)
{
    const auto times = noteOnTimes(d, note, note);
    return times.empty() ? -1 : times.front();
}

// The note-on from which the notes of a run follow at half the spacing they
// have at the host's tempo of the moment: where double speed took effect.
int64_t doubledFrom(const std::vector<int64_t>& ons, const std::function<double(int64_t)>& spacingAt)
{
    for (size_t i = 0; i + 1 < ons.size(); ++i)
        if ((double) (ons[i + 1] - ons[i]) < 0.75 * spacingAt(ons[i]))
            return ons[i];
    return -1;
}

// Two notes over 1.4 beats: a free loop on a 1-beat grid repeats every 2 beats.
KeyClip twoNoteLoop() { return clipAt({ { 0, 72, true }, { 300, 72, false }, { 400, 74, true }, { 700, 74, false } }); }
// Two notes over 0.8 beats: one pass a grid step when the grid is a beat or longer.
KeyClip shortLoop() { return clipAt({ { 0, 72, true }, { 150, 72, false }, { 200, 74, true }, { 400, 74, false } }); }
// Sixteen different notes a quarter of a beat apart (at 120 bpm).
KeyClip longRun() { return runOfNotes(72, 16, 250.0, 200.0); }
}

// Key 36 loops on a 1-beat grid; the host changes at a block boundary; key
// 38 is pressed about three seconds later. Every pass of key 36 starts on a
// whole beat of the host, passes stay 2 beats apart after the change, and key
// 38 starts on the next whole beat after its press. With the host steady the
// samples are today's, exactly.
TEST(HostTiming, LoopPassesKeepToTheHostsBeatGridAfterATempoChangeOrAJump)
{
    struct Case
    {
        const char* name;
        HostChange change;
    };
    const Case cases[] = {
        { "steady host", { 31200, 120.0 } },
        { "tempo falls to 80 bpm mid-pass", { 31200, 80.0 } },
        { "tempo rises to 150 bpm mid-pass", { 31200, 150.0 } },
        { "a loop region takes the host from beat 4.5 back to 0", { 108000, 120.0, 0.0 } },
        { "the host jumps ahead from beat 1.3 to 3", { 31200, 120.0, 3.0 } },
        { "tempo falls to 80 bpm as the host jumps back from beat 1.3 to 0.5", { 31200, 80.0, 0.5 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool steady = c.change.bpm == 120.0 && c.change.ppq < 0.0;
        const double tolerance = steady ? 1e-6 : 1.0;
        EngineDriver d(kRate, kBlock);
        auto& p = d.processor();
        p.launchQuantPower = true;
        p.launchQuantNote = 2; // a quarter note: one beat
        p.loopEnabled = true;
        p.triggerMode = TriggerModes::kLatch;
        ProcessorProbe::setClip(p, kFirstKey, 0, twoNoteLoop());
        ProcessorProbe::setClip(p, kSecondKey, 0, runOfNotes(84, 4, 250.0, 200.0));
        startTransport(d);

        d.noteOn(0, kFirstKey);
        d.noteOff(100, kFirstKey);
        const BeatMap map { c.change, runToChange(d, c.change) };
        const int64_t press = c.change.at + 144000 + 77; // three seconds later
        d.noteOn(press, kSecondKey);
        d.noteOff(press + 100, kSecondKey);
        d.runUntil(press + 150000);

        const auto passes = noteOnTimes(d, 72, 72);
        std::vector<int64_t> after;
        for (const auto t : passes)
        {
            EXPECT_LE(map.offGrid(t), tolerance) << "pass at " << t << ", beat " << map.beatAt(t);
            if (t >= c.change.at)
                after.push_back(t);
        }
        ASSERT_GE(after.size(), 4u);
        for (size_t i = 1; i < after.size(); ++i)
            EXPECT_NEAR(map.beatAt(after[i]) - map.beatAt(after[i - 1]), 2.0, tolerance / map.samplesPerBeat(after[i]))
                << "passes at " << after[i - 1] << " and " << after[i];

        const double expected = map.sampleOfBeat(std::ceil(map.beatAt(press)));
        EXPECT_NEAR((double) firstNoteOn(d, 84), expected, tolerance);
    }
}

// Whole-note grid: key 36 starts the grid at beat 0 and something waits for
// beat 4: key 38 pressed at 300 ms, double speed pressed at 300 ms, or key
// 36's next loop pass. At beat 1 the host changes: what waits lands on beat 4
// as the host counts it from there.
TEST(HostTiming, AWaitForTheGridLandsOnTheBeatItWaitsFor)
{
    struct Host
    {
        const char* name;
        HostChange change;
        int64_t beat4; // the sample of beat 4
    };
    const Host hosts[] = {
        { "steady host", { 24000, 120.0 }, 96000 },
        { "tempo falls to 60 bpm at beat 1", { 24000, 60.0 }, 168000 },
        { "the host jumps back half a beat at beat 1", { 24000, 120.0, 0.5 }, 108000 },
    };
    enum class Wait { launch, speedChange, loopPass };
    const std::pair<Wait, const char*> waits[] = {
        { Wait::launch, "a launch" }, { Wait::speedChange, "a speed change" }, { Wait::loopPass, "a loop pass" }
    };
    for (const auto& host : hosts)
        for (const auto& [wait, waitName] : waits)
        {
            SCOPED_TRACE(std::string(waitName) + ", " + host.name);
            EngineDriver d(kRate, kBlock);
            auto& p = d.processor();
            p.launchQuantPower = true;
            p.launchQuantNote = 0; // a whole note: four beats
            p.loopEnabled = true;
            p.triggerMode = TriggerModes::kLatch;
            ProcessorProbe::setClip(p, kFirstKey, 0, wait == Wait::loopPass ? shortLoop() : longRun());
            ProcessorProbe::setClip(p, kSecondKey, 0, runOfNotes(90, 4, 250.0, 200.0));
            startTransport(d);

            d.noteOn(0, kFirstKey);
            d.noteOff(100, kFirstKey);
            if (wait == Wait::launch)
                d.noteOn(14400, kSecondKey);
            if (wait == Wait::speedChange)
                d.noteOn(14400, kDoubleSpeedKey); // held to the end
            runToChange(d, host.change);
            d.runUntil(host.beat4 + 48000);

            const double tolerance = host.change.bpm == 120.0 && host.change.ppq < 0.0 ? 0.0 : 1.0;
            if (wait == Wait::launch)
            {
                EXPECT_NEAR((double) firstNoteOn(d, 90), (double) host.beat4, tolerance);
            }
            if (wait == Wait::loopPass)
            {
                const auto passes = noteOnTimes(d, 72, 72);
                ASSERT_GE(passes.size(), 2u);
                EXPECT_NEAR((double) passes[1], (double) host.beat4, tolerance);
            }
            if (wait == Wait::speedChange)
            {
                const auto change = host.change;
                const auto doubled = doubledFrom(noteOnTimes(d, 72, 87), [change](int64_t t) {
                    return 250.0 * 0.001 * kRate * 120.0 / (t < change.at ? 120.0 : change.bpm);
                });
                EXPECT_NEAR((double) doubled, (double) host.beat4, tolerance);
            }
        }
}

// The transport stops at beat 1.3 while key 36 loops. A launch or a speed
// change, requested before or after the stop, still waits for the grid the
// transport ran on, also when the tempo changes while stopped.
TEST(HostTiming, TheRunningGridCarriesOverATransportStop)
{
    struct Case
    {
        const char* name;
        int gridNote;         // "launchQuantNote"
        int pressedKey;       // key 38 or the double-speed key
        int64_t pressedAt;
        double tempoWhileStopped; // from sample 36000; 0: unchanged
        int64_t expected;
    };
    const Case cases[] = {
        // Passes of one beat start at 0, 24000, 48000, ...: pressed 130 ms after one.
        { "a launch after the stop", 2, kSecondKey, 48000 + 6240, 0.0, 72000 },
        // At 60 bpm the grid steps 48000 samples and passes start at 12000, 60000, 108000.
        { "a launch after the stop and a tempo change", 2, kSecondKey, 60000 + 6240, 60.0, 108000 },
        { "a speed change pressed before the stop", 0, kDoubleSpeedKey, 14400, 0.0, 96000 },
        { "a speed change pressed after the stop", 0, kDoubleSpeedKey, 40000, 0.0, 96000 },
        // At 36000 the host stands at beat 1.5; at 60 bpm beat 4 comes 2.5 x 48000 samples later.
        { "a speed change after the stop and a tempo change", 0, kDoubleSpeedKey, 40000, 60.0, 156000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d(kRate, kBlock);
        auto& p = d.processor();
        p.launchQuantPower = true;
        p.launchQuantNote = c.gridNote;
        p.loopEnabled = true;
        p.triggerMode = TriggerModes::kLatch;
        const bool launch = c.pressedKey == kSecondKey;
        ProcessorProbe::setClip(p, kFirstKey, 0, launch ? shortLoop() : longRun());
        ProcessorProbe::setClip(p, kSecondKey, 0, runOfNotes(90, 4, 250.0, 200.0));
        startTransport(d);

        d.noteOn(0, kFirstKey);
        d.noteOff(100, kFirstKey);
        d.noteOn(c.pressedAt, c.pressedKey);
        if (launch)
            d.noteOff(c.pressedAt + 100, c.pressedKey);
        runToChange(d, { 31200, 120.0, -1.0, false });
        const HostChange tempo { 36000, c.tempoWhileStopped > 0.0 ? c.tempoWhileStopped : 120.0, -1.0, false };
        runToChange(d, tempo);
        d.runUntil(c.expected + 48000);

        if (launch)
        {
            EXPECT_EQ(firstNoteOn(d, 90), c.expected);
        }
        else
        {
            const auto doubled = doubledFrom(noteOnTimes(d, 72, 87), [tempo](int64_t t) {
                return 250.0 * 0.001 * kRate * 120.0 / (t < tempo.at ? 120.0 : tempo.bpm);
            });
            EXPECT_EQ(doubled, c.expected);
        }
    }
}

// A host that reports its position rounded to ticks (1/960 and 1/480 beat)
// moves nothing that plays, at 97 and 123 bpm: a free loop on a 1/8 grid
// comes out at the samples it does under a host that reports exact
// positions, and a run that waits for the grid starts within the rounding of
// the positions at the anchor's press and its own (a tick) and keeps its
// spacing (to a sample, its start's fraction differing). Read as jumps, the
// rounding of each block's position would move them by up to a tick block
// after block.
TEST(HostTiming, PositionsReportedInTicksMoveNothingThatPlays)
{
    for (const double bpm : { 97.0, 123.0 })
    {
        auto play = [bpm](double tickBeats) {
            EngineDriver d(kRate, kBlock);
            auto& p = d.processor();
            p.triggerMode = TriggerModes::kGate;
            p.loopEnabled = true;
            p.launchQuantPower = true;
            p.launchQuantNote = 3;
            ProcessorProbe::setClip(p, kFirstKey, 0, twoNoteLoop());
            ProcessorProbe::setClip(p, kSecondKey, 0, runOfNotes(90, 16, 250.0, 200.0));
            startTransport(d);
            d.playHead().bpm = bpm;
            d.playHead().tickBeats = tickBeats;
            d.noteOn(1000, kFirstKey);
            d.noteOn(30011, kSecondKey);
            d.runUntil(400000);
            return d.output();
        };
        SCOPED_TRACE(std::to_string((int) bpm) + " bpm");
        const auto exact = play(0.0);
        const auto exactRun = noteOnTimes(exact, 90, 105);
        ASSERT_GT(exactRun.size(), 10u);
        const double samplesPerBeat = 60.0 / bpm * kRate;
        for (const double tick : { 1.0 / 960.0, 1.0 / 480.0 })
        {
            SCOPED_TRACE("ticks of 1/" + std::to_string((int) (1.0 / tick)) + " beat");
            const auto ticked = play(tick);
            EXPECT_EQ(noteOnTimes(ticked, 72, 74), noteOnTimes(exact, 72, 74)) << "the loop";
            const auto run = noteOnTimes(ticked, 90, 105);
            ASSERT_EQ(run.size(), exactRun.size());
            EXPECT_NEAR((double) run[0], (double) exactRun[0], tick * samplesPerBeat);
            for (size_t i = 1; i < run.size(); ++i)
                EXPECT_NEAR((double) (run[i] - run[0]), (double) (exactRun[i] - exactRun[0]), 1.0) << "note " << i;
        }
    }
}

namespace
{
struct HostValues
{
    const char* name;
    int numerator = 4;
    int denominator = 4;
    double bpm = 120.0;
};

// A one-bar loop recording onto key 70 with the layers sounding, at 48 kHz
// in 512-sample blocks under a host that reports `host` throughout with its
// transport stopped: the record key held for 6 s, two notes played into the
// take and a stored clip of four notes launched on key 60; then 3 s without
// input. Returns the output.
std::vector<TimedMidi> loopRecordingUnder(const HostValues& host)
{
    EngineDriver d(48000.0, 512);
    d.playHead().numerator = host.numerator;
    d.playHead().denominator = host.denominator;
    d.playHead().bpm = host.bpm;
    auto& p = d.processor();
    p.loopEnabled = true;
    p.loopLengthIdx = 3; // one bar
    p.selectedKeyRequest = 70;
    ProcessorProbe::setClip(p, 60, 0, runOfNotes(72, 4, 100.0, 80.0));
    const int recordKey = 48 + ModifierPositions::kRecord;
    d.noteOn(d.samplesForMs(10), recordKey);
    d.noteOn(d.samplesForMs(100), 62);
    d.noteOff(d.samplesForMs(300), 62);
    d.noteOn(d.samplesForMs(1000), 64);
    d.noteOff(d.samplesForMs(1400), 64);
    d.noteOn(d.samplesForMs(2000), 60);
    d.noteOff(d.samplesForMs(2100), 60);
    d.noteOff(d.samplesForMs(6000), recordKey);
    d.runMs(9000.0);
    EXPECT_FALSE(p.publishedRecording.load());
    for (int layer = 0; layer < kNumLayers; ++layer)
        EXPECT_TRUE(p.getActiveKeys(layer).empty()) << "layer " << layer;
    EXPECT_TRUE(d.hangingNotes().empty());
    return d.output();
}

size_t noteOnCount(const std::vector<TimedMidi>& output)
{
    return (size_t) std::count_if(output.begin(), output.end(), [](const TimedMidi& e) { return e.isNoteOn(); });
}
}

// A metre or tempo that no music uses counts as none: the loop of a bar and
// the clips keep the lengths they have under 4/4 at 120 bpm, instead of a
// bar of a few microseconds flooding the output or clips stretched beyond
// any end holding their notes, and every note ends.
TEST(HostTiming, AMetreOrTempoOutsideMusicCountsAsNone)
{
    const auto reference = loopRecordingUnder({ "4/4 at 120 bpm" });
    const size_t referenceOns = noteOnCount(reference);
    ASSERT_GT(referenceOns, 4u);
    const HostValues hosts[] = {
        { "1/1000000", 1, 1000000 },
        { "1/64", 1, 64 },
        { "1000000/1", 1000000, 1 },
        { "1e-9 bpm", 4, 4, 1e-9 },
        { "0.5 bpm", 4, 4, 0.5 },
        { "1e12 bpm", 4, 4, 1e12 },
    };
    for (const auto& host : hosts)
    {
        SCOPED_TRACE(host.name);
        const auto output = loopRecordingUnder(host);
        EXPECT_LE(noteOnCount(output), 20 * referenceOns);
        EXPECT_EQ(firstDifference(reference, output), "");
    }
}

// The slowest and fastest tempi and the shortest and longest bars that music
// uses are taken as the host gives them.
TEST(HostTiming, TheTempiAndMetresOfMusicAreTaken)
{
    struct Case
    {
        HostValues host;
        double beatsPerBar;
        double bpm;
    };
    const Case cases[] = {
        { { "1/16", 1, 16 }, 0.25, 120.0 },
        { { "99/1", 99, 1 }, 396.0, 120.0 },
        { { "7/8 at 1 bpm", 7, 8, 1.0 }, 3.5, 1.0 },
        { { "4/4 at 999 bpm", 4, 4, 999.0 }, 4.0, 999.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host.name);
        EngineDriver d(48000.0, 512);
        d.playHead().numerator = c.host.numerator;
        d.playHead().denominator = c.host.denominator;
        d.playHead().bpm = c.host.bpm;
        d.block();
        EXPECT_EQ(ProcessorProbe::beatsPerBar(d.processor()), c.beatsPerBar);
        EXPECT_EQ(ProcessorProbe::hostBpm(d.processor()), c.bpm);
    }
}
