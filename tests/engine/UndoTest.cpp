/*
 * Tests of the processor's undo and redo history, driven through an EngineDriver. Key edits, layer
 * edits and recordings each push an entry of per-key items, while a pushed snapshot stores the
 * whole state. Undo and redo are requested on the processor and take effect during the next block,
 * so the helpers run one block after each request before any check. The tests check the history
 * cap, redo clearing, which layers keep audio, that playing keys stop, and that modifier keys are
 * let go when the octave moves.
 */
#include "LayerTestUtil.h"

#include <gtest/gtest.h>

using namespace layertest;

namespace
{
// Each call makes a new one-channel, 64-sample silent buffer, so two results are distinct
// pointers; the tests compare only which pointer a key holds, never the samples.
KeyAudioRef someAudio()
{
    auto audio = std::make_shared<KeyAudio>();
    audio->audio.setSize(1, 64);
    audio->audio.clear();
    return audio;
}

// Requests one step back, then runs a block so the request has been taken up before the caller
// inspects clips, audio or history.
void undoOnce(EngineDriver& d)
{
    d.processor().requestUndoRedo(-1);
    d.block();
}

// Mirror of undoOnce with +1; the block after the request is needed for the same reason.
void redoOnce(EngineDriver& d)
{
    d.processor().requestUndoRedo(1);
    d.block();
}
}

TEST(Undo, KeepsTheLatest64Entries)
{
    EngineDriver d;
    auto& p = d.processor();
    // Edit i sets key 60 to note 40 + i, so the 65 edits write notes 40 to 104, and each pushes
    // one entry.
    for (int i = 0; i < 65; ++i)
        p.replaceKeys({ { 60, oneNote(40 + i) } }, {}, {}, 0);
    ASSERT_EQ(ProcessorProbe::undoHistory(p).size(), 64u);

    // With the cap at 64, the entry of the first edit (note 40) is gone, so 64 undos stop at note
    // 40 instead of an empty clip.
    for (int i = 0; i < 64; ++i)
        undoOnce(d);
    // The first edit's entry was dropped: its result stays.
    EXPECT_EQ(p.getKeyClip(60, 0).events.front().note, 40);
    EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty());
    EXPECT_EQ(ProcessorProbe::redoHistory(p).size(), 64u);

    // Cleared here so the next check shows that an undo with an empty history leaves the flag
    // alone.
    p.presetModified = false;
    undoOnce(d); // nothing left: nothing changes, nothing is marked
    EXPECT_EQ(p.getKeyClip(60, 0).events.front().note, 40);
    EXPECT_FALSE(p.presetModified.load());
    EXPECT_EQ(ProcessorProbe::redoHistory(p).size(), 64u);

    // Each redo moves one entry back: 64 redos return to the last edit, note 40 + 64 = 104, and
    // mark the preset modified.
    for (int i = 0; i < 64; ++i)
        redoOnce(d);
    EXPECT_EQ(p.getKeyClip(60, 0).events.front().note, 104);
    EXPECT_TRUE(p.presetModified.load());
}

TEST(Undo, ANewEditAfterUndoEmptiesTheRedoHistory)
{
    EngineDriver d;
    auto& p = d.processor();
    p.replaceKeys({ { 60, oneNote(70) } }, {}, {}, 0);
    p.replaceKeys({ { 61, oneNote(71) } }, {}, {}, 0);
    undoOnce(d);
    ASSERT_EQ(ProcessorProbe::redoHistory(p).size(), 1u);
    // A layer-1 edit counts as a new edit and empties the redo list, so the redo below finds
    // nothing and key 61 stays empty.
    p.applyLayerEdits({ { 1, { { 62, oneNote(72) } }, {}, {} } });
    EXPECT_TRUE(ProcessorProbe::redoHistory(p).empty());
    redoOnce(d);
    EXPECT_TRUE(p.getKeyClip(61, 0).empty());
}

