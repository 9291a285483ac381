#pragma once

// Random host-style playing for the stress tests: a performance written down
// as a list of steps (blocks, host MIDI, on-screen keys, settings, edits),
// generated from a seed and then played, so that a failing run can be cut
// down to the steps that matter.

#include "EngineDriver.h"
#include "EngineModes.h"
#include "ModifierPositions.h"
#include "RandomPlaying.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace stress
{
// How long a soak run lasts, in seconds, from MK_STRESS_SECONDS; 0 (unset)
// for the short run of the normal test suite.
inline double soakSeconds()
{
    const char* text = std::getenv("MK_STRESS_SECONDS");
    return text != nullptr ? std::max(0.0, std::atof(text)) : 0.0;
}

struct Step
{
    std::string what;
    std::function<void(EngineDriver&)> act;
};

inline bool anyKeyActive(PluginProcessor& p)
{
    for (int layer = 0; layer < kNumLayers; ++layer)
        if (!p.getActiveKeys(layer).empty())
            return true;
    return false;
}

inline std::string describeNotes(const std::vector<std::pair<int, int>>& notes)
{
    std::string s;
    for (const auto& [channel, note] : notes)
        s += std::to_string(channel) + "/" + std::to_string(note) + " ";
    return s;
}

// Writes a random performance. It keeps its own account of what the host and
// the on-screen keyboards hold, so that every release it writes belongs to a
// press, and each key is held on one channel at a time.
class PerformanceWriter
{
public:
    explicit PerformanceWriter(uint32_t seed) : dice(seed) {}

    std::vector<Step> steps;
    Dice dice;

    void add(std::string what, std::function<void(EngineDriver&)> act)
    {
        steps.push_back({ std::move(what), std::move(act) });
    }

    // Clips on random keys of every layer.
    void fillClips(int perLayer)
    {
        for (int layer = 0; layer < kNumLayers; ++layer)
            for (int i = 0; i < perLayer; ++i)
            {
                const int key = dice.between(0, 127);
                const auto clip = storableClip(dice);
                add("clip " + std::to_string(layer) + "/" + std::to_string(key),
                    [key, layer, clip](EngineDriver& d) { d.processor().replaceKeys({ { key, clip } }, {}, {}, layer); });
            }
    }

    void prepare(double rate, int largest)
    {
        add("prepare " + std::to_string((int) rate) + "/" + std::to_string(largest), [rate, largest](EngineDriver& d) {
            d.release();
            d.prepare(rate, largest);
        });
    }

    void block(int size)
    {
        lastInBlock.clear();
        add("block " + std::to_string(size), [size](EngineDriver& d) { d.block(size); });
    }

    // Host MIDI at a sample of the next block.
    void hostNote(bool on, int key, int velocity, int channel, int at)
    {
        add(std::string(on ? "on " : "off ") + std::to_string(channel) + "/" + std::to_string(key) + " @"
                + std::to_string(at),
            [=](EngineDriver& d) {
                if (on)
                    d.noteOn(d.now() + at, key, velocity, channel);
                else
                    d.noteOff(d.now() + at, key, channel);
            });
    }

    void screenNote(bool on, int layer, int key)
    {
        add(std::string(on ? "screen on " : "screen off ") + std::to_string(layer) + "/" + std::to_string(key),
            [=](EngineDriver& d) {
                auto& keyboard = d.processor().keyboardStates[(size_t) layer];
                if (on)
                    keyboard.noteOn(1, key, 0.7f);
                else
                    keyboard.noteOff(1, key, 0.0f);
            });
    }

    void toggle(int position)
    {
        add("toggle " + std::to_string(position),
            [position](EngineDriver& d) { d.processor().requestModifierToggle(position); });
    }

    // Up to `count` random host and on-screen events within a block of `size`.
    void randomInput(int count, int size)
    {
        for (int i = 0; i < count; ++i)
        {
            int at = dice.below(std::max(1, size));
            if (dice.percent(8))
            {
                const int layer = dice.between(1, 3);
                auto& held = screenHeld[(size_t) layer];
                if (dice.percent(50) || held.empty())
                {
                    const int key = dice.between(0, 127);
                    if (held.insert(key).second)
                        screenNote(true, layer, key);
                }
                else
                {
                    auto it = std::next(held.begin(), dice.below((int) held.size()));
                    screenNote(false, layer, *it);
                    held.erase(it);
                }
                continue;
            }
            if (dice.percent(55) || hostHeld.empty())
            {
                // A quarter of the presses go to the modifier octave.
                const int key = dice.percent(25) ? std::min(127, base + dice.below(12)) : dice.between(0, 127);
                const int channel = dice.between(1, 3), velocity = dice.between(1, 127);
                if (hostHeld.count(key) == 0 && inOrder(key, at, size))
                {
                    hostHeld[key] = channel;
                    hostNote(true, key, velocity, channel, lastInBlock[key]);
                }
            }
            else
            {
                auto it = std::next(hostHeld.begin(), dice.below((int) hostHeld.size()));
                if (inOrder(it->first, at, size))
                {
                    hostNote(false, it->first, 0, it->second, lastInBlock[it->first]);
                    hostHeld.erase(it);
                }
            }
        }
    }

    // Changes that a musician or the editor makes while keys are held.
    void randomLiveChange()
    {
        switch (dice.below(10))
        {
            case 0:
            {
                const int count = dice.between(1, 4);
                add("visible " + std::to_string(count), [count](EngineDriver& d) { d.processor().setVisibleLayers(count); });
                break;
            }
            case 1:
            {
                const int layer = dice.below(4);
                add("focus " + std::to_string(layer), [layer](EngineDriver& d) { d.processor().setFocusedLayer(layer); });
                break;
            }
            case 2:
            {
                base = 36 + 12 * dice.below(3);
                const int b = base;
                add("modifier octave " + std::to_string(b), [b](EngineDriver& d) { d.processor().requestModifierOctaveBase(b); });
                break;
            }
            case 3:
                add("transport", [](EngineDriver& d) { d.playHead().playing = !d.playHead().playing; });
                break;
            case 4:
            {
                const int layer = dice.below(4);
                const bool on = dice.percent(70);
                add("key-snap " + std::to_string(layer),
                    [layer, on](EngineDriver& d) { d.processor().layerKeysnap[(size_t) layer] = on; });
                break;
            }
            case 5:
            {
                const int from = dice.between(24, 60), to = dice.between(70, 107);
                add("snap range", [from, to](EngineDriver& d) { d.processor().setKeysnapRange(from, to); });
                break;
            }
            case 6: add("full snap range", [](EngineDriver& d) { d.processor().setKeysnapRange(24, 107); }); break;
            case 7:
            {
                const int layer = dice.below(4);
                const bool on = dice.percent(20);
                add("dry " + std::to_string(layer), [layer, on](EngineDriver& d) { d.processor().layerDry[(size_t) layer] = on; });
                break;
            }
            case 8: add("undo/redo", [on = dice.percent(50)](EngineDriver& d) { d.processor().requestUndoRedo(on ? -1 : 1); }); break;
            default: randomEdit(); break;
        }
    }

    // Edits from the editor: keys replaced or cleared on a layer.
    void randomEdit()
    {
        const int layer = dice.below(4);
        std::vector<KeyedClip> set;
        for (int i = dice.below(3); i >= 0; --i)
            set.push_back({ dice.between(0, 127), storableClip(dice) });
        std::vector<int> clear;
        if (dice.percent(50))
            clear.push_back(dice.between(0, 127));
        if (dice.percent(50))
            add("replace keys", [=](EngineDriver& d) { d.processor().replaceKeys(set, clear, {}, layer); });
        else
            add("layer edits", [=](EngineDriver& d) { d.processor().applyLayerEdits({ { layer, set, {}, clear } }); });
    }

    // How held keys are released, changed only when nothing is held or sounds.
    void randomPlayStyle()
    {
        const int mode = dice.below(3);
        const bool mono = dice.percent(30), legato = dice.percent(30), loop = dice.percent(60);
        const int trigger = dice.below(3), loopLength = dice.between(-1, 7), velocitySource = dice.below(5);
        const bool launchGrid = dice.percent(40), inputGrid = dice.percent(40), resample = dice.percent(50),
                   chords = dice.percent(70), narrow = dice.percent(50);
        const int from = dice.between(24, 60), to = dice.between(70, 107);
        add("play style", [=](EngineDriver& d) {
            auto& p = d.processor();
            p.keyboardInteraction = mode;
            p.cascadeEnabled = mode == InteractionModes::kCascade;
            p.monoMode = mono;
            p.legato = legato;
            p.triggerMode = trigger;
            p.loopEnabled = loop;
            p.loopLengthIdx = loopLength;
            p.launchQuantPower = launchGrid;
            p.inputQuantPower = inputGrid;
            p.liveResample = resample;
            p.velModSource = velocitySource;
            p.stepChordAware = chords;
            if (narrow)
                p.setKeysnapRange(from, to);
            else
                p.setKeysnapRange(24, 107);
        });
    }

    // Every held key up, on the host and on screen, in a block of `size`.
    void releaseEverything(int size)
    {
        for (const auto& [key, channel] : hostHeld)
            hostNote(false, key, 0, channel, 0);
        hostHeld.clear();
        for (int layer = 1; layer < kNumLayers; ++layer)
            for (const int key : screenHeld[(size_t) layer])
                screenNote(false, layer, key);
        for (auto& held : screenHeld)
            held.clear();
        block(size);
        // A recording that lost its record key ends with its next press and release.
        add("end recording", [size](EngineDriver& d) {
            auto& p = d.processor();
            if (!p.publishedRecording.load())
                return;
            const int recordKey = p.modOctaveBase.load() + ModifierPositions::kRecord;
            d.noteOn(d.now(), recordKey);
            d.noteOff(d.now() + std::min(1, size - 1), recordKey);
            d.block(size);
        });
    }

    // The end of every performance: latched modifiers, loops and latching
    // off, the clips left to run out.
    void finish(int size)
    {
        releaseEverything(size);
        add("modifiers off, loops off, gate", [](EngineDriver& d) {
            auto& p = d.processor();
            for (int position = 0; position < 12; ++position)
                if (p.publishedModifierLatched[(size_t) position].load())
                    p.requestModifierToggle(position);
            p.loopEnabled = false;
            p.triggerMode = TriggerModes::kGate;
        });
        block(size);
    }

    int base = 48;

private:
    // A key's press and release in one block keep their order: the later
    // one moves after the earlier, and is left out when that takes it past
    // the block's end.
    bool inOrder(int key, int& at, int size)
    {
        auto previous = lastInBlock.find(key);
        if (previous != lastInBlock.end())
            at = std::max(at, previous->second + 1);
        if (at >= size)
            return false;
        lastInBlock[key] = at;
        return true;
    }

    std::map<int, int> hostHeld; // key -> channel
    std::map<int, int> lastInBlock; // key -> the sample of its latest event in the block being written
    std::array<std::set<int>, kNumLayers> screenHeld {};
};

// Plays steps on a driver (all of them, or those `keep` lets through).
inline void play(EngineDriver& d, const std::vector<Step>& steps, const std::vector<bool>* keep = nullptr)
{
    for (size_t i = 0; i < steps.size(); ++i)
        if (keep == nullptr || (*keep)[i])
            steps[i].act(d);
}

// After the performance: once the clips have run out nothing plays or sounds;
// after everything is stopped and all notes are switched off, no note is left
// on in the output. Runs in blocks of the driver's prepared size.
inline ::testing::AssertionResult endsSilent(EngineDriver& d, double runOutMs = 30000.0)
{
    auto& p = d.processor();
    d.runMs(runOutMs);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    std::string problems;
    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        const auto keys = p.getActiveKeys(layer);
        if (!keys.empty())
            problems += "layer " + std::to_string(layer) + " still plays key " + std::to_string(*keys.begin()) + "; ";
    }
    if (!d.hangingNotes().empty())
        problems += "notes left on after the clips ran out: " + describeNotes(d.hangingNotes()) + "; ";

    for (auto& layerMask : p.stopKeyMasks)
        for (auto& word : layerMask)
            word = ~uint64_t(0);
    p.allNotesOffRequest = true;
    d.runMs(100);
    if (anyKeyActive(p))
        problems += "a player is active after stopping everything; ";
    if (!d.hangingNotes().empty())
        problems += "notes left on after all notes off: " + describeNotes(d.hangingNotes());
    if (problems.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems;
}
}
