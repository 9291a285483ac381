#pragma once

#include "ClipModel.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

// The XML form in which the host state and the preset files store the clips
// of the four layers and the per-key audio of the base layer:
//
//   <Keys>                        ("KeysUpper1".."KeysUpper3" for layers 1-3)
//     <Key key="60" bpm="120.0" tail="250.0">
//       <E n="60" v="100" c="1" on="1" w="0.0"/>
//       ...
//       <Audio sr="44100.0" bpm="120.0" root="60">Base64 of a FLAC stream</Audio>
//     </Key>
//   </Keys>
//
// The clipboard shares the "E" element and the clip attributes of "Key".

using ClipTable = std::array<KeyClip, kNumKeys>;
using AudioTable = std::array<KeyAudioRef, kNumKeys>;

// Per-key audio longer than this many samples (all channels together, 128 MB
// of float) is left out. Audio reaches a key only through a load, so no key
// ever holds more. Streams are decoded in pieces as far as they really go, so
// a declared length, true or not, never sizes a buffer.
constexpr int64_t kMaxAudioSamples = int64_t(1) << 25;
// A FLAC stream is decoded to at most this many samples (all channels) per
// byte it holds, so that a small document cannot ask for a large buffer. The
// plug-in's own streams stay below it even for silence (blocks of 4096
// frames: about 320 samples a byte in mono, 490 in stereo, 800 with eight
// channels); a hostile stream of the longest constant blocks would give
// 13,000.
constexpr int64_t kMaxSamplesPerStreamByte = 1024;

// What is left of a document's audio samples while it is read: a key whose
// audio would pass it is left without audio. A whole document is read with
// the processor's audio budget (kAudioBudgetSamples).
struct AudioAllowance
{
    int64_t samples = kAudioBudgetSamples;
};

// --- one clip --------------------------------------------------------------------------
// Puts one "E" child per event, in their order and with their fields written
// as they are, in front of the element's children (the callers write them
// into an element that has none yet). Takes time in proportion to the
// events: each is put first, the last one first.
void writeEventsXml(juce::XmlElement& parent, const std::vector<NoteEvent>& events);
// One event from an "E" element, every field defaulted and clamped.
NoteEvent readEventXml(const juce::XmlElement& e);
// Sets "bpm" (always) and "tail" (when above 0) and writes one "E" per event
// (writeEventsXml) into a "Key" element that has no children yet.
void writeClipXml(juce::XmlElement& keyElement, const KeyClip& clip);
// Which children of a "Key"-like element are events: only those named "E"
// (state and presets), or every child element whatever its name (clipboard).
enum class EventChildren
{
    namedE,
    any
};
// A clip from a "Key"-like element: "bpm", "tail" and its event children,
// with the statistics computed.
KeyClip readClipXml(const juce::XmlElement& keyElement, EventChildren children = EventChildren::namedE);

// --- per-key audio -----------------------------------------------------------------
// Base64 text of a 24-bit FLAC stream of the samples; empty when the audio has
// no channel or no sample or cannot be encoded.
juce::String encodeAudioText(const KeyAudio& audio);
// The samples of such a text; nothing when the text is not clean Base64, the
// stream does not open, holds no sample or more than `limit`, kMaxAudioSamples
// or kMaxSamplesPerStreamByte per byte of stream, all channels together, or
// has a frame whose sample size is not the one its header declares (or a
// sample outside that size): no sample it gives lies outside -1..1. A
// stream that ends before its declared length gives the samples it holds.
std::optional<juce::AudioBuffer<float>> decodeAudioText(const juce::String& text, int64_t limit = kMaxAudioSamples);
// The audio of an "Audio" element for `key`, taken from the allowance; an
// empty reference when its samples cannot be decoded or pass the allowance.
KeyAudioRef readAudioXml(const juce::XmlElement& audioElement, int key, AudioAllowance& allowance);

// --- a layer -------------------------------------------------------------------------
// Appends a keys element named `name` holding every key with events or audio.
// Callers pass copies of the tables; upper layers pass an empty audio table.
void writeKeysXml(juce::XmlElement& root, const ClipTable& clips, const AudioTable& audio, const juce::String& name);
// Fills the tables from a keys element. Keys it does not mention keep what the
// tables held; a key whose audio cannot be decoded keeps its reference. The
// first form reads with a whole document's allowance.
void readKeysXml(const juce::XmlElement& keys, ClipTable& clips, AudioTable& audio);
void readKeysXml(const juce::XmlElement& keys, ClipTable& clips, AudioTable& audio, AudioAllowance& allowance);

// --- all four layers -------------------------------------------------------------------
// Every layer of a state or preset document, read into fresh tables.
struct LoadedLayers
{
    ClipTable clips;
    AudioTable audio;
    std::array<ClipTable, kNumUpperLayers> upperClips;
    // Whether the document had the layer's own element ("KeysUpper" + number).
    std::array<bool, kNumUpperLayers> hasUpper {};
};

// Name of the keys element of a layer: "Keys", "KeysUpper1".."KeysUpper3".
juce::String keysElementName(int layer);
// Writes the base layer and the three upper layers.
void writeLayersXml(juce::XmlElement& root, const ClipTable& clips, const AudioTable& audio,
                    const std::array<ClipTable, kNumUpperLayers>& upperClips);
// Reads all layers from a document root. With `unnumberedFallback`, a
// document without "KeysUpper1" reads layer 1 from an element "KeysUpper".
// Audio found under an upper layer is decoded and dropped. All layers share
// one allowance of `audioBudget` samples.
LoadedLayers readLayersXml(const juce::XmlElement& root, bool unnumberedFallback,
                           int64_t audioBudget = kAudioBudgetSamples);
