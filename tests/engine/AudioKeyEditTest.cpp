// A sounding audio key whose audio an edit, an undo or redo, or a load takes
// away fades out over the release from the level it has, on the audio it was
// playing, instead of stopping dead.

#include "AllocationCounter.h"
#include "AudioFixtures.h"
#include "ClipBuilder.h"
#include "ClipTransfer.h"
#include "Clipboard.h"
#include "EngineDriver.h"
#include "EngineModes.h"
#include "MemoryClipboard.h"
#include "ModifierPositions.h"
#include "ProcessorProbe.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kRoot = 60;
constexpr int kOtherKey = 62; // holds other audio, to paste from

int modifierKey(int position) { return 48 + position; } // the default modifier octave

// The largest difference between neighbouring samples in [from, to).
float largestStep(const std::vector<float>& s, int64_t from, int64_t to)
{
    float largest = 0.0f;
    for (auto i = (size_t) std::max<int64_t>(from, 1); i < (size_t) to && i < s.size(); ++i)
        largest = std::max(largest, std::abs(s[i] - s[i - 1]));
    return largest;
}

float loudest(const std::vector<float>& s, int64_t from, int64_t to)
{
    float largest = 0.0f;
    for (auto i = (size_t) from; i < (size_t) to && i < s.size(); ++i)
        largest = std::max(largest, std::abs(s[i]));
    return largest;
}

// A processor at 48 kHz in gate mode whose key holds the material, a
// half-scale 220 Hz sine rooted at 60 (played directly on 60, 7 semitones up
// through a shifter on 67), and whose key 62 holds a clip and other audio.
struct EditRig
{
    EngineDriver d { kRate, kBlock };
    MemoryClipboard board;
    juce::MemoryBlock state;
    juce::File preset;
    int key;

    EditRig(int playedKey, const juce::File& presetFile) : preset(presetFile), key(playedKey)
    {
        auto& p = d.processor();
        p.triggerMode = TriggerModes::kGate;
        p.loopEnabled = false;
        p.replaceKeys({ { kOtherKey, clipAt({ { 0, 62, true }, { 100, 62, false } }) } }, {},
                      { { key, sineAudio(220.0, kRate, 2 * (int) kRate, kRoot) },
                        { kOtherKey, sineAudio(330.0, kRate, 2 * (int) kRate, kRoot) } },
                      0);
        d.recordAudio();
    }
    PluginProcessor& p() { return d.processor(); }
    void paste() { ASSERT_TRUE(pasteClipsFromClipboard(p(), board, { key }, false, false, 0).changed); }
};

// One way to take the key's audio away; returns the sample at which it
// happens, `offset` samples into a block.
struct TakingAway
{
    const char* name;
    std::function<void(EditRig&)> before; // before the key is pressed
    std::function<int64_t(EditRig&, int offset)> edit;
};

// An edit from the message thread, between blocks.
std::function<int64_t(EditRig&, int)> betweenBlocks(std::function<void(EditRig&)> edit)
{
    return [edit](EditRig& rig, int offset) {
        if (offset > 0)
            rig.d.block(offset);
        const int64_t at = rig.d.now();
        edit(rig);
        return at;
    };
}

// A modifier key pressed during a block, as a musician undoes and redoes.
std::function<int64_t(EditRig&, int)> modifierPress(int position)
{
    return [position](EditRig& rig, int offset) {
        const int64_t at = rig.d.now() + offset;
        rig.d.noteOn(at, modifierKey(position));
        return at;
    };
}

void copyOtherKey(EditRig& rig) { copyClipsToClipboard(rig.p(), rig.board, { kOtherKey }, false, 0); }
}

