/*
 * Exercises the processor's message-thread queries and edits: what getKeyNoteCount, getKeyClip,
 * the sounding, active and playhead queries, the recording queries and getKeyAudio report, which
 * of them wait on the processor's mutex, and how replaceKeys, applyLayerEdits and setKeysnapRange
 * change clips, audio, undo history, flags and running players. Some tests call a bare
 * PluginProcessor; others drive it through EngineDriver, whose blocks play what was stored.
 * ProcessorProbe reaches internal state: clips, players, tails, histories and the mutex. Edits
 * take effect in the stored tables at once, while running players change only when a later block
 * stops them.
 */
#include "LayerTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

using namespace layertest;

namespace
{
// A silent one-channel buffer; it is shared, so tests can check by pointer that getKeyAudio
// returns the very object stored.
KeyAudioRef someAudio(int samples = 100)
{
    auto audio = std::make_shared<KeyAudio>();
    audio->audio.setSize(1, samples);
    audio->audio.clear();
    audio->sampleRate = 44100.0;
    return audio;
}

// Its four note-ons give a noteOnCount of 4, which later checks use to tell this clip apart.
const KeyClip kFourNotes = runOfNotes(72, 4, 250.0, 200.0); // 72 at 0, 73 at 250 ms, ...
}

// --- queries -------------------------------------------------------------------------

TEST(Queries, NoteCountInsideTheModifierOctaveIsZeroOnTheFocusedLayerOnly)
{
    PluginProcessor p;
    p.setVisibleLayers(2);
    ProcessorProbe::setClip(p, 50, 0, kFourNotes);
    ProcessorProbe::setClip(p, 50, 1, runOfNotes(60, 2, 100.0, 50.0));
    ProcessorProbe::setClip(p, 60, 0, kFourNotes);

    // Key 50 lies in the modifier octave: on the focused layer 0 it reports 0 although four notes
    // are stored, while the unfocused layer 1 still reports its two.
    EXPECT_EQ(p.getKeyNoteCount(50, 0), 0);
    EXPECT_EQ(p.getKeyNoteCount(50, 1), 2);
    EXPECT_EQ(p.getKeyNoteCount(60, 0), 4);
    // Moving the focus swaps the roles, so the zero follows the focused layer rather than the
    // stored clips.
    p.setFocusedLayer(1);
    EXPECT_EQ(p.getKeyNoteCount(50, 0), 4);
    EXPECT_EQ(p.getKeyNoteCount(50, 1), 0);
    for (const int key : { -1, 128, 200 })
        EXPECT_EQ(p.getKeyNoteCount(key, 0), 0) << key;
}

