/*
 * Checks the host state chunk that getStateInformation writes and setStateInformation reads,
 * mostly through the stateOf and setState fixtures. A full round trip must rebuild every layer,
 * every key's audio and the settings, and it must clear both histories and the modified flag. The
 * chunk is a fixed header followed by single-line XML. Elements the document lacks leave their
 * keys empty. A refused chunk changes nothing, odd values are clamped or take defaults, a load
 * silences what was sounding, and audio up to the budget survives a save and a load.
 */
#include "ClipTransfer.h"
#include "Clipboard.h"
#include "EngineDriver.h"
#include "MemoryClipboard.h"
#include "PersistenceFixtures.h"
#include "TempFolders.h"

namespace
{
// Adds one entry to each history through an ordinary edit and an undo of another.
void makeHistory(PluginProcessor& p)
{
    // Starting from empty histories, two edits leave two undo entries; the newest is then moved to
    // the redo history by hand, as an undo would, without running the engine.
    p.replaceKeys({ { 20, runOfNotes(20, 1, 10, 5) } }, {}, {}, 0);
    p.replaceKeys({ { 21, runOfNotes(21, 1, 10, 5) } }, {}, {}, 0);
    auto& undo = ProcessorProbe::undoHistory(p);
    ProcessorProbe::redoHistory(p).push_back(std::move(undo.back()));
    undo.pop_back();
}

juce::MemoryBlock bytes(std::initializer_list<uint8_t> b)
{
    return juce::MemoryBlock(std::data(b), b.size());
}

// Overwrites bytes 4 to 7, the header's length field, with `length` in little-endian order. For
// example, -5 becomes the bytes FB FF FF FF. The block must hold at least eight bytes.
juce::MemoryBlock withLength(juce::MemoryBlock block, int32_t length)
{
    auto* p = static_cast<uint8_t*>(block.getData()) + 4;
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) ((uint32_t) length >> (8 * i));
    return block;
}
}

TEST(HostState, RoundTripsEveryLayerTheAudioAndTheSettings)
{
    TempFolders folders;
    PluginProcessor a;
    fillProcessor(a);
    const auto saved = stateOf(a);

    PluginProcessor b;
    // Everything set up on b differs from the saved document: a named user preset, clips on key 5
    // in layers 0 and 3, audio on key 6, both histories and the modified flag. setState must
    // overwrite or clear each of them.
    ASSERT_TRUE(b.saveUserPreset("Mine"));
    ProcessorProbe::setClip(b, 5, 0, runOfNotes(5, 1, 10, 5));   // not in the document
    ProcessorProbe::setClip(b, 5, 3, runOfNotes(5, 1, 10, 5));
    ProcessorProbe::audio(b)[6] = makeAudio(1, 10);
    makeHistory(b);
    b.presetModified = true;
    setState(b, saved);

    for (int layer = 0; layer < kNumLayers; ++layer)
        for (int key = 0; key < kNumKeys; ++key)
            expectSameClip(ProcessorProbe::clip(b, key, layer), ProcessorProbe::clip(a, key, layer),
                           "layer " + std::to_string(layer) + " key " + std::to_string(key));
    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& want = ProcessorProbe::audio(a)[(size_t) key];
        const auto& got = ProcessorProbe::audio(b)[(size_t) key];
        // Both keys must be empty or both filled; the samples and fields are compared only when
        // audio is present.
        ASSERT_EQ(got == nullptr, want == nullptr) << key;
        if (want == nullptr)
            continue;
        expectSameSamples(got->audio, want->audio);
        EXPECT_EQ(got->sampleRate, want->sampleRate);
        EXPECT_EQ(got->rootNote, want->rootNote);
        EXPECT_TRUE(nearlyEqual(got->bpm, want->bpm));
        EXPECT_TRUE(nearlyEqual(got->tailMs, want->tailMs));
    }
    // A host state load clears both histories and the modified flag but keeps the preset name.
    EXPECT_TRUE(ProcessorProbe::undoHistory(b).empty());
    EXPECT_TRUE(ProcessorProbe::redoHistory(b).empty());
    EXPECT_FALSE(b.presetModified.load());
    EXPECT_EQ(b.getCurrentPresetName(), "User Presets/Mine"); // a host state does not name a preset

    // Saved twice, the chunk is the same to the byte.
    EXPECT_EQ(stateOf(b), stateOf(b));
    // The chunk must be byte-identical to the one saved from a, so the load must have dropped
    // nothing that the writer emits.
    EXPECT_EQ(stateOf(b), saved);
}

