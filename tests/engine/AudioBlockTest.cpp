/*
 * Drives the processor block by block through EngineDriver and checks what each audio block does
 * with requests, transport changes, incoming MIDI, on-screen keyboards and modifier keys.
 * ProcessorProbe reads and sets internal state such as players, clips, cascade links and held
 * keys. So each test sets fields on the processor, queues MIDI at sample times, runs one or more
 * blocks, and then inspects both the MIDI output and that state. Many tests end by checking
 * hangingNotes, so no note-on is left without its note-off.
 */
#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "EngineModes.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
// A sequence long enough to keep playing through a test: notes 72.. every 250 ms.
KeyClip longClip(int firstNote = 72) { return runOfNotes(firstNote, 16, 250.0, 200.0); }

// Counts note-ons of the note on any channel and at any time in the block, so a duplicate sent on
// another channel also counts.
int countNoteOns(const std::vector<TimedMidi>& out, int note)
{
    return (int) std::count_if(out.begin(), out.end(), [note](const TimedMidi& e) { return e.isNoteOn() && e.note() == note; });
}

int countNoteOffs(const std::vector<TimedMidi>& out, int note)
{
    return (int) std::count_if(out.begin(), out.end(), [note](const TimedMidi& e) { return e.isNoteOff() && e.note() == note; });
}
}

// The request flag is cleared by the block that honours it, so the third block, with no new input,
// must produce no output at all.
TEST(AudioBlock, AllNotesOffRequestIsTakenOnce)
{
    EngineDriver d;
    d.noteOn(0, 64);
    d.block();
    ASSERT_EQ(countNoteOns(d.output(), 64), 1);

    d.processor().allNotesOffRequest = true;
    d.clearOutput();
    d.block();
    EXPECT_EQ(countNoteOffs(d.output(), 64), 1);
    EXPECT_FALSE(d.processor().allNotesOffRequest.load());
    // The probe's record for channel 0, note 64 is emptied too, so the key no longer counts as
    // sounding.
    EXPECT_EQ(ProcessorProbe::dedup(d.processor()).count(0, 64), 0);

    d.clearOutput();
    d.block();
    EXPECT_TRUE(d.output().empty());
}

// Two layers are shown so that a cascade link exists before the transport starts; the run of 1000
// ms afterwards shows nothing restarts and no note is left hanging.
TEST(AudioBlock, TransportStartSilencesEveryPlayer)
{
    EngineDriver d;
    auto& p = d.processor();
    p.visibleLayers = 2;
    ProcessorProbe::setClip(p, 60, 0, longClip());
    ProcessorProbe::setClip(p, 73, 1, longClip(90)); // receives layer 0's second note by cascade
    d.noteOn(0, 60);
    d.runMs(400);
    ASSERT_TRUE(ProcessorProbe::player(p, 60).playing);
    ASSERT_TRUE(ProcessorProbe::player(p, 73, 1).playing);
    ASSERT_FALSE(ProcessorProbe::cascadeLinks(p).empty());

    // Flipping playing from false to true between blocks is what the block sees as a transport
    // start.
    d.playHead().playing = true;
    d.block();
    EXPECT_FALSE(ProcessorProbe::player(p, 60).isActive());
    EXPECT_FALSE(ProcessorProbe::player(p, 73, 1).isActive());
    EXPECT_TRUE(ProcessorProbe::cascadeLinks(p).empty());
    EXPECT_TRUE(d.hangingNotes().empty());
    d.runMs(1000);
    EXPECT_TRUE(d.hangingNotes().empty());
}

// The transport is running before the record key goes down, so stopping it, not releasing the key,
// is what commits the take.
TEST(AudioBlock, TransportStopDuringARecordingCommitsIt)
{
    EngineDriver d;
    auto& p = d.processor();
    d.playHead().playing = true;
    d.block();
    d.noteOn(d.now(), 48); // record key: the take goes to the selected key, 60
    d.noteOn(d.now() + 100, 62);
    d.noteOff(d.now() + 5000, 62);
    d.runMs(300);
    ASSERT_TRUE(p.publishedRecording.load());

    d.playHead().playing = false;
    d.block();
    EXPECT_FALSE(p.publishedRecording.load());
    const auto clip = p.getKeyClip(60, 0);
    ASSERT_EQ(clip.events.size(), 2u);
    EXPECT_EQ(clip.events[0].note, 62);
    EXPECT_TRUE(clip.events[0].isOn);
    EXPECT_FALSE(clip.events[1].isOn);
}

