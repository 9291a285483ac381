#include "EngineModes.h"
#include "LayerTestUtil.h"
#include "ModifierPositions.h"
#include "RandomPlaying.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace layertest;

namespace
{
void randomEdit(PluginProcessor& p, Dice& dice)
{
    const int layer = dice.below(4);
    if (dice.percent(15))
    {
        // As a preset load does: a snapshot, then other clips and settings.
        ProcessorProbe::pushUndoSnapshot(p);
        ProcessorProbe::setClip(p, dice.between(24, 107), layer, randomClip(dice));
        p.setVisibleLayers(dice.between(1, 4));
        p.setFocusedLayer(dice.below(4));
        return;
    }
    if (dice.percent(50))
    {
        std::vector<KeyedClip> set;
        for (int i = dice.below(3); i >= 0; --i)
            set.push_back({ dice.between(24, 107), randomClip(dice) });
        std::vector<int> clear;
        if (dice.percent(50))
            clear.push_back(dice.between(24, 107));
        p.replaceKeys(set, clear, {}, layer);
        return;
    }
    std::vector<LayerEdit> edits(2);
    for (auto& e : edits)
    {
        e.layer = dice.below(4);
        e.setClips.push_back({ dice.between(24, 107), randomClip(dice) });
        e.clearKeys.push_back(dice.between(24, 107));
    }
    p.applyLayerEdits(edits);
}

// Settings that decide how a held key is released: changed only between
// sessions, when no key is held and nothing sounds.
void randomPlayStyle(PluginProcessor& p, Dice& dice)
{
    const int mode = dice.below(3);
    p.keyboardInteraction = mode;
    p.cascadeEnabled = mode == 2;
    p.monoMode = dice.percent(30);
    p.legato = dice.percent(30);
    p.triggerMode = dice.below(3);
    p.loopEnabled = dice.percent(60);
    p.loopLengthIdx = dice.between(-1, 7);
    p.launchQuantPower = dice.percent(40);
    p.inputQuantPower = dice.percent(40);
    p.inputQuantAmount = dice.percent(50) ? 100 : -40;
    p.liveResample = dice.percent(50);
    p.velModSource = dice.below(5);
    p.stepChordAware = dice.percent(70);
    for (auto& dry : p.layerDry)
        dry = dice.percent(20);
    // A narrowed key-snap range turns the keys outside it into learning keys.
    if (dice.percent(50))
        p.setKeysnapRange(24, 107);
    else
        p.setKeysnapRange(dice.between(24, 60), dice.between(70, 107));
}

// Changes the engine must cope with while keys are held.
void randomLiveChange(PluginProcessor& p, FakePlayHead& head, Dice& dice)
{
    switch (dice.below(8))
    {
        case 0: p.setVisibleLayers(dice.between(1, 4)); break;
        case 1: p.setFocusedLayer(dice.below(4)); break;
        case 2: p.requestModifierOctaveBase(36 + 12 * dice.below(3)); break;
        case 3: head.playing = !head.playing; break;
        // Scale changes under sounding notes: key-snap on or off for a layer,
        // the range widened (which clears the scale) or narrowed again.
        case 4: p.layerKeysnap[(size_t) dice.below(4)] = dice.percent(70); break;
        case 5: p.setKeysnapRange(dice.between(24, 60), dice.between(70, 107)); break;
        case 6: p.setKeysnapRange(24, 107); break;
        default: p.layerDry[(size_t) dice.below(4)] = dice.percent(20); break;
    }
}
}

