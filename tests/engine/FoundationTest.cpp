/*
 * Checks the engine's building blocks one by one: statistics derived from a clip's events, the
 * defaults of clips and key audio, the helpers that clamp layers and turn loop and grid choices
 * into beats, and what constructing and preparing the processor leaves behind. Most tests build a
 * PluginProcessor directly; those that need the host's metre or played notes go through
 * EngineDriver, which runs blocks. ProcessorProbe reads and writes state the processor does not
 * publish, such as stored clips, players, held keys and buffers.
 */
#include "ClipBuilder.h"
#include "EngineDriver.h"
#include "ProcessorProbe.h"
#include "ScriptedPerformance.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

// --- clip statistics ---------------------------------------------------------------

struct StatsCase
{
    const char* name;
    std::vector<NoteEvent> events;
    // Expected number of note-ons in the clip; note-offs never count.
    int noteOns;
    bool single;
    bool chord;
};

TEST(ClipStats, DerivedFromTheEvents)
{
    // The cases put the chord window at 50 ms inclusive, measured from the first note-on: 0 and 50
    // ms is a chord, 0 and 50.01 is not, and 500 and 540 ms, 40 apart, is one. Two note-ons at one
    // time are expected not to be a chord when the first note has already ended.
    const std::vector<StatsCase> cases = {
        { "empty", {}, 0, false, false },
        { "one note", eventsAt({ { 0, 60, true }, { 100, 60, false } }), 1, true, false },
        { "two notes 50 ms apart", eventsAt({ { 0, 60, true }, { 50, 64, true }, { 200, 60, false }, { 200, 64, false } }), 2, false, true },
        { "two notes 50.01 ms apart", eventsAt({ { 0, 60, true }, { 50.01, 64, true }, { 200, 60, false }, { 200, 64, false } }), 2, false, false },
        { "on, off, on at one time", eventsAt({ { 0, 60, true }, { 0, 60, false }, { 0, 64, true } }), 2, false, false },
        { "only note-offs", eventsAt({ { 0, 60, false }, { 10, 61, false } }), 0, false, false },
        { "late first note counts from its own time", eventsAt({ { 500, 60, true }, { 540, 64, true }, { 900, 60, false } }), 2, false, true },
    };
    for (const auto& c : cases)
    {
        KeyClip clip;
        clip.events = c.events;
        // Values other than the defaults, so the checks below catch updateClipStats overwriting
        // the tempo or the tail.
        clip.bpm = 90.0;
        clip.tailMs = 12.0;
        updateClipStats(clip);
        EXPECT_EQ(clip.noteOnCount, c.noteOns) << c.name;
        EXPECT_EQ(clip.singleNote, c.single) << c.name;
        EXPECT_EQ(clip.chord, c.chord) << c.name;
        EXPECT_EQ(clip.bpm, 90.0) << c.name;
        EXPECT_EQ(clip.tailMs, 12.0) << c.name;
    }
}

TEST(ClipModel, Defaults)
{
    const KeyClip clip;
    EXPECT_EQ(clip.bpm, 120.0);
    EXPECT_EQ(clip.tailMs, 0.0);
    // A default KeyAudio has no root note (-1) and a sample rate of 0, and hasAudio below reports
    // it empty.
    const PluginProcessor::KeyAudio audio;
    EXPECT_EQ(audio.rootNote, -1);
    EXPECT_EQ(audio.sampleRate, 0.0);
    EXPECT_FALSE(hasAudio(std::make_shared<const KeyAudio>()));
}

// --- settings helpers ----------------------------------------------------------------

TEST(Settings, ClipTableOfALayer)
{
    PluginProcessor p;
    // Every slot from -1 to 4 is zeroed first, so a tail of 10 read for layer -1 or 4 can only
    // come from layer 0's clip.
    for (int layer = -1; layer <= 4; ++layer)
        ProcessorProbe::clip(p, 60, layer).tailMs = 0.0;
    ProcessorProbe::clip(p, 60, 0).tailMs = 10.0;
    ProcessorProbe::clip(p, 60, 1).tailMs = 11.0;
    ProcessorProbe::clip(p, 60, 2).tailMs = 12.0;
    ProcessorProbe::clip(p, 60, 3).tailMs = 13.0;

    // Layers 0 to 3 give their own clips; -1 and 4, outside that range, both give layer 0's.
    const std::pair<int, double> expected[] = { { -1, 10.0 }, { 0, 10.0 }, { 1, 11.0 }, { 2, 12.0 }, { 3, 13.0 }, { 4, 10.0 } };
    for (const auto& [layer, tail] : expected)
        EXPECT_EQ(p.getKeyClip(60, layer).tailMs, tail) << "layer " << layer;
}

