/*
 * Tests dropping files onto keys and dragging clips out of the plugin. The preview shows which
 * keys a drop would fill, and dropFilesOnKey spreads imported clips over the drop key and the keys
 * above it using each track's "MK:" offset. Other tests cover Alt merging, the focused layer's
 * modifier octave, refusal of malformed MIDI and .alc files, and the ExternalDragState round trip,
 * in which the plugin's own exported file dropped back moves or copies clips. Helpers build files
 * in memory and write them to the temp folder. `drop` uses a fresh drag state and preview per
 * call. Results are checked through each key's first note, the edit's target set and the length of
 * the undo history.
 */
#include "AlcImport.h"
#include "EngineDriver.h"
#include "FileDrops.h"
#include "MidiExport.h"
#include "MidiFixtures.h"
#include "PersistenceFixtures.h"
#include "TempFolders.h"

namespace
{
// A file whose tracks carry these "MK:" offsets, each track one note.
Bytes spacedFile(const std::vector<int>& offsets, int firstNote = 60)
{
    // Track i gets a tick-0 text event "MK:<offsets[i]>" and one note firstNote + i lasting 480
    // ticks; the file is format 1 at 480 ticks per beat. {0, 4, 30} gives notes 60, 61 and 62 with
    // offsets 0, 4 and 30.
    std::vector<TrackBytes> tracks;
    for (size_t i = 0; i < offsets.size(); ++i)
    {
        TrackBytes t;
        t.text(0, 1, "MK:" + std::to_string(offsets[i])).on(0, firstNote + (int) i).off(480, firstNote + (int) i).end();
        tracks.push_back(t);
    }
    return midiFileBytes(1, 480, tracks);
}

// A format 0 file with one track and no "MK:" text, so it takes a single key.
Bytes singleNoteFile(int note)
{
    TrackBytes t;
    t.on(0, note).off(480, note).end();
    return midiFileBytes(0, 480, { t });
}

// Writing under an existing name replaces the file, which the preview test uses to change contents
// behind a cached result.
juce::String pathOf(const TempFolders& folders, const juce::String& name, const Bytes& bytes)
{
    return writeFile(folders.temp(), name, bytes).getFullPathName();
}

// Accepts every key, so only dropFilesOnKey's own rules decide where clips land.
bool anyKey(int) { return true; }

// The new ExternalDragState has no active export, so the dropped files are never taken for the
// plugin's own file.
FileDropResult drop(PluginProcessor& p, const juce::StringArray& files, int key, int layer, DropModifiers modifiers = {})
{
    ExternalDragState drag;
    FileDragPreview preview;
    return dropFilesOnKey(p, drag, preview, files, key, layer, modifiers, anyKey);
}

// Scans every key of the layer, so a stray clip anywhere shows up as a difference.
std::set<int> keysWithClips(PluginProcessor& p, int layer)
{
    std::set<int> keys;
    for (int k = 0; k < kNumKeys; ++k)
        if (!p.getKeyClip(k, layer).empty())
            keys.insert(k);
    return keys;
}

// Keys 24..107 outside the modifier octave when `layer` is the focused one:
// what a keyboard shows and plays.
std::function<bool(int)> playableOn(const PluginProcessor& p, int layer)
{
    // Captures `p` by reference, so the processor must outlive the returned function.
    return [&p, layer](int key) { return key >= 24 && key <= 107 && isAllowedDropKey(p, key, layer); };
}

// at(0) throws on an empty clip, turning a missing clip into a test failure instead of undefined
// behaviour.
int firstNote(PluginProcessor& p, int key, int layer) { return p.getKeyClip(key, layer).events.at(0).note; }
}

