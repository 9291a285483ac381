/*
 * Tests the clip edits on a PluginProcessor: moving and copying clips among the keys of one layer,
 * transferring them across layers, refusing edits that can't apply, and the modifier drops that
 * change octave or speed in place. The probes set clips and audio directly, and each test then
 * reads back notes, audio, the single undo step and the result's refresh list and target set. The
 * last test drives the engine to show that a moved clip stops on its old key and plays from its
 * new one.
 */
#include "ClipTransfer.h"
#include "EngineDriver.h"
#include "PersistenceFixtures.h"

namespace
{
// Every note of a key's clip, in event order; empty when it holds none.
std::vector<int> notesOf(PluginProcessor& p, int key, int layer = 0)
{
    // Notes of on and off events alike, so a one-note clip lists its note twice.
    std::vector<int> notes;
    for (const auto& e : p.getKeyClip(key, layer).events)
        notes.push_back(e.note);
    return notes;
}

using Notes = std::vector<int>;
}

// 60 holds a clip without audio, 61 a clip with audio (its root "the key
// itself"), 62 a clip with audio of its own. Moving 60 and 61 up by one key
// must move, not duplicate: 61 ends with 60's clip and no audio, 62 with
// 61's clip and audio.
TEST(MoveClips, OverlappingSourcesAndTargetsMoveWithoutDuplicating)
{
    // Each merge mode runs on a fresh processor.
    for (const bool merge : { false, true })
    {
        PluginProcessor p;
        const auto audio61 = makeAudio(1, 64, 44100.0, -1);
        ProcessorProbe::setClip(p, 60, 0, noteClip(40));
        ProcessorProbe::setClip(p, 61, 0, noteClip(41));
        ProcessorProbe::audio(p)[61] = audio61;
        ProcessorProbe::setClip(p, 62, 0, noteClip(42));
        ProcessorProbe::audio(p)[62] = makeAudio(1, 64, 44100.0, 62);

        // Distance 1 without transposing, so the notes stay 40 and 41 on their new keys.
        const auto result = moveClipsWithinLayer(p, { 60, 61 }, 1, false, merge, 0);
        const auto what = merge ? "merging" : "replacing";
        ASSERT_TRUE(result.changed) << what;
        EXPECT_TRUE(notesOf(p, 60).empty()) << what;
        EXPECT_EQ(p.getKeyAudio(60), nullptr) << what;
        // Because 61's own clip has moved on, merging into 61 keeps nothing of 41.
        EXPECT_EQ(notesOf(p, 61), (Notes { 40, 40 })) << what << ": 61 counts as empty, it has moved on";
        EXPECT_EQ(p.getKeyAudio(61), nullptr) << what << ": the old audio moved with its clip";
        // When merging, 62's own 42 and the arriving 41 interleave at equal times with the
        // target's events first.
        EXPECT_EQ(notesOf(p, 62), merge ? (Notes { 42, 41, 42, 41 }) : (Notes { 41, 41 })) << what;
        ASSERT_NE(p.getKeyAudio(62), nullptr) << what;
        // 61's root of -1 resolves to 61 and moves up with the clip, replacing 62's own audio.
        EXPECT_EQ(p.getKeyAudio(62)->rootNote, 62) << what << ": -1 resolved to 61, then moved up one";
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u) << what;
        // Each source is listed and then its target, so 61 appears twice.
        EXPECT_EQ(result.refresh, (std::vector<LayerKey> { { 60, 0 }, { 61, 0 }, { 61, 0 }, { 62, 0 } })) << what;
        EXPECT_EQ(result.targets, (std::set<int> { 61, 62 })) << what;
    }
}

