#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kRate = 48000.0; // 48 samples per millisecond
constexpr int kKey = 60;

int64_t ms(double v) { return (int64_t) std::llround(v * 48.0); }

// Notes 70-75, 60 ms each, played off the 1/16 grid (125 ms at 120 bpm).
// Quantised fully they start at 0, 125, 250, 375, 500 and 750 ms.
KeyClip offGridClip()
{
    return clipAt({ { 10, 70, true }, { 70, 70, false },
                    { 140, 71, true }, { 200, 71, false },
                    { 290, 72, true }, { 350, 72, false },
                    { 440, 73, true }, { 500, 73, false },
                    { 560, 74, true }, { 620, 74, false },
                    { 690, 75, true }, { 750, 75, false } });
}

struct Fixture
{
    EngineDriver driver { kRate, 512 };
    PluginProcessor& p = driver.processor();

    Fixture()
    {
        ProcessorProbe::setClip(p, kKey, 0, offGridClip());
        p.inputQuantPower.store(true);
        p.inputQuantNote.store(4); // 1/16
        p.inputQuantFeel.store(0);
        p.inputQuantAmount.store(100);
        driver.noteOn(0, kKey);
    }

    void switchQuantisationOff()
    {
        p.inputQuantPower.store(false);
        p.requantizeRequest.store(true);
    }

    std::vector<std::pair<int, int64_t>> noteOns() const
    {
        std::vector<std::pair<int, int64_t>> r;
        for (const auto& e : driver.noteOns())
            r.push_back({ e.note(), e.time });
        return r;
    }

    int64_t noteOffTime(int note) const
    {
        for (const auto& e : driver.noteOffs())
            if (e.note() == note)
                return e.time;
        return -1;
    }
};
}

TEST(Requantize, SwitchingQuantisationOffRestoresTheTimingWithoutRestarting)
{
    Fixture f;
    // Quantised, note 72 sounds from 250 to 310 ms; at the block boundary
    // near 309 ms it sounds in the unquantised timing too (290 to 350).
    f.driver.runUntil(ms(300));
    ASSERT_LT(f.driver.now(), ms(310));
    f.switchQuantisationOff();
    f.driver.runMs(800);

    using NoteAt = std::pair<int, int64_t>;
    EXPECT_EQ(f.noteOns(), (std::vector<NoteAt> {
                               { 70, ms(0) }, { 71, ms(125) }, { 72, ms(250) }, // quantised, before the switch
                               { 73, ms(440) }, { 74, ms(560) }, { 75, ms(690) }, // as played
                           }));
    // The note that sounded across the switch was not struck again and ends
    // where its unquantised note-off lies.
    EXPECT_EQ(f.noteOffTime(72), ms(350));
    EXPECT_EQ(f.noteOffTime(75), ms(750));
    EXPECT_TRUE(f.driver.hangingNotes().empty());
}

TEST(Requantize, APlayheadPastTheNewEndStopsTheClip)
{
    Fixture f;
    // Quantised, note 75 sounds from 750 to 810 ms; the unquantised clip
    // has already ended at 750 ms.
    f.driver.runUntil(ms(775));
    const int64_t switchedAt = f.driver.now();
    ASSERT_LT(switchedAt, ms(810));
    f.switchQuantisationOff();
    f.driver.runMs(200);

    EXPECT_EQ(f.driver.noteOns().back().note(), 75);
    EXPECT_EQ(f.driver.noteOns().size(), 6u);
    EXPECT_EQ(f.noteOffTime(75), switchedAt);
    EXPECT_TRUE(f.driver.hangingNotes().empty());
    EXPECT_FALSE(ProcessorProbe::player(f.p, kKey).playing);
}
