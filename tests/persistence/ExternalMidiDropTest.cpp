/*
 * Tests the external drag-and-drop helpers. They cover reading file names out of a hand-built
 * file-group descriptor block, reading a stream in chunks up to a cap, and the TargetCore that
 * passes drag enter, over, leave and drop on to a peer. They also cover the drag log's text and
 * the mapping of physical screen points to logical ones. Descriptor blocks are a four-byte
 * little-endian count followed by fixed-size records, each with a UTF-16LE name field. FakeSource
 * records which virtual-file contents are requested, and FakePeer records every move, exit and
 * drop while answering with its two flags. Tests that touch files create TempFolders first; the
 * log test checks that the log file then resolves under its root.
 */
#include "ExternalMidiDrop.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ExternalMidiDrop;

namespace
{
using Bytes = std::vector<uint8_t>;

// Writes the name as UTF-16 little-endian code units into the name field of record `record`. A
// character outside the basic plane, such as the emoji below, takes two units (four bytes).
void putName(Bytes& block, size_t record, const std::u16string& name, bool terminate = true)
{
    // Address of the name field: skip the 4-byte count, then whole records, then the name offset
    // inside a record.
    auto* at = block.data() + 4 + record * kFileDescriptorBytes + kFileDescriptorNameOffset;
    for (size_t i = 0; i < name.size(); ++i)
    {
        // Low byte first, so 'ä' (0x00E4) is stored as E4 00.
        at[2 * i] = (uint8_t) (name[i] & 0xFF);
        at[2 * i + 1] = (uint8_t) (name[i] >> 8);
    }
    // A zero unit is added only when it fits inside the field. A name of exactly
    // kFileDescriptorNameChars units has none, and the unterminated case relies on that.
    if (terminate && name.size() < kFileDescriptorNameChars)
        at[2 * name.size()] = at[2 * name.size() + 1] = 0;
}

// A descriptor block declaring `count` files and holding `records` records.
Bytes descriptorBlock(uint32_t count, size_t records, size_t extraBytes = 0)
{
    // Every byte starts as non-zero filler, so a name ends only at a written zero unit or at the
    // end of its field, never at stray zeros.
    Bytes block(4 + records * kFileDescriptorBytes + extraBytes, 0xAB);
    // The declared count is stored little-endian: 2 becomes 02 00 00 00.
    for (int i = 0; i < 4; ++i)
        block[(size_t) i] = (uint8_t) (count >> (8 * i));
    return block;
}

// Parses the whole block, so the block's size, not the declared count, bounds how many records can
// be read.
std::vector<juce::String> namesOf(const Bytes& block) { return readFileGroupDescriptor(block.data(), block.size()); }

// Each member returns its preset list unchanged. virtualFileContents indexes `contents` without
// bounds checking, so a test must supply an entry for every index that will be requested.
struct FakeSource : DragSource
{
    juce::StringArray files;
    std::vector<juce::String> virtualNames;
    std::vector<std::optional<juce::MemoryBlock>> contents;
    std::vector<int> contentRequests;

    juce::StringArray fileNames() override { return files; }
    std::vector<juce::String> virtualFileNames() override { return virtualNames; }
    std::optional<juce::MemoryBlock> virtualFileContents(int index) override
    {
        contentRequests.push_back(index);
        return contents[(size_t) index];
    }
};

// Shifts screen points by (-100, -50), so (300, 250) reaches the peer as (200, 200). `interested`
// and `takesDrop` choose the answers to moves and drops.
struct FakePeer : DropPeer
{
    bool interested = true;
    bool takesDrop = true;
    std::vector<juce::ComponentPeer::DragInfo> moves, exits, drops;

    juce::Point<int> toPeerPosition(juce::Point<int> p) override { return p - juce::Point<int>(100, 50); }
    bool handleDragMove(const juce::ComponentPeer::DragInfo& i) override
    {
        moves.push_back(i);
        return interested;
    }
    void handleDragExit(const juce::ComponentPeer::DragInfo& i) override { exits.push_back(i); }
    bool handleDragDrop(const juce::ComponentPeer::DragInfo& i) override
    {
        drops.push_back(i);
        return takesDrop;
    }
};

// Copies only the characters of `s`, without a terminating zero, so saved files hold exactly that
// text.
juce::MemoryBlock blockOf(const std::string& s) { return juce::MemoryBlock(s.data(), s.size()); }
}