TEST(MoveClips, TransposeDecidesWhetherNotesAndAudioFollowTheDistance)
{
    for (const bool transpose : { false, true })
    {
        PluginProcessor p;
        const auto audio = makeAudio(1, 64, 44100.0, 60);
        ProcessorProbe::setClip(p, 60, 0, noteClip(60, 93.0, 12.0));
        ProcessorProbe::audio(p)[60] = audio;
        ProcessorProbe::setClip(p, 65, 0, noteClip(30));
        const auto kept = makeAudio(1, 64, 44100.0, 65);
        ProcessorProbe::audio(p)[66] = kept;
        // 61 moves to 66, which holds audio but no clip; 61 has no audio, so 66 keeps `kept`.
        ProcessorProbe::setClip(p, 61, 0, noteClip(61)); // no audio: its target keeps its own

        moveClipsWithinLayer(p, { 60, 61 }, 5, transpose, false, 0);
        const auto moved = p.getKeyClip(65, 0);
        // Transposing shifts the notes by 5; otherwise they arrive unchanged.
        EXPECT_EQ(notesOf(p, 65), transpose ? (Notes { 65, 65 }) : (Notes { 60, 60 }));
        EXPECT_EQ(moved.bpm, 93.0);
        EXPECT_EQ(moved.tailMs, 12.0);
        ASSERT_NE(p.getKeyAudio(65), nullptr);
        // When transposing, the same audio object arrives with its root 60 left as it was, so on
        // 65 it sounds 5 semitones up; otherwise a copy gets root 65.
        if (transpose)
            EXPECT_EQ(p.getKeyAudio(65), audio) << "the same audio, now 5 semitones up";
        else
            EXPECT_EQ(p.getKeyAudio(65)->rootNote, 65) << "sounds as before";
        EXPECT_EQ(p.getKeyAudio(66), kept);
        EXPECT_EQ(p.getKeyAudio(60), nullptr);
        EXPECT_TRUE(p.getKeyClip(60, 0).empty());
        EXPECT_TRUE(p.getKeyClip(61, 0).empty());
    }
}

TEST(CopyClips, SourcesKeepTheirClipsAndAudio)
{
    PluginProcessor p;
    const auto audio = makeAudio(1, 64, 44100.0, 60);
    ProcessorProbe::setClip(p, 60, 0, noteClip(60));
    ProcessorProbe::audio(p)[60] = audio;
    ProcessorProbe::setClip(p, 61, 0, noteClip(61));
    ProcessorProbe::audio(p)[61] = makeAudio(1, 64, 44100.0, 61);

    // Overlapping copy: 61 takes 60's clip and audio, 62 takes 61's as they were.
    const auto result = copyClipsWithinLayer(p, { 60, 61 }, 1, true, false, 0);
    EXPECT_EQ(notesOf(p, 60), (Notes { 60, 60 }));
    EXPECT_EQ(p.getKeyAudio(60), audio);
    EXPECT_EQ(notesOf(p, 61), (Notes { 61, 61 }));
    EXPECT_EQ(p.getKeyAudio(61), audio);
    EXPECT_EQ(notesOf(p, 62), (Notes { 62, 62 }));
    // Transposing leaves the root where it was, so the audio copied from 61 keeps root 61.
    EXPECT_EQ(p.getKeyAudio(62)->rootNote, 61);
    // A copy lists only the targets, since the sources don't change.
    EXPECT_EQ(result.refresh, (std::vector<LayerKey> { { 61, 0 }, { 62, 0 } }));
}