TEST(Settings, VisibleLayersAndFocusClamp)
{
    struct Case { int visibleBefore; int focusBefore; int count; int visible; int focus; };
    // Traced: a count of 0 or -5 leaves one visible layer and focus 0; 9 stops at 4; shrinking
    // from 4 to 2 pulls focus 3 down to 1; growing from 1 to 3 keeps focus 0.
    const Case cases[] = {
        { 3, 2, 0, 1, 0 }, { 3, 2, -5, 1, 0 }, { 4, 2, 9, 4, 2 }, { 4, 3, 2, 2, 1 }, { 1, 0, 3, 3, 0 },
    };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        p.visibleLayers = c.visibleBefore;
        p.engineFocusedLayer = c.focusBefore;
        p.focusedLayer = c.focusBefore;
        // The return value is the focus before the call, not after it.
        EXPECT_EQ(p.setVisibleLayers(c.count), c.focusBefore);
        EXPECT_EQ(p.visibleLayers.load(), c.visible);
        EXPECT_EQ(p.engineFocusedLayer.load(), c.focus);
        EXPECT_EQ(p.focusedLayer.load(), c.focus);
    }

    PluginProcessor p;
    p.visibleLayers = 3;
    // With three visible layers, focus 5 is clamped to 2 and the previous focus, 0, is returned;
    // -1 then clamps to 0 and returns 2.
    EXPECT_EQ(p.setFocusedLayer(5), 0);
    EXPECT_EQ(p.engineFocusedLayer.load(), 2);
    EXPECT_EQ(p.setFocusedLayer(-1), 2);
    EXPECT_EQ(p.focusedLayer.load(), 0);
    EXPECT_EQ(p.engineFocusedLayer.load(), 0);
}

TEST(Settings, LoopLengthBeats)
{
    struct Case { int index; int numerator; int denominator; double beats; };
    // Indices -1 and 8 give 0; 0 to 2 give 0.5, 1 and 2 beats whatever the metre; 3 to 7 give 1,
    // 2, 3, 4 and 8 bars of numerator × 4 / denominator beats, e.g. 7/8 is 3.5 beats a bar, so
    // index 7 is 28.
    const Case cases[] = {
        { -1, 4, 4, 0.0 }, { 8, 4, 4, 0.0 }, { 0, 4, 4, 0.5 }, { 1, 3, 4, 1.0 }, { 2, 7, 8, 2.0 },
        { 3, 4, 4, 4.0 }, { 3, 3, 4, 3.0 }, { 3, 7, 8, 3.5 }, { 4, 3, 4, 6.0 }, { 5, 7, 8, 10.5 },
        { 6, 4, 4, 16.0 }, { 7, 3, 4, 24.0 }, { 7, 7, 8, 28.0 }, { 3, 6, 8, 3.0 },
    };
    for (const auto& c : cases)
    {
        EngineDriver d;
        d.playHead().numerator = c.numerator;
        d.playHead().denominator = c.denominator;
        // A block is run first so the processor takes the metre from the play head before
        // loopLengthBeats is asked.
        d.block();
        d.processor().loopLengthIdx = c.index;
        EXPECT_DOUBLE_EQ(d.processor().loopLengthBeats(), c.beats)
            << "index " << c.index << " at " << c.numerator << "/" << c.denominator;
    }
}

TEST(Settings, AZeroDenominatorLeavesTheMetre)
{
    EngineDriver d;
    d.playHead().numerator = 3;
    d.playHead().denominator = 4;
    d.block();
    // After 3/4 has been taken, a denominator of 0 is ignored and 3 beats a bar remain.
    d.playHead().denominator = 0;
    d.block();
    EXPECT_EQ(ProcessorProbe::beatsPerBar(d.processor()), 3.0);
}