TEST(HostState, TheChunkIsTheFrameworksXmlWrapper)
{
    PluginProcessor p;
    fillProcessor(p);
    juce::MemoryBlock block;
    // The block starts with four bytes; the size checks below only hold if getStateInformation
    // replaces them rather than appending to them.
    block.append("junk", 4); // replaced, not appended to
    p.getStateInformation(block);

    const auto* b = static_cast<const char*>(block.getData());
    // The first four bytes are the wrapper's magic number, read little-endian.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(b), 0x21324356u);
    // The length field counts only the text: the block size less the 8-byte header and the
    // trailing zero. A 1009-byte block carries 1000.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(b + 4), (uint32_t) block.getSize() - 9);
    EXPECT_EQ(b[block.getSize() - 1], 0);
    // The XML text starts right after the 8-byte header and ends at the zero byte.
    const juce::String text(juce::CharPointer_UTF8(b + 8));
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MotifKeeperState version=\"5\" synthEnabled=\"0\""));
    EXPECT_FALSE(text.containsAnyOf("\r\n"));
    const auto doc = juce::parseXML(text);
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(doc->getChildByName("KeysUpper3"), nullptr);
    // Upper-layer keys are written without an Audio child, which matches the reader ignoring such
    // audio.
    EXPECT_EQ(doc->getChildByName("KeysUpper1")->getChildElement(0)->getChildByName("Audio"), nullptr);
}

TEST(HostState, WhatTheDocumentLacksIsEmptyAfterwards)
{
    PluginProcessor p;
    fillProcessor(p);
    const auto audio = encodeAudioText(*makeAudio(1, 100));
    // A version-4 document whose root name is in lowercase is still accepted. It has Keys for
    // layer 0, an unnumbered KeysUpper carrying audio, and a KeysUpper3, but no element for layer
    // 2.
    setState(p, chunkOf("<motifkeeperstate version='4'>"
                        "<Keys><Key key='1'><E/></Key></Keys>"
                        "<KeysUpper><Key key='2'><E/><Audio>" + audio + "</Audio></Key></KeysUpper>"
                        "<KeysUpper3><Key key='3'><E/></Key></KeysUpper3>"
                        "</motifkeeperstate>"));

    EXPECT_FALSE(ProcessorProbe::clip(p, 1, 0).empty());
    EXPECT_TRUE(ProcessorProbe::clip(p, 60, 0).empty());          // occupied before, not in the document
    EXPECT_EQ(ProcessorProbe::audio(p)[36], nullptr);
    EXPECT_FALSE(ProcessorProbe::clip(p, 2, 1).empty());          // layer 1 from the unnumbered element
    EXPECT_EQ(ProcessorProbe::audio(p)[2], nullptr);              // upper-layer audio is ignored
    EXPECT_TRUE(ProcessorProbe::clip(p, 61, 2).empty());          // layer 2 without its element
    EXPECT_FALSE(ProcessorProbe::clip(p, 3, 3).empty());
    EXPECT_TRUE(ProcessorProbe::clip(p, 99, 3).empty());

    // The numbered element wins over the unnumbered one.
    setState(p, chunkOf("<MotifKeeperState version='5'><KeysUpper><Key key='2'><E/></Key></KeysUpper>"
                        "<KeysUpper1><Key key='4'><E/></Key></KeysUpper1></MotifKeeperState>"));
    EXPECT_TRUE(ProcessorProbe::clip(p, 2, 1).empty());
    EXPECT_FALSE(ProcessorProbe::clip(p, 4, 1).empty());
}