TEST(FileDragPreview, HighlightsTheKeysTheClipsWouldTake)
{
    TempFolders folders;
    PluginProcessor p;
    FileDragPreview preview;
    const juce::StringArray spaced { pathOf(folders, "spaced.mid", spacedFile({ 0, 4, 30 })) };

    // From key 100 the offsets 0, 4 and 30 give 100, 104 and 130; 130 is past 127 and is left out.
    EXPECT_EQ(preview.keysFor(p, spaced, 100, 1), (std::set<int> { 100, 104 }));
    EXPECT_EQ(preview.keysFor(p, spaced, 20, 1), (std::set<int> { 20, 24, 50 }));
    // A negative hovered key highlights nothing.
    EXPECT_TRUE(preview.keysFor(p, spaced, -1, 1).empty());
    // Offsets above 127 highlight no key; negative ones are none.
    EXPECT_EQ(preview.keysFor(p, { pathOf(folders, "far.mid", spacedFile({ 0, 200 })) }, 0, 1), (std::set<int> { 0 }));
    // Negative offsets count as no offset, so the two tracks take 60 and 61 in order.
    EXPECT_EQ(preview.keysFor(p, { pathOf(folders, "negative.mid", spacedFile({ -1, -3 })) }, 60, 1),
              (std::set<int> { 60, 61 }));

    // On the focused layer the modifier octave (48..59) takes nothing.
    p.focusedLayer = 1;
    // From 20 the targets are 20, 24 and 50; 50 falls in the octave and is dropped rather than
    // moved.
    EXPECT_EQ(preview.keysFor(p, spaced, 20, 1), (std::set<int> { 20, 24 }));
    // From 50 even the hovered key and 54 are excluded, leaving 80.
    EXPECT_EQ(preview.keysFor(p, spaced, 50, 1), (std::set<int> { 80 }));
    // Layer 0 is not focused, so the octave rule does not apply to it.
    EXPECT_EQ(preview.keysFor(p, spaced, 50, 0), (std::set<int> { 50, 54, 80 }));

    // Names of virtual files cannot be read yet: the hovered key alone.
    EXPECT_EQ(preview.keysFor(p, { "clip.mid" }, 70, 1), (std::set<int> { 70 }));
    // Hovering a single virtual name over 50 on the focused layer shows nothing.
    EXPECT_TRUE(preview.keysFor(p, { "clip.mid" }, 50, 1).empty());

    // The files are read when the hovering list changes, not on every move.
    const juce::StringArray other { pathOf(folders, "other.mid", spacedFile({ 0, 2 })) };
    EXPECT_EQ(preview.keysFor(p, other, 60, 0), (std::set<int> { 60, 62 }));
    // The file now says {0, 9}, but the cached list still gives 62 until forget() clears it.
    writeFile(folders.temp(), "other.mid", spacedFile({ 0, 9 }));
    EXPECT_EQ(preview.keysFor(p, other, 60, 0), (std::set<int> { 60, 62 }));
    preview.forget();
    EXPECT_EQ(preview.keysFor(p, other, 60, 0), (std::set<int> { 60, 69 }));
}

TEST(FileDrop, FilesSpreadOverTheDropKeyAndTheKeysAbove)
{
    TempFolders folders;
    const auto a = pathOf(folders, "a.mid", singleNoteFile(40));
    const auto b = pathOf(folders, "b.mid", singleNoteFile(41));
    const auto spaced = pathOf(folders, "spaced.mid", spacedFile({ 0, 4, 30 }));
    const auto farApart = pathOf(folders, "far.mid", spacedFile({ 0, 200, 300 }));
    const auto negative = pathOf(folders, "negative.mid", spacedFile({ -1, -3 }));
    // A gzip-compressed clip document holding one note of key 70.
    const auto alc = pathOf(folders, "c.alc", gzipBytes("<MidiClip><KeyTrack><MidiKey Value='70'/><Notes>"
                                                         "<MidiNoteEvent Time='0' Duration='1'/></Notes></KeyTrack></MidiClip>"));

    struct Case
    {
        const char* what;
        juce::StringArray files;
        int key;
        std::map<int, int> stored; // key -> first note of its clip
    };
    // A following file starts one key past the previous file's highest target, even a target that
    // was left out. a then spaced at 106 puts spaced's offsets 0, 4 and 30 at 107, 111 and 137,
    // and 137 is dropped. After farApart's offset 300, a would land past 127 and is lost.
    const Case cases[] = {
        { "one file on its key", { a }, 60, { { 60, 40 } } },
        { "two files on the key and the one above", { a, b }, 60, { { 60, 40 }, { 61, 41 } } },
        { "a file's offsets, past 127 left out", { spaced }, 100, { { 100, 60 }, { 104, 61 } } },
        { "a clip file takes one key after the MIDI file before it", { a, alc }, 10, { { 10, 40 }, { 11, 70 } } },
        { "targets past the shown keys but within 127 are stored", { a, spaced }, 106, { { 106, 40 }, { 107, 60 }, { 111, 61 } } },
        { "offsets above 127 land on no key", { farApart }, 0, { { 0, 60 } } },
        { "a file after one with such an offset lands on no key", { farApart, a }, 0, { { 0, 60 } } },
        { "negative offsets are none: the clips take consecutive keys", { negative }, 60, { { 60, 60 }, { 61, 61 } } },
    };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        // Each case uses a fresh processor and drops onto layer 2 with no modifiers.
        const auto result = drop(p, c.files, c.key, 2);
        std::set<int> keys;
        for (const auto& [key, note] : c.stored)
        {
            keys.insert(key);
            EXPECT_EQ(firstNote(p, key, 2), note) << c.what;
        }
        EXPECT_EQ(keysWithClips(p, 2), keys) << c.what;
        // The edit reports exactly the keys that received a clip.
        EXPECT_EQ(result.edit.targets, keys) << c.what;
        EXPECT_FALSE(result.ownFile) << c.what;
        // The whole drop, however many files or clips it holds, is one undo step.
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u) << c.what;
    }
}

