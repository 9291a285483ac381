/*
 * Builds MIDI files byte by byte so the import tests control every field, and helps read export
 * results. TrackBytes gathers one track's events with their delta times, midiFileBytes wraps the
 * tracks in header and chunk framing, and eventTimes turns a clip's waits into times from its
 * start.
 */
#pragma once

#include "ClipBuilder.h"
#include "ClipImport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

// Hand-built MIDI and gzip bytes for the import and export tests.
using Bytes = std::vector<uint8_t>;

// Writes the low count bytes of v, most significant first; 960 with count 2 gives 03 C0.
inline void appendBigEndian(Bytes& b, uint32_t v, int count)
{
    for (int i = count - 1; i >= 0; --i)
        b.push_back((uint8_t) (v >> (8 * i)));
}

// Writes a variable-length quantity: 7 bits per byte, with the high bit set on every byte but the
// last. 960 splits into 7 and 64, giving 87 40, and 0 gives the single byte 00.
inline void appendVarLength(Bytes& b, uint32_t v)
{
    Bytes groups { (uint8_t) (v & 0x7F) };
    while ((v >>= 7) != 0)
        groups.insert(groups.begin(), (uint8_t) ((v & 0x7F) | 0x80));
    b.insert(b.end(), groups.begin(), groups.end());
}

// A track's event bytes, written with delta times.
struct TrackBytes
{
    // Holds the raw track body. midiFileBytes adds the MTrk header and length, and no end-of-track
    // is added unless end is called.
    Bytes data;

    TrackBytes& event(uint32_t delta, std::initializer_list<uint8_t> message)
    {
        appendVarLength(data, delta);
        data.insert(data.end(), message.begin(), message.end());
        return *this;
    }
    // Writes meta event FF 51 with three tempo bytes, most significant first; bits above the
    // lowest 24 are dropped.
    TrackBytes& tempo(uint32_t delta, uint32_t microseconds)
    {
        return event(delta, { 0xFF, 0x51, 0x03, (uint8_t) (microseconds >> 16), (uint8_t) (microseconds >> 8), (uint8_t) microseconds });
    }
    // Writes a meta event of the given type with a variable-length byte count; the tests use type
    // 1 for the MK: offset texts.
    TrackBytes& text(uint32_t delta, int type, const std::string& s)
    {
        appendVarLength(data, delta);
        data.push_back(0xFF);
        data.push_back((uint8_t) type);
        appendVarLength(data, (uint32_t) s.size());
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    // Channels 1 to 16 go into the low nibble of the status byte.
    TrackBytes& on(uint32_t delta, int note, int velocity = 100, int channel = 1)
    {
        return event(delta, { (uint8_t) (0x90 | (channel - 1)), (uint8_t) note, (uint8_t) velocity });
    }
    TrackBytes& off(uint32_t delta, int note, int channel = 1)
    {
        return event(delta, { (uint8_t) (0x80 | (channel - 1)), (uint8_t) note, 0 });
    }
    TrackBytes& end(uint32_t delta = 0) { return event(delta, { 0xFF, 0x2F, 0x00 }); }
};

// The header chunk has length 6, then format, track count and division as two bytes each. It is
// followed by one MTrk chunk per track, each with its byte length.
inline Bytes midiFileBytes(int format, int division, const std::vector<TrackBytes>& tracks)
{
    Bytes b { 'M', 'T', 'h', 'd' };
    appendBigEndian(b, 6, 4);
    appendBigEndian(b, (uint32_t) format, 2);
    appendBigEndian(b, (uint32_t) tracks.size(), 2);
    appendBigEndian(b, (uint32_t) division, 2);
    for (const auto& t : tracks)
    {
        b.insert(b.end(), { 'M', 'T', 'r', 'k' });
        appendBigEndian(b, (uint32_t) t.data.size(), 4);
        b.insert(b.end(), t.data.begin(), t.data.end());
    }
    return b;
}

inline Bytes toBytes(const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const uint8_t*>(block.getData());
    return Bytes(p, p + block.getSize());
}

inline Bytes gzipBytes(const std::string& text)
{
    juce::MemoryOutputStream out;
    {
        // Window bits 15 + 16: a gzip wrapper instead of zlib's.
        juce::GZIPCompressorOutputStream gz(out, 9, 31);
        gz.write(text.data(), text.size());
        gz.flush();
    }
    // The inner scope destroys the compressor before the buffer is read, so the gzip stream is
    // complete.
    return toBytes(out.getMemoryBlock());
}

// Creates the parent folder if needed and replaces any file of that name.
inline juce::File writeFile(const juce::File& folder, const juce::String& name, const Bytes& bytes)
{
    const auto f = folder.getChildFile(name);
    f.getParentDirectory().createDirectory();
    f.replaceWithData(bytes.data(), bytes.size());
    return f;
}

inline std::vector<KeyedClip> importBytes(const Bytes& b) { return midiBytesToClips(b.data(), b.size()); }

// Times of a clip's events from its start.
inline std::vector<double> eventTimes(const KeyClip& clip)
{
    std::vector<double> times;
    double t = 0.0;
    // Each wait counts from the previous event, so waits of 250 and 250 give times 250 and 500.
    for (const auto& e : clip.events)
        times.push_back(t += e.waitMs);
    return times;
}