TEST(HostState, ChunksThatAreNotAcceptedChangeNothing)
{
    PluginProcessor source;
    fillProcessor(source);
    const auto good = stateOf(source);

    // Half of a good chunk: the header is intact but the text is cut.
    juce::MemoryBlock truncated(good.getData(), good.getSize() / 2);
    // Keeps the good 8-byte header, then appends 4000 random bytes; the fixed seed gives the same
    // bytes on every run.
    juce::MemoryBlock garbage(good.getData(), 8);
    juce::Random random(7);
    for (int i = 0; i < 4000; ++i)
        garbage.append(std::array<char, 1> { (char) random.nextInt(256) }.data(), 1);
    juce::MemoryBlock badUtf8(good);
    // Byte 60 lies inside the XML text. It becomes a two-byte lead byte, and the next byte, 0x41,
    // is not a continuation byte.
    static_cast<uint8_t*>(badUtf8.getData())[60] = 0xC3; // a lead byte without its follower
    static_cast<uint8_t*>(badUtf8.getData())[61] = 0x41;
    // A hundred thousand unclosed Keys elements, to test how deeply the reader will nest.
    const auto deep = "<MotifKeeperState version='5'>" + juce::String::repeatedString("<Keys>", 100000);

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases = {
        { "nothing", {} },
        { "eight bytes", bytes({ 0x56, 0x43, 0x32, 0x21, 1, 0, 0, 0 }) },
        { "other magic", bytes({ 'V', 'C', '2', '?', 5, 0, 0, 0, '<', 'a', '/', '>', 0 }) },
        { "length 0", withLength(good, 0) },
        { "negative length", withLength(good, -5) },
        { "truncated", truncated },
        { "garbage after the header", garbage },
        { "text that is not UTF-8", badUtf8 },
        { "wrong root", chunkOf("<MotifKeeperSketch version='5' modOctaveBase='60'/>") },
        { "version 3", chunkOf("<MotifKeeperState version='3' modOctaveBase='70'/>") },
        { "no version", chunkOf("<MotifKeeperState modOctaveBase='70'/>") },
        { "version without digits", chunkOf("<MotifKeeperState version='five' modOctaveBase='70'/>") },
        { "nested beyond reason", chunkOf(deep) },
        { "cut off in the root's start tag", chunkOf("<MotifKeeperState version='5' modOctaveBase='70'") },
        { "cut off after an attribute name", chunkOf("<MotifKeeperState version='5' modOctaveBase=") },
        { "cut off in a comment", chunkOf("<MotifKeeperState version='5' modOctaveBase='70'/><!-- x") },
        { "ends in a character reference", chunkOf("<MotifKeeperState version='5' modOctaveBase='&#x37") },
    };

    // The target has one undo entry, one redo entry and the modified flag set; every refused case
    // must leave all three and the document text as they were.
    PluginProcessor p;
    fillProcessor(p);
    makeHistory(p);
    p.presetModified = true;
    const auto before = documentText(p);
    for (const auto& [name, chunk] : cases)
    {
        setState(p, chunk);
        EXPECT_EQ(documentText(p), before) << name;
        EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u) << name;
        EXPECT_EQ(ProcessorProbe::redoHistory(p).size(), 1u) << name;
        EXPECT_TRUE(p.presetModified.load()) << name;
        // A refused chunk must not request an all-notes-off either.
        EXPECT_FALSE(p.allNotesOffRequest.load()) << name;
    }
    // A null pointer with a nonzero size is refused the same way.
    p.setStateInformation(nullptr, 100);
    EXPECT_EQ(documentText(p), before);
}

TEST(HostState, OddValuesInAnAcceptedChunkTakeDefaultsAndClamps)
{
    PluginProcessor p;
    // A length field larger than the block reads what the block holds.
    setState(p, withLength(chunkOf("<MotifKeeperState version='4x' modOctaveBase='1e99' sliceOffsetMs='inf' "
                                   "visibleLayers='-99999999999999'><Keys>"
                                   "<Key key='60' bpm='inf' tail='nan'><E n='999' v='-1' c='99' w='nan'/></Key>"
                                   "<Key key='999'><E/></Key><Key key='abc'><E n='7'/></Key>"
                                   "</Keys></MotifKeeperState>"),
                           0x7fffffff));
    // Each out-of-range setting lands on a bound or a default: 1e99 becomes 1, inf becomes 0, and
    // a huge negative layer count becomes 1.
    EXPECT_EQ(p.modOctaveBase.load(), 1);
    EXPECT_EQ(p.sliceOffsetMs.load(), 0.0);
    EXPECT_EQ(p.visibleLayers.load(), 1);
    const auto& clip = ProcessorProbe::clip(p, 60, 0);
    // A bpm of inf falls back to 120 and a nan tail to 0. In the event, note 999 clamps to 127 and
    // the other attributes come out as the expected NoteEvent shows.
    EXPECT_EQ(clip.bpm, 120.0);
    EXPECT_EQ(clip.tailMs, 0.0);
    ASSERT_EQ(clip.events.size(), 1u);
    EXPECT_EQ(clip.events[0], (NoteEvent { 127, 0, 16, true, 0.0 }));
    // Key 999 is not read, while the key "abc" parses as 0 and keeps its note 7.
    EXPECT_EQ(ProcessorProbe::clip(p, 0, 0).events.size(), 1u); // "abc" reads as key 0
    EXPECT_EQ(ProcessorProbe::clip(p, 0, 0).events[0].note, 7);
}

