/*
 * Tests the notes the processor sends out and the velocities it gives them. Most tests call the
 * send, blend and velocity steps directly through ProcessorProbe on a bare PluginProcessor and
 * read the bytes back from a juce::MidiBuffer. The rest run whole blocks through EngineDriver and
 * check its output and the per-layer state. A layer's notes are also recorded as cascade events
 * for the layer above. Whether that layer takes a note over decides if it reaches the output.
 */
#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "EngineModes.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
struct Sent
{
    int status;
    int note;
    int velocity;
};

// Reads status, note and velocity bytes of every event in buffer order, so note-on and note-off
// can be checked by index.
std::vector<Sent> contents(const juce::MidiBuffer& b)
{
    std::vector<Sent> r;
    for (const auto meta : b)
        r.push_back({ meta.data[0], meta.data[1], meta.data[2] });
    return r;
}

// Clip for one key whose single note `note` starts at 0 and ends at 400.
KeyClip oneNoteClip(int note) { return clipAt({ { 0, note, true }, { 400, note, false } }); }
}

TEST(NoteOutput, ClampsWhatItSends)
{
    struct Case { int channel, note, velocity; int status, sentNote, sentVelocity; };
    // Channel is clamped to 1..16 and note and velocity to their byte ranges, with note-on
    // velocity at least 1. For example, channel 20 becomes 16, giving status 0x90 | 15 = 0x9F, and
    // velocity -7 becomes 1.
    const Case cases[] = {
        { 0, 60, 0, 0x90, 60, 1 },   { 1, 60, -7, 0x90, 60, 1 },   { 20, 60, 200, 0x9F, 60, 127 },
        { 5, -3, 64, 0x94, 0, 64 },  { 16, 300, 64, 0x9F, 127, 64 },
    };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        juce::MidiBuffer out;
        ProcessorProbe::setEmitter(p, 3); // the top layer hands nothing on
        ProcessorProbe::sendNoteOn(p, out, c.channel, c.note, c.velocity, 5);
        ProcessorProbe::sendNoteOff(p, out, c.channel, c.note, 9);
        const auto sent = contents(out);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].status, c.status);
        EXPECT_EQ(sent[0].note, c.sentNote);
        EXPECT_EQ(sent[0].velocity, c.sentVelocity);
        // The note-off keeps the clamped channel nibble under status 0x80 and always carries
        // velocity 0.
        EXPECT_EQ(sent[1].status, (c.status & 0x0F) | 0x80);
        EXPECT_EQ(sent[1].velocity, 0);
    }
}

TEST(NoteOutput, ALayerHandsOnOneNoteOnAndOneNoteOff)
{
    PluginProcessor p;
    p.visibleLayers = 2;
    juce::MidiBuffer out;
    ProcessorProbe::setEmitter(p, 0);
    // Two note-ons and two note-offs on the same channel and key reach the layer above as a single
    // pair. That pair is the first note-on at offset 0 and the last note-off at offset 30.
    ProcessorProbe::sendNoteOn(p, out, 1, 60, 90, 0);
    ProcessorProbe::sendNoteOn(p, out, 1, 60, 80, 10);
    ProcessorProbe::sendNoteOff(p, out, 1, 60, 20);
    ProcessorProbe::sendNoteOff(p, out, 1, 60, 30);

    const auto& events = ProcessorProbe::cascadeEvents(p);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].isOn);
    EXPECT_EQ(events[0].sampleOffset, 0);
    EXPECT_EQ(events[0].targetLayer, 1);
    EXPECT_FALSE(events[1].isOn);
    EXPECT_EQ(events[1].sampleOffset, 30);
    // Both players' notes reach the output; the de-duplication merges them later.
    EXPECT_EQ(contents(out).size(), 4u);
}