// Each record's name decodes to the same text given in UTF-8, including the two-unit emoji.
TEST(VirtualFileDescriptor, NamesAreBoundedByTheBlockAndTheirFields)
{
    auto two = descriptorBlock(2, 2);
    putName(two, 0, u"clip.mid");
    putName(two, 1, u"Ph\u00e4se \U0001F3B9.alc");
    EXPECT_EQ(namesOf(two), (std::vector<juce::String> { "clip.mid", juce::String::fromUTF8("Ph\xc3\xa4se \xf0\x9f\x8e\xb9.alc") }));

    // A count larger than the block: only the records it holds, a partial one ignored.
    auto lying = descriptorBlock(0xFFFFFFFF, 1, kFileDescriptorBytes - 1);
    // One full record plus kFileDescriptorBytes - 1 spare bytes: the partial second record is
    // dropped even though the count claims 0xFFFFFFFF.
    putName(lying, 0, u"only.mid");
    EXPECT_EQ(namesOf(lying), (std::vector<juce::String> { "only.mid" }));
    // A count of 3 with no records yields no names.
    EXPECT_TRUE(namesOf(descriptorBlock(3, 0)).empty());

    // A name without a terminating zero ends with its field.
    auto unterminated = descriptorBlock(1, 1);
    putName(unterminated, 0, std::u16string(kFileDescriptorNameChars, u'x'), false);
    EXPECT_EQ(namesOf(unterminated)[0], juce::String::repeatedString("x", (int) kFileDescriptorNameChars));

    // Unpaired surrogates are replaced.
    auto lone = descriptorBlock(1, 1);
    putName(lone, 0, std::u16string { u'a', (char16_t) 0xD800, u'b', (char16_t) 0xDC00 });
    // Each lone surrogate becomes the Unicode replacement character, and the characters around it
    // survive.
    EXPECT_EQ(namesOf(lone)[0], juce::String::fromUTF8("a\xef\xbf\xbd" "b\xef\xbf\xbd"));

    // Three bytes cannot even hold the four-byte count.
    const Bytes tiny { 1, 0, 0 };
    EXPECT_TRUE(namesOf(tiny).empty());
    EXPECT_TRUE(readFileGroupDescriptor(nullptr, 100).empty());
}

// The fake stream fills each buffer with 7s and returns the bytes still left, or less. It returns
// 0 once exhausted and logs each returned size.
TEST(VirtualFileContents, AStreamIsReadInChunksUpToTheCap)
{
    auto streamOf = [](size_t total, std::vector<int>& reads) {
        return [total, &reads, position = size_t(0)](void* buffer, int bytes) mutable {
            const int n = (int) std::min((size_t) bytes, total - position);
            std::memset(buffer, 7, (size_t) n);
            position += (size_t) n;
            reads.push_back(n);
            return n;
        };
    };
    std::vector<int> reads;
    const auto contents = readStreamInChunks(streamOf(150000, reads));
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->getSize(), 150000u);
    // 150000 = 65536 + 65536 + 18928; the final read of 0 marks the end.
    EXPECT_EQ(reads, (std::vector<int> { 65536, 65536, 18928, 0 }));

    reads.clear();
    // A cap of 100000 below the stream's 150000 bytes gives no contents at all, not a truncated
    // block.
    EXPECT_FALSE(readStreamInChunks(streamOf(150000, reads), 100000));
    reads.clear();
    // A stream that ends at once gives no contents.
    EXPECT_FALSE(readStreamInChunks(streamOf(0, reads)));

    int calls = 0;
    // The first read returns 10 bytes, then -1 reports a failure; the 10 bytes already read are
    // kept.
    const auto failing = readStreamInChunks([&calls](void* buffer, int) {
        std::memset(buffer, 1, 10);
        return ++calls == 1 ? 10 : -1;
    });
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->getSize(), 10u);
}

// With real file paths present, the virtual names are not offered to the peer.
TEST(DropTarget, ADragOfFilesAsksThePeerForAnInterestedComponent)
{
    TempFolders folders;
    TargetCore target;
    FakeSource source;
    source.files = { "/music/a.mid", "/music/b.mid" };
    source.virtualNames = { "ignored.mid" };
    FakePeer peer;

    // An interested peer makes the effect copy, and the position is converted: (300, 250) - (100,
    // 50) = (200, 200).
    EXPECT_EQ(target.dragEnter(source, &peer, { 300, 250 }), DropEffect::copy);
    ASSERT_EQ(peer.moves.size(), 1u);
    EXPECT_EQ(peer.moves[0].files, source.files);
    EXPECT_EQ(peer.moves[0].position, juce::Point<int>(200, 200));

    peer.interested = false;
    // An uninterested peer turns the effect into none, although the move is still delivered: (110,
    // 60) becomes (10, 10).
    EXPECT_EQ(target.dragOver(&peer, { 110, 60 }), DropEffect::none);
    EXPECT_EQ(peer.moves.back().position, juce::Point<int>(10, 10));
    EXPECT_EQ(target.dragOver(nullptr, { 110, 60 }), DropEffect::none);

    // Leaving sends the peer an exit carrying the same file list and clears the stored drag
    // information.
    target.dragLeave(&peer);
    ASSERT_EQ(peer.exits.size(), 1u);
    EXPECT_EQ(peer.exits[0].files, source.files);
    EXPECT_TRUE(target.dragInfo().isEmpty());
    // With no peer there is nothing to ask, so the effect is none.
    EXPECT_EQ(target.dragEnter(source, nullptr, { 0, 0 }), DropEffect::none);
}