TEST(HostState, LoadingSilencesWhatWasSounding)
{
    EngineDriver d;
    auto& p = d.processor();
    // Two clip notes that start at 0 and end only at 60000, so they are still sounding when the
    // state is loaded.
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 72, true }, { 0, 76, true }, { 60000, 72, false }, { 60000, 76, false } }));
    p.setVisibleLayers(2);
    d.noteOn(100, 60);
    // Key 61 has no clip, so it sounds as a plain note; both kinds of sounding note must stop on
    // load.
    d.noteOn(100, 61); // no clip: sounds itself
    d.run(4096);
    ASSERT_FALSE(d.hangingNotes().empty());

    PluginProcessor empty;
    // Loads a fresh processor's state; after one more block, no note may hang, no player may be
    // active, no tail may be left and every layer's note count must be zero.
    setState(p, stateOf(empty));
    d.run(1024);
    EXPECT_TRUE(d.hangingNotes().empty());
    EXPECT_FALSE(ProcessorProbe::player(p, 60).isActive());
    EXPECT_TRUE(ProcessorProbe::tails(p).empty());
    for (const auto& row : ProcessorProbe::layerNoteCounts(p))
        for (const int count : row)
            EXPECT_EQ(count, 0);

    // The keys still held are released without anything starting again.
    d.noteOff(d.now(), 60);
    d.noteOff(d.now(), 61);
    d.run(1024);
    EXPECT_TRUE(d.hangingNotes().empty());
}

TEST(HostState, AudioUpToTheBudgetSavesAndLoadsBackWhole)
{
    TempFolders folders;
    constexpr int kFrames = 6000;
    // 4 keys × 2 channels × 6000 frames = 48000 samples.
    constexpr int64_t kBudget = 4 * 2 * kFrames; // four keys of stereo audio
    // Sets the budget and returns the same processor so the call can be chained; each reader gets
    // the budget before it loads.
    auto withBudget = [](PluginProcessor& p) -> PluginProcessor& {
        ProcessorProbe::audioBudget(p) = kBudget;
        return p;
    };
    PluginProcessor p;
    withBudget(p);
    // Silence (the densest stream the plug-in writes) and a sound, as a load
    // leaves them.
    auto silence = std::make_shared<KeyAudio>();
    silence->audio.setSize(2, kFrames);
    silence->audio.clear();
    silence->sampleRate = 48000.0;
    silence->rootNote = 40;
    ProcessorProbe::audio(p)[40] = silence;
    ProcessorProbe::audio(p)[41] = makeAudio(2, kFrames);

    // The same audio copied to two more keys fills the budget.
    EXPECT_TRUE(copyClipsWithinLayer(p, { 40, 41 }, 2, true, false, 0).changed);
    // A copy or a paste past it changes nothing and says so.
    const auto copied = copyClipsWithinLayer(p, { 40 }, 10, true, false, 0);
    EXPECT_TRUE(copied.audioPastBudget);
    EXPECT_FALSE(copied.changed);
    MemoryClipboard clipboard;
    copyClipsToClipboard(p, clipboard, { 41 }, false, 0);
    const auto pasted = pasteClipsFromClipboard(p, clipboard, { 60 }, true, false, 0);
    EXPECT_TRUE(pasted.audioPastBudget);
    EXPECT_FALSE(pasted.changed);
    EXPECT_EQ(p.getKeyAudio(50), nullptr);
    EXPECT_EQ(p.getKeyAudio(60), nullptr);
    // Only the successful copy added an undo entry; the refused copy and paste added none.
    EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
    // A move adds nothing and is still made.
    EXPECT_TRUE(moveClipsWithinLayer(p, { 43 }, 1, true, false, 0).changed);
    ASSERT_NE(p.getKeyAudio(44), nullptr);

    // All of it saves and loads back whole, as a state and as a preset.
    const auto text = documentText(p);
    PluginProcessor fromState;
    setState(withBudget(fromState), stateOf(p));
    EXPECT_EQ(documentText(fromState), text);
    const auto preset = folders.root().getChildFile("Full.sketch");
    ASSERT_TRUE(p.writePresetFile(preset));
    PluginProcessor fromPreset;
    ASSERT_TRUE(withBudget(fromPreset).loadPresetFile(preset));
    EXPECT_EQ(documentText(fromPreset), text);
    // Keys 40, 41, 42 and 44 hold the audio after the move.
    for (const int key : { 40, 41, 42, 44 })
    {
        ASSERT_NE(fromState.getKeyAudio(key), nullptr) << key;
        expectSameSamples(fromState.getKeyAudio(key)->audio, p.getKeyAudio(key)->audio);
    }
}