// Sustain on channel 3 is copied to all 16 channels at its own time, 10; pitch bend and volume
// each pass once on their own channel.
TEST(AudioBlock, PedalsGoToEveryChannelOtherMessagesPassOnce)
{
    EngineDriver d;
    d.send(10, juce::MidiMessage::controllerEvent(3, 64, 127));
    d.send(20, juce::MidiMessage::pitchWheel(5, 9000));
    d.send(30, juce::MidiMessage::controllerEvent(2, 7, 90));
    d.block();

    std::vector<int> sustainChannels;
    int bends = 0, volumes = 0;
    for (const auto& e : d.output())
    {
        if (e.message.isController() && e.message.getControllerNumber() == 64)
        {
            EXPECT_EQ(e.time, 10);
            EXPECT_EQ(e.message.getControllerValue(), 127);
            sustainChannels.push_back(e.channel());
        }
        if (e.message.isPitchWheel())
        {
            ++bends;
            EXPECT_EQ(e.channel(), 5);
            EXPECT_EQ(e.message.getPitchWheelValue(), 9000);
        }
        if (e.message.isController() && e.message.getControllerNumber() == 7)
            ++volumes;
    }
    // Fills the list with 1..16 in order, so the check also fixes the order of the copies.
    std::vector<int> all(16);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(sustainChannels, all);
    EXPECT_EQ(bends, 1);
    EXPECT_EQ(volumes, 1);
}

// Modes 0, 1 and 2 are layer, mix and cascade; each layer's clip starts on a different note, 72 +
// 2 * layer. In mix mode with three layers shown, layer 3 is hidden and stays silent.
TEST(AudioBlock, HostNotesReachLayersByInteractionMode)
{
    struct Case
    {
        const char* name;
        int mode;
        int visible;
        int focus;
        std::array<bool, 4> plays;
    };
    const Case cases[] = {
        { "layer mode reaches the focused layer only", 0, 4, 2, { false, false, true, false } },
        { "layer mode on the base layer", 0, 2, 0, { true, false, false, false } },
        { "mix mode copies to every shown layer", 1, 3, 0, { true, true, true, false } },
        { "cascade mode plays the base layer", 2, 3, 0, { true, false, false, false } },
    };
    for (const auto& c : cases)
    {
        EngineDriver d;
        auto& p = d.processor();
        p.keyboardInteraction = c.mode;
        // Cascade is switched on only for mode 2, so modes 0 and 1 cannot pass notes on to another
        // layer.
        p.cascadeEnabled = c.mode == 2;
        p.visibleLayers = c.visible;
        p.setFocusedLayer(c.focus);
        for (int l = 0; l < 4; ++l)
            ProcessorProbe::setClip(p, 60, l, longClip(72 + 2 * l));
        d.noteOn(0, 60);
        d.runMs(100);
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(ProcessorProbe::player(p, 60, l).playing, c.plays[(size_t) l]) << c.name << ", layer " << l;
    }
}

