#include "MidiDedup.h"

void MidiDedup::process(const juce::MidiBuffer& output, int64_t blockStart, juce::MidiBuffer& result)
{
    result.clear();
    for (const auto meta : output)
    {
        const auto* data = meta.data;
        const int s = meta.samplePosition;
        if (meta.numBytes < 3 || (data[0] & 0xE0) != 0x80)
        {
            result.addEvent(data, meta.numBytes, s);
            continue;
        }

        const int status = data[0] & 0xF0;
        const auto c = (size_t) (data[0] & 0x0F);
        const auto k = (size_t) (data[1] & 0x7F);
        const int64_t position = blockStart + s;
        auto& count = outputCounts[c][k];

        if (status == 0x90 && data[2] > 0)
        {
            if (count > 0 && position == lastNoteOnSample[c][k])
            {
                ++count;
                continue;
            }
            if (count > 0)
            {
                const juce::uint8 off[3] = { (juce::uint8) (0x80 | c), (juce::uint8) k, 0 };
                result.addEvent(off, 3, s);
            }
            result.addEvent(data, 3, s);
            ++count;
            lastNoteOnSample[c][k] = position;
            continue;
        }

        // A note-off, or a note-on with velocity 0.
        if (count > 0)
        {
            if (--count == 0)
                result.addEvent(data, 3, s);
        }
        else
        {
            result.addEvent(data, 3, s);
        }
    }
}

void MidiDedup::clear()
{
    for (auto& row : outputCounts)
        row.fill(0);
}

void MidiDedup::silenceAll(juce::MidiBuffer& out)
{
    for (size_t c = 0; c < 16; ++c)
        for (size_t k = 0; k < 128; ++k)
            if (outputCounts[c][k] > 0)
            {
                const juce::uint8 off[3] = { (juce::uint8) (0x80 | c), (juce::uint8) k, 0 };
                out.addEvent(off, 3, 0);
                outputCounts[c][k] = 0;
                lastNoteOnSample[c][k] = -1;
            }
}
