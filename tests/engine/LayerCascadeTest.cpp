#include "EngineModes.h"
#include "EngineModes.h"
#include "LayerTestUtil.h"
#include "ModifierPositions.h"
#include "ModifierPositions.h"

#include <gtest/gtest.h>

#include <set>

using namespace layertest;

namespace
{
// Notes sounding at the output now, taken as one instrument.
std::set<int> soundingNotes(const EngineDriver& d)
{
    std::set<int> notes;
    for (const auto& [channel, note] : d.hangingNotes())
        notes.insert(note);
    return notes;
}

// A chain for cascade: layer 0's key 60 plays note 64; on each layer l above,
// key N(l-1) plays N(l). Each upper layer also holds a clip on key 60 that
// plays 80 + l, for mix mode.
constexpr int kChain[] = { 64, 67, 71, 74 };

void installChain(PluginProcessor& p, bool layerOneHoldsClips)
{
    ProcessorProbe::setClip(p, 60, 0, oneNote(kChain[0]));
    for (int l = 1; l < kNumLayers; ++l)
    {
        if (l == 1 && !layerOneHoldsClips)
            continue;
        ProcessorProbe::setClip(p, kChain[l - 1], l, oneNote(kChain[l]));
        ProcessorProbe::setClip(p, 60, l, oneNote(80 + l));
    }
}

void setMode(PluginProcessor& p, int mode)
{
    p.keyboardInteraction = mode;
    p.cascadeEnabled = mode == 2;
}
}

// Cascade across 2, 3 and 4 visible layers in each interaction mode, with the
// next layer holding a clip or not.
TEST(LayerCascade, AcrossVisibleLayersInEachMode)
{
    for (int mode = 0; mode < 3; ++mode)
        for (int visible = 2; visible <= 4; ++visible)
            for (const bool nextHoldsClip : { true, false })
            {
                SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(visible) + " layers, "
                             + (nextHoldsClip ? "next layer holds a clip" : "next layer empty"));
                EngineDriver d;
                auto& p = d.processor();
                setMode(p, mode);
                p.setVisibleLayers(visible);
                installChain(p, nextHoldsClip);
                d.noteOn(0, 60);
                d.runMs(100);

                std::set<int> expected;
                std::vector<CascadeLink> links;
                if (mode == 2 && nextHoldsClip)
                {
                    expected = { kChain[visible - 1] };
                    for (int l = 1; l < visible; ++l)
                        links.push_back({ l, kChain[l - 1], l == 1 ? 60 : kChain[l - 2], true });
                }
                else if (mode == 2)
                {
                    expected = { kChain[0] };
                    links.push_back({ 1, kChain[0], 60, false });
                }
                else
                {
                    expected = { kChain[0] };
                    if (mode == 1)
                        for (int l = nextHoldsClip ? 1 : 2; l < visible; ++l)
                            expected.insert(80 + l);
                }
                EXPECT_EQ(soundingNotes(d), expected);
                EXPECT_EQ(p.getCascadeLinks(), links);

                d.noteOff(d.now(), 60);
                EXPECT_TRUE(silentAfter(d, 100));
                EXPECT_TRUE(p.getCascadeLinks().empty());
            }
}

TEST(LayerCascade, LayersBelowTheFocusPassNotesOnWithTheNoteAsSource)
{
    EngineDriver d;
    auto& p = d.processor();
    p.setVisibleLayers(3);
    p.setFocusedLayer(2);
    ProcessorProbe::setClip(p, 60, 1, oneNote(77)); // passed over
    ProcessorProbe::setClip(p, 60, 2, oneNote(79));
    d.noteOn(0, 60); // the base key sounds itself and hands the note up
    d.runMs(50);
    EXPECT_EQ(soundingNotes(d), std::set<int> { 79 });
    EXPECT_FALSE(ProcessorProbe::player(p, 60, 1).isActive());
    EXPECT_EQ(p.getCascadeLinks(), (std::vector<CascadeLink> { { 2, 60, 60, true } }));
    d.noteOff(d.now(), 60);
    EXPECT_TRUE(silentAfter(d, 10));
}

