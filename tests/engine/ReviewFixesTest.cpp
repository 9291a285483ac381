// Faults found in the audio block, note output, playback, recording and
// re-quantising: odd host input, notes that ended late or before they began,
// and notes lost at the end of a take.

#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
std::vector<int64_t> timesOf(const EngineDriver& d, int note, bool on)
{
    std::vector<int64_t> r;
    for (const auto& e : d.output())
        if (e.note() == note && (on ? e.isNoteOn() : e.isNoteOff()))
            r.push_back(e.time);
    return r;
}

int firstOffsetOf(const juce::MidiBuffer& out, int note, bool on)
{
    for (const auto meta : out)
    {
        const auto m = meta.getMessage();
        if (m.getNoteNumber() == note && (on ? m.isNoteOn() : m.isNoteOff()))
            return meta.samplePosition;
    }
    return -1;
}
}

// A raw message can carry a note byte above 127; it is clamped where it is
// used, like every other value out of the MIDI range.
TEST(ReviewFixes, NoteNumbersOutsideTheMidiRangeAreClamped)
{
    EngineDriver d;
    const juce::uint8 on[3] = { 0x90, 200, 100 };
    const juce::uint8 off[3] = { 0x80, 200, 0 };
    d.send(10, juce::MidiMessage(on, 3));
    d.send(300, juce::MidiMessage(off, 3));
    d.block();
    EXPECT_EQ(timesOf(d, 127, true), std::vector<int64_t> { 10 });
    EXPECT_EQ(timesOf(d, 127, false), std::vector<int64_t> { 300 });
    EXPECT_FALSE(ProcessorProbe::hostKeyHeld(d.processor())[127]);
    EXPECT_TRUE(d.hangingNotes().empty());
}

// A block without samples has no position for the on-screen keys' events:
// they wait for the next block instead of being sent before it began.
TEST(ReviewFixes, OnScreenKeysWaitThroughABlockWithoutSamples)
{
    EngineDriver d;
    auto& p = d.processor();
    p.setVisibleLayers(2);
    p.keyboardStates[0].noteOn(1, 64, 0.8f);
    p.keyboardStates[1].noteOn(1, 67, 0.8f);
    d.block(0);
    EXPECT_TRUE(d.output().empty());
    d.block();
    EXPECT_EQ(timesOf(d, 64, true), std::vector<int64_t> { 0 });
    EXPECT_EQ(timesOf(d, 67, true), std::vector<int64_t> { 0 });

    p.keyboardStates[0].noteOff(1, 64, 0.0f);
    p.keyboardStates[1].noteOff(1, 67, 0.0f);
    d.block(0);
    d.block();
    EXPECT_EQ(timesOf(d, 64, false), std::vector<int64_t> { 512 });
    EXPECT_EQ(timesOf(d, 67, false), std::vector<int64_t> { 512 });
    EXPECT_TRUE(d.hangingNotes().empty());
}

// A tempo or position that is not a finite number leaves the last good one:
// clips keep their timing and start when their key is pressed.
TEST(ReviewFixes, ATempoOrPositionThatIsNotANumberIsIgnored)
{
    struct Case
    {
        const char* name;
        double bpm;
        double ppq;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& c : { Case { "infinite tempo", inf, 0.0 }, Case { "position not a number", 120.0, nan } })
    {
        SCOPED_TRACE(c.name);
        EngineDriver d;
        auto& p = d.processor();
        p.launchQuantPower = true;
        p.launchQuantNote = 2;
        ProcessorProbe::setClip(p, 60, 0, runOfNotes(72, 4, 250.0, 200.0));
        d.playHead().playing = true;
        d.block();
        d.playHead().bpm = c.bpm;
        d.playHead().ppq = c.ppq;
        d.noteOn(5000, 60);
        d.noteOff(60000, 60);
        d.runMs(2000);

        EXPECT_EQ(timesOf(d, 72, true), std::vector<int64_t> { 5000 });
        EXPECT_EQ(timesOf(d, 73, true), std::vector<int64_t> { 5000 + 11025 }); // 250 ms at 120 bpm
        EXPECT_TRUE(d.hangingNotes().empty());
    }
}