// While hovering, only names are offered. No contents are fetched and the virtual-file folder is
// not created until the drop.
TEST(DropTarget, VirtualFilesAreNamedWhileHoveringAndSavedAtTheDrop)
{
    TempFolders folders;
    TargetCore target;
    FakeSource source;
    source.virtualNames = { "clip.mid", "take.wav", "..\\..\\escape.ALC", "empty.mid", "~tilde.mid" };
    source.contents = { blockOf("MThd one"), blockOf("RIFF"), blockOf("alc bytes"), juce::MemoryBlock(), blockOf("MThd two") };
    FakePeer peer;

    EXPECT_EQ(target.dragEnter(source, &peer, { 100, 50 }), DropEffect::copy);
    EXPECT_EQ(peer.moves[0].files, juce::StringArray({ "clip.mid", "take.wav", "..\\..\\escape.ALC", "empty.mid", "~tilde.mid" }));
    EXPECT_TRUE(source.contentRequests.empty());
    EXPECT_FALSE(virtualFileFolder().exists());

    // An older file of the same name is replaced.
    ASSERT_TRUE(virtualFileFolder().createDirectory());
    ASSERT_TRUE(virtualFileFolder().getChildFile("clip.mid").replaceWithText("an older and longer file"));

    // (130, 70) reaches the peer as (30, 20). Only clip.mid, the .ALC name and ~tilde.mid reach
    // the peer. take.wav is never fetched, and empty.mid's empty contents produce no file.
    EXPECT_EQ(target.drop(source, &peer, { 130, 70 }), DropEffect::copy);
    const auto saved = virtualFileFolder().getChildFile("clip.mid");
    // Stripping the backslashes turns "..\..\escape.ALC" into "....escape.ALC" inside the folder,
    // so the name cannot climb out of it.
    const auto escaped = virtualFileFolder().getChildFile("....escape.ALC");
    // A leading "~" is part of the name, not a home folder.
    const juce::File tilde(virtualFileFolder().getFullPathName() + "/~tilde.mid");
    ASSERT_EQ(peer.drops.size(), 1u);
    EXPECT_EQ(peer.drops[0].files.joinIntoString("|"), saved.getFullPathName() + "|" + escaped.getFullPathName() + "|" + tilde.getFullPathName());
    EXPECT_EQ(peer.drops[0].position, juce::Point<int>(30, 20));
    EXPECT_EQ(saved.loadFileAsString(), "MThd one");
    EXPECT_EQ(escaped.loadFileAsString(), "alc bytes");
    EXPECT_EQ(tilde.loadFileAsString(), "MThd two");
    // Index 1 (take.wav) is never requested. Index 3 is requested but is empty, so nothing is
    // written for it.
    EXPECT_EQ(source.contentRequests, (std::vector<int> { 0, 2, 3, 4 }));
    // Three entries: clip.mid, overwritten with the shorter "MThd one", and the escaped and tilde
    // files.
    EXPECT_EQ(virtualFileFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 3);
    // A drop the peer takes sends no exit; the stored drag information is still cleared.
    EXPECT_TRUE(peer.exits.empty());
    EXPECT_TRUE(target.dragInfo().isEmpty());
}

// A drop that saves no file, or that the peer refuses, is followed by an exit, so the peer never
// keeps a hovering state.
TEST(DropTarget, ADropThatYieldsNoFileOrIsNotTakenEndsAsADragExit)
{
    TempFolders folders;
    TargetCore target;
    FakePeer peer;

    FakeSource sounds;
    sounds.virtualNames = { "take.wav" };
    sounds.contents = { blockOf("RIFF") };
    target.dragEnter(sounds, &peer, { 0, 0 });
    // The only virtual file is a .wav, so nothing is saved and the peer's drop handler is never
    // called.
    EXPECT_EQ(target.drop(sounds, &peer, { 0, 0 }), DropEffect::none);
    EXPECT_TRUE(peer.drops.empty());
    ASSERT_EQ(peer.exits.size(), 1u);
    EXPECT_EQ(peer.exits[0].files, juce::StringArray({ "take.wav" }));

    FakeSource files;
    files.files = { "/music/a.mid" };
    peer.takesDrop = false;
    // The peer receives the drop but answers false, and an exit follows, bringing the count to
    // two.
    EXPECT_EQ(target.drop(files, &peer, { 0, 0 }), DropEffect::none);
    EXPECT_EQ(peer.drops.size(), 1u);
    EXPECT_EQ(peer.exits.size(), 2u);

    // A drop with no peer reports none.
    EXPECT_EQ(target.drop(files, nullptr, { 0, 0 }), DropEffect::none);
    // With the log switched off nothing is written anywhere.
    if (!isLoggingEnabled())
    {
        EXPECT_FALSE(logFile().exists());
    }
}