TEST(LayerCascade, ACascadedClipLoopsOnlyOnTheFocusedLayer)
{
    // A pass of 100 ms.
    const KeyClip loopOf2 = clipAt({ { 0, 76, true }, { 40, 76, false }, { 50, 77, true }, { 90, 77, false } }, 120.0, 10.0);
    for (const bool ownKeyboard : { false, true })
    {
        SCOPED_TRACE(ownKeyboard ? "own keyboard" : "cascaded");
        EngineDriver d;
        auto& p = d.processor();
        p.loopEnabled = true;
        p.setVisibleLayers(2);
        ProcessorProbe::setClip(p, 60, 0, oneNote(64));
        ProcessorProbe::setClip(p, 64, 1, loopOf2);
        if (ownKeyboard)
        {
            setMode(p, 0);
            p.setFocusedLayer(1);
            d.noteOn(0, 64); // reaches layer 1 only
        }
        else
        {
            d.noteOn(0, 60);
        }
        d.runMs(1000);
        if (ownKeyboard)
            EXPECT_GE(countOns(d.output(), 76), 5);
        else
            EXPECT_EQ(countOns(d.output(), 76), 1);
        d.noteOff(d.now(), ownKeyboard ? 64 : 60);
        EXPECT_TRUE(silentAfter(d, 300));
    }
}

// A release and a press of the same key inside one block, or a release
// inside the block in which a clip sends its next note: the note-off must
// never come before the note-on it ends.
TEST(LayerCascade, ReleasesInsideABlockFollowTheirPresses)
{
    struct Case
    {
        const char* name;
        KeyClip upperClip;      // on layer 1's key 62 (or 64 by cascade)
        bool cascade;
        int trigger;
    };
    const Case cases[] = {
        { "own note struck again", KeyClip {}, false, 1 },
        { "single-note clip struck again", oneNote(76), false, 1 },
        { "gate clip with a note due after the release", clipAt({ { 0, 72, true }, { 15, 72, false }, { 15, 74, true }, { 500, 74, false } }), false, 0 },
        { "cascaded repeated note", oneNote(76), true, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d(44100.0, 512);
        auto& p = d.processor();
        p.triggerMode = c.trigger;
        p.setVisibleLayers(2);
        if (c.cascade)
        {
            // Layer 0 plays 64 until 20 ms, then again from 21 ms: both edges fall in the second block.
            ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 64, true }, { 20, 64, false }, { 21, 64, true }, { 1000, 64, false } }));
            ProcessorProbe::setClip(p, 64, 1, c.upperClip);
            d.noteOn(0, 60);
            d.runMs(500);
            EXPECT_TRUE(ProcessorProbe::player(p, 64, 1).isActive());
            d.noteOff(d.now(), 60);
        }
        else
        {
            setMode(p, 0);
            p.setFocusedLayer(1);
            if (!c.upperClip.empty())
                ProcessorProbe::setClip(p, 62, 1, c.upperClip);
            d.noteOn(0, 62);
            d.block();
            if (c.trigger == 0)
            {
                d.noteOff(522, 62); // the clip's next note falls at 661
            }
            else
            {
                d.noteOff(612, 62);
                d.noteOn(812, 62);
                d.block();
                EXPECT_TRUE(ProcessorProbe::player(p, 62, 1).isActive());
                EXPECT_EQ(soundingNotes(d).size(), 1u);
                d.noteOff(d.now() + 100, 62);
            }
        }
        EXPECT_TRUE(silentAfter(d, 1500));
    }
}

// The focus moves between a cascaded note-on and its note-off: the note-off
// still reaches the layer that took the note-on.
TEST(LayerCascade, ANoteOffFollowsItsNoteOnAcrossAFocusChange)
{
    for (const auto& [from, to] : { std::pair { 1, 2 }, { 2, 1 }, { 2, 0 } })
    {
        SCOPED_TRACE("focus " + std::to_string(from) + " to " + std::to_string(to));
        EngineDriver d;
        auto& p = d.processor();
        p.setVisibleLayers(3);
        p.setFocusedLayer(from);
        ProcessorProbe::setClip(p, 60, 0, oneNote(64));
        for (int l = 1; l < 3; ++l)
            ProcessorProbe::setClip(p, 60, l, oneNote(70 + l));
        for (int l = 1; l < 3; ++l)
            ProcessorProbe::setClip(p, 64, l, oneNote(80 + l));
        d.noteOn(0, 60);
        d.runMs(50);
        ASSERT_TRUE(ProcessorProbe::player(p, 60, from).isActive());

        p.setFocusedLayer(to);
        d.runMs(50);
        d.noteOff(d.now(), 60);
        EXPECT_TRUE(silentAfter(d, 50));
        EXPECT_TRUE(p.getCascadeLinks().empty());
    }
}