// Queries of keys outside 0-127 and the lamp queries answer while another
// thread holds the lock; the other queries wait for it.
TEST(Queries, OnlyTheLockingQueriesWaitForTheLock)
{
    PluginProcessor p;
    ProcessorProbe::setClip(p, 60, 0, kFourNotes);
    // The test thread keeps the mutex for the whole of `quick`, so every call inside must answer
    // without taking it.
    std::unique_lock<std::mutex> held(ProcessorProbe::mutex(p));

    auto quick = std::async(std::launch::async, [&p] {
        const auto clip = p.getKeyClip(200, 0);
        EXPECT_TRUE(clip.empty());
        // An empty answer still carries the default tempo of 120 bpm and a zero tail.
        EXPECT_EQ(clip.bpm, 120.0);
        EXPECT_EQ(clip.tailMs, 0.0);
        EXPECT_TRUE(p.getKeyClip(-1, 2).empty());
        EXPECT_EQ(p.getKeyNoteCount(128, 0), 0);
        EXPECT_EQ(p.getKeyAudio(300), nullptr);
        EXPECT_FALSE(p.isRecordButtonLit(0));
        EXPECT_FALSE(p.isModifierActive(3));
        EXPECT_FALSE(p.isModifierActive(12));
        EXPECT_FALSE(p.isResampleButtonLit());
    });
    // The ten-second bound turns a deadlock into a failure instead of a hang.
    ASSERT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    auto locking = std::async(std::launch::async, [&p] { return p.getKeyClip(60, 0).noteOnCount; });
    // A valid key's clip query is still blocked after 100 ms; once the lock is released it returns
    // the stored four note-ons.
    EXPECT_EQ(locking.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    held.unlock();
    EXPECT_EQ(locking.get(), 4);
}

// The audio thread plays while the message thread queries and edits in a
// loop: nothing crashes, and every result is a consistent copy.
TEST(Queries, WhileTheAudioThreadPlays)
{
    EngineDriver d(44100.0, 256);
    auto& p = d.processor();
    p.setVisibleLayers(3);
    for (int layer = 0; layer < 3; ++layer)
        for (int key = 40; key < 90; key += 3)
            ProcessorProbe::setClip(p, key, layer, runOfNotes(key + 5, 3, 60.0, 50.0));

    // Set only after the audio thread's last block, so the message loop below keeps querying and
    // editing for as long as blocks run.
    std::atomic<bool> done { false };
    std::thread audio([&] {
        std::mt19937 dice(5);
        for (int i = 0; i < 1500; ++i)
        {
            // Keys 36 to 95; each press is paired with a release 2000 samples later, so notes keep
            // starting and ending.
            const int key = 36 + (int) (dice() % 60);
            d.noteOn(d.now(), key);
            d.noteOff(d.now() + 2000, key);
            // Every hundredth block also asks for one of the twelve modifiers to toggle.
            if (i % 100 == 0)
                p.requestModifierToggle((int) (dice() % 12));
            d.block();
        }
        done = true;
    });

    int rounds = 0;
    while (!done)
    {
        // Cycling through four layers also queries layer 3, which setVisibleLayers(3) leaves
        // hidden.
        const int layer = rounds % 4;
        for (const auto& [key, indices] : p.getSoundingNotes(layer))
            EXPECT_TRUE(isValidKey(key) && !indices.empty());
        for (const int key : p.getActiveKeys(layer))
            EXPECT_TRUE(isValidKey(key));
        for (const auto& [key, positions] : p.getPlayheadPositions(layer))
            for (const double ms : positions)
                EXPECT_GE(ms, 0.0);
        const auto clip = p.getKeyClip(43, layer);
        // A copy torn by a concurrent edit would show a stored count that disagrees with its own
        // events.
        EXPECT_EQ(clip.noteOnCount, (int) std::count_if(clip.events.begin(), clip.events.end(), [](const NoteEvent& e) { return e.isOn; }));
        p.getKeyNoteCount(43, layer);
        p.getKeyAudio(43);
        p.getRecordingKeys();
        p.getCaptureClip();
        p.getCascadeLinks();
        p.getCurrentPresetName();
        p.isModifierActive(rounds % 12);
        // Both edits add undo entries every round, which the final check holds to kUndoLimit.
        p.replaceKeys({ { 43, runOfNotes(50 + rounds % 20, 2, 40.0, 30.0) } }, {}, {}, layer);
        p.applyLayerEdits({ { layer, { { 46, runOfNotes(60, 3, 40.0, 30.0) } }, {}, { 49 } } });
        p.setKeysnapRange(24 + rounds % 10, 100);
        ++rounds;
    }
    audio.join();
    EXPECT_GT(rounds, 0);
    EXPECT_LE(ProcessorProbe::undoHistory(p).size(), (size_t) PluginProcessor::kUndoLimit);
}

TEST(Queries, SoundingNotesActiveKeysAndPlayheadsIncludeTails)
{
    EngineDriver d;
    auto& p = d.processor();
    ProcessorProbe::setClip(p, 60, 0, kFourNotes);
    d.noteOn(0, 60);
    // Sounding notes are reported by event index: at 300 ms the event at index 2 still sounds.
    d.runUntil(d.samplesForMs(300));

    EXPECT_EQ(p.getSoundingNotes(0), (std::unordered_map<int, std::vector<int>> { { 60, { 2 } } }));
    EXPECT_EQ(p.getActiveKeys(0), std::set<int> { 60 });
    auto heads = p.getPlayheadPositions(0);
    ASSERT_EQ(heads[60].size(), 1u);
    // The playhead equals the samples played so far converted to milliseconds, within half a
    // millisecond.
    EXPECT_NEAR(heads[60][0], 1000.0 * (double) d.now() / d.sampleRate(), 0.5);
    EXPECT_TRUE(p.getActiveKeys(1).empty());

    // A second press in one-shot mode lets the first run finish as a tail.
    d.noteOff(d.now(), 60);
    // Release and press fall in separate blocks, so the first run is still going when the second
    // press arrives.
    d.block();
    d.noteOn(d.now(), 60);
    d.block();
    EXPECT_EQ(ProcessorProbe::tails(p).size(), 1u);
    EXPECT_EQ(p.getActiveKeys(0), std::set<int> { 60 });
    EXPECT_EQ(p.getSoundingNotes(0)[60], (std::vector<int> { 0, 2 })); // the new run's note, then the tail's
    heads = p.getPlayheadPositions(0);
    ASSERT_EQ(heads[60].size(), 2u);
    // The new run has only just begun, while the tail kept its position past 300 ms.
    EXPECT_LT(heads[60][0], 20.0);
    EXPECT_GT(heads[60][1], 300.0);
}

TEST(Queries, PlayheadsShowTheStepTimeWhileAStepKeyIsHeld)
{
    EngineDriver d;
    auto& p = d.processor();
    ProcessorProbe::setClip(p, 60, 0, kFourNotes);
    EXPECT_TRUE(p.getPlayheadPositions(0).empty()); // nothing plays
    // With modifier position 5 held, each press of key 60 moves its clip one step instead of
    // launching it.
    pressModifier(d, 5);
    d.block();
    // Two steps taken; the key is up again, and its step time stays shown.
    for (int i = 0; i < 2; ++i)
    {
        d.noteOn(d.now(), 60);
        d.block();
        d.noteOff(d.now(), 60);
        d.block();
    }
    // After two steps the shown time is 250 ms, where the second note begins.
    EXPECT_EQ(p.getPlayheadPositions(0)[60], std::vector<double> { 250.0 });
    releaseModifier(d, 5);
    d.block();
    // Releasing the modifier drops the step times, and nothing plays.
    EXPECT_TRUE(p.getPlayheadPositions(0).empty());
}

TEST(Queries, CaptureClipAndRecordingKeysFollowTheRecording)
{
    EngineDriver d;
    auto& p = d.processor();
    EXPECT_TRUE(p.getRecordingKeys().empty());
    // The selected key is taken in the next block, so the recording started by modifier 0 goes to
    // key 60.
    p.selectedKeyRequest = 60;
    d.block();
    toggleModifier(p, 0);
    d.runMs(100);
    d.noteOn(d.now(), 64);
    d.runMs(100);
    d.noteOff(d.now(), 64);
    d.block();

    EXPECT_EQ(p.getRecordingKeys(), std::vector<int> { 60 });
    const auto take = p.getCaptureClip();
    ASSERT_EQ(take.events.size(), 2u);
    // Although 100 ms passed before the first note, the take begins with it, so its wait is zero.
    EXPECT_EQ(take.events[0].waitMs, 0.0);
    // 12 ms of slack covers timing quantised to 256-sample blocks, about 5.8 ms each at 44.1 kHz.
    EXPECT_NEAR(take.events[1].waitMs, 100.0, 12.0);
    EXPECT_EQ(take.noteOnCount, 1);
    EXPECT_TRUE(take.singleNote);
    EXPECT_EQ(take.bpm, 120.0);
    EXPECT_EQ(take.tailMs, 0.0);

    // A second toggle ends the recording, and both recording queries go empty.
    toggleModifier(p, 0);
    d.block();
    EXPECT_TRUE(p.getRecordingKeys().empty());
    EXPECT_TRUE(p.getCaptureClip().empty());
}

// --- edits ---------------------------------------------------------------------------

TEST(Edits, AnEditTouchingNoValidKeyChangesNothing)
{
    EngineDriver d;
    auto& p = d.processor();
    // Taking the start-up request first lets the final check show that none of the rejected edits
    // raised it again.
    d.block(); // takes the start-up key-detection request
    ASSERT_FALSE(p.keyDetectRequest.load());

    // Keys 200, -1, 128 and 300 all lie outside 0-127, so nothing is cleared or set.
    p.replaceKeys({ { 200, kFourNotes } }, { -1, 128 }, { { 300, someAudio() } }, 0);
    p.replaceKeys({}, {}, { { 60, someAudio() } }, 2); // audio on an upper layer is ignored
    // Layer 4 does not exist, and neither does -1 below nor 7 in the batch.
    p.replaceKeys({ { 60, kFourNotes } }, { 60 }, {}, 4); // no such layer
    p.replaceKeys({ { 60, kFourNotes } }, {}, {}, -1);
    p.applyLayerEdits({ { 1, { { 128, kFourNotes } }, {}, { -5 } }, { 7, { { 60, kFourNotes } }, {}, {} } });
    p.applyLayerEdits({});

    EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty());
    EXPECT_FALSE(p.presetModified.load());
    EXPECT_FALSE(p.keyDetectRequest.load());
    for (int layer = 0; layer < kNumLayers; ++layer)
        EXPECT_TRUE(p.getKeyClip(60, layer).empty()) << layer;
    EXPECT_EQ(p.getKeyAudio(60), nullptr);
}

