/*
 * Tests copying, cutting, pasting and deleting key clips through an in-memory clipboard. A copy
 * writes a MotifKeeperClip document with the lowest copied key as base, the key span and one Key
 * per clip at its offset; a paste reads it back, tiles that pattern over the selected keys,
 * transposes by distance from base unless told not to, and records one undo step. Audio travels
 * through a token naming entries in a store shared by all tests, which TearDown empties. The last
 * test feeds malformed and extreme texts and checks each changes nothing or loads clamped values.
 */
#include "EngineDriver.h"
#include "MemoryClipboard.h"
#include "PersistenceFixtures.h"

#include <functional>
#include <regex>

namespace
{
// The note of a key's first event, -1 when the key holds no clip.
int firstNote(PluginProcessor& p, int key, int layer = 0)
{
    const auto clip = p.getKeyClip(key, layer);
    return clip.events.empty() ? -1 : clip.events.front().note;
}

// Keys from `from` to `to`, both included; from > to gives an empty set.
std::set<int> keyRange(int from, int to)
{
    std::set<int> keys;
    for (int k = from; k <= to; ++k)
        keys.insert(k);
    return keys;
}

// Each test gets a fresh processor and an empty board through this fixture.
class ClipboardTest : public ::testing::Test
{
protected:
    PluginProcessor p;
    MemoryClipboard board;

    // The store outlives every test; leave it empty.
    void TearDown() override { storeCopiedAudio({}); }

    // The false argument makes this a copy rather than a cut, so no key changes.
    void copy(const std::set<int>& keys, int layer = 0) { copyClipsToClipboard(p, board, keys, false, layer); }
    // Transposes and replaces by default, on the base layer, and returns which keys changed.
    ClipEditResult paste(const std::set<int>& keys, bool transpose = true, bool merge = false, int layer = 0)
    {
        return pasteClipsFromClipboard(p, board, keys, transpose, merge, layer);
    }
    // Counts the entries in the processor's undo history.
    size_t undoSteps() { return ProcessorProbe::undoHistory(p).size(); }
};
}

TEST_F(ClipboardTest, CopyOfTwoKeysWritesTheirOffsetsFromTheLowest)
{
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 60, true }, { 250.5, 60, false } }));
    // Key 64 uses velocity 90, channel 2, tempo 93.5 and a tail, so its attributes differ from the
    // defaults written for key 60.
    ProcessorProbe::setClip(p, 64, 0, clipAt({ { 0, 64, true, 90, 2 }, { 1000, 64, false, 0, 2 } }, 93.5, 125.0));
    copy({ 60, 64 });

    // Base 60 is the lowest copied key and span 5 runs from 60 to 64 inclusive, so key 64 gets
    // offset 4; the defaults velocity 100, channel 1, tempo 120 and tail 0 are written out too.
    const juce::String expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                  "\r\n"
                                  "<MotifKeeperClip base=\"60\" span=\"5\">\r\n"
                                  "  <Key off=\"0\" bpm=\"120.0\" tail=\"0.0\">\r\n"
                                  "    <E n=\"60\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\"/>\r\n"
                                  "    <E n=\"60\" v=\"0\" c=\"1\" on=\"0\" w=\"250.5\"/>\r\n"
                                  "  </Key>\r\n"
                                  "  <Key off=\"4\" bpm=\"93.5\" tail=\"125.0\">\r\n"
                                  "    <E n=\"64\" v=\"90\" c=\"2\" on=\"1\" w=\"0.0\"/>\r\n"
                                  "    <E n=\"64\" v=\"0\" c=\"2\" on=\"0\" w=\"1000.0\"/>\r\n"
                                  "  </Key>\r\n"
                                  "</MotifKeeperClip>\r\n";
    EXPECT_EQ(board.text, expected);
    EXPECT_EQ(undoSteps(), 0u) << "a copy changes nothing";

    const auto read = readClipboardText(board.text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->base, 60);
    EXPECT_EQ(read->span, 5);
    ASSERT_EQ(read->entries.size(), 2u);
    // Entries are looked up by offset, so offset 4 is key 64.
    expectSameClip(read->entries.at(4).clip, p.getKeyClip(64, 0), "read back");
}

