// Key-snap: learning a scale from keys held outside the key-snap range,
// snapping what a layer sends to it, moving the base layer's sounding notes
// when it changes, and detecting the key's root from the stored clips.

#include "KeySnap.h"
#include "PluginProcessor.h"

namespace
{
constexpr int kLowestShownKey = 24;
constexpr int kHighestShownKey = 107;
}

bool PluginProcessor::isLearningKey(int note, int layer) const
{
    if (layer < 0 || layer >= kNumLayers || !layerKeysnap[(size_t) layer].load())
        return false;
    if (isModifierKey(note))
        return false;
    if (note < kLowestShownKey || note > kHighestShownKey)
        return keySnapStart > kLowestShownKey || keySnapEnd < kHighestShownKey;
    return note < keySnapStart || note > keySnapEnd;
}

void PluginProcessor::learnNote(int note)
{
    const auto before = keySnapScale;
    // A new chord of learning keys starts a new scale.
    if (learnedNotes.empty())
        keySnapScale.fill(false);
    keySnapScale[(size_t) (((note % 12) + 12) % 12)] = true;
    if (std::find(learnedNotes.begin(), learnedNotes.end(), note) == learnedNotes.end())
        learnedNotes.push_back(note);
    // The root may follow the scale (when no clip holds a note): detected at
    // once, so that the notes moved at this key take the new root.
    if (keySnapScale != before)
    {
        keySnapChanged = true;
        detectKeyRoot();
    }
}

void PluginProcessor::forgetLearnedNote(int note)
{
    learnedNotes.erase(std::remove(learnedNotes.begin(), learnedNotes.end(), note), learnedNotes.end());
}

void PluginProcessor::forgetLearnedNotes() { learnedNotes.clear(); }

int PluginProcessor::snapToKeyScale(int note, int layer) const
{
    if (layer < 0 || layer >= kNumLayers || !layerKeysnap[(size_t) layer].load())
        return note;
    return snapNoteToScale(note, keySnapScale, keyRoot);
}

int PluginProcessor::scaleMask() const
{
    int mask = 0;
    for (int i = 0; i < 12; ++i)
        if (keySnapScale[(size_t) i])
            mask |= 1 << i;
    return mask;
}

void PluginProcessor::detectKeyRoot()
{
    PitchClassHistogram histogram {};
    bool anyNoteOn = false;
    for (int layer = 0; layer < kNumLayers; ++layer)
        for (int key = 0; key < kNumKeys; ++key)
            anyNoteOn = addNoteDurations(clipFor(key, layer).events, histogram) || anyNoteOn;

    if (!anyNoteOn)
    {
        // No clip holds a note: the learned scale stands in for them.
        bool anyScaleNote = false;
        for (size_t p = 0; p < 12; ++p)
        {
            histogram[p] = keySnapScale[p] ? 1.0 : 0.0;
            anyScaleNote = anyScaleNote || keySnapScale[p];
        }
        if (!anyScaleNote)
            return;
    }
    const int root = bestKeyRoot(histogram, keyRoot);
    keySnapChanged = keySnapChanged || root != keyRoot;
    keyRoot = root;
}

void PluginProcessor::resnapSoundingNotes(int offset, BlockMidi& out)
{
    // Every note sent since the last move was snapped as it started.
    const bool keySnapOn = layerKeysnap[0].load();
    if (!keySnapChanged && keySnapOn == resnappedWithKeySnapOn)
        return;
    keySnapChanged = false;
    resnappedWithKeySnapOn = keySnapOn;

    emitLayer = 0;
    auto resnap = [&](KeyPlayState& s) {
        if (s.soundingNotes.empty())
            return;
        setEmitterFrom(s, 0);
        for (auto& note : s.soundingNotes)
        {
            const int snapped = snapToKeyScale(juce::jlimit(0, 127, note.sourceNote + note.octaveShift), 0);
            if (snapped == note.outputNote)
                continue;
            emitBypass = note.bypass;
            sendNoteOff(out, note.channel, note.outputNote, offset);
            sendNoteOn(out, note.channel, snapped, note.velocity, offset);
            note.outputNote = snapped;
        }
        emitBypass = false;
    };
    for (auto& s : players)
        resnap(s);
    for (auto& s : tails)
        resnap(s);
}
