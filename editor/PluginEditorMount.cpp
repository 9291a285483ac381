// Mounting the on-screen keyboards: one per layer in the place of the
// layout's "keyboard_1" to "keyboard_4", with its keys, artwork, colours and
// the routing of its presses into the processor.

#include "PluginEditor.h"

#include "CascadeOverlay.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "KeyboardRouting.h"
#include "KeysnapFill.h"
#include "MotifKeeperKeyboard.h"

#include <algorithm>

namespace
{
// Builds the on-screen keyboards from the layout: each of keyboard_1 to keyboard_4 is hidden and
// replaced by a MotifKeeperKeyboard with its bounds, keys read from the element's children,
// sprites, colours and the processor's current zone, keysnap and scale. The base layer also
// records the key positions and the octave width. Layers 2 to 4 are only mounted when the base
// keyboard exists, and a cascade overlay goes on top when any of them is present. Presses go
// through routeNote, which picks one of the processor's keyboard states and remembers it per held
// key so the release reaches the same state.
std::array<bool, 12> scaleFlags(int mask)
{
    std::array<bool, 12> flags {};
    // Bit n of the mask is pitch class n: a mask of 5 (binary 101) sets flags 0 and 2.
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        flags[(size_t) pitchClass] = (mask >> pitchClass & 1) != 0;
    return flags;
}

KeyboardSprites loadSprites(FigmaRenderer& renderer)
{
    KeyboardSprites sprites;
    // Entry i fills sprites.keys[i], so this order must match the indices KeyboardSprites uses;
    // each sprite is asked for with two frames.
    static const std::array<const char*, KeyboardSprites::numKeySprites> keyFiles {
        "pno_key_playable_empty_white.svg", "pno_key_playable_empty_black.svg",
        "pno_key_playable_filled_white.svg", "pno_key_playable_filled_black.svg",
        "pno_key_playable_triggered_white.svg", "pno_key_playable_triggered_black.svg",
        "pno_key_recording_white.svg", "pno_key_recording_black.svg"
    };
    static const std::array<const char*, 12> modifierFiles {
        "pno_key_modifier_record.svg", "pno_key_modifier_undo.svg", "pno_key_modifier_thru.svg",
        "pno_key_modifier_redo.svg", "pno_key_modifier_step_backward.svg", "pno_key_modifier_step_forward.svg",
        "pno_key_modifier_higher_keyboard.svg", "pno_key_modifier_lower_keyboard.svg",
        "pno_key_modifier_transpose_up.svg", "pno_key_modifier_transpose_down.svg",
        "pno_key_modifier_speed_up.svg", "pno_key_modifier_slow_down.svg"
    };
    static const std::array<const char*, 4> keysnapFiles {
        "pno_key_keysnap_active_white.svg", "pno_key_keysnap_active_black.svg",
        "pno_key_keysnap_inactive_white.svg", "pno_key_keysnap_inactive_black.svg"
    };
    for (size_t i = 0; i < keyFiles.size(); ++i)
        sprites.keys[i] = renderer.getSvgFrames(keyFiles[i], 2);
    for (size_t i = 0; i < modifierFiles.size(); ++i)
        sprites.modifiers[i] = renderer.getSvgFrames(modifierFiles[i], 2);
    // Only the first frame of the lock is kept; if the file yields none, sprites.lock stays
    // default constructed.
    auto lock = renderer.getSvgFrames("Lock.svg", 1);
    if (!lock.empty())
        sprites.lock = std::move(lock.front());
    for (size_t i = 0; i < keysnapFiles.size(); ++i)
        sprites.keysnap[i] = renderer.getSvgFrames(keysnapFiles[i], 2);
    return sprites;
}
} // namespace