// Keys 60 and 64 copied (62 selected too, without a clip): the pattern is
// five keys long and holds clips at 0 and 4.
TEST_F(ClipboardTest, APasteTilesTheCopiedPatternOverTheSelection)
{
    ProcessorProbe::setClip(p, 60, 0, noteClip(60));
    ProcessorProbe::setClip(p, 64, 0, noteClip(64));
    copy({ 60, 62, 64 });

    struct Case
    {
        std::set<int> selection;
        bool transpose;
        std::map<int, int> notes;  // pasted key -> its note
        std::map<int, int> labels; // pasted key -> semitones shown
    };
    // With one key selected the pattern goes once at 70, filling 70 and 74, each labelled 70 - 60
    // = 10. Over 70-79 it goes twice, at 70 and 75, the second tile labelled 15. Transposed, a
    // note moves by its label, so key 79 plays 64 + 15 = 79; untransposed, notes stay 60 and 64
    // and no labels are given.
    const Case cases[] = {
        { { 70 }, true, { { 70, 70 }, { 74, 74 } }, { { 70, 10 }, { 74, 10 } } },
        { keyRange(70, 79), true, { { 70, 70 }, { 74, 74 }, { 75, 75 }, { 79, 79 } },
          { { 70, 10 }, { 74, 10 }, { 75, 15 }, { 79, 15 } } },
        { keyRange(70, 79), false, { { 70, 60 }, { 74, 64 }, { 75, 60 }, { 79, 64 } }, {} },
    };
    for (const auto& c : cases)
    {
        PluginProcessor fresh;
        // Every key starts with note 20 so a key the paste skipped can be told from one it
        // emptied.
        for (int k = 70; k <= 79; ++k)
            ProcessorProbe::setClip(fresh, k, 0, noteClip(20)); // what the keys held
        const auto result = pasteClipsFromClipboard(fresh, board, c.selection, c.transpose, false, 0);

        const auto what = std::to_string(c.selection.size()) + " keys" + (c.transpose ? ", transposed" : "");
        ASSERT_TRUE(result.changed) << what;
        EXPECT_EQ(ProcessorProbe::undoHistory(fresh).size(), 1u) << what;
        std::set<int> pasted;
        for (const auto& [key, note] : c.notes)
        {
            pasted.insert(key);
            EXPECT_EQ(firstNote(fresh, key), note) << what << ", key " << key;
        }
        EXPECT_EQ(result.targets, pasted) << what;
        EXPECT_EQ(result.offsetLabels, c.labels) << what;
        // Offsets 1 to 3 of each tile held no clip, so those keys keep note 20 rather than being
        // cleared.
        for (int k = 70; k <= 79; ++k)
        {
            if (pasted.count(k) == 0)
            {
                EXPECT_EQ(firstNote(fresh, k), 20) << what << ": key " << k << " keeps its clip";
            }
        }
    }
}

TEST_F(ClipboardTest, APasteThatWouldLeaveTheKeyboardChangesNothing)
{
    ProcessorProbe::setClip(p, 60, 0, noteClip(60));
    ProcessorProbe::setClip(p, 64, 0, noteClip(64));
    ProcessorProbe::setClip(p, 125, 0, noteClip(30));
    copy({ 60, 64 });
    const auto before = documentText(p);

    // The pattern at 125 needs keys 125 and 129, so the paste is refused whole: no undo step and
    // the document text is unchanged.
    const auto result = paste({ 125 }); // 125 fits, 129 does not
    EXPECT_FALSE(result.changed);
    EXPECT_TRUE(result.refresh.empty() && result.targets.empty());
    EXPECT_EQ(undoSteps(), 0u);
    EXPECT_EQ(documentText(p), before);
}

// The modifier octave (48-59 here) takes no pasted clip on the focused layer:
// a one-key paste is dropped whole, a tiled paste skips only that key, and
// another layer takes it.
TEST_F(ClipboardTest, TheModifierOctaveOfTheFocusedLayerIsSkipped)
{
    p.setVisibleLayers(2);
    ProcessorProbe::setClip(p, 60, 0, noteClip(60));
    ProcessorProbe::setClip(p, 64, 0, noteClip(64));
    copy({ 60, 64 });

    // Pasting at 44 would fill 44 and 48, and 48 lies in the modifier octave, so nothing is
    // pasted.
    EXPECT_FALSE(paste({ 44 }).changed) << "44 and 48";
    EXPECT_EQ(firstNote(p, 44), -1);

    // Tiles start at 40 and 45, filling 40, 44, 45 and 49; only 49 falls in the octave and is
    // skipped.
    const auto tiled = paste(keyRange(40, 49));
    EXPECT_EQ(tiled.targets, (std::set<int> { 40, 44, 45 }));
    EXPECT_EQ(firstNote(p, 49), -1);

    // On layer 1, which is not focused, 48 is allowed; transposed by 44 - 60 = -16, note 64
    // becomes 48.
    const auto upper = paste({ 44 }, true, false, 1);
    EXPECT_EQ(upper.targets, (std::set<int> { 44, 48 }));
    EXPECT_EQ(firstNote(p, 48, 1), 48);

    // Focusing layer 1 moves the octave's restriction from the base layer to it.
    p.setFocusedLayer(1);
    EXPECT_FALSE(paste({ 54 }, true, false, 1).changed) << "54 and 58 on the now focused layer";
    EXPECT_TRUE(paste({ 54 }).changed) << "the base layer no longer shows the octave";
}