TEST(LayerCascade, LayerModeMutesOtherLayersAndBringsTheirNotesBackMidNote)
{
    EngineDriver d;
    auto& p = d.processor();
    setMode(p, 0);
    p.setVisibleLayers(3);
    ProcessorProbe::setClip(p, 60, 0, oneNote(72));
    ProcessorProbe::setClip(p, 61, 2, oneNote(75));
    d.noteOn(0, 60);
    p.keyboardStates[2].noteOn(1, 61, 0.8f); // layer 2 is muted from the start
    d.runMs(50);
    EXPECT_EQ(soundingNotes(d), std::set<int> { 72 });

    p.setFocusedLayer(2);
    d.block();
    EXPECT_EQ(soundingNotes(d), std::set<int> { 75 });
    p.setFocusedLayer(0);
    d.block();
    EXPECT_EQ(soundingNotes(d), std::set<int> { 72 });
    EXPECT_EQ(countOns(d.output(), 72), 2);

    d.noteOff(d.now(), 60);
    p.keyboardStates[2].noteOff(1, 61, 0.0f);
    EXPECT_TRUE(silentAfter(d, 50));
}

// A note that the layer above took over was never sent: muting and unmuting
// the layer must not send it (its note-off is held back, so it would hang).
TEST(LayerCascade, UnmutingDoesNotSendNotesTheLayerAboveTookOver)
{
    EngineDriver d;
    auto& p = d.processor();
    p.setVisibleLayers(2);
    ProcessorProbe::setClip(p, 60, 0, oneNote(64));
    ProcessorProbe::setClip(p, 64, 1, oneNote(76));
    d.noteOn(0, 60);
    d.runMs(50);
    ASSERT_EQ(soundingNotes(d), std::set<int> { 76 });

    toggleModifier(p, 2); // resample: every layer falls silent
    d.block();
    EXPECT_TRUE(soundingNotes(d).empty());
    toggleModifier(p, 2);
    d.block();
    EXPECT_EQ(soundingNotes(d), std::set<int> { 76 });

    d.noteOff(d.now(), 60);
    EXPECT_TRUE(silentAfter(d, 50));
    EXPECT_EQ(countOns(d.output(), 64), 0);
}

// Muting a layer in the block in which one of its notes was struck: the
// note-off that muting sends must not come before that note-on.
TEST(LayerCascade, MutingAfterANoteStruckInTheSameBlock)
{
    EngineDriver d;
    auto& p = d.processor();
    p.layerDry[0] = true; // a launch also sounds the key's own note, at once
    ProcessorProbe::setClip(p, 60, 0, longRun(72));
    d.noteOn(200, 60);
    d.noteOn(300, 50); // resample held: the layer is muted in the same block
    d.runMs(100);
    d.noteOff(d.now(), 60);
    d.runMs(100);
    d.noteOff(d.now(), 50);
    EXPECT_TRUE(silentAfter(d, 5000));
}

// In mono play on layers 1-3, a key that sounds its own note (or a
// single-note clip that is not the mono key) stops when it is released.
TEST(LayerCascade, MonoKeysOnUpperLayersStopWhenReleased)
{
    for (int trigger = 0; trigger < 3; ++trigger)
    {
        SCOPED_TRACE("trigger mode " + std::to_string(trigger));
        EngineDriver d;
        auto& p = d.processor();
        p.monoMode = true;
        p.triggerMode = trigger;
        p.setVisibleLayers(2);
        ProcessorProbe::setClip(p, 64, 1, oneNote(76));
        auto& keys = p.keyboardStates[1];
        keys.noteOn(1, 64, 0.8f); // the mono key
        d.block();
        keys.noteOn(1, 62, 0.8f); // no clip: sounds itself
        d.block();
        EXPECT_EQ(soundingNotes(d), (std::set<int> { 62, 76 }));

        keys.noteOff(1, 62, 0.0f);
        d.block();
        EXPECT_EQ(soundingNotes(d), std::set<int> { 76 });
        keys.noteOff(1, 64, 0.0f);
        EXPECT_TRUE(silentAfter(d, 10));
    }
}

