#include "EngineDriver.h"
#include "MemoryClipboard.h"
#include "PersistenceFixtures.h"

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

        p.undoRedoRequest = -1;
        d.block();
        EXPECT_EQ(documentText(p), before) << what << " undone";
        p.undoRedoRequest = 1;
        d.block();
        EXPECT_EQ(documentText(p), after) << what << " redone";
    }
    storeCopiedAudio({});
}