TEST_F(ClipboardTest, MergingAddsThePastedEventsToTheClipThere)
{
    // Key 60's clip runs at 60 bpm, key 62's at 120 bpm with a 50 ms tail.
    ProcessorProbe::setClip(p, 60, 0, clipAt({ { 0, 60, true }, { 100, 60, false } }, 60.0));
    ProcessorProbe::setClip(p, 62, 0, clipAt({ { 0, 40, true }, { 400, 40, false } }, 120.0, 50.0));
    copy({ 60 });

    // Merging transposed by 2 adds note 62 to key 62's clip, which keeps its own tempo.
    paste({ 62 }, true, true);
    const auto merged = p.getKeyClip(62, 0);
    ASSERT_EQ(merged.events.size(), 4u);
    EXPECT_EQ(merged.events[0].note, 40) << "the key's own event first at the same time";
    EXPECT_EQ(merged.events[1].note, 62);
    EXPECT_DOUBLE_EQ(merged.events[2].waitMs, 50.0) << "100 ms at 60 bpm is 50 ms at 120";
    EXPECT_EQ(merged.bpm, 120.0);
    // The target's note-off at 400 ms plus its 50 ms tail gives 450 ms.
    EXPECT_DOUBLE_EQ(merged.lengthMs(), 450.0);

    // A merged paste of a key copied without events leaves the clip there.
    ProcessorProbe::setClip(p, 70, 0, noteClip(70));
    // Text without a base or span, holding one key with no events.
    board.text = "<MotifKeeperClip><Key off=\"0\"/></MotifKeeperClip>";
    paste({ 70 }, true, true);
    EXPECT_EQ(firstNote(p, 70), 70);
    paste({ 70 }, true, false);
    EXPECT_EQ(firstNote(p, 70), -1) << "without merging it empties it";
}

// Key 60 holds a clip and audio whose root is "the key itself", key 61 only
// audio with root 50.
TEST_F(ClipboardTest, AudioPastesThroughTheTokenWithItsRootShifted)
{
    const auto ownRoot = makeAudio(1, 64, 44100.0, -1);
    const auto root50 = makeAudio(1, 64, 44100.0, 50);
    ProcessorProbe::setClip(p, 60, 0, noteClip(60));
    ProcessorProbe::audio(p)[60] = ownRoot;
    ProcessorProbe::audio(p)[61] = root50;
    copy({ 60, 61 });

    const auto read = readClipboardText(board.text);
    ASSERT_TRUE(read.has_value());
    // The token is 32 lowercase hexadecimal characters.
    EXPECT_TRUE(std::regex_match(read->audioToken.toStdString(), std::regex("[0-9a-f]{32}"))) << read->audioToken;
    EXPECT_EQ(read->entries.size(), 1u) << "a key with audio only writes no Key";
    // Kept to paste again after a later copy has replaced the store.
    const auto oldText = board.text;

    // Transposed: the audio sounds 10 semitones up like the notes.
    auto result = paste({ 70 });
    // Key 61 held only audio, yet its offset 1 is still filled: 71 takes the audio and no clip.
    EXPECT_EQ(result.targets, (std::set<int> { 70, 71 }));
    EXPECT_EQ(firstNote(p, 70), 70);
    ASSERT_NE(p.getKeyAudio(70), nullptr);
    EXPECT_EQ(p.getKeyAudio(70)->rootNote, 60) << "a root of -1 is resolved to the copied key";
    // Transposing leaves a concrete root unshifted, and key 71 gets the same object copied from
    // 61.
    EXPECT_EQ(p.getKeyAudio(71), root50);
    EXPECT_TRUE(p.getKeyClip(71, 0).empty());

    // Not transposed: the audio keeps its pitch, its root moves with it.
    result = paste({ 80 }, false);
    EXPECT_EQ(firstNote(p, 80), 60);
    EXPECT_EQ(p.getKeyAudio(80)->rootNote, 80);
    EXPECT_EQ(p.getKeyAudio(81)->rootNote, 70);
    // The copied audio's root is still -1, so the paste built a new object for key 80 instead of
    // editing it.
    EXPECT_EQ(ownRoot->rootNote, -1);

    // Upper layers never take audio.
    result = paste({ 90 }, true, false, 1);
    // Only key 90 changes; key 91 had audio alone, which layer 1 does not take.
    EXPECT_EQ(result.targets, (std::set<int> { 90 }));
    EXPECT_EQ(p.getKeyAudio(90), nullptr);
    EXPECT_EQ(p.getKeyAudio(91), nullptr);

    // A copy on layer 1 empties the store: the old text pastes its clips only.
    ProcessorProbe::setClip(p, 10, 1, noteClip(10));
    // Copying on layer 1 stores no audio, leaving the old token unmatched.
    copy({ 10 }, 1);
    EXPECT_FALSE(board.text.contains("audioToken"));
    EXPECT_TRUE(copiedAudioFor(read->audioToken).empty());
    board.text = oldText;
    result = paste({ 100 });
    // The old text now pastes only its clip, so 101 is not a target.
    EXPECT_EQ(result.targets, (std::set<int> { 100 }));
    EXPECT_EQ(firstNote(p, 100), 100);
    EXPECT_EQ(p.getKeyAudio(100), nullptr);
}

