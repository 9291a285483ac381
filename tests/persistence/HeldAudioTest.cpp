// The sample memory that a processor's audio takes: records of one key's
// audio that differ only in their root note share the samples, the same
// document loaded again shares them too, and the histories hold at most the
// audio budget more than the keys.

#include "EngineDriver.h"
#include "MemoryClipboard.h"
#include "ModifierPositions.h"
#include "PersistenceFixtures.h"
#include "TempFolders.h"

#include <functional>
#include <set>

namespace
{
// Samples (all channels) of every distinct storage that the references hold.
struct HeldSamples
{
    // Storage pointers already counted; audio that several references share is counted once.
    std::set<const void*> seen;
    int64_t samples = 0;

    void add(const KeyAudioRef& audio)
    {
        // Null references and references without storage add nothing. A storage adds its samples
        // only on its first insertion, when insert reports a new element.
        if (audio != nullptr && audio->audio.storage() != nullptr && seen.insert(audio->audio.storage()).second)
            samples += audioSampleCount(audio);
    }
};

HeldSamples heldByKeys(PluginProcessor& p)
{
    HeldSamples held;
    for (const auto& audio : ProcessorProbe::audio(p))
        held.add(audio);
    return held;
}

// Adds the audio of each entry's items and, when the entry has one, of its snapshot. Through the
// shared set, storage already counted, such as a key's, adds nothing again.
void addHistory(HeldSamples& held, UndoHistory& history)
{
    for (size_t i = 0; i < history.size(); ++i)
    {
        for (const auto& item : history[i].items)
            held.add(item.audio);
        if (history[i].snapshot != nullptr)
            for (const auto& audio : history[i].snapshot->audio)
                held.add(audio);
    }
}

// What the keys, both histories and the clipboard's store of `board` hold.
HeldSamples heldByAll(PluginProcessor& p, MemoryClipboard* board = nullptr)
{
    // Keys come first, so the histories and the clipboard only add storage that no key holds.
    auto held = heldByKeys(p);
    addHistory(held, ProcessorProbe::undoHistory(p));
    addHistory(held, ProcessorProbe::redoHistory(p));
    // Clipboard audio is found through the token in the board's text, and only when that text
    // parses.
    if (board != nullptr)
        if (const auto content = readClipboardText(board->text))
            for (const auto& entry : copiedAudioFor(content->audioToken))
                held.add(entry.audio);
    return held;
}

// Only what the histories hold and no key does.
int64_t heldByHistoriesAlone(PluginProcessor& p)
{
    // Because of the shared set, the difference is the samples of storage held by the histories
    // and by no key.
    return heldByAll(p).samples - heldByKeys(p).samples;
}

KeyAudioRef stereoSeconds(double seconds, int root)
{
    // Stereo at 48 kHz: 1.0 s gives 48000 frames and 0.5 s gives 24000.
    return makeAudio(2, (int) (seconds * 48000.0), 48000.0, root);
}
}