// The key's own note beside a dry layer's clip bypasses the layer counts and
// cascade when it starts, and so when the clip's end stops it. Counted as a
// clip note, its note-off was held back while another key's same note was
// taken over by the layer above, and it ended that layer's clip early.
TEST(ReviewFixes, ADryLayersOwnNoteEndsWithItsClipOutsideTheCounts)
{
    EngineDriver d;
    auto& p = d.processor();
    p.setVisibleLayers(2);
    p.layerDry[0] = true;
    ProcessorProbe::setClip(p, 64, 1, clipAt({ { 0, 90, true }, { 5000, 90, false } }));
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 64, true }, { 5000, 64, false } })); // layer 1 plays for its 64
    ProcessorProbe::setClip(p, 64, 0, runOfNotes(70, 2, 100.0, 80.0)); // ends after 180 ms, without note 64
    d.noteOn(0, 60);
    d.noteOn(4410, 64); // its own note 64 sounds beside the clip
    d.noteOff(44100, 64);
    d.noteOff(88200, 60);
    d.runUntil(30000);

    ASSERT_EQ(timesOf(d, 64, true), std::vector<int64_t> { 4410 });
    EXPECT_EQ(timesOf(d, 64, false), std::vector<int64_t> { 4410 + 7938 }); // the clip's end
    EXPECT_TRUE(ProcessorProbe::player(p, 64, 1).isActive()) << "key 60 still holds the note layer 1 took over";

    d.runMs(3000);
    EXPECT_FALSE(ProcessorProbe::player(p, 64, 1).isActive());
    EXPECT_TRUE(d.hangingNotes().empty());
}

// The editor can switch quantisation between a block's key presses and its
// requantise step. A clip launched part-way in earlier in that block has
// sounded its notes at the press: what the requantising ends or starts must
// come there too, not at the block's start, before those note-ons.
TEST(ReviewFixes, RequantisingAClipLaunchedPartWayInKeepsItsNotesInOrder)
{
    constexpr double kRate = 48000.0;
    EngineDriver d(kRate, 512);
    auto& p = d.processor();
    p.launchQuantPower = true;
    p.launchQuantNote = 2; // presses up to 50 ms after a launch join it part-way in
    ProcessorProbe::setClip(p, 60, 0, runOfNotes(80, 8, 250.0, 200.0));
    // Note 70 sounds from 10 to 40 ms; on the 1/32 grid (62.5 ms) from 0 to 30 ms.
    ProcessorProbe::setClip(p, 62, 0, clipAt({ { 10, 70, true }, { 40, 70, false }, { 100, 71, true }, { 150, 71, false } }));
    d.noteOn(0, 60); // the launch at sample 0
    d.runUntil(1536);

    // The block from sample 1536: a press 35 ms after the launch, at offset 144...
    juce::MidiBuffer out;
    ProcessorProbe::handleNoteOn(p, 62, 100, 1, 144, kRate, out);
    ASSERT_EQ(firstOffsetOf(out, 70, true), 144);
    // ...then quantisation is switched on and the block requantises.
    p.inputQuantPower = true;
    p.inputQuantNote = 5;
    p.inputQuantAmount = 100;
    ProcessorProbe::requantizePlayers(p, kRate, out);

    EXPECT_EQ(firstOffsetOf(out, 70, false), 144); // at 35 ms note 70 has ended in the new timing
    EXPECT_TRUE(ProcessorProbe::player(p, 62).soundingNotes.empty());
}

// The block's notes reach the take only after the layers have played; a take
// stored earlier in the block (the record key let go, a layer change) must
// still get what the block sounded before it.
TEST(ReviewFixes, NotesOfTheBlockThatEndsATakeBelongToIt)
{
    for (const bool layerChange : { false, true })
    {
        SCOPED_TRACE(layerChange ? "layer change" : "record key released");
        EngineDriver d;
        auto& p = d.processor();
        p.setVisibleLayers(2);
        d.noteOn(0, 48); // record onto the selected key, 60
        // One block, 1024 to 1535: a short note, then the take ends.
        d.noteOn(1030, 62);
        d.noteOff(1060, 62);
        if (layerChange)
            d.noteOn(1100, 54); // next layer: the take is stored, a new one waits on layer 1
        else
            d.noteOff(1100, 48);
        d.runUntil(2048);

        const auto clip = p.getKeyClip(60, 0);
        ASSERT_EQ(clip.events.size(), 2u);
        EXPECT_EQ(clip.events[0].note, 62);
        EXPECT_TRUE(clip.events[0].isOn);
        EXPECT_NEAR(clip.events[1].waitMs, 30.0 / 44.1, 1e-9);
        EXPECT_TRUE(ProcessorProbe::take(p).empty()); // nothing carried into a new take
        EXPECT_EQ(ProcessorProbe::recording(p), layerChange);
    }
}
