#pragma once

#include "ClipModel.h"
#include "EngineModes.h"
#include "Quantize.h"

#include <array>
#include <cstdint>
#include <vector>

// What a state or preset load makes on the message thread before it takes
// the processor's lock, so that the lock is held only while prepared things
// change places with the ones they replace (which are freed after it).

// The settings of a document, read and clamped, or as a save found them.
struct DocumentSettings
{
    bool synthEnabled = false; // written as it is; every read switches it off
    int modOctaveBase = 48;
    int transpose1 = 0, transpose2 = 0;
    int speed1Idx = 4, speed2Idx = 4;
    int repeat1Rate = 2, repeat2Rate = 2;
    int invert1Dir = 0, invert2Dir = 1;
    int inputQuantNote = 4, inputQuantFeel = 0, inputQuantAmount = 100;
    int launchQuantNote = 4, launchQuantFeel = 0;
    bool inputQuantPower = false, launchQuantPower = false;
    bool loopEnabled = false;
    int loopLengthIdx = -1;
    int keyboardInteraction = InteractionModes::kCascade;
    bool cascadeEnabled = true;
    int triggerMode = TriggerModes::kOneShot;
    bool liveResample = false;
    int velModSource = 1;
    bool velControlPower = true;
    int velControlAmount = 50;
    bool monoMode = false, legato = false;
    int visibleLayers = 1;
    int focusedLayer = 0; // as stored; clamped to the visible layers when applied
    std::array<bool, kNumLayers> layerDry {};
    std::array<bool, kNumLayers> layerKeysnap {};
    bool stepChordAware = true;
    double sliceOffsetMs = 0.0;
    int keySnapStart = 24, keySnapEnd = 107;
    std::array<bool, 12> keySnapScale {};
};

// Storage for the players, tail slots and working lists that the loaded
// clips outgrow, and the sizes the loaded clips need.
struct PreparedPlayStorage
{
    struct Player
    {
        int layer = 0;
        int key = 0;
        KeyPlayState storage;
    };
    struct Tails
    {
        int layer = 0;
        size_t events = 0;
        std::array<KeyPlayState, TailList::kCapacity> slots {};
    };

    // Events of each loaded clip; a layer the load keeps is measured under
    // the lock instead.
    std::array<std::array<uint32_t, kNumKeys>, kNumLayers> events {};
    std::array<bool, kNumLayers> replaced {};
    std::vector<Player> players;
    std::vector<Tails> tails;
    bool growScratch = false;
    size_t scratchEvents = 0;
    QuantizeScratch quantizeScratch;
    std::vector<NoteEvent> passScratch;
};

// Copies of the upper layers a preset lacks, for its undo step, with each
// key's change count when it was copied.
struct KeptUpperLayers
{
    std::array<bool, kNumUpperLayers> kept {};
    std::array<std::array<KeyClip, kNumKeys>, kNumUpperLayers> clips;
    std::array<std::array<uint32_t, kNumKeys>, kNumUpperLayers> changeCounts {};
};