TEST(FileDrop, TheModifierOctaveOfTheFocusedLayerTakesNoClip)
{
    TempFolders folders;
    // From 44 the offsets 0, 6 and 20 target 44, 50 and 64.
    const auto spaced = pathOf(folders, "spaced.mid", spacedFile({ 0, 6, 20 }));
    PluginProcessor p;
    p.focusedLayer = 1; // modifier octave 48..59

    // On focused layer 1, 50 lies in 48..59 and its clip is dropped; on layer 0 the same drop
    // fills all three keys.
    drop(p, { spaced }, 44, 1);
    EXPECT_EQ(keysWithClips(p, 1), (std::set<int> { 44, 64 }));
    drop(p, { spaced }, 44, 0);
    EXPECT_EQ(keysWithClips(p, 0), (std::set<int> { 44, 50, 64 }));
}

TEST(FileDrop, AltMergesIntoTheClipOnTheKeyAndTheAudioStays)
{
    TempFolders folders;
    const auto file = pathOf(folders, "a.mid", singleNoteFile(40));
    EngineDriver d;
    auto& p = d.processor();
    // Both keys start with the same clip of note 72 and the same audio, so merge and replace can
    // be compared.
    const auto existing = clipAt({ { 0, 72, true }, { 100, 72, false } }, 120.0);
    const auto audio = makeAudio(1, 100);
    for (int key : { 60, 61 })
        ProcessorProbe::setClip(p, key, 0, existing);
    ProcessorProbe::audio(p)[60] = audio;
    ProcessorProbe::audio(p)[61] = audio;

    // The modifiers {false, true, false} are the Alt drop on key 60; the drop on 61 uses no
    // modifiers.
    drop(p, { file }, 60, 0, { false, true, false });
    drop(p, { file }, 61, 0);

    const auto merged = p.getKeyClip(60, 0);
    // Two note-ons after the merge: the existing 72 and the dropped 40. Key 61 keeps only the
    // dropped 40.
    EXPECT_EQ(merged.noteOnCount, 2);
    EXPECT_EQ(merged.events.front().note, 72);
    const auto replaced = p.getKeyClip(61, 0);
    EXPECT_EQ(replaced.noteOnCount, 1);
    EXPECT_EQ(replaced.events.front().note, 40);
    // The key's audio is left alone whether the clip is merged or replaced.
    EXPECT_EQ(p.getKeyAudio(60), audio);
    EXPECT_EQ(p.getKeyAudio(61), audio);

    // Each drop is one step back.
    ASSERT_EQ(ProcessorProbe::undoHistory(p).size(), 2u);
    // The first undo restores key 61 after a block is run, and key 60 stays merged. The second
    // undo restores key 60.
    p.requestUndoRedo(-1);
    d.block();
    EXPECT_EQ(p.getKeyClip(61, 0).events, existing.events);
    EXPECT_EQ(p.getKeyClip(60, 0).events, merged.events);
    p.requestUndoRedo(-1);
    d.block();
    EXPECT_EQ(p.getKeyClip(60, 0).events, existing.events);
}