TEST(TransferClips, AcrossLayersLeavesAudioBehind)
{
    PluginProcessor p;
    p.setVisibleLayers(3);
    ProcessorProbe::setClip(p, 60, 0, noteClip(60));
    ProcessorProbe::audio(p)[60] = makeAudio(1, 64);
    ProcessorProbe::setClip(p, 62, 0, noteClip(62));
    ProcessorProbe::setClip(p, 64, 1, clipAt({ { 0, 30, true }, { 500, 30, false } }));

    // Move from 0 to 1, two keys up, merging.
    auto result = transferClipsAcrossLayers(p, { 60, 62 }, 0, 1, 2, true, false, true);
    ASSERT_TRUE(result.changed);
    EXPECT_TRUE(p.getKeyClip(60, 0).empty());
    EXPECT_TRUE(p.getKeyClip(62, 0).empty());
    // The source's audio is removed, and no audio travels to the upper layer.
    EXPECT_EQ(p.getKeyAudio(60), nullptr) << "the source's audio goes";
    EXPECT_EQ(p.getKeyAudio(62), nullptr) << "and none arrives on the base layer";
    EXPECT_EQ(notesOf(p, 62, 1), (Notes { 62, 62 }));
    // Key 64 on layer 1 already held 30 (on at 0, off at 500), and the arriving 62 moved up to 64
    // merges into it.
    EXPECT_EQ(notesOf(p, 64, 1), (Notes { 30, 64, 64, 30 }));
    EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
    EXPECT_EQ(result.refresh, (std::vector<LayerKey> { { 60, 0 }, { 62, 0 }, { 62, 1 }, { 64, 1 } }));
    EXPECT_EQ(result.targets, (std::set<int> { 62, 64 }));

    // Copy from 1 to 2 without transposition: the sources stay.
    result = transferClipsAcrossLayers(p, { 62 }, 1, 2, -10, false, true, false);
    // 62 − 10 gives key 52; without transposition the notes stay 62.
    EXPECT_EQ(notesOf(p, 52, 2), (Notes { 62, 62 }));
    EXPECT_EQ(notesOf(p, 62, 1), (Notes { 62, 62 }));
    EXPECT_EQ(result.targets, (std::set<int> { 52 }));
}

TEST(TransferClips, RefusedRequestsChangeNothing)
{
    PluginProcessor p;
    ProcessorProbe::setClip(p, 120, 0, noteClip(60));
    ProcessorProbe::setClip(p, 60, 0, noteClip(60));
    const auto before = documentText(p);

    // Refused cases include an empty key set, a distance of 0, and a transfer whose source and
    // target layers are the same.
    EXPECT_FALSE(moveClipsWithinLayer(p, {}, 3, true, false, 0).changed);
    EXPECT_FALSE(moveClipsWithinLayer(p, { 60 }, 0, true, false, 0).changed);
    EXPECT_FALSE(copyClipsWithinLayer(p, { 60 }, 0, true, false, 0).changed);
    EXPECT_FALSE(transferClipsAcrossLayers(p, { 60 }, 1, 1, 3, true, false, false).changed);
    // A target above the keyboard would clear 120 and store nothing.
    EXPECT_FALSE(moveClipsWithinLayer(p, { 60, 120 }, 8, true, false, 0).changed);
    EXPECT_FALSE(transferClipsAcrossLayers(p, { 60, 120 }, 0, 1, 8, true, false, false).changed);
    // Layer index 4 is refused here as well; none of the refused calls may change the document or
    // add an undo step.
    EXPECT_FALSE(moveClipsWithinLayer(p, { 60 }, 1, true, false, 4).changed);
    EXPECT_EQ(documentText(p), before);
    EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty());
}