TEST_F(ClipboardTest, CutAndDeleteEmptyKeysInOneUndoStep)
{
    // Each undo request below is followed by one driven block before the document is compared.
    EngineDriver d;
    auto& q = d.processor();
    q.setVisibleLayers(2);
    ProcessorProbe::setClip(q, 60, 0, noteClip(60));
    ProcessorProbe::audio(q)[60] = makeAudio(1, 64);
    ProcessorProbe::setClip(q, 62, 0, noteClip(62));
    ProcessorProbe::setClip(q, 70, 1, noteClip(70));
    const auto full = documentText(q);

    // The true argument cuts: key 60 loses its clip and audio while the text still carries the
    // audio token.
    const auto cut = copyClipsToClipboard(q, board, { 60, 61 }, true, 0);
    EXPECT_TRUE(board.text.contains("audioToken"));
    // Key 61 held nothing but is listed for refresh anyway.
    EXPECT_EQ(cut.refresh, (std::vector<LayerKey> { { 60, 0 }, { 61, 0 } }));
    EXPECT_TRUE(q.getKeyClip(60, 0).empty());
    EXPECT_EQ(q.getKeyAudio(60), nullptr);
    EXPECT_EQ(ProcessorProbe::undoHistory(q).size(), 1u);
    q.requestUndoRedo(-1);
    d.block();
    EXPECT_EQ(documentText(q), full);

    // The selection maps layer to keys; layer 2's empty set adds nothing, and the refresh list
    // runs layer by layer, key 71 included though empty.
    const auto deleted = deleteSelectedKeys(q, { { 0, { 62 } }, { 1, { 70, 71 } }, { 2, {} } });
    EXPECT_EQ(deleted.refresh, (std::vector<LayerKey> { { 62, 0 }, { 70, 1 }, { 71, 1 } }));
    EXPECT_TRUE(q.getKeyClip(62, 0).empty());
    EXPECT_TRUE(q.getKeyClip(70, 1).empty());
    EXPECT_EQ(firstNote(q, 60), 60);
    EXPECT_EQ(ProcessorProbe::undoHistory(q).size(), 1u) << "both layers in one step";
    q.requestUndoRedo(-1);
    d.block();
    EXPECT_EQ(documentText(q), full);

    // Empty selections report no change for both a delete and a cut.
    EXPECT_FALSE(deleteSelectedKeys(q, { { 0, {} } }).changed);
    EXPECT_FALSE(copyClipsToClipboard(q, board, {}, true, 0).changed);
}

