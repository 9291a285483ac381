#include "Quantize.h"
#include "Rounding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTolerance = 1e-9;

NoteEvent on(int note, double wait, int channel = 1, int velocity = 100)
{
    return { note, velocity, channel, true, wait };
}

NoteEvent off(int note, double wait, int channel = 1) { return { note, 0, channel, false, wait }; }

// Absolute times of a list.
std::vector<double> timesOf(const std::vector<NoteEvent>& events)
{
    std::vector<double> times;
    double t = 0.0;
    for (const auto& e : events)
        times.push_back(t += e.waitMs);
    return times;
}

// An event with its absolute time, for comparing lists by time.
struct Timed
{
    int note;
    bool isOn;
    double time;
};

void expectTimed(const std::vector<NoteEvent>& events, const std::vector<Timed>& expected)
{
    ASSERT_EQ(events.size(), expected.size());
    const auto times = timesOf(events);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i].note, expected[i].note);
        EXPECT_EQ(events[i].isOn, expected[i].isOn);
        EXPECT_NEAR(times[i], expected[i].time, kTolerance);
    }
}

}

// --- rounding -----------------------------------------------------------------------

TEST(RoundingTest, HalfToEvenMatchesTheFrameworkRule)
{
    const struct { double v; int expected; } cases[] = {
        { 0.5, 0 }, { 1.5, 2 }, { 2.5, 2 }, { -0.5, 0 }, { -1.5, -2 }, { -2.5, -2 }, { 1000.4, 1000 }, { 1000.6, 1001 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundHalfToEven(c.v), c.expected) << c.v;
}

// --- quantizeTime ---------------------------------------------------------------------

TEST(QuantizeTimeTest, PullsTowardsTheGridByTheAmount)
{
    // Grid 125 ms: a 1/16 note at 120 bpm.
    const struct { double t, grid; int amount; double expected; } cases[] = {
        { 140.0, 125.0, 100, 125.0 },  // exactly on the grid
        { 140.0, 125.0, 0, 140.0 },    // unchanged
        { 140.0, 125.0, 50, 132.5 },   // half way
        { 140.0, 125.0, 150, 125.0 },  // amount clamped to 100
        { 62.5, 125.0, 100, 125.0 },   // a half goes away from zero
        { 312.5, 125.0, 100, 375.0 },  // ... also where ties-to-even would go down
        { 140.0, 0.0, 100, 140.0 },    // no grid
        { 140.0, -5.0, 100, 140.0 },
        { 140.0, 0.0, -100, 140.0 },   // no grid, no humanising either
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(quantizeTime(c.t, c.grid, 60, 1, 0, c.amount), c.expected)
            << "t " << c.t << " grid " << c.grid << " amount " << c.amount;
}

TEST(QuantizeTimeTest, HumanisingGivesTheHashedTimes)
{
    // Reference values computed independently from the hash and the
    // SplitMix64 finaliser.
    const struct { double t; int note, channel; uint64_t seed; int amount; double expected; } cases[] = {
        { 1000.4, 60, 1, 0, -100, 1001.5039379731332 },
        { 1000.4, 60, 1, 7, -100, 1007.2379598461138 },    // another seed, another time
        { 1000.4, 60, 1, 0, -50, 1000.9519689865665 },     // half the amount
        { 1000.4, 60, 1, 0, -150, 1001.5039379731332 },    // clamped to -100
        { 1000.5, 60, 1, 0, -100, 1001.7039379731333 },    // hashed as 1000: halves go to even
        { 140.0, 64, 2, 12345, -100, 131.893312589236 },
        { 2003.0, 60, 1, 0, -100, 1971.543798768153 },
        { 3.0, 1, 1, 0, -100, 0.0 },                        // would fall before 0
    };
    for (const auto& c : cases)
        EXPECT_NEAR(quantizeTime(c.t, 125.0, c.note, c.channel, c.seed, c.amount), c.expected, kTolerance)
            << "t " << c.t << " note " << c.note << " seed " << c.seed << " amount " << c.amount;
}

TEST(QuantizeTimeTest, HumanisingStaysInsideItsSpread)
{
    // Full amount: the grid offset doubles and the jitter is under 45 ms.
    for (int note = 0; note < 128; ++note)
    {
        const double t = 1010.0; // 10 ms after a grid point
        const double r = quantizeTime(t, 125.0, note, 1, 99, -100);
        EXPECT_LT(std::abs(r - 1020.0), 45.0) << note;
    }
}

// --- quantizeEventList -----------------------------------------------------------------

TEST(QuantizeEventListTest, AmountMovesNoteOnsAndTheirNoteOffs)
{
    // Note 60 from 10 to 110, note 64 from 140 to 260, note 67 held at the
    // end without a note-off.
    const std::vector<NoteEvent> clip = { on(60, 10.0), off(60, 100.0), on(64, 30.0), off(64, 120.0), on(67, 120.0) };
    const struct { int amount; std::vector<Timed> expected; } cases[] = {
        { 100, { { 60, true, 0.0 }, { 60, false, 100.0 }, { 64, true, 125.0 }, { 64, false, 245.0 }, { 67, true, 375.0 } } },
        { 50, { { 60, true, 5.0 }, { 60, false, 105.0 }, { 64, true, 132.5 }, { 64, false, 252.5 }, { 67, true, 377.5 } } },
        { 0, { { 60, true, 10.0 }, { 60, false, 110.0 }, { 64, true, 140.0 }, { 64, false, 260.0 }, { 67, true, 380.0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("amount " + std::to_string(c.amount));
        auto events = clip;
        quantizeEventList(events, 125.0, 0, c.amount);
        expectTimed(events, c.expected);
    }

    auto unchanged = clip;
    quantizeEventList(unchanged, 0.0, 0, 100);
    EXPECT_EQ(unchanged, clip);
    quantizeEventList(unchanged, 0.0, 0, -100);
    EXPECT_EQ(unchanged, clip);
}

TEST(QuantizeEventListTest, NoteOffComesFirstWhenTwoEventsMeet)
{
    // Note 64 starts at 240 and is pulled to 250, where note 60 ends.
    std::vector<NoteEvent> events = { on(60, 0.0), on(64, 240.0), off(60, 10.0), off(64, 50.0) };
    quantizeEventList(events, 125.0, 0, 100);
    expectTimed(events, { { 60, true, 0.0 }, { 60, false, 250.0 }, { 64, true, 250.0 }, { 64, false, 310.0 } });
    EXPECT_EQ(events[2].waitMs, 0.0);
}

TEST(QuantizeEventListTest, HumanisingGivesTheHashedTimes)
{
    // First note at 10, a chord at 500/503/506, a single note at 1000, two
    // notes exactly 50 ms apart at 1500/1550 (still a chord); grid 125 ms,
    // amount -100, seed 0. Reference values computed independently.
    std::vector<NoteEvent> events = {
        on(60, 10.0), off(60, 100.0),
        on(64, 390.0), on(67, 3.0), on(71, 3.0),
        off(64, 194.0), off(67, 0.0), off(71, 0.0),
        on(72, 300.0), off(72, 100.0),
        on(48, 408.0), on(52, 50.0), off(48, 50.0), off(52, 0.0),
    };
    quantizeEventList(events, 125.0, 0, -100);
    expectTimed(events, {
        { 60, true, 10.0 },
        { 60, false, 110.0 },
        { 67, true, 503.1303387183512 },
        { 64, true, 504.2021086471734 },
        { 71, true, 510.66755263447544 },
        { 67, false, 700.1303387183511 },
        { 64, false, 704.2021086471734 },
        { 71, false, 704.6675526344754 },
        { 72, true, 992.1433303064763 },
        { 72, false, 1092.1433303064764 },
        { 48, true, 1518.7493521338881 },
        { 52, true, 1613.2506478661119 },
        { 48, false, 1618.7493521338881 },
        { 52, false, 1663.2506478661119 },
    });
}

TEST(QuantizeEventListTest, HumanisingKeepsTheFirstNoteAndHoldsChordsTogether)
{
    // A clip that starts off the grid, then three-note chords struck
    // together, each followed by its note-offs.
    std::vector<NoteEvent> clip = { on(48, 37.0), off(48, 100.0) };
    for (int c = 0; c < 8; ++c)
    {
        clip.push_back(on(60, 263.0 + c * 11.0));
        clip.push_back(on(64, 0.0));
        clip.push_back(on(67, 0.0));
        clip.push_back(off(60, 100.0));
        clip.push_back(off(64, 0.0));
        clip.push_back(off(67, 0.0));
    }

    for (const uint64_t seed : { uint64_t { 0 }, uint64_t { 1 }, uint64_t { 0xfeedULL } })
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto events = clip;
        quantizeEventList(events, 125.0, seed, -100);

        ASSERT_EQ(events.size(), clip.size());
        EXPECT_EQ(events[0], clip[0]); // the first note keeps its time exactly

        // Every chord's notes stay within 24 ms of each other, and every
        // note keeps its length.
        const auto times = timesOf(events);
        std::vector<double> chordOns;
        for (size_t i = 0; i < events.size(); ++i)
        {
            if (!events[i].isOn)
                continue;
            for (size_t j = i + 1; j < events.size(); ++j)
                if (!events[j].isOn && events[j].note == events[i].note)
                {
                    EXPECT_NEAR(times[j] - times[i], 100.0, 1e-6);
                    break;
                }
            if (events[i].note != 48)
                chordOns.push_back(times[i]);
        }
        ASSERT_EQ(chordOns.size(), 24u);
        for (size_t c = 0; c < chordOns.size(); c += 3)
        {
            const auto [lo, hi] = std::minmax({ chordOns[c], chordOns[c + 1], chordOns[c + 2] });
            EXPECT_LT(hi - lo, 24.0);
        }
    }
}

TEST(QuantizeEventListTest, HumanisedChordOpeningTheClipScattersAroundItsFirstNote)
{
    std::vector<NoteEvent> events = { on(60, 0.0), on(64, 2.0), on(67, 2.0), off(60, 400.0), off(64, 0.0), off(67, 0.0) };
    quantizeEventList(events, 125.0, 0, -100);
    // 64 would fall before 0 and is placed at 0.
    expectTimed(events, {
        { 60, true, 0.0 },
        { 64, true, 0.0 },
        { 67, true, 6.285064430465471 },
        { 64, false, 402.0 },
        { 60, false, 404.0 },
        { 67, false, 406.28506443046547 },
    });
}

TEST(QuantizeEventListTest, HumanisingIsDeterministicPerSeed)
{
    std::vector<NoteEvent> clip;
    for (int i = 0; i < 16; ++i)
    {
        clip.push_back(on(60 + i % 5, 117.0 + i));
        clip.push_back(off(60 + i % 5, 60.0));
    }

    auto a = clip, b = clip, c = clip;
    quantizeEventList(a, 125.0, 42, -70);
    quantizeEventList(b, 125.0, 42, -70);
    quantizeEventList(c, 125.0, 43, -70);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, clip);
}

// --- rebuildEventsFromTimes ------------------------------------------------------------

TEST(RebuildEventsTest, SortsStablyAndPutsNoteOffsFirstOnlyAtEqualTimes)
{
    // Same time 100 for all but the last: an on before an off swaps; two ons,
    // two offs and an off before an on keep their order.
    std::vector<NoteEvent> events = { on(60, 0.0), off(61, 0.0), on(62, 0.0), on(63, 0.0), off(64, 0.0),
                                      off(65, 0.0), on(66, 0.0) };
    rebuildEventsFromTimes(events, { 100.0, 100.0, 100.0, 100.0, 100.0, 100.0, 50.0 });
    std::vector<int> notes;
    for (const auto& e : events)
        notes.push_back(e.note);
    EXPECT_EQ(notes, (std::vector<int> { 66, 61, 64, 65, 60, 62, 63 }));
    expectTimed(events, { { 66, true, 50.0 }, { 61, false, 100.0 }, { 64, false, 100.0 }, { 65, false, 100.0 },
                          { 60, true, 100.0 }, { 62, true, 100.0 }, { 63, true, 100.0 } });
}

// --- trimEventsToLength ------------------------------------------------------------------

TEST(TrimEventsTest, FitsAListToALength)
{
    // A 3000 ms clip fitted to a 2000 ms pass.
    std::vector<NoteEvent> events = {
        off(50, 100.0),           // 100: ends nothing, dropped
        on(60, 100.0),            // 200
        on(62, 800.0),            // 1000
        off(60, 300.0),           // 1300
        on(64, 700.0),            // 2000: at the length, kept
        off(62, 500.0),           // 2500: ends at 2000
        on(65, 0.000002),         // 2500.000002: after the length, dropped
        off(64, 299.999998),      // 2800: ends at 2000
        off(65, 200.0),           // 3000: its note was dropped
    };
    trimEventsToLength(events, 2000.0);
    expectTimed(events, {
        { 60, true, 200.0 },
        { 62, true, 1000.0 },
        { 60, false, 1300.0 },
        { 62, false, 2000.0 },
        { 64, false, 2000.0 },
        { 64, true, 2000.0 },
    });

    std::vector<NoteEvent> edge = { on(60, 1000.0000005), on(61, 0.0000015), off(60, 10.0) };
    trimEventsToLength(edge, 1000.0);
    expectTimed(edge, { { 60, false, 1000.0 }, { 60, true, 1000.0000005 } });
}

// --- seekEvents --------------------------------------------------------------------------

TEST(SeekEventsTest, FindsTheCursorAndTheSoundingNotes)
{
    // 60 from 100 to 300, 64 from 200 to 400, 67 from 500 to 600.
    const std::vector<NoteEvent> events = { on(60, 100.0), on(64, 100.0), off(60, 100.0),
                                            off(64, 100.0), on(67, 100.0), off(67, 100.0) };
    const struct { double pos; bool found; uint64_t cursor; double toNext; std::vector<int> sounding; } cases[] = {
        { 50.0, true, 0, 100.0, {} },
        { 100.0, true, 1, 200.0, { 0 } },      // an event exactly at the position has played
        { 250.0, true, 2, 100.0, { 0, 1 } },
        { 350.0, true, 3, 100.0, { 1 } },
        { 450.0, true, 4, 100.0, {} },
        { 599.0, true, 5, 2.0, { 4 } },
        { 0.0, false, 0, 0.0, {} },
        { -10.0, false, 0, 0.0, {} },
        { 600.0, false, 0, 0.0, {} },          // the end is not inside
        { 700.0, false, 0, 0.0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("position " + std::to_string(c.pos));
        uint64_t cursor = 99;
        double toNext = -1.0;
        std::vector<int> sounding = { 7, 8 };
        ASSERT_EQ(seekEvents(events, c.pos, 2.0, cursor, toNext, sounding), c.found);
        EXPECT_EQ(sounding, c.sounding);
        if (c.found)
        {
            EXPECT_EQ(cursor, c.cursor);
            EXPECT_DOUBLE_EQ(toNext, c.toNext);
        }
    }

    uint64_t cursor = 0;
    double toNext = 0.0;
    std::vector<int> sounding;
    EXPECT_FALSE(seekEvents({ on(60, 100.0) }, 50.0, 1.0, cursor, toNext, sounding));
}

TEST(SeekEventsTest, ANoteOffEndsTheEarliestMatchingNote)
{
    // Two notes 60 on channel 1 and one on channel 2; one note-off on channel 1.
    const std::vector<NoteEvent> events = { on(60, 10.0), on(60, 10.0, 2), on(60, 10.0), off(60, 10.0),
                                            off(60, 10.0), off(60, 10.0, 2) };
    uint64_t cursor = 0;
    double toNext = 0.0;
    std::vector<int> sounding;
    ASSERT_TRUE(seekEvents(events, 45.0, 1.0, cursor, toNext, sounding));
    EXPECT_EQ(sounding, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(cursor, 4u);
}