TEST(FileDrop, ClipsThatLandOnOneKeyLeaveTheLaterOne)
{
    TempFolders folders;
    PluginProcessor p;
    // Both tracks carry offset 3 and so target 63; the later track (note 61) is the one kept,
    // still in one undo step.
    drop(p, { pathOf(folders, "twice.mid", spacedFile({ 3, 3 })) }, 60, 0);
    EXPECT_EQ(keysWithClips(p, 0), (std::set<int> { 63 }));
    EXPECT_EQ(firstNote(p, 63, 0), 61);
    EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
}

TEST(FileDrop, HostileFilesChangeNothing)
{
    TempFolders folders;

    TrackBytes note;
    note.on(0, 60).off(10, 60).end();
    const auto good = midiFileBytes(0, 480, { note });

    // Cuts the last three bytes of the only track chunk.
    auto truncated = good;
    truncated.resize(truncated.size() - 3);
    auto hugeChunk = good;
    // Bytes 18..21 are the track chunk's length field in a standard MIDI file; all 0xFF declares
    // about 4 GB.
    hugeChunk[18] = hugeChunk[19] = hugeChunk[20] = hugeChunk[21] = 0xFF;
    auto hugeHeader = good;
    // Byte 4 is the high byte of the header's length field.
    hugeHeader[4] = 0x7F;
    auto manyTracks = good;
    // Bytes 10..11 hold the track count, here 65535.
    manyTracks[10] = manyTracks[11] = 0xFF;
    TrackBytes cutMeta;
    // A text meta event declaring 0x7F bytes but holding three.
    cutMeta.on(0, 60).off(10, 60).event(0, { 0xFF, 0x01, 0x7F, 'M', 'K', ':' });
    TrackBytes cutTempo;
    // A tempo meta event declaring three bytes but holding one.
    cutTempo.on(0, 60).off(10, 60).event(0, { 0xFF, 0x51, 0x03, 0x07 });
    TrackBytes longVarLength;
    // A delta time of five bytes, longer than the four a MIDI variable-length value may use.
    longVarLength.on(0, 60).data.insert(longVarLength.data.end(), { 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0 });
    TrackBytes sysexNoEnd;
    // A system-exclusive event declaring five bytes, with two present and no end byte.
    sysexNoEnd.on(0, 60).off(10, 60).event(0, { 0xF0, 0x05, 1, 2 });
    TrackBytes dataWithoutStatus;
    // Data bytes with no status byte before them to give them meaning.
    dataWithoutStatus.event(0, { 60, 100 }).event(0, { 61, 100 });

    // Small when compressed, but expands to one byte more than kMaxAlcDocumentBytes.
    Bytes bomb = gzipBytes(std::string(kMaxAlcDocumentBytes + 1, ' '));
    auto alcDoc = gzipBytes("<MidiClip><KeyTrack><MidiKey Value='60'/><Notes><MidiNoteEvent Time='0' Duration='1'/>"
                            "</Notes></KeyTrack></MidiClip>");
    auto cutAlc = alcDoc;
    cutAlc.resize(cutAlc.size() / 2);
    const std::string deep = std::string(5000, '<') + "a>";
    // 200 nested KeyTrack elements with no notes.
    std::string nested;
    for (int i = 0; i < 200; ++i)
        nested += "<KeyTrack>";

    struct Case
    {
        const char* what;
        juce::String name;
        Bytes bytes;
    };
    const Case cases[] = {
        { "an empty file with a MIDI name", "empty.mid", {} },
        { "text with a MIDI name", "notes.mid", Bytes { 'h', 'e', 'l', 'l', 'o' } },
        { "a header alone", "header.mid", Bytes(good.begin(), good.begin() + 14) },
        { "a truncated track chunk", "truncated.mid", truncated },
        { "a track chunk declaring 4 GB", "huge.mid", hugeChunk },
        { "a header declaring 2 GB", "huge-header.mid", hugeHeader },
        { "a header declaring 65535 tracks", "tracks.mid", manyTracks },
        { "frame-based time without subframes", "smpte.mid", midiFileBytes(1, 0xE700, { note }) },
        { "a file larger than a MIDI file may be", "big.mid", [&] { auto b = good; b.resize(kMaxMidiFileBytes + 1); return b; }() },
        { "only data bytes without a status", "nostatus.mid", midiFileBytes(0, 480, { dataWithoutStatus }) },
        { "a gzip bomb", "bomb.alc", bomb },
        { "a cut-off clip file", "cut.alc", cutAlc },
        { "a MIDI file with a clip file's name", "midi.alc", good },
        { "a clip file with a MIDI name", "clip.mid", alcDoc },
        { "deeply nested markup", "deep.alc", gzipBytes(deep) },
        { "nested key tracks without notes", "nested.alc", gzipBytes("<a>" + nested + "</a>") },
        { "offsets far beyond the last key", "far.mid", spacedFile({ 2147483647, 1000 }) },
        { "a note at an absurd time", "far.alc",
          gzipBytes("<a><KeyTrack><MidiKey Value='60'/><Notes><MidiNoteEvent Time='1e300' Duration='1e300'/>"
                    "</Notes></KeyTrack></a>") },
    };
    for (const auto& c : cases)
    {
        EngineDriver d;
        auto& p = d.processor();
        fillProcessor(p);
        const auto before = documentText(p);
        // Every case must leave the filled document byte for byte the same and add no undo step.
        const auto result = drop(p, { pathOf(folders, c.name, c.bytes) }, 60, 0);
        EXPECT_FALSE(result.edit.changed) << c.what;
        EXPECT_EQ(documentText(p), before) << c.what;
        EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty()) << c.what;
    }

    // Damaged but readable: the events the file holds, nothing past its end.
    const juce::String readable[] = { "cut meta", "cut tempo", "long length", "sysex" };
    const TrackBytes* tracks[] = { &cutMeta, &cutTempo, &longVarLength, &sysexNoEnd };
    for (int i = 0; i < 4; ++i)
    {
        // The damaged tracks still import, keeping at most the note's two events and nothing read
        // past the data's end.
        const auto clips = importBytes(midiFileBytes(0, 480, { *tracks[i] }));
        for (const auto& kc : clips)
            EXPECT_LE(kc.clip.events.size(), 2u) << readable[i];
    }
}