// The first press reaches layer 0, the second only layer 2, and layer 3 is played from its own
// keyboard; one host release must still stop all of them, including layer 1, which never played.
TEST(AudioBlock, LayerModeReleaseReachesEveryShownLayer)
{
    EngineDriver d;
    auto& p = d.processor();
    p.keyboardInteraction = InteractionModes::kLayer;
    p.cascadeEnabled = false;
    p.triggerMode = TriggerModes::kGate; // a release stops the clip
    p.visibleLayers = 4;
    for (int l = 0; l < 4; ++l)
        ProcessorProbe::setClip(p, 60, l, longClip(72 + 2 * l));
    d.noteOn(0, 60); // base layer focused
    d.block();
    p.setFocusedLayer(2);
    d.noteOn(d.now(), 60); // the same key again, now on layer 2 only
    p.keyboardStates[3].noteOn(1, 60, 0.8f); // and layer 3's own keyboard
    d.runMs(100);
    ASSERT_TRUE(ProcessorProbe::player(p, 60, 0).playing);
    ASSERT_FALSE(ProcessorProbe::player(p, 60, 1).playing);
    ASSERT_TRUE(ProcessorProbe::player(p, 60, 2).playing);
    ASSERT_TRUE(ProcessorProbe::player(p, 60, 3).playing);

    d.noteOff(d.now(), 60);
    d.block();
    for (int l = 0; l < 4; ++l)
        EXPECT_FALSE(ProcessorProbe::player(p, 60, l).playing) << "layer " << l;
}

// Notes from each layer's on-screen keyboard join the host input, are echoed to the output, and
// play only on that keyboard's layer.
TEST(AudioBlock, OnScreenKeyboardsJoinTheInput)
{
    EngineDriver d;
    auto& p = d.processor();
    p.visibleLayers = 2;
    p.keyboardStates[0].noteOn(1, 64, 0.5f);
    p.keyboardStates[1].noteOn(1, 67, 0.5f);
    d.block();
    EXPECT_EQ(countNoteOns(d.output(), 64), 1);
    EXPECT_EQ(countNoteOns(d.output(), 67), 1);
    EXPECT_TRUE(ProcessorProbe::player(p, 67, 1).isActive());
    EXPECT_FALSE(ProcessorProbe::player(p, 67, 0).isActive());

    p.keyboardStates[0].noteOff(1, 64, 0.0f);
    p.keyboardStates[1].noteOff(1, 67, 0.0f);
    d.block();
    EXPECT_TRUE(d.hangingNotes().empty());
}

// Key 60 is released while latched, and key 62 is still held; going to gate stops only the latched
// key.
TEST(AudioBlock, LeavingLatchReleasesLatchedKeys)
{
    EngineDriver d;
    auto& p = d.processor();
    p.triggerMode = TriggerModes::kLatch;
    ProcessorProbe::setClip(p, 60, 0, longClip());
    ProcessorProbe::setClip(p, 62, 0, longClip(80));
    d.noteOn(0, 60);
    d.noteOff(1000, 60);
    d.noteOn(0, 62); // still held when the mode changes
    d.runMs(200);
    ASSERT_TRUE(ProcessorProbe::player(p, 60).playing);

    p.triggerMode = TriggerModes::kGate;
    d.block();
    EXPECT_FALSE(ProcessorProbe::player(p, 60).isActive());
    EXPECT_TRUE(ProcessorProbe::player(p, 62).playing);

    // From gate to latch nothing stops.
    p.triggerMode = TriggerModes::kLatch;
    d.block();
    EXPECT_TRUE(ProcessorProbe::player(p, 62).playing);
}

// Key 55 lies in the default modifier octave 48..59; in every mode it is neither echoed nor played
// on any layer.
TEST(AudioBlock, ModifierKeysNeverReachALayer)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        EngineDriver d;
        auto& p = d.processor();
        p.keyboardInteraction = mode;
        p.visibleLayers = 4;
        for (int l = 0; l < 4; ++l)
            ProcessorProbe::setClip(p, 55, l, longClip());
        d.noteOn(0, 55); // inside 48..59: position 7, previous layer
        d.noteOff(2000, 55);
        d.runMs(100);
        EXPECT_EQ(countNoteOns(d.output(), 55), 0) << "mode " << mode;
        for (int l = 0; l < 4; ++l)
            EXPECT_FALSE(ProcessorProbe::player(p, 55, l).isActive()) << "mode " << mode << " layer " << l;
    }
}