// Random playing across every key, layer, interaction mode and modifier, with
// edits, undo and redo, focus, visibility, transport, modifier-octave and
// key-snap changes while keys are held; keys outside a narrowed key-snap range
// teach scales. The play style (interaction mode, mono, legato, trigger mode,
// loops, key-snap range) changes between sessions, when every key is up. Once every key
// is released and the clips have run out, nothing may still sound; after
// stopping everything and all-notes-off, the output (taken as one instrument)
// has no note left on.
TEST(Soak, RandomPlayingLeavesNothingHanging)
{
    for (const uint32_t seed : { 20240611u, 7u, 99991u, 31676u, 380112u })
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Dice dice(seed);
        EngineDriver d(44100.0, 512);
        auto& p = d.processor();
        p.setVisibleLayers(4);
        for (int layer = 0; layer < kNumLayers; ++layer)
            for (int i = 0; i < 40; ++i)
                ProcessorProbe::setClip(p, dice.between(30, 100), layer, randomClip(dice));

        std::set<std::pair<int, int>> hostHeld;             // (channel, key)
        std::map<std::pair<int, int>, int64_t> lastAt;      // its latest press or release, so that input stays in order
        std::array<std::set<int>, kNumLayers> screenHeld {}; // keys per on-screen keyboard
        auto releaseEverything = [&] {
            for (const auto& k : hostHeld)
                d.noteOff(lastAt[k] = std::max(d.now(), lastAt[k] + 1), k.second, k.first);
            hostHeld.clear();
            for (int layer = 1; layer < kNumLayers; ++layer)
                for (const int key : screenHeld[(size_t) layer])
                    p.keyboardStates[(size_t) layer].noteOff(1, key, 0.0f);
            for (auto& held : screenHeld)
                held.clear();
            d.block();
            // A recording that lost its record key (a layer change restarts it)
            // ends with the next press and release of that key.
            if (ProcessorProbe::recording(p))
            {
                const int recordKey = p.modOctaveBase.load();
                d.noteOn(d.now(), recordKey);
                d.noteOff(d.now() + 1, recordKey);
                d.block();
            }
        };

        for (int session = 0; session < 25; ++session)
        {
            randomPlayStyle(p, dice);
            for (int blockIndex = 0; blockIndex < 200; ++blockIndex)
            {
                const int size = dice.between(16, 512);
                for (int i = dice.below(3); i > 0; --i)
                {
                    const int64_t at = d.now() + dice.below(size);
                    if (dice.percent(55) || hostHeld.empty())
                    {
                        const std::pair<int, int> k { dice.between(1, 3), dice.between(24, 107) };
                        // The engine tracks keys, not channels: a key is held on one channel at a time.
                        const bool keyHeld = std::any_of(hostHeld.begin(), hostHeld.end(),
                                                         [&k](const std::pair<int, int>& h) { return h.second == k.second; });
                        if (!keyHeld && hostHeld.insert(k).second)
                            d.noteOn(lastAt[k] = std::max(at, lastAt[k] + 1), k.second, dice.between(1, 127), k.first);
                    }
                    else
                    {
                        auto it = std::next(hostHeld.begin(), dice.below((int) hostHeld.size()));
                        d.noteOff(lastAt[*it] = std::max(at, lastAt[*it] + 1), it->second, it->first);
                        hostHeld.erase(it);
                    }
                }
                if (dice.percent(8))
                {
                    const int layer = dice.between(1, 3);
                    auto& held = screenHeld[(size_t) layer];
                    if (dice.percent(50) || held.empty())
                    {
                        const int key = dice.between(24, 107);
                        if (held.insert(key).second)
                            p.keyboardStates[(size_t) layer].noteOn(1, key, 0.7f);
                    }
                    else
                    {
                        auto it = std::next(held.begin(), dice.below((int) held.size()));
                        p.keyboardStates[(size_t) layer].noteOff(1, *it, 0.0f);
                        held.erase(it);
                    }
                }
                if (dice.percent(2))
                    toggleModifier(p, dice.below(12));
                // Step keys latched and unlatched, recordings started and
                // stored: stepping, freezing, step entry and loop recordings.
                if (dice.percent(3))
                    toggleModifier(p, dice.percent(50) ? ModifierPositions::kStepForward
                                                       : ModifierPositions::kStepBackward);
                if (dice.percent(1))
                    toggleModifier(p, ModifierPositions::kRecord);
                if (dice.permille(8))
                    p.requestUndoRedo(dice.percent(50) ? -1 : 1);
                if (dice.percent(2))
                    randomLiveChange(p, d.playHead(), dice);
                if (dice.permille(8))
                    randomEdit(p, dice);
                if (dice.permille(2))
                    p.allNotesOffRequest = true;
                d.block(size);
            }
            // The next style starts from silence: a cascade switched off while a
            // cascaded note sounds would never hand on its note-off.
            releaseEverything();
            p.loopEnabled = false;
            for (int i = 0; i < 400 && anyPlayerActive(p); ++i)
                d.block();
        }

        // Switch the latched modifiers and the loops off and let the clips run out.
        for (int position = 0; position < 12; ++position)
            if (p.publishedModifierLatched[(size_t) position].load())
                toggleModifier(p, position);
        p.loopEnabled = false;
        p.triggerMode = TriggerModes::kGate;
        d.block();
        d.runMs(30000);

        for (int layer = 0; layer < kNumLayers; ++layer)
            EXPECT_TRUE(p.getActiveKeys(layer).empty()) << "layer " << layer << " still plays";
        EXPECT_TRUE(d.hangingNotes().empty()) << "hanging after the clips ran out: " << describe(d.hangingNotes());

        // Stop everything that might be left and silence the output.
        for (auto& layerMask : p.stopKeyMasks)
            for (auto& word : layerMask)
                word = ~uint64_t(0);
        p.allNotesOffRequest = true;
        d.run(4 * 512);
        EXPECT_FALSE(anyPlayerActive(p));
        EXPECT_TRUE(d.hangingNotes().empty()) << "hanging after all notes off: " << describe(d.hangingNotes());
    }
}