TEST(NoteOutput, ANoteTakenOverByTheLayerAboveIsNotSent)
{
    struct Case
    {
        const char* name;
        int visible;
        int focus;
        int clipLayer;
        bool dryAbove;
        bool sent;
    };
    // The decisive layer is the one above the focused layer, not above the emitter. With focus 2
    // and three layers visible, only a clip on layer 2 stops the note, so a clip on layer 1 does
    // not.
    const Case cases[] = {
        { "next layer holds a clip", 2, 0, 1, false, false },
        { "next layer is dry", 2, 0, 1, true, true },
        { "next layer is hidden", 1, 0, 1, false, true },
        { "focus 2 decides by layer 2's clip, which is empty", 3, 2, 1, false, true },
        { "focus 2 decides by layer 2's clip", 3, 2, 2, false, false },
    };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        p.visibleLayers = c.visible;
        p.setFocusedLayer(c.focus);
        p.layerDry[(size_t) c.clipLayer] = c.dryAbove;
        ProcessorProbe::setClip(p, 60, c.clipLayer, oneNoteClip(72));
        juce::MidiBuffer out;
        ProcessorProbe::setEmitter(p, 0);
        ProcessorProbe::sendNoteOn(p, out, 1, 60, 90, 0);
        ProcessorProbe::sendNoteOff(p, out, 1, 60, 40);
        EXPECT_EQ(contents(out).size(), c.sent ? 2u : 0u) << c.name;
        // Cascade events are recorded in every case, whether or not the output carries the note.
        EXPECT_EQ(ProcessorProbe::cascadeEvents(p).size(), 2u) << c.name;
    }
}

TEST(NoteOutput, AMutedLayerCountsButOnlyLetsOwnNotesThrough)
{
    EngineDriver d;
    auto& p = d.processor();
    p.visibleLayers = 2;
    p.keyboardInteraction = InteractionModes::kLayer; // the unfocused layer is muted
    p.cascadeEnabled = false;
    ProcessorProbe::setClip(p, 60, 1, oneNoteClip(72));
    p.keyboardStates[1].noteOn(1, 60, 0.8f); // clip on muted layer 1
    p.keyboardStates[1].noteOn(1, 62, 0.8f); // own note on muted layer 1
    d.block();
    ASSERT_TRUE(ProcessorProbe::layerMuted(p)[1]);
    ASSERT_TRUE(ProcessorProbe::player(p, 60, 1).isActive());
    int clipNotes = 0, ownNotes = 0;
    for (const auto& e : d.output())
    {
        clipNotes += e.isNoteOn() && e.note() == 72;
        ownNotes += e.isNoteOn() && e.note() == 62;
    }
    // The clip's note 72 on the muted layer is held back while the own note 62 passes. Layer 1's
    // note count still records 72.
    EXPECT_EQ(clipNotes, 0);
    EXPECT_EQ(ownNotes, 1);
    EXPECT_EQ(ProcessorProbe::layerNoteCounts(p)[1][72], 1);
}

TEST(NoteOutput, VelocityBlend)
{
    struct Case { bool power; int amount; int event; int source; int expected; };
    // Blend is event + (source - event) * amount / 100, rounded away from zero and clamped to
    // 1..127. For example, 101 and 40 at 50 give 70.5, which becomes 71. With power off, the event
    // velocity is only clamped.
    const Case cases[] = {
        { true, 50, 100, 40, 70 }, { true, 0, 100, 40, 100 }, { true, 100, 100, 40, 40 }, { false, 50, 100, 40, 100 },
        { true, 50, 101, 40, 71 }, // 70.5 rounds away from zero
        { true, 50, 1, 0, 1 },     { false, 50, 300, 0, 127 }, { true, 100, 50, 200, 127 },
    };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        p.velControlPower = c.power;
        p.velControlAmount = c.amount;
        EXPECT_EQ(ProcessorProbe::blendVelocity(p, c.event, c.source), c.expected)
            << c.power << " " << c.amount << " " << c.event << " " << c.source;
    }
}

