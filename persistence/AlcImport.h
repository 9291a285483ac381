#pragma once

#include "NoteEvent.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <vector>

// ".alc" clip files: gzip-compressed XML documents in which a clip's notes
// are grouped by pitch into "KeyTrack" elements, with times in beats. The
// whole document becomes one clip at 120 bpm on channel 1. Tags match
// without regard to letter case, attribute names exactly; everything not
// named here is ignored.

// Decompressed documents larger than this are not read, so a small file that
// inflates without end cannot exhaust memory: 16 MB of text hold over
// 100,000 notes, and parsing that much already takes some 300 MB and a
// second. A compressed file is never larger than its text by much, so the
// same limit bounds the file.
constexpr size_t kMaxAlcDocumentBytes = size_t(16) << 20;

// One note as the document gives it.
struct AlcNote
{
    double startBeats = 0.0;
    double endBeats = 0.0;
    int key = 0;
    int velocity = 100;
};

// Collects the enabled notes of every "KeyTrack" at or below `element`, in
// document order, and raises `lastEnd` to the largest note end.
void readKeyTracks(const juce::XmlElement& element, std::vector<AlcNote>& notes, double& lastEnd);

// `element` when its tag ends with "Clip", else the first element below it in
// document order whose tag does; nullptr when there is none.
const juce::XmlElement* findClipElement(const juce::XmlElement& element);

// The clip of a parsed document; nothing when it holds no usable note.
std::optional<KeyClip> alcDocumentToClip(const juce::XmlElement& root);

// The bytes of a gzip stream decompressed; nothing when the stream is
// damaged, cut off, or inflates to more than `cap` bytes.
std::optional<juce::MemoryBlock> gunzip(const void* data, size_t size, size_t cap);

// The clip of an ".alc" file's bytes; nothing when they do not decompress,
// parse or hold a usable note.
std::optional<KeyClip> alcBytesToClip(const void* data, size_t size);