TEST(Edits, ReplaceKeysClearsBeforeItSetsAndKeepsOneHistoryEntry)
{
    EngineDriver d;
    auto& p = d.processor();
    const auto audio = someAudio();
    // Key 60 is both cleared and set; it ends with the four notes, so clears run before sets.
    p.replaceKeys({ { 60, kFourNotes }, { 61, oneNote(70) } }, { 60, 62 }, { { 62, audio } }, 0);

    EXPECT_EQ(p.getKeyClip(60, 0).noteOnCount, 4); // cleared, then set
    EXPECT_TRUE(p.getKeyClip(61, 0).singleNote);
    EXPECT_EQ(p.getKeyAudio(62), audio);           // audio comes after the clears
    // A single undo entry holds one item per touched key: key 60 appears once although it was both
    // cleared and set.
    ASSERT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
    const auto& items = ProcessorProbe::undoHistory(p).back().items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].key, 60);
    EXPECT_EQ(items[1].key, 61);
    EXPECT_EQ(items[2].key, 62);
    EXPECT_TRUE(p.presetModified.load());
    EXPECT_TRUE(p.keyDetectRequest.load());

    p.replaceKeys({}, { 62 }, {}, 0);
    EXPECT_EQ(p.getKeyAudio(62), nullptr);

    // Clip statistics are recomputed from the events, whatever the caller sent.
    KeyClip wrong = kFourNotes;
    wrong.noteOnCount = 99;
    wrong.chord = true;
    p.replaceKeys({ { 63, wrong } }, {}, {}, 3);
    EXPECT_EQ(p.getKeyClip(63, 3).noteOnCount, 4);
    EXPECT_FALSE(p.getKeyClip(63, 3).chord);
}