// Clear, replace, move, paste, undo and redo of a paste, a drop on the
// octave-down key, a state load, a preset load and its undo, on a key played directly
// and on one played through a shifter, at several places in a block: the
// output never jumps by more than twice the largest step it made before,
// and is silent once the 6 ms release is over.
TEST(AudioKeyEdits, ASoundingKeyWhoseAudioIsTakenAwayFadesOutOverTheRelease)
{
    TempFolders folders;
    const auto presetFile = folders.root().getChildFile("Material.sketch");
    const TakingAway ways[] = {
        { "clear", {}, betweenBlocks([](EditRig& rig) { rig.p().replaceKeys({}, { rig.key }, {}, 0); }) },
        { "replace", {},
          betweenBlocks([](EditRig& rig) {
              rig.p().replaceKeys({}, {}, { { rig.key, sineAudio(440.0, kRate, (int) kRate, kRoot) } }, 0);
          }) },
        { "move", {},
          betweenBlocks([](EditRig& rig) {
              ASSERT_TRUE(moveClipsWithinLayer(rig.p(), { rig.key }, 3, false, false, 0).changed);
          }) },
        { "paste", copyOtherKey, betweenBlocks([](EditRig& rig) { rig.paste(); }) },
        { "undo of a paste",
          [](EditRig& rig) {
              copyOtherKey(rig);
              rig.paste();
          },
          modifierPress(ModifierPositions::kUndo) },
        { "redo of a paste",
          [](EditRig& rig) {
              copyOtherKey(rig);
              rig.paste();
              rig.p().requestUndoRedo(-1);
              rig.d.block();
          },
          modifierPress(ModifierPositions::kRedo) },
        { "drop on the octave-down key", {},
          betweenBlocks([](EditRig& rig) {
              ASSERT_TRUE(applyModifierDrop(rig.p(), { rig.key }, 0, ModifierPositions::kOctaveDown).changed);
          }) },
        { "state load", [](EditRig& rig) { rig.p().getStateInformation(rig.state); },
          betweenBlocks([](EditRig& rig) { rig.p().setStateInformation(rig.state.getData(), (int) rig.state.getSize()); }) },
        { "preset load", [](EditRig& rig) { ASSERT_TRUE(rig.p().writePresetFile(rig.preset)); },
          betweenBlocks([](EditRig& rig) { ASSERT_TRUE(rig.p().loadPresetFile(rig.preset)); }) },
        { "undo of a preset load",
          [](EditRig& rig) {
              ASSERT_TRUE(rig.p().writePresetFile(rig.preset));
              ASSERT_TRUE(rig.p().loadPresetFile(rig.preset));
          },
          modifierPress(ModifierPositions::kUndo) },
    };
    for (const auto& way : ways)
        for (const int key : { kRoot, kRoot + 7 })
            for (const int offset : { 0, 37, 128, 255 })
            {
                SCOPED_TRACE(std::string(way.name) + ", key " + std::to_string(key) + ", " + std::to_string(offset)
                             + " samples into a block");
                EditRig rig(key, presetFile);
                if (way.before)
                    way.before(rig);
                rig.d.noteOn(rig.d.now() + 10, key, 127);
                rig.d.runMs(150);
                const int64_t at = way.edit(rig, offset);
                rig.d.runMs(40);

                const auto& out = rig.d.recordedAudio(0);
                const int64_t ms = rig.d.samplesForMs(1.0);
                const float own = largestStep(out, at - 50 * ms, at - 2 * ms);
                ASSERT_GT(own, 0.005f) << "the key sounds before the edit";
                EXPECT_LE(largestStep(out, at - 2 * ms, at + 10 * ms), 2.0f * own);
                EXPECT_GT(loudest(out, at + 2 * ms, at + 4 * ms), 0.0f) << "still fading";
                EXPECT_EQ(loudest(out, at + 7 * ms, at + 40 * ms), 0.0f) << "silent after the release";
                EXPECT_FALSE(ProcessorProbe::audioVoice(rig.p(), key).active);
            }
}

// The voice reads the audio it was playing while it fades, and a new press
// plays the key's new audio at once, from its start.
TEST(AudioKeyEdits, ANewPressAfterAnEditPlaysTheNewAudioAtOnce)
{
    EngineDriver d { kRate, kBlock };
    auto& p = d.processor();
    p.triggerMode = TriggerModes::kGate;
    p.replaceKeys({}, {}, { { 60, makeKeyAudio((int) kRate, kRate, kRoot, [](int) { return 1.0f; }) } }, 0);
    d.recordAudio();
    d.noteOn(0, 60, 127);
    d.run(2 * kBlock);
    p.replaceKeys({}, {}, { { 60, makeKeyAudio((int) kRate, kRate, kRoot, [](int) { return 0.25f; }) } }, 0);
    d.noteOff(d.now() + 100, 60);
    d.noteOn(d.now() + 120, 60, 127);
    const int64_t edit = d.now();
    d.run(kBlock);

    const auto& out = d.recordedAudio(0);
    const float release = (float) (1.0 / (0.006 * kRate));
    // Fading out on the old audio at full level, not on the new one.
    EXPECT_NEAR(out[(size_t) edit], 1.0f - release, 1e-5f);
    EXPECT_NEAR(out[(size_t) edit + 99], 1.0f - 100.0f * release, 1e-4f);
    // The new press replaces the fading voice with the new audio's fade-in.
    const float fadeIn = (float) (1.0 / (0.002 * kRate));
    EXPECT_NEAR(out[(size_t) edit + 120], 0.25f * fadeIn, 1e-5f);
    EXPECT_NEAR(out[(size_t) edit + 130], 0.25f * 11.0f * fadeIn, 1e-5f);
}

// The audio a load takes away from a sounding voice lives until the voice
// has faded, and the audio thread hands it over instead of freeing it.
TEST(AudioKeyEdits, AudioTakenFromAFadingVoiceIsFreedOnTheMessageThread)
{
    EngineDriver d { kRate, kBlock };
    auto& p = d.processor();
    juce::MemoryBlock empty;
    p.getStateInformation(empty);
    std::weak_ptr<const KeyAudio> watched;
    {
        auto audio = sineAudio(220.0, kRate, (int) kRate, kRoot);
        watched = audio;
        ProcessorProbe::audio(p)[67] = std::move(audio); // shifted, with no history or onset holding it
    }
    d.noteOn(0, 67, 127);
    d.run(4 * kBlock);
    ASSERT_TRUE(ProcessorProbe::audioVoice(p, 67).active);

    p.setStateInformation(empty.getData(), (int) empty.getSize());
    EXPECT_TRUE(ProcessorProbe::audioVoice(p, 67).releasing);
    EXPECT_FALSE(watched.expired()) << "the fading voice reads it";
    // Two blocks, counted around the process call alone, with one MIDI
    // buffer kept across them as a host keeps it.
    juce::AudioBuffer<float> audio(2, kBlock);
    juce::MidiBuffer midi;
    long frees = 0;
    for (int b = 0; b < 2; ++b)
    {
        midi.clear();
        ScopedAllocationCount count;
        p.processBlock(audio, midi);
        frees += count.frees();
    }
    EXPECT_EQ(frees, 0);
    EXPECT_FALSE(ProcessorProbe::audioVoice(p, 67).active);
    EXPECT_FALSE(ProcessorProbe::shifterBusy(p, 0));
    EXPECT_FALSE(watched.expired()) << "handed over, not freed";
    p.freeRetiredMemory();
    EXPECT_TRUE(watched.expired());
}