TEST(NoteOutput, VelocitySources)
{
    PluginProcessor p;
    KeyPlayState s;
    s.key = 60;
    s.velocity = 40;
    ProcessorProbe::polyAftertouch(p)[60] = 20;
    ProcessorProbe::polyAftertouch(p)[0] = 10;
    ProcessorProbe::modSourceValue(p) = 0;

    struct Case { int source; int expected; };
    // The results imply a 50% blend at the processor's defaults. Source 1 blends with the state's
    // velocity 40 to give 70. Sources 2 and 3 blend with modSourceValue 0 to give 50. Source 4
    // blends with the key's poly aftertouch 20 to give 60. The unknown source 9 leaves 100 as it
    // is.
    const Case cases[] = { { 0, 100 }, { 1, 70 }, { 2, 50 }, { 3, 50 }, { 4, 60 }, { 9, 100 } };
    for (const auto& c : cases)
    {
        p.velModSource = c.source;
        EXPECT_EQ(ProcessorProbe::velocityForState(p, 100, s), c.expected) << "source " << c.source;
    }

    p.velModSource = 4;
    s.key = -1; // no key: entry 0
    EXPECT_EQ(ProcessorProbe::velocityForState(p, 100, s), 55);
    s.fixedVelocity = true;
    // A fixed velocity ignores the source, so 200 is only clamped to 127.
    EXPECT_EQ(ProcessorProbe::velocityForState(p, 200, s), 127);
}

TEST(NoteOutput, CapturesTheChosenSource)
{
    EngineDriver d;
    auto& p = d.processor();

    p.velModSource = 2;
    // With source 2 only controller 1 is captured; controller 7 and channel pressure leave the
    // value at 33.
    d.send(0, juce::MidiMessage::controllerEvent(1, 1, 33));
    d.send(1, juce::MidiMessage::controllerEvent(1, 7, 99));
    d.send(2, juce::MidiMessage::channelPressureChange(1, 90));
    d.block();
    EXPECT_EQ(ProcessorProbe::modSourceValue(p), 33);

    p.velModSource = 3;
    d.send(d.now(), juce::MidiMessage::channelPressureChange(1, 44));
    d.block();
    EXPECT_EQ(ProcessorProbe::modSourceValue(p), 44);

    p.velModSource = 4;
    d.noteOn(d.now(), 62, 100, 2);
    d.send(d.now() + 1, juce::MidiMessage::aftertouchChange(1, 70, 55));
    // Under source 4, channel pressure on channel 2 is stored as poly aftertouch for key 62, which
    // was started with channel argument 2. modSourceValue is left unchanged.
    d.send(d.now() + 2, juce::MidiMessage::channelPressureChange(2, 66));
    d.block();
    EXPECT_EQ(ProcessorProbe::polyAftertouch(p)[70], 55);
    EXPECT_EQ(ProcessorProbe::polyAftertouch(p)[62], 66);
    EXPECT_EQ(ProcessorProbe::modSourceValue(p), 44);

    p.velModSource = 1;
    d.send(d.now(), juce::MidiMessage::controllerEvent(1, 1, 5));
    d.block();
    // Under source 1, controller 1 is no longer captured, so the value stays at 44.
    EXPECT_EQ(ProcessorProbe::modSourceValue(p), 44);
}

TEST(NoteOutput, AllNotesOffWithNothingSoundingSendsNothing)
{
    EngineDriver d;
    d.processor().allNotesOffRequest = true;
    d.block();
    EXPECT_TRUE(d.output().empty());
}

TEST(NoteOutput, ANoteHandedUpIsEndedAboveEvenAfterCascadeIsSwitchedOff)
{
    EngineDriver d(48000.0, 480);
    auto& p = d.processor();
    p.visibleLayers = 2;
    // Layer 0's clip sounds note 64 for a second; layer 1 holds a single note on key 64.
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 64, true }, { 1000, 64, false }, { 1100, 65, true }, { 1200, 65, false } }));
    ProcessorProbe::setClip(p, 64, 1, clipAt({ { 0, 76, true }, { 100, 76, false } }));
    d.noteOn(0, 60);
    d.runMs(500);
    ASSERT_TRUE(ProcessorProbe::player(p, 64, 1).isActive());

    p.cascadeEnabled = false;
    d.runMs(1000);
    // Switching cascade off at 500 must not strand layer 1's player: the note-off for 64 at 1000
    // still reaches it, and no note is left hanging.
    EXPECT_FALSE(ProcessorProbe::player(p, 64, 1).isActive());
    EXPECT_TRUE(d.hangingNotes().empty());
}