// replaceKeys leaves the players of layers 1-3 alone; applyLayerEdits stops
// the touched keys in the next block. On layer 0 both stop them.
TEST(Edits, WhichEditsStopPlayingKeys)
{
    struct Case
    {
        const char* name;
        int layer;
        bool batch;
        bool stops;
    };
    const Case cases[] = {
        { "replaceKeys on layer 2", 2, false, false },
        { "applyLayerEdits on layer 2", 2, true, true },
        { "replaceKeys on layer 0", 0, false, true },
        { "applyLayerEdits on layer 0", 0, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d;
        auto& p = d.processor();
        p.setVisibleLayers(3);
        p.setFocusedLayer(c.layer);
        ProcessorProbe::setClip(p, 64, c.layer, longRun(72));
        // Layer 0 takes the host's note; an upper layer's player is started through that layer's
        // keyboard state.
        if (c.layer == 0)
            d.noteOn(0, 64);
        else
            p.keyboardStates[(size_t) c.layer].noteOn(1, 64, 0.8f);
        d.runMs(100);
        ASSERT_TRUE(ProcessorProbe::player(p, 64, c.layer).playing);

        const KeyClip replacement = runOfNotes(90, 3, 100.0, 50.0);
        if (c.batch)
            p.applyLayerEdits({ { c.layer, { { 64, replacement } }, {}, {} } });
        else
            p.replaceKeys({ { 64, replacement } }, {}, {}, c.layer);
        // The stored clip changes at once, before any block runs.
        EXPECT_EQ(p.getKeyClip(64, c.layer).events.front().note, 90);
        // Only the next block decides whether the running player stops.
        d.block();
        EXPECT_EQ(ProcessorProbe::player(p, 64, c.layer).playing, !c.stops);
        // Whether it stops or not, the player keeps the old clip's events rather than the
        // replacement's.
        EXPECT_EQ(ProcessorProbe::player(p, 64, c.layer).events.front().note, 72); // a running player keeps its copy
    }
}

TEST(Edits, ABatchRecordsEachKeyOnceInOneEntry)
{
    PluginProcessor p;
    const auto audio = someAudio();
    // Key 60 on layer 0 is edited twice, and key 61 is given audio and then cleared, within one
    // batch.
    p.applyLayerEdits({
        { 0, { { 60, kFourNotes } }, { { 61, audio } }, { 62 } },
        { 0, { { 60, oneNote(70) } }, {}, { 61 } },
        { 2, { { 60, oneNote(71) } }, { { 63, audio } }, {} }, // audio is for layer 0 only
    });
    ASSERT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
    const auto& items = ProcessorProbe::undoHistory(p).back().items;
    std::vector<std::pair<int, int>> keys;
    for (const auto& item : items)
        keys.push_back({ item.layer, item.key });
    // Items follow each key's first appearance, and (0, 60) is recorded once despite two edits.
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>> { { 0, 60 }, { 0, 61 }, { 0, 62 }, { 2, 60 } }));
    EXPECT_TRUE(p.getKeyClip(60, 0).singleNote); // the later edit wins
    EXPECT_EQ(p.getKeyAudio(61), nullptr);       // cleared by the second edit
    // Audio on layer 2 is ignored, so key 63 has none.
    EXPECT_EQ(p.getKeyAudio(63), nullptr);
    EXPECT_TRUE(p.presetModified.load());
}