// Undo on layer 0 brings back clips and audio; on layers 1-3 clips only. Redo
// returns what the undo replaced.
TEST(Undo, RestoresClipsAndAudioOfTheTouchedKeys)
{
    EngineDriver d;
    auto& p = d.processor();
    const auto audio = someAudio();
    const auto otherAudio = someAudio();
    ProcessorProbe::setClip(p, 60, 0, oneNote(70));
    ProcessorProbe::audio(p)[60] = audio;
    ProcessorProbe::setClip(p, 60, 2, oneNote(71));

    // One edit touches two layers: layer 0 gets note 80 and otherAudio for key 60, and the layer 2
    // part empties key 60's clip there, as the redo check below confirms.
    p.applyLayerEdits({ { 0, { { 60, oneNote(80) } }, { { 60, otherAudio } }, {} }, { 2, {}, {}, { 60 } } });
    ASSERT_EQ(p.getKeyAudio(60), otherAudio);

    undoOnce(d);
    EXPECT_EQ(p.getKeyClip(60, 0).events.front().note, 70);
    EXPECT_EQ(p.getKeyAudio(60), audio);
    EXPECT_EQ(p.getKeyClip(60, 2).events.front().note, 71);
    // The redo entry holds one item per touched layer; the layer-2 item carries no audio, since
    // only layer 0 stores audio.
    const auto& redoItems = ProcessorProbe::redoHistory(p).back().items;
    ASSERT_EQ(redoItems.size(), 2u);
    EXPECT_EQ(redoItems[1].layer, 2);
    EXPECT_EQ(redoItems[1].audio, nullptr);

    redoOnce(d);
    EXPECT_EQ(p.getKeyClip(60, 0).events.front().note, 80);
    EXPECT_EQ(p.getKeyAudio(60), otherAudio);
    EXPECT_TRUE(p.getKeyClip(60, 2).empty());
}

TEST(Undo, StopsAPlayingKeyBeforeItsOldClipReturns)
{
    for (const int layer : { 0, 1 })
    {
        // Layer 0 is played through the driver's note input; layer 1 is played through its
        // keyboard state directly.
        SCOPED_TRACE("layer " + std::to_string(layer));
        EngineDriver d;
        auto& p = d.processor();
        p.setVisibleLayers(2);
        p.replaceKeys({ { 64, longRun(72) } }, {}, {}, layer);
        if (layer == 0)
            d.noteOn(0, 64);
        else
            p.keyboardStates[1].noteOn(1, 64, 0.8f);
        d.runMs(300);
        ASSERT_TRUE(ProcessorProbe::player(p, 64, layer).playing);

        undoOnce(d);
        // Zero tail: the undo itself must end the running clip's notes, before the old, empty clip
        // is back.
        EXPECT_TRUE(silentAfter(d, 0));
        EXPECT_TRUE(p.getKeyClip(64, layer).empty());
    }
}

// Each key a recording takes is one history entry: undo brings back the
// key's previous clip and audio, redo the take.
TEST(Undo, OfARecording)
{
    EngineDriver d;
    auto& p = d.processor();
    const auto audio = someAudio();
    ProcessorProbe::setClip(p, 60, 0, oneNote(70));
    ProcessorProbe::audio(p)[60] = audio;
    p.selectedKeyRequest = 60;
    d.block();

    // Modifier position 0 records into the selected key 60; from here on it holds no audio.
    pressModifier(d, 0);
    d.block();
    EXPECT_EQ(p.getKeyAudio(60), nullptr); // the recording took the key
    d.noteOn(d.now(), 64);
    d.runMs(100);
    d.noteOff(d.now(), 64);
    d.block();
    releaseModifier(d, 0);
    d.block();
    ASSERT_EQ(p.getKeyClip(60, 0).events.front().note, 64);
    // The whole take is one entry, whose undo restores both the clip with note 70 and the old
    // audio.
    ASSERT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
    EXPECT_TRUE(p.presetModified.load());

    pressModifier(d, 1); // undo from the modifier octave
    d.block();
    EXPECT_EQ(p.getKeyClip(60, 0).events.front().note, 70);
    EXPECT_EQ(p.getKeyAudio(60), audio);
    releaseModifier(d, 1);
    d.block();

    pressModifier(d, 3); // redo
    d.block();
    EXPECT_EQ(p.getKeyClip(60, 0).events.front().note, 64);
    EXPECT_EQ(p.getKeyAudio(60), nullptr);
    releaseModifier(d, 3);
    d.block();
}