// Any program can put text on the clipboard. None of these may crash (the
// tests run under the sanitizers); each changes nothing, or pastes what it
// holds with every value clamped.
TEST_F(ClipboardTest, HostileTextsChangeNothingOrClamp)
{
    // Builds a MotifKeeperClip root around the inner text with optional root attributes.
    const auto wrap = [](const juce::String& inner, const juce::String& rootAttributes = {}) {
        return "<MotifKeeperClip " + rootAttributes + ">" + inner + "</MotifKeeperClip>";
    };
    const juce::String oneNote = "<E n=\"60\" v=\"100\"/>";
    const auto key = [&](const juce::String& attributes) { return "<Key " + attributes + ">" + oneNote + "</Key>"; };

    // deepText opens 100000 Key elements and never closes them; manyKeysText holds 100000 keys at
    // offsets 0 to 99999, each with one event.
    std::string deepText = "<MotifKeeperClip>", manyKeysText;
    for (int i = 0; i < 100000; ++i)
    {
        deepText += "<Key>";
        manyKeysText += "<Key off=\"" + std::to_string(i) + "\"><E n=\"1\"/></Key>";
    }
    const juce::String deep(deepText), manyKeys(manyKeysText);

    using Check = std::function<void(PluginProcessor&, const ClipEditResult&)>;
    struct Case
    {
        const char* what;
        juce::String text;
        std::set<int> keys;
        Check check; // none: nothing may change
    };
    // A case without a check must leave the processor untouched; the others must apply as one undo
    // step and pass their check. Patterns that need a key past the keyboard, as with an offset of
    // 2147483647 or 100000 keys on one key, are refused whole.
    const Case cases[] = {
        { "empty text", "", { 70 }, {} },
        { "not XML", "MotifKeeperClip base=60", { 70 }, {} },
        { "another root", "<Keys><Key key=\"70\"><E n=\"60\"/></Key></Keys>", { 70 }, {} },
        { "cut off inside the root tag", "<MotifKeeperClip base=\"60\"", { 70 }, {} },
        { "cut off inside a key", wrap(key("off=\"0\"")).dropLastCharacters(20), { 70 }, {} },
        { "nested 100000 deep", deep, { 70 }, {} },
        { "a megabyte of angle brackets", juce::String::repeatedString("<", 1 << 20), { 70 }, {} },
        { "no keys", wrap("", "base=\"60\" span=\"5\""), { 70, 71 }, {} },
        { "zero span, negative offset", wrap(key("off=\"-3\""), "span=\"0\""), { 70, 71, 72 }, {} },
        { "negative span, negative offset", wrap(key("off=\"-1\""), "span=\"-5\""), { 70, 71 }, {} },
        { "largest offset on one key", wrap(key("off=\"2147483647\""), "base=\"0\""), { 70 }, {} },
        { "largest offset tiled", wrap(key("off=\"2147483647\""), "base=\"0\""), { 70, 71 }, {} },
        { "smallest offset", wrap(key("off=\"-2147483648\"")), { 70 }, {} },
        { "offset beyond the integers", wrap(key("off=\"99999999999999999999\"")), { 70 }, {} },
        { "largest base, offset and span", wrap(key("off=\"2147483647\""), "base=\"2147483647\" span=\"2147483647\""),
          keyRange(0, 5), {} },
        { "negative span, offsets from 0", wrap(key("off=\"0\"") + key("off=\"1\""), "span=\"-5\""), keyRange(70, 73),
          [](PluginProcessor& q, const ClipEditResult& r) {
              // Span -5 is not used: keys at offsets 0 and 1 make a pattern two long, so tiles
              // start at 70 and 72. Key 73 is offset 1 of the second tile; with no base the first
              // selected key 70 acts as base, so the source is 71 and note 60 moves up 2.
              EXPECT_EQ(r.targets, keyRange(70, 73)) << "the pattern is as long as its keys";
              EXPECT_EQ(firstNote(q, 73), 62) << "copied from 71, the key after the selection's first";
          } },
        { "largest span", wrap(key("off=\"0\""), "span=\"2147483647\""), { 0, 127 },
          [](PluginProcessor&, const ClipEditResult& r) { EXPECT_EQ(r.targets, (std::set<int> { 0 })); } },
        { "smallest base, transposed", wrap(key("off=\"0\""), "base=\"-2147483648\""), { 70 },
          [](PluginProcessor& q, const ClipEditResult& r) {
              // A base of -2147483648 puts the shift far past 127, so the note clamps to 127 and
              // the label to kMaxKeyDistance.
              EXPECT_EQ(firstNote(q, 70), 127);
              EXPECT_EQ(r.offsetLabels.at(70), kMaxKeyDistance);
          } },
        { "largest base, transposed", wrap(key("off=\"0\""), "base=\"2147483647\""), { 70 },
          [](PluginProcessor& q, const ClipEditResult&) { EXPECT_EQ(firstNote(q, 70), 0); } },
        { "odd values", wrap("<Key off=\"0\" bpm=\"nan\" tail=\"nan\"><E n=\"1000\" v=\"-5\" c=\"0\" on=\"7\" w=\"nan\"/>"
                              "<E n=\"-4\" c=\"99\" on=\"0\" w=\"-20\"/></Key>"),
          { 70 },
          [](PluginProcessor& q, const ClipEditResult&) {
              // With no base the shift is 0: note 1000 clamps to 127 and -4 to 0, channels to 1
              // and 16, the NaN tempo gives 120 and each bad wait and tail gives 0, while on='7'
              // counts as on.
              const auto clip = q.getKeyClip(70, 0);
              ASSERT_EQ(clip.events.size(), 2u);
              EXPECT_EQ(clip.bpm, 120.0);
              EXPECT_EQ(clip.tailMs, 0.0);
              const NoteEvent first { 127, 0, 1, true, 0.0 }, second { 0, 0, 16, false, 0.0 };
              EXPECT_EQ(clip.events[0], first) << "without a base the text counts as copied from the key itself";
              EXPECT_EQ(clip.events[1], second);
          } },
        { "events under any name", wrap("<Key off=\"0\"><Note n=\"61\"/><x n=\"61\" on=\"0\" w=\"10\"/>text</Key>", "base=\"70\""),
          { 70 },
          [](PluginProcessor& q, const ClipEditResult&) {
              // Elements named Note and x both count as events and the bare text does not; their
              // one note makes singleNote true.
              EXPECT_EQ(q.getKeyClip(70, 0).events.size(), 2u);
              EXPECT_TRUE(q.getKeyClip(70, 0).singleNote);
          } },
        { "the root name in small letters", "<motifkeeperclip base=\"70\">" + key("") + "</motifkeeperclip>", { 70 },
          [](PluginProcessor& q, const ClipEditResult&) { EXPECT_EQ(firstNote(q, 70), 60); } },
        { "a foreign token", wrap(key("off=\"0\""), "base=\"70\" audioToken=\"0123456789abcdef0123456789abcdef\""),
          { 70 },
          [](PluginProcessor& q, const ClipEditResult&) { EXPECT_EQ(q.getKeyAudio(70), nullptr); } },
        { "100000 keys on one key", wrap(manyKeys), { 70 }, {} },
        { "100000 keys tiled over the keyboard", wrap(manyKeys, "base=\"0\""), keyRange(0, 127),
          [](PluginProcessor& q, const ClipEditResult& r) {
              // Base 0 tiled over all 128 keys puts offset k on key k, so 128 keys minus the 12 of
              // the modifier octave gives 116, and key 127 takes offset 127 unshifted.
              EXPECT_EQ(r.targets.size(), 116u) << "every key outside the modifier octave";
              EXPECT_EQ(firstNote(q, 127), 1) << "copied from key 127 itself";
          } },
    };

    // Each tail that is not a finite non-negative number, 1e400 included since it overflows a
    // double, loads as 0 while the paste itself still applies.
    for (const auto& tail : { "nan", "inf", "-inf", "-5", "1e400", "-1e400" })
    {
        board.text = wrap("<Key off=\"0\" tail=\"" + juce::String(tail) + "\">" + oneNote + "</Key>");
        PluginProcessor fresh;
        ASSERT_TRUE(pasteClipsFromClipboard(fresh, board, { 70 }, true, false, 0).changed) << tail;
        EXPECT_EQ(fresh.getKeyClip(70, 0).tailMs, 0.0) << "tail " << tail;
    }

    for (const auto& c : cases)
    {
        PluginProcessor fresh;
        // Keys 70 and 71 start with clips so any change to them shows in the document text.
        ProcessorProbe::setClip(fresh, 70, 0, noteClip(20));
        ProcessorProbe::setClip(fresh, 71, 0, noteClip(21));
        const auto before = documentText(fresh);
        board.text = c.text;
        const auto result = pasteClipsFromClipboard(fresh, board, c.keys, true, false, 0);
        if (!c.check)
        {
            EXPECT_FALSE(result.changed) << c.what;
            EXPECT_TRUE(ProcessorProbe::undoHistory(fresh).empty()) << c.what;
            EXPECT_EQ(documentText(fresh), before) << c.what;
            continue;
        }
        EXPECT_TRUE(result.changed) << c.what;
        EXPECT_EQ(ProcessorProbe::undoHistory(fresh).size(), 1u) << c.what;
        // Failures inside the check are tagged with the case name.
        SCOPED_TRACE(c.what);
        c.check(fresh, result);
    }
}
