// The host's bypass. While it is on, the engine neither plays nor listens
// and the host's input passes through unchanged; what the editor asks for
// (an undo, a latch, a move of the modifier octave) is carried out as ever,
// unheard. When it comes on, every note the plug-in sounds ends at the first
// sample of that block, and the engine lets go of every key, so that it
// starts with none held when the bypass ends.

#include "KeyRoute.h"
#include "PluginProcessor.h"

void PluginProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const double sr = usableSampleRate(getSampleRate());

    // The keyboard states follow the host's notes as ever; what the
    // on-screen keys play meanwhile is not played.
    blocksBegun.fetch_add(1);
    takeOnScreenKeys(midi, n);
    blockOutput.clear();
    const int64_t blockStart = getSampleClock();
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        hostSampleRate = sr;
        // The editor's requests are carried out as ever (an undo, a latch);
        // what they send is not played.
        emitExcludeFromRecording = false;
        emitIgnoresMute = false;
        const bool requestsTaken = takeRequestsLocked(sr, blockOutput);
        if (!bypassed)
        {
            bypassed = true;
            letGoForBypass(blockOutput);
        }
        else if (requestsTaken)
        {
            silenceWhatRequestsStarted(blockOutput);
        }
        followBypassedInput(midi);

        buffer.clear();
        mixAudioVoices(buffer, 0, n, sr); // the fades of the voices let go of
        readLinkBus(n);
        publishStatus();

        // The note-offs lead, the input follows them unchanged, in the spare
        // storage that the host's buffer is then given.
        if (!blockOutput.isEmpty())
        {
            const size_t index = readyOutputSpare();
            auto& spare = outputSpares[index];
            const bool spareReady = outputSpareReady[index];
            const bool hostHeldSpare = midi.data.begin() == storageWithHost && storageWithHost != nullptr;
            spare.clear();
            blockOutput.forEachInTimeOrder(n, [&spare](const uint8_t* data, int size, int sample) {
                appendMidiEvent(spare, data, size, sample);
            });
            // (A position before the block would come before the note-offs:
            // it is taken as the block's first sample.)
            for (const auto meta : midi)
                appendMidiEvent(spare, meta.data, meta.numBytes, std::max(0, meta.samplePosition));
            midi.swapWith(spare);
            storageWithHost = spareReady ? midi.data.begin() : nullptr;
            // Storage made for the largest output that the host's buffer held
            // comes back ready.
            outputSpareReady[index] = hostHeldSpare;
        }
        sampleClock.store(blockStart + n, std::memory_order_relaxed);
    }
}

// Everything stops as at a transport start (the audio voices fade out);
// besides, a running recording is stored, held modifiers are let go of and
// every key counts as released, its release to come swallowed. What that
// sends is not played: `out` receives one note-off for every note the output
// has sounding, at the block's first sample.
void PluginProcessor::letGoForBypass(BlockMidi& out)
{
    emitExcludeFromRecording = false;
    emitIgnoresMute = false;
    preparedStops.clear();
    if (recording)
        commitRecording(0, out);
    for (int p = 0; p < kModifierKeys; ++p)
    {
        if (modifierActive[(size_t) p] && !modifierLatched[(size_t) p])
            releaseModifier(p, 0, out);
        publishedModifierActive[(size_t) p].exchange(modifierActive[(size_t) p]);
    }
    silenceAudition(0, out);
    stopPlayback(out);

    keyHeld.fill(false);
    ignoreNextRelease.fill(false);
    hostKeyHeld.fill(false);
    for (auto& layer : upperLayers)
    {
        layer.releaseOnKeyUp.fill(false);
        layer.learningPress.fill(false);
    }
    forgetLearnedNotes();
    for (auto& channel : pressRoute)
        for (auto& route : channel)
            if (route != 0)
                route = keyroute::routeSwallow;

    // The engine's own counts went with the stops; the output's say what
    // sounds.
    out.clear();
    dedup.silenceAll(out);
}

// A note the host plays while bypassed passes through, and so does its
// release, also when that comes after the bypass. A key the on-screen
// keyboard presses meanwhile is not played: its release is swallowed.
void PluginProcessor::followBypassedInput(const juce::MidiBuffer& midi)
{
    for (BlockInput input(midi, onScreenInput); !input.atEnd(); input.advance())
    {
        const auto m = input.current();
        if (!isNoteMessage(m.data, m.numBytes))
            continue;
        const auto channel = (size_t) (m.data[0] & 0x0F);
        const auto note = (size_t) (m.data[1] & 0x7F);
        auto& route = pressRoute[channel][note];
        auto& through = passedThrough[channel][note];
        const bool on = isNoteOnMessage(m.data, m.numBytes);
        if (input.fromHost())
        {
            through = on;
            if (!on && route == keyroute::routeSwallow)
                route = 0;
        }
        else if (on && route == 0)
        {
            route = keyroute::routeSwallow;
        }
        else if (!on && route == keyroute::routeSwallow)
        {
            route = 0;
        }
    }
}