TEST(Edits, KeySnapRange)
{
    PluginProcessor p;
    auto range = [&p] { return std::pair { p.publishedKeySnapStart.load(), p.publishedKeySnapEnd.load() }; };
    // Reversed bounds are put in order and the low end clamped: (30, 20) publishes 24 to 30.
    p.setKeysnapRange(30, 20);
    EXPECT_EQ(range(), (std::pair { 24, 30 }));
    // Both ends are clamped into 24-107.
    p.setKeysnapRange(0, 200);
    EXPECT_EQ(range(), (std::pair { 24, 107 }));

    // Widening to the full range saves and clears the scale; narrowing brings it back.
    p.setKeysnapRange(40, 80);
    // Pitch classes 0 and 7 are set directly in the scale, behind the published value.
    ProcessorProbe::keySnapScale(p)[0] = ProcessorProbe::keySnapScale(p)[7] = true;
    p.setKeysnapRange(24, 107);
    // At the full range the published scale mask is 0.
    EXPECT_EQ(p.publishedKeySnapScale.load(), 0);
    p.setKeysnapRange(40, 80);
    // Narrowing again publishes the saved classes as bits 0 and 7, and asks for key detection.
    EXPECT_EQ(p.publishedKeySnapScale.load(), (1 << 0) | (1 << 7));
    EXPECT_TRUE(p.keyDetectRequest.load());

    // A scale learned in between is kept.
    p.setKeysnapRange(24, 107);
    // Class 2 is learned while the range is full; narrowing then publishes only bit 2, not the
    // saved classes 0 and 7.
    ProcessorProbe::keySnapScale(p)[2] = true;
    p.setKeysnapRange(50, 60);
    EXPECT_EQ(p.publishedKeySnapScale.load(), 1 << 2);
}
