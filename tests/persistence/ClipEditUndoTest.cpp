#include "EngineDriver.h"
#include "MemoryClipboard.h"
#include "PersistenceFixtures.h"
#include "TempFolders.h"

#include <functional>

// Every clip edit of the editor is one undo step: one undo brings back what
// was there before (clips and audio of every layer it touched), one redo
// brings its result back.
TEST(ClipEdits, EachIsOneUndoStepAndRedoesWhole)
{
    MemoryClipboard board;
    using Edit = std::function<ClipEditResult(PluginProcessor&)>;
    const std::pair<const char*, Edit> edits[] = {
        { "move", [](PluginProcessor& p) { return moveClipsWithinLayer(p, { 60, 61 }, 1, true, true, 0); } },
        { "copy", [](PluginProcessor& p) { return copyClipsWithinLayer(p, { 60, 61 }, 3, false, false, 0); } },
        { "move across layers",
          [](PluginProcessor& p) { return transferClipsAcrossLayers(p, { 60, 61 }, 0, 1, 2, true, false, false); } },
        { "copy across layers",
          [](PluginProcessor& p) { return transferClipsAcrossLayers(p, { 70 }, 1, 0, -9, true, true, true); } },
        { "octave drop", [](PluginProcessor& p) { return applyModifierDrop(p, { 60, 61, 62 }, 0, 8); } },
        { "speed drop", [](PluginProcessor& p) { return applyModifierDrop(p, { 70 }, 1, 11); } },
        { "paste",
          [&board](PluginProcessor& p) {
              copyClipsToClipboard(p, board, { 60, 61 }, false, 0);
              return pasteClipsFromClipboard(p, board, { 61, 62, 63, 64, 65 }, true, false, 0);
          } },
        { "cut", [&board](PluginProcessor& p) { return copyClipsToClipboard(p, board, { 61, 62 }, true, 0); } },
        { "delete", [](PluginProcessor& p) { return deleteSelectedKeys(p, { { 0, { 60, 62 } }, { 1, { 70 } } }); } },
    };

    for (const auto& [what, edit] : edits)
    {
        EngineDriver d;
        auto& p = d.processor();
        p.setVisibleLayers(2);
        ProcessorProbe::setClip(p, 60, 0, runOfNotes(60, 3, 100.0, 50.0));
        ProcessorProbe::setClip(p, 61, 0, runOfNotes(70, 2, 80.0, 60.0, 90.0, 20.0));
        ProcessorProbe::audio(p)[61] = makeAudio(1, 64, 44100.0, -1);
        ProcessorProbe::audio(p)[62] = makeAudio(1, 32, 44100.0, 50);
        ProcessorProbe::setClip(p, 62, 1, runOfNotes(30, 2, 300.0, 100.0));
        ProcessorProbe::setClip(p, 70, 1, runOfNotes(40, 4, 125.0, 100.0, 140.0));
        d.block();
        const auto before = documentText(p);

        ASSERT_TRUE(edit(p).changed) << what;
        const auto after = documentText(p);
        EXPECT_NE(after, before) << what;
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u) << what;

        p.requestUndoRedo(-1);
        d.block();
        EXPECT_EQ(documentText(p), before) << what << " undone";
        p.requestUndoRedo(1);
        d.block();
        EXPECT_EQ(documentText(p), after) << what << " redone";
    }
    storeCopiedAudio({});
}

namespace
{
// A key's content as the notes of its note-ons, or "empty".
std::string contentOf(PluginProcessor& p, int key)
{
    std::string s;
    for (const auto& e : p.getKeyClip(key, 0).events)
        if (e.isOn)
            s += (s.empty() ? "" : " ") + std::to_string(e.note);
    return s.empty() ? "empty" : s;
}

// Undo (or redo) from the editor until its history is empty; the key's
// content after each step.
std::vector<std::string> walkHistory(EngineDriver& d, int key, bool undo)
{
    auto& p = d.processor();
    auto& history = undo ? ProcessorProbe::undoHistory(p) : ProcessorProbe::redoHistory(p);
    std::vector<std::string> seen;
    for (int step = 0; step < 8 && !history.empty(); ++step)
    {
        p.requestUndoRedo(undo ? -1 : 1);
        d.block();
        seen.push_back(contentOf(p, key));
    }
    return seen;
}
}

// Key 60 is taken by a recording; during the take note 72 is put on it by a
// host state load, a preset load or a paste. The take is stored at the
// commit as the record key's release asks, and what was put on the key goes
// to the history first: nothing placed or played is lost. A loop recording
// stores its loop on the key at each pass, before the commit.
TEST(ClipEdits, ContentPutOnTheRecordingKeyDuringATakeComesBackWithUndo)
{
    TempFolders folders;
    PluginProcessor source;
    ProcessorProbe::setClip(source, 60, 0, noteClip(72));
    juce::MemoryBlock state;
    source.getStateInformation(state);
    const auto preset = folders.root().getChildFile("Seventy-two.sketch");
    ASSERT_TRUE(source.writePresetFile(preset));
    MemoryClipboard board;
    board.text = writeClipboardText(60, 1, { { 0, noteClip(72) } }, {});

    struct Case
    {
        const char* way;
        std::function<void(PluginProcessor&)> put;
        std::vector<std::string> undone, redone;
        bool loop = false;
    };
    auto paste = [&](PluginProcessor& p) {
        ASSERT_TRUE(pasteClipsFromClipboard(p, board, { 60 }, false, false, 0).changed);
    };
    const Case cases[] = {
        { "host state load", [&](PluginProcessor& p) { p.setStateInformation(state.getData(), (int) state.getSize()); },
          { "72" }, { "64" } },
        { "preset load", [&](PluginProcessor& p) { ASSERT_TRUE(p.loadPresetFile(preset)); },
          { "72", "empty", "70" }, { "empty", "72", "64" } },
        { "paste", paste, { "72", "empty", "70" }, { "empty", "72", "64" } },
        { "paste during a loop recording", paste, { "72", "empty", "70" }, { "empty", "72", "64" }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.way);
        EngineDriver d;
        auto& p = d.processor();
        ProcessorProbe::setClip(p, 60, 0, noteClip(70));
        p.selectedKeyRequest = 60;
        p.loopEnabled = c.loop;
        p.loopLengthIdx = 1; // a quarter note: 500 ms
        d.block();
        d.noteOn(d.now(), 48); // the record key takes key 60
        d.block();
        d.noteOn(d.now(), 64);
        d.runMs(100);
        d.noteOff(d.now(), 64);
        d.block();

        c.put(p);
        d.block();
        EXPECT_EQ(contentOf(p, 60), "72");
        if (c.loop)
        {
            d.runMs(500); // a pass ends and stores the loop
            EXPECT_EQ(contentOf(p, 60), "64");
        }
        d.noteOff(d.now(), 48);
        d.block();
        EXPECT_FALSE(ProcessorProbe::recording(p));
        EXPECT_EQ(contentOf(p, 60), "64");

        EXPECT_EQ(walkHistory(d, 60, true), c.undone);
        EXPECT_EQ(walkHistory(d, 60, false), c.redone);
        EXPECT_TRUE(d.hangingNotes().empty());
    }
    storeCopiedAudio({});
}