TEST(HeldAudio, MovesPastesAndOctaveDropsWithoutTransposingShareTheKeysSamples)
{
    using namespace ModifierPositions;
    using Gesture = std::function<ClipEditResult(PluginProcessor&, MemoryClipboard&, int)>;
    // Each gesture uses the pass index i to vary its keys, offset or modifier so that every pass
    // makes a change.
    const std::pair<const char*, Gesture> gestures[] = {
        { "drag-move", [](PluginProcessor& p, MemoryClipboard&, int i) {
              // Even passes move keys 60 and 64 by 1, and odd passes move keys 61 and 65 by -1.
              return moveClipsWithinLayer(p, { 60 + i % 2, 64 + i % 2 }, i % 2 == 0 ? 1 : -1, false, false, 0);
          } },
        { "drag-copy", [](PluginProcessor& p, MemoryClipboard&, int i) {
              // The copy offset cycles through 10 to 29.
              return copyClipsWithinLayer(p, { 60, 64 }, 10 + i % 20, false, false, 0);
          } },
        { "paste", [](PluginProcessor& p, MemoryClipboard& board, int i) {
              // The board is filled once, on the first pass; every later pass pastes the same
              // content at key 70 + i % 20.
              if (i == 0)
                  copyClipsToClipboard(p, board, { 60, 64 }, false, 0);
              return pasteClipsFromClipboard(p, board, { 70 + i % 20 }, false, false, 0);
          } },
        { "octave drop", [](PluginProcessor& p, MemoryClipboard&, int i) {
              // Even passes drop an octave up and odd passes an octave down.
              return applyModifierDrop(p, { 60, 64 }, 0, i % 2 == 0 ? kOctaveUp : kOctaveDown);
          } },
    };
    for (const auto& [what, gesture] : gestures)
    {
        // Each gesture starts on a fresh board and engine, so no storage carries over from the
        // previous gesture.
        MemoryClipboard board;
        EngineDriver d;
        auto& p = d.processor();
        ProcessorProbe::setClip(p, 60, 0, noteClip(60));
        ProcessorProbe::audio(p)[60] = stereoSeconds(1.0, 60);
        // Key 64's audio has root -1, unlike key 60's.
        ProcessorProbe::audio(p)[64] = stereoSeconds(0.5, -1);
        // The baseline is taken before any gesture, so both bounds below compare against what the
        // keys held at the start.
        const int64_t keysAudio = heldByKeys(p).samples;

        for (int i = 0; i < 64; ++i)
        {
            // Every pass must change something; a processing block runs between passes.
            ASSERT_TRUE(gesture(p, board, i).changed) << what << " " << i;
            d.block();
        }
        // 64 changes give 64 undo entries, all of which must share the keys' storage.
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 64u) << what;
        EXPECT_LE(heldByAll(p, &board).samples, 2 * keysAudio) << what;
        // Stricter than the bound above: no entry, key or clipboard entry may add a storage of its
        // own.
        EXPECT_EQ(heldByAll(p, &board).samples, keysAudio) << what << ": one storage for each recording";
    }
    // Empties the store read by copiedAudioFor, which the paste gesture's board drew on and which
    // is not tied to any one board.
    storeCopiedAudio({});
}

TEST(HeldAudio, AnAudioBuildingOnSharedSamplesLeavesTheOtherHoldersAlone)
{
    const auto original = makeAudio(1, 8);
    // Copying a KeyAudio shares its storage rather than duplicating it.
    KeyAudio copy = *original;
    ASSERT_EQ(copy.audio.storage(), original->audio.storage());
    // Writing one sample gives the copy storage of its own, and the original keeps its samples.
    copy.audio.setSample(0, 3, 0.5f);
    EXPECT_NE(copy.audio.storage(), original->audio.storage());
    EXPECT_EQ(copy.audio.getSample(0, 3), 0.5f);
    // A fresh makeAudio(1, 8) gives the value the original held before the copy was written.
    EXPECT_EQ(original->audio.getSample(0, 3), makeAudio(1, 8)->audio.getSample(0, 3));
}

TEST(HeldAudio, LoadsOfAPresetHoldAtMostTheBudgetMoreThanTheKeys)
{
    struct Case
    {
        const char* what;
        bool changedBetweenLoads;
    };
    const Case cases[] = { { "the same preset", false }, { "a preset whose audio changes between loads", true } };
    for (const auto& c : cases)
    {
        TempFolders folders;
        const auto file = folders.root().getChildFile("Audio.sketch");
        PluginProcessor source;
        auto writePreset = [&](int i) {
            // When the audio changes between loads, key 60 gets 4000 + i frames on load i, so no
            // two loads match; otherwise every load writes the same 4000 frames.
            ProcessorProbe::audio(source)[60] = makeAudio(2, 4000 + (c.changedBetweenLoads ? i : 0), 48000.0, 60);
            ProcessorProbe::audio(source)[72] = makeAudio(1, 3000, 44100.0, 72);
            ASSERT_TRUE(source.writePresetFile(file));
        };
        writePreset(0);

        PluginProcessor p;
        // Room for the keys' audio and the audio of a few loads more.
        ProcessorProbe::audioBudget(p) = 40000;
        for (int i = 0; i < 64; ++i)
        {
            if (c.changedBetweenLoads)
                writePreset(i);
            // Each load must succeed, and each one becomes an undo entry.
            ASSERT_TRUE(p.loadPresetFile(file)) << c.what << " " << i;
        }
        const int64_t keysAudio = heldByKeys(p).samples;
        // 2 channels × 4000 frames on key 60 plus 1 × 3000 on key 72 gives 11000 samples.
        ASSERT_GE(keysAudio, 11000) << c.what;
        EXPECT_LE(heldByAll(p).samples, ProcessorProbe::audioBudget(p) + keysAudio) << c.what;
        if (!c.changedBetweenLoads)
        {
            // With unchanged audio, every load shares the first load's storage, so none of the 64
            // entries has to go.
            EXPECT_EQ(heldByAll(p).samples, keysAudio) << c.what << ": every load shares the first one's samples";
            EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 64u) << c.what;
        }
        else
        {
            // Changing audio makes the histories drop their oldest entries to stay within the
            // budget, but at least the three newest loads remain.
            EXPECT_LT(ProcessorProbe::undoHistory(p).size(), 64u) << c.what;
            EXPECT_GE(ProcessorProbe::undoHistory(p).size(), 3u) << c.what << ": the newest loads stay undoable";
        }
    }
}