// The hour is not padded, minutes and seconds are padded to two digits, and two spaces separate
// the time from the text.
TEST(DragLog, LinesCarryTheTimeOfDayAndAreWrittenWithCarriageReturns)
{
    TempFolders folders;
    EXPECT_EQ(logLine(juce::Time(2024, 0, 1, 9, 5, 3), "Drop  files=[]"), "9:05:03  Drop  files=[]\n");
    EXPECT_EQ(logLine(juce::Time(2024, 0, 1, 23, 59, 59), "x"), "23:59:59  x\n");

    EXPECT_EQ(logFile(), folders.root().getChildFile("profile").getChildFile("MotifKeeper_drag.log"));
    // Every "\n" in a line, including one that continues an entry, is written as "\r\n".
    ASSERT_TRUE(appendLogLine(logFile(), "1:00:00  a\n    b\n"));
    ASSERT_TRUE(appendLogLine(logFile(), "1:00:01  c\n"));
    EXPECT_EQ(logFile().loadFileAsString(), "1:00:00  a\r\n    b\r\n1:00:01  c\r\n");

    // Decided once per process.
    const bool before = isLoggingEnabled();
    const auto previous = juce::SystemStats::getEnvironmentVariable("MOTIFKEEPER_DND_LOG", {});
    // Setting the variable to the opposite of the current state leaves isLoggingEnabled unchanged;
    // the old value is restored afterwards.
    setenv("MOTIFKEEPER_DND_LOG", before ? "" : "1", 1);
    EXPECT_EQ(isLoggingEnabled(), before);
    setenv("MOTIFKEEPER_DND_LOG", previous.toRawUTF8(), 1);
}

// For the standard ids 15 and 17 the given name is ignored. A registered id uses the given name,
// or lowercase hex when that name is empty.
TEST(DragLog, OfferedFormatsAreDescribed)
{
    EXPECT_EQ(clipboardFormatName(15, ""), "CF_HDROP");
    EXPECT_EQ(clipboardFormatName(17, "ignored"), "CF_DIBV5");
    EXPECT_EQ(clipboardFormatName(0xC07A, "FileGroupDescriptorW"), "FileGroupDescriptorW");
    EXPECT_EQ(clipboardFormatName(0xC07B, ""), "0xc07b");
    EXPECT_EQ(formatDescriptionLine(49274, "FileContents", 5, 1, -1),
              "\n    fmt=49274 (FileContents)  tymed=5  aspect=1  lindex=-1");
    EXPECT_EQ(installedMessage(0x1A2B3C), "INSTALLED drop target on hwnd=0x1a2b3c");

    Bytes data(300, 'a');
    data[0] = 0;
    std::memcpy(data.data() + 22, "MThd", 4);
    // 300 bytes with "MThd" placed at offset 22 are flagged. The hex and ASCII lines cover only
    // the first 256 bytes, at three characters per byte in hex, and the zero byte shows as '.'.
    const auto text = describeFormatData(data.data(), data.size());
    EXPECT_TRUE(text.startsWith("    size=300  [CONTAINS 'MThd'!]\n    hex:   00 61 61 "));
    EXPECT_EQ(text.fromFirstOccurrenceOf("hex:   ", false, false).upToFirstOccurrenceOf("\n", false, false).length(), 256 * 3);
    EXPECT_TRUE(text.fromFirstOccurrenceOf("ascii: ", false, false).startsWith(".aaa"));
    EXPECT_EQ(text.fromFirstOccurrenceOf("ascii: ", false, false).length(), 256);
    // Three bytes are too short to hold "MThd", so no flag is added.
    EXPECT_EQ(describeFormatData("MTh", 3), "    size=3\n    hex:   4d 54 68 \n    ascii: MTh");
}

TEST(DropTarget, PhysicalScreenPointsBecomeLogicalOnTheirDisplay)
{
    // A second display at physical x 1920 with a scale of 1.5, logically at x 1280.
    EXPECT_EQ(physicalToLogical({ 2070, 300 }, { 1920, 0 }, { 1280, 0 }, 1.5, 1.0), juce::Point<int>(1380, 200));
    // A global scale of 2 applies to both parts, each cut to an integer.
    EXPECT_EQ(physicalToLogical({ 2071, 301 }, { 1920, 0 }, { 1280, 0 }, 1.5, 2.0), juce::Point<int>(2761, 401));
}