TEST(ModifierDrop, OctaveAndSpeedChangeTheClipsInPlace)
{
    PluginProcessor p;
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 120, true }, { 400, 120, false } }, 120.0, 100.0));
    ProcessorProbe::audio(p)[60] = makeAudio(1, 64, 44100.0, -1);
    ProcessorProbe::audio(p)[62] = makeAudio(1, 64, 44100.0, 5); // audio without a clip
    // 61 and 63 hold nothing and stay untouched.

    EXPECT_EQ(modifierLegendLabel(8), "+12");
    // Positions 8 to 11 have labels ("+12", "-12", "x2", "x1/2"); other positions give an empty
    // label.
    EXPECT_EQ(modifierLegendLabel(11), "x1/2");
    EXPECT_EQ(modifierLegendLabel(3), "");
    // Only keys that hold a clip or audio take part; 61 and 63 hold nothing.
    EXPECT_EQ(modifierDropKeys(p, { 60, 61, 62, 63 }, 0), (std::set<int> { 60, 62 }));

    auto result = applyModifierDrop(p, { 60, 61, 62, 63 }, 0, 8);
    EXPECT_EQ(result.label, "+12");
    EXPECT_EQ(result.targets, (std::set<int> { 60, 62 }));
    EXPECT_EQ(result.refresh, (std::vector<LayerKey> { { 60, 0 }, { 62, 0 } }));
    // Note 120 plus 12 clamps to 127.
    EXPECT_EQ(notesOf(p, 60), (Notes { 127, 127 }));
    EXPECT_EQ(p.getKeyAudio(60)->rootNote, 48) << "a root of -1 counts as the key: 60 - 12";
    // Audio without a clip on 62 still shifts: root 5 − 12 clamps to 0.
    EXPECT_EQ(p.getKeyAudio(62)->rootNote, 0) << "clamped";
    EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);

    // "x2" halves the waits (400 to 200) and the tail (100 to 50); 62 holds only audio, so it is
    // not a target.
    result = applyModifierDrop(p, { 60, 62 }, 0, 10); // "x2"
    EXPECT_EQ(result.targets, (std::set<int> { 60 })) << "speed leaves audio alone";
    auto clip = p.getKeyClip(60, 0);
    EXPECT_DOUBLE_EQ(clip.events[1].waitMs, 200.0);
    EXPECT_DOUBLE_EQ(clip.tailMs, 50.0);
    EXPECT_EQ(p.getKeyAudio(60)->rootNote, 48);

    // "x1/2" doubles them back to 400 and 100.
    applyModifierDrop(p, { 60 }, 0, 11); // "x1/2"
    clip = p.getKeyClip(60, 0);
    EXPECT_DOUBLE_EQ(clip.events[1].waitMs, 400.0);
    EXPECT_DOUBLE_EQ(clip.tailMs, 100.0);

    ProcessorProbe::setClip(p, 70, 2, noteClip(70));
    // "-12" takes the note 70 on layer 2 down to 58.
    applyModifierDrop(p, { 70 }, 2, 9); // "-12" on an upper layer
    EXPECT_EQ(notesOf(p, 70, 2), (Notes { 58, 58 }));

    EXPECT_FALSE(applyModifierDrop(p, { 61, 63 }, 0, 8).changed) << "nothing to change";
    EXPECT_FALSE(applyModifierDrop(p, { 60 }, 0, 7).changed) << "not a drop position";
}

TEST(ModifierDrop, OnlyTheFocusedLayersOctaveAndSpeedKeysAreDropPositions)
{
    PluginProcessor p;
    p.setVisibleLayers(2);
    // Octave at 48: 56 is "+12" and 59 "x1/2".
    EXPECT_EQ(modifierDropPosition(p, 0, 56), 8);
    EXPECT_EQ(modifierDropPosition(p, 0, 59), 11);
    EXPECT_EQ(modifierDropPosition(p, 0, 55), -1);
    EXPECT_EQ(modifierDropPosition(p, 0, 60), -1);
    // On a layer that is not focused, even a key at a drop offset is an ordinary key.
    EXPECT_EQ(modifierDropPosition(p, 1, 56), -1) << "an ordinary key on a layer that is not focused";
    p.setFocusedLayer(1);
    EXPECT_EQ(modifierDropPosition(p, 1, 57), 9);
}

// A clip moved while it plays: the next block stops it on its old key, and its
// new key plays it transposed.
TEST(MoveClips, AMovedClipPlaysFromItsNewKey)
{
    EngineDriver d;
    auto& p = d.processor();
    // A single 5-second note keeps the clip playing while it is moved.
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 60, true }, { 5000, 60, false } }));
    d.noteOn(0, 60);
    d.runMs(50);
    ASSERT_EQ(d.noteOns().size(), 1u);

    // Moved up 7 with transposition, so the clip arrives on 67 with its notes at 67.
    moveClipsWithinLayer(p, { 60 }, 7, true, false, 0);
    d.noteOff(d.now(), 60);
    d.runMs(50);
    // Releasing the old key after the move must leave no note still sounding.
    EXPECT_TRUE(d.hangingNotes().empty());

    d.clearOutput();
    d.noteOn(d.now(), 67);
    d.runMs(50);
    ASSERT_EQ(d.noteOns().size(), 1u);
    // Pressing the new key plays the transposed note once.
    EXPECT_EQ(d.noteOns().front().note(), 67);
}