TEST(ExternalDrag, OneExportAtATimeAndOnlyWithClips)
{
    TempFolders folders;
    PluginProcessor p;
    ExternalDragState drag;
    // Neither 60 nor 61 has a clip yet, so no file is exported and no drag starts.
    EXPECT_EQ(beginExternalDrag(p, drag, { 60, 61 }, 0, 60), juce::File());
    EXPECT_FALSE(drag.active);

    ProcessorProbe::setClip(p, 61, 0, runOfNotes(61, 1, 0, 100));
    const auto file = beginExternalDrag(p, drag, { 60, 61 }, 0, 60);
    ASSERT_EQ(file, folders.temp().getChildFile("MotifKeeper_C#3.mid"));
    EXPECT_TRUE(drag.active);
    EXPECT_EQ(drag.keys, (std::set<int> { 60, 61 }));
    EXPECT_EQ(drag.file, file.getFullPathName());
    // The exported path is recognised among other paths and regardless of letter case.
    EXPECT_TRUE(drag.carries({ "/elsewhere/x.mid", file.getFullPathName().toUpperCase() }));

    ProcessorProbe::setClip(p, 70, 0, runOfNotes(70, 1, 0, 100));
    // While one export is active, a second is refused and the first one's keys stay.
    EXPECT_EQ(beginExternalDrag(p, drag, { 70 }, 0, 70), juce::File());
    EXPECT_EQ(drag.keys, (std::set<int> { 60, 61 }));

    // The operating system's drag ends: the start key stays, nothing else.
    drag.finish();
    EXPECT_FALSE(drag.active);
    EXPECT_EQ(drag.startKey, 60);
    EXPECT_FALSE(drag.carries({ file.getFullPathName() }));
    // After finish() a new export can begin.
    EXPECT_NE(beginExternalDrag(p, drag, { 70 }, 0, 70), juce::File());
}