TEST(Settings, GridBeats)
{
    struct Case { int note; int feel; double beats; };
    // Note 0 is 4 beats, halving at each step down to 0.125 at note 5; notes outside 0 to 5 give
    // 0. Feel 1 multiplies by 1.5 and feel 2 by 2/3; -3 acts as 0 and 9 as 2.
    const Case cases[] = {
        { -1, 0, 0.0 }, { 6, 0, 0.0 }, { 0, 0, 4.0 }, { 1, 0, 2.0 }, { 2, 0, 1.0 }, { 3, 0, 0.5 }, { 4, 0, 0.25 },
        { 5, 0, 0.125 }, { 2, 1, 1.5 }, { 2, 2, 2.0 / 3.0 }, { 2, -3, 1.0 }, { 2, 9, 2.0 / 3.0 }, { 4, 1, 0.375 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(PluginProcessor::gridBeats(c.note, c.feel), c.beats) << c.note << "/" << c.feel;
}

// --- lifecycle -------------------------------------------------------------------------

TEST(Lifecycle, ConstructedWithDefaults)
{
    PluginProcessor p;
    EXPECT_EQ(p.getName(), "Motif Keeper");
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_TRUE(p.producesMidi());
    EXPECT_TRUE(p.isMidiEffect());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_FALSE(p.getProgramName(0).isEmpty());
    EXPECT_EQ(p.getParameters().size(), 0);
    EXPECT_EQ(p.modOctaveBase.load(), 48);
    EXPECT_EQ(p.triggerMode.load(), 1);
    EXPECT_EQ(p.keyboardInteraction.load(), 2);
    EXPECT_EQ(p.velModSource.load(), 1);
    EXPECT_EQ(p.loopLengthIdx.load(), -1);
    EXPECT_EQ(p.invert2Dir.load(), 1);
    EXPECT_TRUE(p.keyDetectRequest.load());
    EXPECT_EQ(p.selectedKeyRequest.load(), -2);
    EXPECT_EQ(p.publishedSelectedKey.load(), 60);
    for (int l = 0; l < kNumLayers; ++l)
    {
        EXPECT_TRUE(p.layerKeysnap[(size_t) l].load());
        EXPECT_FALSE(p.layerDry[(size_t) l].load());
    }
    // Both the modifier source value and each key's poly aftertouch start at the full 127.
    EXPECT_EQ(ProcessorProbe::modSourceValue(p), 127);
    EXPECT_EQ(ProcessorProbe::polyAftertouch(p)[77], 127);
    // Without a plug-in wrapper no start-up preset is loaded and nothing can be undone.
    EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty());
    EXPECT_TRUE(p.getCurrentPresetName().isEmpty());
}

TEST(Lifecycle, BusLayouts)
{
    PluginProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    // Stereo and mono outputs are accepted; 5.1 is refused.
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout));
}

TEST(Lifecycle, PrepareSizesBuffersForOddHostValues)
{
    PluginProcessor p;
    // Zero rate and zero block still leave a two-channel link buffer of at least one sample.
    p.prepareToPlay(0.0, 0);
    EXPECT_EQ(ProcessorProbe::linkBuffer(p).getNumChannels(), 2);
    EXPECT_EQ(ProcessorProbe::linkBuffer(p).getNumSamples(), 1);
    // A rate of 0 configures the shifters for 44100 Hz. Transposed voices
    // read their audio at the host's rate: the priming takes the shifters'
    // latency at that rate, a block of 5292 samples, whatever the block size.
    EXPECT_EQ(ProcessorProbe::shifterInput(p).getNumSamples(), 5292);
    p.prepareToPlay(48000.0, 1);
    EXPECT_EQ(ProcessorProbe::linkBuffer(p).getNumSamples(), 1);
    p.prepareToPlay(48000.0, 256);
    EXPECT_EQ(ProcessorProbe::linkBuffer(p).getNumSamples(), 256);
    // Both shifter blocks are 0.12 s of audio: 5292 at 44100 Hz and 5760 at 48000 Hz, whatever the
    // block size.
    EXPECT_EQ(ProcessorProbe::shifterInput(p).getNumSamples(), 5760);
}

// A host that gives no usable sample rate (zero, below zero, not a number or
// infinite) is played at 44.1 kHz: a clip launched after a state load plays
// and ends as it does there.
TEST(Lifecycle, ARateThatIsNotAPositiveFiniteNumberPlaysAsAt44100)
{
    // Two hundred blocks of 512 samples reach sample 102400, well past the note-off at 30000, so
    // the whole clip plays out.
    auto play = [](double rate) {
        EngineDriver d(rate, 512);
        ProcessorProbe::setClip(d.processor(), 60, 0, runOfNotes(72, 4, 100.0, 80.0));
        d.noteOn(100, 60);
        d.noteOff(30000, 60);
        for (int b = 0; b < 200; ++b)
            d.block();
        return d.output();
    };
    const auto reference = play(44100.0);
    // Four notes, each with its note-on and note-off.
    ASSERT_EQ(reference.size(), 8u);
    for (const double rate : { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 0.0, -48000.0 })
    {
        SCOPED_TRACE(rate);
        const auto output = play(rate);
        // An empty string from firstDifference means the outputs match event for event.
        EXPECT_EQ(firstDifference(reference, output), "");
    }
}

TEST(Lifecycle, PrepareAgainResetsPlayers)
{
    EngineDriver d;
    d.noteOn(0, 60);
    d.block();
    ASSERT_TRUE(ProcessorProbe::player(d.processor(), 60).isActive());
    d.processor().prepareToPlay(44100.0, 512);
    // Preparing again stops the player that was sounding and forgets that key 60 is held.
    EXPECT_FALSE(ProcessorProbe::player(d.processor(), 60).isActive());
    EXPECT_FALSE(ProcessorProbe::keyHeld(d.processor())[60]);
}