void PluginEditor::mountKeyboards()
{
    // Without a base keyboard nothing else is mounted, since the other layers, the overlay, the
    // keysnap fill and the handles are all set up below this return.
    mountKeyboardLayer("keyboard_1", 0, keyboards[0]);
    if (keyboards[0] == nullptr)
        return;
    for (int layer = 1; layer < 4; ++layer)
        mountKeyboardLayer("keyboard_" + juce::String(layer + 1), layer, keyboards[(size_t) layer]);

    auto& root = renderer->root;
    // The overlay covers the whole root and is raised so link lines draw over the keyboards; it
    // exists only when a second layer is mounted.
    if (keyboards[1] != nullptr || keyboards[2] != nullptr || keyboards[3] != nullptr)
    {
        cascadeOverlay = std::make_unique<CascadeOverlay>();
        cascadeOverlay->setBounds(0, 0, root.getWidth(), root.getHeight());
        root.addAndMakeVisible(*cascadeOverlay);
        cascadeOverlay->toFront(false);
    }

    const int focused = processor.focusedLayer.load();
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
        {
            // Only the focused layer shows the zone, and layers below it are dimmed: with focus on
            // layer 2, layers 0 and 1 are dimmed.
            keyboard->setZoneShown(focused == layer);
            keyboard->setDimmed(focused > layer);
        }

    // The fill is created even when the track element is missing, because keysnapFillDesignY is
    // read from it at the end.
    keysnapFill = std::make_unique<KeysnapFill>();
    if (auto* track = renderer->findElement("modifers_track"))
    {
        keysnapFill->setBounds(track->layoutBounds);
        root.addAndMakeVisible(*keysnapFill);
    }

    for (const char* name : { "keysnap_handle_low", "keysnap_handle_high" })
        if (auto* handle = renderer->findElement(name))
        {
            handle->setInterceptsMouseClicks(true, false);
            handle->setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
            // The flag is true for the handle named keysnap_handle_low and false for the high one.
            wireKeysnapHandle(*handle, juce::String(name) == "keysnap_handle_low");
        }
    placeKeysnapHandles();
    // Raised after the keysnap fill was added so these controls stay above it.
    for (const char* name : { "move_modifiers", "keysnap_handle_low", "keysnap_handle_high" })
        if (auto* element = renderer->findElement(name))
            element->toFront(false);

    for (int layer = 0; layer < 4; ++layer)
        if (getKeyboard(layer) != nullptr)
        {
            // Each mounted layer's stored clips are shown once here, through the same cache
            // comparison the timer's refresh uses.
            processor.getLayerDisplay(layer, *layerScratch);
            syncLayerClips(layer, *layerScratch, {});
        }

    // Listens on the root and all its children, so the editor sees mouse events that land on any
    // element.
    root.addMouseListener(this, true);

    // Both elements are moved from their group to the root and kept hidden until they are needed.
    for (const char* name : { "drag_modifiers_legend", "paste_modifiers_hint" })
        if (auto* element = renderer->findElement(name))
        {
            if (auto* parent = element->getParentComponent())
                parent->removeChildComponent(element);
            root.addChildComponent(element);
            element->setVisible(false);
        }
    pasteHintCountdown = 0;

    const auto* first = renderer->findElement("keyboard_1");
    const auto* second = renderer->findElement("keyboard_2");
    // Vertical distance between the first two rows, positive when keyboard_1 sits below
    // keyboard_2; 0 when either is missing.
    rowHeight = first != nullptr && second != nullptr ? first->layoutBounds.getY() - second->layoutBounds.getY() : 0;
    baseHeight = renderer->getDesignHeight();

    // Records the design Y of these elements, and below of the keysnap fill, as starting points
    // for moving them later.
    shiftedElements.clear();
    for (const char* name : { "modifers_track", "keysnap_handle_low", "keysnap_handle_high", "move_modifiers" })
        if (auto* element = renderer->findElement(name))
            shiftedElements.push_back({ element, element->layoutBounds.getY() });
    keysnapFillDesignY = keysnapFill->getY();
}