TEST(ExternalDrag, TheOwnFileDroppedBackMovesOrCopiesTheDraggedClips)
{
    TempFolders folders;
    const auto other = pathOf(folders, "other.mid", singleNoteFile(30));

    struct Case
    {
        const char* what;
        int key;
        int layer;
        DropModifiers modifiers;
        bool withOtherFile;
        std::map<int, int> layer0; // key -> first note
        std::map<int, int> layer1;
        std::set<int> targets;
        int clearSelectionLayer;
    };
    // Clips sit on 60 and 62, and keys 60..62 are dragged from 61. Dropping on 65 shifts them by
    // +4 to 64 and 66 and transposes their notes, unless Shift is held. With Ctrl, dropping on 64
    // copies them to 63 and 65. Dropping on 107 would need 108, which playableOn rejects.
    const Case cases[] = {
        { "back on the start key changes nothing", 61, 0, {}, false, { { 60, 60 }, { 62, 62 } }, {}, {}, -1 },
        { "another key of the same layer moves, transposed", 65, 0, {}, false, { { 64, 64 }, { 66, 66 } }, {}, { 64, 65, 66 }, -1 },
        { "with Shift the notes stay", 65, 0, { false, false, true }, false, { { 64, 60 }, { 66, 62 } }, {}, { 64, 65, 66 }, -1 },
        { "with Ctrl the clips are copied", 64, 0, { true, false, false }, false,
          { { 60, 60 }, { 62, 62 }, { 63, 63 }, { 65, 65 } }, {}, { 63, 64, 65 }, -1 },
        { "with Ctrl onto another layer", 61, 1, { true, false, false }, false,
          { { 60, 60 }, { 62, 62 } }, { { 60, 60 }, { 62, 62 } }, { 60, 61, 62 }, 0 },
        { "a target beyond the shown keys changes nothing", 107, 0, {}, false, { { 60, 60 }, { 62, 62 } }, {}, {}, -1 },
        { "other files of the drop are not imported", 65, 0, {}, true, { { 64, 64 }, { 66, 66 } }, {}, { 64, 65, 66 }, -1 },
    };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        ProcessorProbe::setClip(p, 60, 0, runOfNotes(60, 1, 0, 100));
        ProcessorProbe::setClip(p, 62, 0, runOfNotes(62, 1, 0, 100));
        ExternalDragState drag;
        FileDragPreview preview;
        const auto file = beginExternalDrag(p, drag, { 60, 61, 62 }, 0, 61);
        ASSERT_NE(file, juce::File()) << c.what;

        // Another path may come before the own file; it is still recognised, and the other file is
        // not imported.
        juce::StringArray files { file.getFullPathName() };
        if (c.withOtherFile)
            files.insert(0, other);
        const auto result = dropFilesOnKey(p, drag, preview, files, c.key, c.layer, c.modifiers, playableOn(p, c.layer));

        EXPECT_TRUE(result.ownFile) << c.what;
        EXPECT_FALSE(drag.active) << c.what;
        // Unlike finish(), a dropped-back own file also resets the start key to -1.
        EXPECT_EQ(drag.startKey, -1) << c.what;
        EXPECT_FALSE(drag.carries(files)) << c.what;
        for (int layer : { 0, 1 })
        {
            const auto& expected = layer == 0 ? c.layer0 : c.layer1;
            std::set<int> keys;
            for (const auto& [key, note] : expected)
            {
                keys.insert(key);
                EXPECT_EQ(firstNote(p, key, layer), note) << c.what << " key " << key;
            }
            EXPECT_EQ(keysWithClips(p, layer), keys) << c.what << " layer " << layer;
        }
        EXPECT_EQ(result.edit.targets, c.targets) << c.what;
        EXPECT_EQ(result.clearSelectionLayer, c.clearSelectionLayer) << c.what;
        // Only a drop that changed keys leaves an undo step.
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), c.targets.empty() ? 0u : 1u) << c.what;
    }
}
