/*
 * Pairs note-ons with note-offs and reads the data bytes of meta events only as far as the message
 * really holds them. insertMissingNoteOffs makes one pass to find whether any note-on strikes a
 * key that is still sounding, and returns untouched when none does; otherwise a second pass
 * rebuilds the list with the needed note-offs. metaPayload decodes the length field and clips it
 * to the bytes present, and tempoMicroseconds reads its three bytes through it.
 */
#include "MidiClipFile.h"

#include <array>
#include <bitset>

void insertMissingNoteOffs(std::vector<TimedMidiEvent>& events)
{
    // One flag per channel and note: a note-on of that key is still sounding.
    std::array<std::bitset<128>, 16> sounding {};
    bool anyMissing = false;
    for (const auto& e : events)
    {
        const auto& m = e.message;
        if (!m.isNoteOn() && !m.isNoteOff())
            continue;
        auto& flags = sounding[(size_t) (m.getChannel() - 1)];
        const auto note = (size_t) (m.getNoteNumber() & 0x7F);
        if (m.isNoteOn())
        {
            // A note-on on a key already flagged means its note-off is missing; this pass only
            // detects that, so a list without gaps is never copied.
            anyMissing = anyMissing || flags[note];
            flags[note] = true;
        }
        else
        {
            flags[note] = false;
        }
    }
    if (!anyMissing)
        return;

    std::vector<TimedMidiEvent> paired;
    paired.reserve(events.size() + events.size() / 2);
    for (auto& flags : sounding)
        flags.reset();
    for (auto& e : events)
    {
        const auto& m = e.message;
        if (m.isNoteOn() || m.isNoteOff())
        {
            const int channel = m.getChannel();
            const int note = m.getNoteNumber() & 0x7F;
            auto& flags = sounding[(size_t) (channel - 1)];
            if (m.isNoteOn())
            {
                // The note-off is pushed before the note-on with the same seconds and time stamp:
                // key 60 struck at ticks 0 and 480 with no note-off between gets a note-off at 480
                // ahead of the second note-on.
                if (flags[(size_t) note])
                {
                    auto off = juce::MidiMessage::noteOff(channel, note);
                    off.setTimeStamp(m.getTimeStamp());
                    paired.push_back({ e.timeSeconds, off });
                }
                flags[(size_t) note] = true;
            }
            else
            {
                flags[(size_t) note] = false;
            }
        }
        paired.push_back(std::move(e));
    }
    events = std::move(paired);
}

juce::String noteName(int key)
{
    return juce::MidiMessage::getMidiNoteName(key, true, true, 3);
}

std::optional<MetaPayload> metaPayload(const juce::MidiMessage& m)
{
    const int size = m.getRawDataSize();
    const auto* raw = m.getRawData();
    if (size < 2 || raw[0] != 0xFF)
        return {};

    // Length as a variable-length number of at most four bytes.
    uint32_t length = 0;
    int at = 2;
    bool complete = false;
    // At most bytes 2 to 5, seven bits each: bytes 0x81 0x00 give a length of 128.
    while (at < size && at < 6)
    {
        const auto b = raw[at++];
        length = (length << 7) | (b & 0x7Fu);
        if ((b & 0x80) == 0)
        {
            complete = true;
            break;
        }
    }
    // A length whose last byte read still has its high bit set gives an empty payload after the
    // bytes read.
    if (!complete)
        return MetaPayload { raw + at, 0 };
    const auto available = (size_t) (size - at);
    // A declared length of 5 with 2 bytes left gives 2.
    return MetaPayload { raw + at, std::min((size_t) length, available) };
}

std::optional<int> tempoMicroseconds(const juce::MidiMessage& m)
{
    if (m.getRawDataSize() < 2 || m.getRawData()[0] != 0xFF || m.getRawData()[1] != 0x51)
        return {};
    const auto payload = metaPayload(m);
    if (!payload || payload->size < 3)
        return {};
    const auto* d = payload->data;
    // Three bytes, high byte first: 0x07 0xA1 0x20 give 500000.
    return (int) (((uint32_t) d[0] << 16) | ((uint32_t) d[1] << 8) | (uint32_t) d[2]);
}