void PluginEditor::mountKeyboardLayer(const juce::String& elementName, int layer,
                                      std::unique_ptr<MotifKeeperKeyboard>& slot)
{
    auto* element = renderer->findElement(elementName);
    if (element == nullptr)
        return;

    // The keyboards take no keyboard focus: the window's keys reach the
    // editor, which hands the clip commands to the keyboard they are meant
    // for, wherever the focus went (see keyPressed).
    auto keyboard = std::make_unique<MotifKeeperKeyboard>();
    keyboard->setMouseClickGrabsKeyboardFocus(false);
    keyboard->setWantsKeyboardFocus(false);
    if (layer == 0)
    {
        // Key positions come from the base layer only, with its x offset within the layout kept
        // beside them.
        keyPositionsOffsetX = element->layoutBounds.getX();
        keyPositions.clear();
    }

    std::vector<KeyRect> keys;
    for (auto* child : element->getChildren())
    {
        const auto* childElement = dynamic_cast<FigmaElement*>(child);
        // Children without a name, or whose name maps to no note (noteForKeyName below 0), are
        // skipped.
        if (childElement == nullptr || childElement->name.isEmpty())
            continue;
        const int note = noteForKeyName(childElement->name);
        if (note < 0)
            continue;
        const auto& b = childElement->layoutBounds;
        keys.push_back({ note, isBlackKey(note), (float) b.getX(), (float) b.getY(), (float) b.getWidth(),
                         (float) b.getHeight() });
        if (layer == 0)
            keyPositions.push_back({ note, (float) b.getX() + (float) b.getWidth() / 2.0f, (float) b.getX(),
                                     (float) b.getRight() });
    }
    if (layer == 0)
    {
        // A stable sort by left edge, so keys with equal left edges keep their child order.
        std::stable_sort(keyPositions.begin(), keyPositions.end(),
                         [](const KeyPosition& a, const KeyPosition& b) { return a.leftX < b.leftX; });
        auto centreOf = [this](int key) {
            for (const auto& position : keyPositions)
                if (position.key == key)
                    return position.centreX;
            return -1.0f;
        };
        // Octave width is the distance between the centres of keys 24 and 36, twelve semitones
        // apart; centres 140 and 420 give 280, and it stays 0 if either key is missing.
        const float c0 = centreOf(24), c1 = centreOf(36);
        octaveWidth = c0 >= 0.0f && c1 >= 0.0f ? c1 - c0 : 0.0f;
    }
    keyboard->setKeys(std::move(keys));

    keyboard->setSprites(loadSprites(*renderer));
    keyboard->setColours(renderer->recordedNoteColour, renderer->darkColour, renderer->cursorColour,
                         renderer->inactiveOpacity);
    keyboard->setLabelTypeface(renderer->getTypeface("DM Sans", 700));

    // The keyboard starts from the processor's published values; the timer keeps them current
    // afterwards.
    keyboard->setZoneStart(processor.publishedModOctaveBase.load());
    keyboard->setKeysnapRange(processor.publishedKeySnapStart.load(), processor.publishedKeySnapEnd.load());
    keyboard->setScale(scaleFlags(processor.publishedKeySnapScale.load()));
    keyboard->setKeysnapOn(processor.layerKeysnap[(size_t) layer].load());

    keyboard->onNoteOn = [this, layer](int key, float velocity) { routeNote(layer, key, velocity, true); };
    keyboard->onNoteOff = [this, layer](int key) { routeNote(layer, key, 0.0f, false); };
    // Positions outside 0..kModifierKeys-1 are ignored.
    keyboard->onModifierKey = [this](int position) {
        if (position >= 0 && position < PluginProcessor::kModifierKeys)
            processor.requestModifierToggle(position);
    };
    // Only a selection with a valid anchor on the focused layer becomes the processor's
    // selected-key request; the selected set itself is not used.
    keyboard->onSelectionChanged = [this, layer](const std::set<int>&, int anchor) {
        if (anchor >= 0 && layer == processor.focusedLayer.load())
            processor.selectedKeyRequest.exchange(anchor);
    };
    bindClipGestures(*keyboard, layer);

    keyboard->setBounds(element->layoutBounds);
    renderer->root.addAndMakeVisible(*keyboard);
    keyboard->toFront(false);
    // The layout element is hidden and the keyboard draws in its place on the root.
    element->setVisible(false);
    slot = std::move(keyboard);
}

bool PluginEditor::isKeysnapLearningKey(int key, int layer) const
{
    // Layers outside 0..3 count as not learning, which also keeps the layerKeysnap index in range.
    if (layer < 0 || layer > 3)
        return false;
    return ::isKeysnapLearningKey(key, layer, processor.layerKeysnap[(size_t) layer].load(),
                                  processor.publishedModOctaveBase.load(), processor.publishedKeySnapStart.load(),
                                  processor.publishedKeySnapEnd.load());
}

void PluginEditor::routeNote(int layer, int key, float velocity, bool on)
{
    // Keys outside 0..kNumKeys-1 are dropped for both presses and releases.
    if (key < 0 || key >= kNumKeys)
        return;
    // A release goes where its press went, even when the focused layer or
    // the modifier octave moved while the key was held.
    const auto held = on ? EditorKeys::HeldPresses::Route {} : heldPresses.released(layer, key);
    // A route state of 0 or more decides the target; otherwise the state is worked out from the
    // current focus, octave base and whether the key is a keysnap learning key.
    const int target = held.state >= 0 ? held.state
                                       : keyboardStateForNote(key, layer, processor.focusedLayer.load(),
                                                              processor.publishedModOctaveBase.load(),
                                                              isKeysnapLearningKey(key, layer));
    if (on)
        heldPresses.pressed(layer, key, { target, key });
    // Notes go out on channel 1 of the chosen keyboard state, with velocity clamped to 0..1.
    auto& state = processor.keyboardStates[(size_t) target];
    if (on)
        state.noteOn(1, key, juce::jlimit(0.0f, 1.0f, velocity));
    else if (state.isNoteOn(1, key))
        state.noteOff(1, key, 0.0f);
}