TEST(HeldAudio, TheOldestEntriesGoOnceTheHistoriesAudioWouldPassTheBudget)
{
    EngineDriver d;
    auto& p = d.processor();
    ProcessorProbe::audioBudget(p) = 10000;
    for (int i = 0; i < 10; ++i)
    {
        // Edit i puts 3000 + i mono samples on key 60, replacing the previous edit's audio.
        ASSERT_EQ(p.replaceKeys({}, {}, { { 60, makeAudio(1, 3000 + i) } }, 0), EditOutcome::applied);
        EXPECT_LE(heldByHistoriesAlone(p), 10000) << "edit " << i;
    }
    // The audio of the last three edits before the present one fits.
    ASSERT_EQ(ProcessorProbe::undoHistory(p).size(), 3u);
    // Each undo restores the previous edit's audio, newest first.
    for (const int expected : { 8, 7, 6 })
    {
        p.requestUndoRedo(-1);
        d.block();
        EXPECT_EQ(p.getKeyAudio(60)->audio.getNumSamples(), 3000 + expected);
    }
    EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty());
    // Three undos empty the undo history and fill three redo entries.
    EXPECT_EQ(ProcessorProbe::redoHistory(p).size(), 3u);
}

TEST(HeldAudio, AnUndoThatTakesAudioOffTheKeysKeepsTheBound)
{
    // The newest undo step leaves the key empty: undoing it moves the key's
    // audio into the redo history, beside the older step's audio.
    EngineDriver d;
    auto& p = d.processor();
    ProcessorProbe::audioBudget(p) = 5000;
    // Three edits: set 3000 samples, clear the key, then set 3001. The key holds 3001, and only
    // the 3000 samples are held by the histories alone.
    ASSERT_EQ(p.replaceKeys({}, {}, { { 60, makeAudio(1, 3000) } }, 0), EditOutcome::applied);
    ASSERT_EQ(p.replaceKeys({}, { 60 }, {}, 0), EditOutcome::applied);
    ASSERT_EQ(p.replaceKeys({}, {}, { { 60, makeAudio(1, 3001) } }, 0), EditOutcome::applied);
    ASSERT_EQ(ProcessorProbe::undoHistory(p).size(), 3u);
    ASSERT_EQ(heldByHistoriesAlone(p), 3000);

    // After the undo, the key is empty and the redo entry holds 3001 samples. Together with the
    // 3000 still in the undo history that would make 6001, past the budget of 5000, so the undo
    // entries are dropped instead.
    p.requestUndoRedo(-1);
    d.block();
    EXPECT_EQ(p.getKeyAudio(60), nullptr);
    EXPECT_LE(heldByHistoriesAlone(p), 5000);
    EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty()) << "the older audio went with the oldest entries";
    // The redo entry survives the trim and brings back the 3001 samples.
    p.requestUndoRedo(1);
    d.block();
    ASSERT_NE(p.getKeyAudio(60), nullptr);
    EXPECT_EQ(p.getKeyAudio(60)->audio.getNumSamples(), 3001) << "the redo step stays";
}