// A preset load pushes a full snapshot: undo restores every setting, the
// clips, the audio and the preset name; redo brings the loaded preset back.
TEST(Undo, OfASnapshot)
{
    EngineDriver d;
    auto& p = d.processor();
    const auto audio = someAudio();

    // Each setting pairs a setter and a check on one flag: false is the state captured by the
    // snapshot, true stands for the loaded preset.
    struct Setting
    {
        const char* name;
        std::function<void(PluginProcessor&, bool loaded)> set;
        std::function<bool(PluginProcessor&, bool loaded)> holds;
    };
    const std::vector<Setting> settings = {
        { "triggerMode", [](PluginProcessor& q, bool l) { q.triggerMode = l ? 2 : 0; },
          [](PluginProcessor& q, bool l) { return q.triggerMode.load() == (l ? 2 : 0); } },
        { "monoMode", [](PluginProcessor& q, bool l) { q.monoMode = l; },
          [](PluginProcessor& q, bool l) { return q.monoMode.load() == l; } },
        { "keyboardInteraction and cascade", [](PluginProcessor& q, bool l) { q.keyboardInteraction = l ? 1 : 2; q.cascadeEnabled = false; },
          [](PluginProcessor& q, bool l) { return q.keyboardInteraction.load() == (l ? 1 : 2) && q.cascadeEnabled.load() == !l; } },
        { "loopLengthIdx", [](PluginProcessor& q, bool l) { q.loopLengthIdx = l ? 5 : 2; },
          [](PluginProcessor& q, bool l) { return q.loopLengthIdx.load() == (l ? 5 : 2); } },
        { "velControlAmount", [](PluginProcessor& q, bool l) { q.velControlAmount = l ? 10 : 90; },
          [](PluginProcessor& q, bool l) { return q.velControlAmount.load() == (l ? 10 : 90); } },
        { "layers", [](PluginProcessor& q, bool l) { q.setVisibleLayers(l ? 2 : 4); q.setFocusedLayer(l ? 1 : 3); },
          [](PluginProcessor& q, bool l) { return q.visibleLayers.load() == (l ? 2 : 4) && q.focusedLayer.load() == (l ? 1 : 3)
                                                    && q.engineFocusedLayer.load() == (l ? 1 : 3); } },
        { "layerDry", [](PluginProcessor& q, bool l) { q.layerDry[2] = l; },
          [](PluginProcessor& q, bool l) { return q.layerDry[2].load() == l; } },
        { "modOctaveBase", [](PluginProcessor& q, bool l) { q.modOctaveBase = l ? 36 : 48; },
          [](PluginProcessor& q, bool l) { return q.modOctaveBase.load() == (l ? 36 : 48) && q.publishedModOctaveBase.load() == (l ? 36 : 48); } },
        { "key-snap range", [](PluginProcessor& q, bool l) { q.setKeysnapRange(l ? 50 : 30, l ? 70 : 90); },
          [](PluginProcessor& q, bool l) { return q.publishedKeySnapStart.load() == (l ? 50 : 30) && q.publishedKeySnapEnd.load() == (l ? 70 : 90); } },
        { "clips and audio", [&audio](PluginProcessor& q, bool l) {
              // Clips go on layers 0 and 3 so the snapshot must cover upper layers as well; the
              // loaded state has no audio on key 60.
              ProcessorProbe::setClip(q, 60, 0, oneNote(l ? 90 : 70));
              ProcessorProbe::audio(q)[60] = l ? nullptr : audio;
              ProcessorProbe::setClip(q, 61, 3, oneNote(l ? 91 : 71));
          },
          [&audio](PluginProcessor& q, bool l) { return q.getKeyClip(60, 0).events.front().note == (l ? 90 : 70)
                                                        && q.getKeyAudio(60) == (l ? nullptr : audio)
                                                        && q.getKeyClip(61, 3).events.front().note == (l ? 91 : 71); } },
        { "preset name", [](PluginProcessor& q, bool l) { ProcessorProbe::presetName(q) = l ? "Loaded" : "Before"; },
          [](PluginProcessor& q, bool l) { return q.getCurrentPresetName() == (l ? "Loaded" : "Before"); } },
    };

    for (const auto& s : settings)
        s.set(p, false);
    // The snapshot captures the "before" values; the "loaded" values are then applied over them
    // and the modified flag is cleared, so undo has everything to restore and its marking can be
    // seen.
    ProcessorProbe::pushUndoSnapshot(p);
    for (const auto& s : settings)
        s.set(p, true);
    p.presetModified = false;

    undoOnce(d);
    for (const auto& s : settings)
        EXPECT_TRUE(s.holds(p, false)) << "after undo: " << s.name;
    EXPECT_TRUE(p.presetModified.load());
    ASSERT_EQ(ProcessorProbe::redoHistory(p).size(), 1u);
    // A snapshot undo leaves a snapshot in the redo entry, not per-key items, so redo can bring
    // back every setting.
    EXPECT_NE(ProcessorProbe::redoHistory(p).back().snapshot, nullptr);

    redoOnce(d);
    for (const auto& s : settings)
        EXPECT_TRUE(s.holds(p, true)) << "after redo: " << s.name;
}