// Resample is position 2, key 50, in the default octave; key 62 sounds on layer 1 while it is
// held.
TEST(AudioBlock, AReleaseFollowsItsPressWhenTheRoutingChanges)
{
    // Cascade mode with layer 1 focused: a key pressed while resample is held
    // sounds on layer 1; releasing resample first must not strand that note.
    EngineDriver d;
    auto& p = d.processor();
    p.visibleLayers = 2;
    p.setFocusedLayer(1);
    d.noteOn(0, 50);      // resample (position 2) held
    d.noteOn(100, 62);    // goes to layer 1, which sounds the key's own note
    d.noteOff(10000, 50); // resample released
    d.noteOff(20000, 62);
    // 15000 falls after the resample release and before the note release, so the note must still
    // be sounding on layer 1.
    d.runUntil(15000);
    ASSERT_TRUE(ProcessorProbe::player(p, 62, 1).isActive());
    ASSERT_EQ(countNoteOns(d.output(), 62), 1);
    d.runUntil(25000);
    EXPECT_FALSE(ProcessorProbe::player(p, 62, 1).isActive());
    EXPECT_TRUE(d.hangingNotes().empty());
}

// Once the octave base is 60, key 62 is position 2 of the octave, but its release is still matched
// to the plain press it ended.
TEST(AudioBlock, AHeldKeyIsNotLeftHeldWhenTheModifierOctaveMovesOverIt)
{
    EngineDriver d;
    auto& p = d.processor();
    d.noteOn(0, 62);
    d.block();
    ASSERT_TRUE(ProcessorProbe::hostKeyHeld(p)[62]);
    p.requestModifierOctaveBase(60); // the octave now covers 60..71
    d.block();
    d.noteOff(d.now(), 62);
    d.block();
    EXPECT_FALSE(ProcessorProbe::hostKeyHeld(p)[62]);
    EXPECT_TRUE(d.hangingNotes().empty());
    EXPECT_FALSE(p.isModifierActive(2)); // the release did not act as a modifier
}

// A consumed request is reset to -2; key 50 falls inside the default modifier octave 48..59, so
// that request changes nothing.
TEST(AudioBlock, PublishesStatusEveryBlock)
{
    EngineDriver d;
    auto& p = d.processor();
    p.selectedKeyRequest = 64;
    d.block();
    EXPECT_EQ(p.publishedSelectedKey.load(), 64);
    EXPECT_EQ(p.selectedKeyRequest.load(), -2);

    // A selected key inside the modifier octave is ignored.
    p.selectedKeyRequest = 50;
    d.block();
    EXPECT_EQ(p.publishedSelectedKey.load(), 64);

    p.requestModifierOctaveBase(36);
    d.block();
    EXPECT_EQ(p.publishedModOctaveBase.load(), 36);
    EXPECT_EQ(p.modOctaveBase.load(), 36);
}

// While key 48 records, the request stays pending and key 60 stays published; after the release it
// takes two blocks before 70 appears.
TEST(AudioBlock, SelectedKeyRequestWaitsForTheRecordingToEnd)
{
    EngineDriver d;
    auto& p = d.processor();
    d.noteOn(0, 48); // record
    d.block();
    p.selectedKeyRequest = 70;
    d.block();
    EXPECT_EQ(p.selectedKeyRequest.load(), 70);
    EXPECT_EQ(p.publishedSelectedKey.load(), 60);
    d.noteOff(d.now(), 48);
    d.block();
    d.block();
    EXPECT_EQ(p.publishedSelectedKey.load(), 70);
}

// Blocks of 480 samples at 48 kHz last 10 ms, and 480 * 70 samples make 700 ms. Rounded up to the
// next multiple of the 500 ms grid, that gives 1000.
TEST(AudioBlock, PublishedRecordLengthRoundsUpToTheLaunchGrid)
{
    EngineDriver d(48000.0, 480);
    auto& p = d.processor();
    p.launchQuantPower = true;
    p.launchQuantNote = 2; // a quarter note: 500 ms at 120 bpm
    d.noteOn(0, 48);
    d.noteOn(480, 64);
    d.run(480 * 70); // 700 ms into the take
    EXPECT_DOUBLE_EQ(p.publishedRecordLengthMs.load(), 1000.0);
    EXPECT_TRUE(p.publishedRecording.load());
}