TEST(LayerCascade, HidingLayersStopsThemAndRemovesTheirLinks)
{
    EngineDriver d;
    auto& p = d.processor();
    p.setVisibleLayers(3);
    installChain(p, true);
    d.noteOn(0, 60);
    d.runMs(50);
    ASSERT_EQ(soundingNotes(d), std::set<int> { kChain[2] });
    ASSERT_EQ(p.getCascadeLinks().size(), 2u);

    p.setVisibleLayers(1);
    d.block();
    EXPECT_EQ(soundingNotes(d), std::set<int> { kChain[0] }); // layer 0's note, no longer taken over
    EXPECT_TRUE(p.getCascadeLinks().empty());
    EXPECT_FALSE(ProcessorProbe::player(p, kChain[0], 1).isActive());
    EXPECT_FALSE(ProcessorProbe::player(p, kChain[1], 2).isActive());

    p.setVisibleLayers(3); // showing them again starts nothing
    d.block();
    EXPECT_FALSE(ProcessorProbe::player(p, kChain[0], 1).isActive());
    d.noteOff(d.now(), 60);
    EXPECT_TRUE(silentAfter(d, 50));
}

// Note 64 held on layer 0 (by key 40's clip, or by key 64's own note when an
// upper layer is focused) is taken over by a layer above. When the layers
// are cut back so that the layer that took it is hidden, the held note
// sounds from that moment (or, while the layers are silent, from the moment
// their notes come back) and ends with its key's release. A note that a
// layer that stays visible took stays with it.
TEST(LayerCascade, AHeldNoteSoundsAgainOnceTheLayerThatTookItIsHidden)
{
    struct Case
    {
        const char* name;
        int shown;
        int focus;
        int key;
        int takenBy;
        int shownAfter;
        bool silentWhileHidden; // resample is on while the layer is hidden
        bool soundsAgain;
    };
    const Case cases[] = {
        { "layer 1 hidden", 2, 0, 40, 1, 1, false, true },
        { "layer 1 hidden while the layers are silent", 2, 0, 40, 1, 1, true, true },
        { "the focused layer 2 hidden", 3, 2, 64, 2, 2, false, true },
        { "layer 2 hidden, layer 1 took it", 3, 0, 40, 1, 2, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d(44100.0, 256);
        auto& p = d.processor();
        p.triggerMode = TriggerModes::kGate;
        p.loopEnabled = true;
        p.setVisibleLayers(c.shown);
        p.setFocusedLayer(c.focus);
        ProcessorProbe::setClip(p, 40, 0, oneNote(64, 20000.0));
        ProcessorProbe::setClip(p, 64, c.takenBy, runOfNotes(84, 4, 100.0, 80.0));
        d.noteOn(0, c.key);
        d.runMs(300);
        ASSERT_EQ(countOns(d.output(), 64), 0);
        ASSERT_GT(countOns(d.output(), 84), 0);

        if (c.silentWhileHidden)
        {
            toggleModifier(p, ModifierPositions::kResample);
            d.block();
        }
        p.setVisibleLayers(c.shownAfter);
        const int64_t hidden = d.now();
        d.block();
        if (c.silentWhileHidden)
            toggleModifier(p, ModifierPositions::kResample);
        const int64_t unmuted = d.now();
        d.runMs(300);

        std::vector<int64_t> sixtyFour;
        for (const auto& e : d.noteOns())
            if (e.note() == 64)
                sixtyFour.push_back(e.time);
        if (c.soundsAgain)
            EXPECT_EQ(sixtyFour, std::vector<int64_t> { c.silentWhileHidden ? unmuted : hidden });
        else
            EXPECT_TRUE(sixtyFour.empty());
        EXPECT_EQ(soundingNotes(d).count(64), c.soundsAgain ? 1u : 0u);

        d.clearOutput();
        d.noteOff(d.now(), c.key);
        d.block();
        EXPECT_EQ(countOffs(d.output(), 64), c.soundsAgain ? 1 : 0) << "it ends with the release";
        EXPECT_TRUE(silentAfter(d, 500));
    }
}

namespace
{
// Note-ons or note-offs of the output from a sample on, as (note, sample).
std::vector<std::pair<int, int64_t>> notesFrom(const EngineDriver& d, int64_t from, bool on)
{
    std::vector<std::pair<int, int64_t>> r;
    for (const auto& e : d.output())
        if (e.time >= from && (on ? e.isNoteOn() : e.isNoteOff()))
            r.emplace_back(e.note(), e.time);
    return r;
}
}

// Resample held outside a recording makes every layer dry: a pressed key
// sounds its own note, also where a layer above holds a clip on it (that
// layer is muted, so the clip it would launch in place of the note is not
// heard either). Once resample is let go, the layer above takes the note
// again.
TEST(LayerCascade, ResampleHeldLetsAKeySoundItsOwnNoteUnderALayersClip)
{
    using namespace ModifierPositions;
    struct Case
    {
        const char* name;
        int visible;
        int focus;
        int clipLayers; // layers 1 up to this one hold a clip on key 64
    };
    const Case cases[] = {
        { "two layers, base layer focused", 2, 0, 1 },
        { "three layers, layer 1 focused", 3, 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d(48000.0, 480);
        auto& p = d.processor();
        p.setVisibleLayers(c.visible);
        p.setFocusedLayer(c.focus);
        for (int l = 1; l <= c.clipLayers; ++l)
            ProcessorProbe::setClip(p, 64, l, clipAt({ { 0, 75 + l, true }, { 100, 75 + l, false } }));

        pressModifier(d, kResample);
        d.noteOn(4800, 64);
        d.noteOff(4800 + 24000, 64);
        d.runUntil(48000);
        EXPECT_EQ(notesFrom(d, 0, true), (std::vector<std::pair<int, int64_t>> { { 64, 4800 } }));
        EXPECT_EQ(notesFrom(d, 0, false), (std::vector<std::pair<int, int64_t>> { { 64, 28800 } }));

        releaseModifier(d, kResample);
        d.noteOn(52800, 64);
        d.noteOff(52800 + 24000, 64);
        d.runUntil(96000);
        EXPECT_EQ(notesFrom(d, 48000, true), (std::vector<std::pair<int, int64_t>> { { 76, 52800 } }));
        EXPECT_TRUE(silentAfter(d, 100));
    }
}

// Keys of the modifier octave neither play nor record clips on the focused
// layer, and show none there: a clip stored on such a key stays out of reach
// of cascade too. The note sounds from the layer below instead.
TEST(LayerCascade, AClipOnAModifierKeyOfTheFocusedLayerIsNotLaunchedByCascade)
{
    using namespace ModifierPositions;
    EngineDriver d(48000.0, 480);
    auto& p = d.processor();
    p.setVisibleLayers(2);
    p.triggerMode = TriggerModes::kLatch;
    p.loopEnabled = true;
    // A loop of 500 ms that plays note 50, a key of the modifier octave 48-59.
    const auto loop =
        clipAt({ { 0, 50, true }, { 200, 50, false }, { 250, 62, true }, { 450, 62, false } }, 120.0, 50.0);
    ProcessorProbe::setClip(p, 60, 0, loop);
    ProcessorProbe::setClip(p, 50, 1, clipAt({ { 0, 90, true }, { 100, 90, false } }));
    d.noteOn(0, 60);
    d.noteOff(480, 60);
    d.runMs(1000);
    // Layer 1 is not focused: its key 50 plays in place of the note.
    EXPECT_EQ(countOns(d.output(), 90), 2);
    EXPECT_EQ(countOns(d.output(), 50), 0);

    d.runMs(100);
    pressModifier(d, kNextLayer); // mid-note: the clip launched before the move ends with it
    d.runMs(10);
    releaseModifier(d, kNextLayer);
    ASSERT_EQ(p.engineFocusedLayer.load(), 1);
    d.runUntil(d.samplesForMs(1500));
    d.clearOutput();
    d.runMs(100);
    EXPECT_EQ(p.getCascadeLinks(), (std::vector<CascadeLink> { { 1, 50, 60, false } }));
    EXPECT_FALSE(ProcessorProbe::player(p, 50, 1).isActive());
    d.runMs(900);
    EXPECT_EQ(countOns(d.output(), 50), 2);
    EXPECT_EQ(countOffs(d.output(), 50), 2);
    EXPECT_EQ(countOns(d.output(), 90), 0);

    d.noteOn(d.now(), 60); // the second press stops the latched loop
    d.noteOff(d.now() + 480, 60);
    EXPECT_TRUE(silentAfter(d, 600));
}