TEST(Undo, ASnapshotStopsEverythingThatPlays)
{
    EngineDriver d;
    auto& p = d.processor();
    p.setVisibleLayers(2);
    ProcessorProbe::setClip(p, 60, 0, oneNote(64));
    // Key 60's clip plays note 64, which starts key 64's long run on layer 1; after 300 ms that
    // player is running.
    ProcessorProbe::setClip(p, 64, 1, longRun(76));
    ProcessorProbe::pushUndoSnapshot(p);
    d.noteOn(0, 60);
    d.runMs(300);
    ASSERT_TRUE(ProcessorProbe::player(p, 64, 1).playing);

    undoOnce(d);
    EXPECT_TRUE(silentAfter(d, 0));
    // The snapshot undo also drops the links from base notes to upper-layer players, so releasing
    // key 60 afterwards starts nothing.
    EXPECT_TRUE(p.getCascadeLinks().empty());
    d.noteOff(d.now(), 60);
    EXPECT_TRUE(silentAfter(d, 100));
}

// Undoing a preset load may move the modifier octave under a held modifier
// key: that key's position ends then, and its release changes nothing.
TEST(Undo, ASnapshotThatMovesTheOctaveLetsGoOfHeldModifierKeys)
{
    EngineDriver d;
    auto& p = d.processor();
    p.modOctaveBase = 60;
    ProcessorProbe::pushUndoSnapshot(p);
    // Positions in pressModifier count from this base of 48, so position 8 is the octave-up key at
    // that octave.
    p.modOctaveBase = 48; // as a loaded preset would
    p.replaceKeys({ { 70, oneNote(80) } }, {}, {}, 0);

    pressModifier(d, 8);  // octave up held
    d.block();
    pressModifier(d, 1);  // undo: the edit
    d.block();
    releaseModifier(d, 1);
    d.block();
    // The second undo reaches the snapshot and moves the octave back to 60, ending every held
    // modifier position, including this undo key.
    pressModifier(d, 1);  // undo: the preset load, whose octave starts at 60
    d.block();
    ASSERT_EQ(p.modOctaveBase.load(), 60);
    EXPECT_FALSE(p.isModifierActive(8));
    EXPECT_FALSE(p.isModifierActive(1));

    // The old keys' releases do nothing; the new octave works at once.
    releaseModifier(d, 1);
    releaseModifier(d, 8);
    d.block();
    // The third argument presses at octave base 60. The redo restores base 48 and so again lets go
    // of the held redo key; the redone snapshot entry is the only one in the undo history.
    pressModifier(d, 3, 60); // redo at the new octave
    d.block();
    EXPECT_EQ(p.modOctaveBase.load(), 48);
    EXPECT_FALSE(p.isModifierActive(3)); // let go: the snapshot moved the octave again
    EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
}
