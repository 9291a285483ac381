/*
 * outputCounts tracks holders per channel and note, and lastNoteOnSample the absolute sample of
 * the note-on last passed; process updates both while streaming a block into the result, and
 * silenceAll flushes whatever is still counted.
 */
#include "MidiDedup.h"

void MidiDedup::process(BlockMidi& output, int blockLength, int64_t blockStart, juce::MidiBuffer& result)
{
    output.forEachInTimeOrder(blockLength, [&](const uint8_t* data, int size, int s) {
        // Only three-byte note-ons and note-offs (top three bits 100) are counted; everything else
        // passes unchanged.
        if (size < 3 || (data[0] & 0xE0) != 0x80)
        {
            appendMidiEvent(result, data, size, s);
            return;
        }

        const int status = data[0] & 0xF0;
        const auto c = (size_t) (data[0] & 0x0F);
        const auto k = (size_t) (data[1] & 0x7F);
        const int64_t position = blockStart + s;
        auto& count = outputCounts[c][k];

        if (status == 0x90 && data[2] > 0)
        {
            // Two players striking the same note at the same sample send one note-on; the second
            // only adds a holder.
            if (count > 0 && position == lastNoteOnSample[c][k])
            {
                ++count;
                return;
            }
            if (count > 0)
            {
                const uint8_t off[3] = { (uint8_t) (0x80 | c), (uint8_t) k, 0 };
                appendMidiEvent(result, off, 3, s);
            }
            appendMidiEvent(result, data, 3, s);
            ++count;
            lastNoteOnSample[c][k] = position;
            return;
        }

        // A note-off, or a note-on with velocity 0.
        if (count > 0)
        {
            // Only the release that empties the count is sent.
            if (--count == 0)
                appendMidiEvent(result, data, 3, s);
        }
        else
        {
            appendMidiEvent(result, data, 3, s);
        }
    });
}

void MidiDedup::clear()
{
    for (auto& row : outputCounts)
        row.fill(0);
}

void MidiDedup::silenceAll(BlockMidi& out)
{
    for (size_t c = 0; c < 16; ++c)
        for (size_t k = 0; k < 128; ++k)
            if (outputCounts[c][k] > 0)
            {
                out.add((uint8_t) (0x80 | c), (uint8_t) k, 0, 0);
                outputCounts[c][k] = 0;
                lastNoteOnSample[c][k] = -1;
            }
}
