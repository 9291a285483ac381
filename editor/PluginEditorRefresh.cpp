// The 33 ms refresh: the editor receives no notifications from the
// processor, so every display is brought up to date here by polling against
// caches, and only what changed is written and repainted. Each layer's clips
// and playback are read in one hold of the processor's lock, and only the
// clips whose count or change counter moved are copied.

#include "PluginEditor.h"

#include "CascadeOverlay.h"
#include "EngineModes.h"
#include "ModifierPositions.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "MotifKeeperKeyboard.h"
#include "WindowSizeRules.h"

#include <algorithm>
#include <utility>

namespace
{
// Runs from timerCallback, which also repaints the window after size changes, times out the paste
// hint and keeps focus on an open dialog before calling syncFromProcessor. That compares each
// processor value with an editor cache and writes only the changed ones to elements or keyboards.
// syncKeyboards reads layer 0 first, then the recording state and the take, then layers 1 to 3,
// and syncCascadeLinks draws lines between adjacent layers. Key clips are copied into clipScratch
// and handed to the keyboard by showClip, which records the counts that decide whether the next
// copy is needed.
constexpr int kPasteHintHoverTicks = 8;

// Bit n of the mask sets flag n: a mask of 2049 sets flags 0 and 11.
std::array<bool, 12> scaleFlags(int mask)
{
    std::array<bool, 12> flags {};
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        flags[(size_t) pitchClass] = (mask >> pitchClass & 1) != 0;
    return flags;
}
} // namespace

void PluginEditor::timerCallback()
{
    rememberWidth = true;
    dropTarget.update(*this);

    // The window system tells the window's size as it has it: when that
    // changes, the window is painted whole again as after a resize.
    if (auto* peer = getPeer())
        if (const auto size = peer->getBounds().getBottomRight() - peer->getBounds().getTopLeft(); size != peerSizeSeen)
        {
            peerSizeSeen = size;
            ticksSinceResize = 0;
        }
    // ticksSinceResize is -1 when idle; after a size change it counts up each tick,
    // repaintsWholeAfterResize picks which ticks repaint the whole window, and it returns to -1 at
    // kLastRepaintTickAfterResize.
    if (ticksSinceResize >= 0)
    {
        ++ticksSinceResize;
        if (repaintsWholeAfterResize(ticksSinceResize))
            repaint();
        if (ticksSinceResize >= kLastRepaintTickAfterResize)
            ticksSinceResize = -1;
    }

    if (pasteHintCountdown > 0 && layoutLoaded)
        if (auto* hint = renderer->findElement("paste_modifiers_hint"))
        {
            const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
            if (hint->getScreenBounds().contains(mouse))
            {
                // While the mouse is over the hint the countdown is held at no more than
                // kPasteHintHoverTicks (8 ticks, about 264 ms at 33 ms) without counting down;
                // once the mouse leaves, it counts down and hides the hint at 0.
                pasteHintCountdown = std::min(pasteHintCountdown, kPasteHintHoverTicks);
            }
            else if (--pasteHintCountdown == 0)
            {
                hint->setVisible(false);
            }
        }

    // Whatever the window manager did with the focus, a dialog that is up keeps it.
    keepFocusOnDialog();
    // A host that runs no audio blocks for a while leaves the requests made
    // here to be carried out on this thread.
    processor.carryOutRequestsWhenIdle();
    syncFromProcessor();
}

void PluginEditor::syncFromProcessor()
{
    // Nothing is synced until the layout is loaded, since every step looks up elements in the
    // renderer.
    if (!layoutLoaded)
        return;
    syncControls();
    // Keyboard and link sync need the base keyboard; layers 1 to 3 are never mounted without it.
    if (keyboards[0] != nullptr)
    {
        syncKeyboards();
        syncCascadeLinks();
    }

    // The label is refreshed when the modified flag or the name changes; if both change in one
    // tick it is refreshed twice.
    if (const bool modified = processor.presetModified.load(); modified != presetModifiedCache)
    {
        presetModifiedCache = modified;
        refreshPresetLabel();
    }
    const auto presetName = processor.getCurrentPresetName();
    if (presetName != shownPresetName)
    {
        shownPresetName = presetName;
        refreshPresetLabel();
    }
}

std::array<bool, 12> PluginEditor::modifierLamps() const
{
    std::array<bool, 12> lamps {};
    for (int position = 0; position < 12; ++position)
        lamps[(size_t) position] = processor.publishedModifierActive[(size_t) position].load();
    // Some lamps also light from other state: Record while recording, Resample while the resample
    // button is lit, Step Forward during step entry.
    lamps[ModifierPositions::kRecord] = lamps[ModifierPositions::kRecord] || processor.publishedRecording.load();
    lamps[ModifierPositions::kResample] = lamps[ModifierPositions::kResample] || processor.isResampleButtonLit();
    lamps[ModifierPositions::kStepForward] =
        lamps[ModifierPositions::kStepForward] || processor.publishedStepEntry.load();
    return lamps;
}

// Returns whether the cached value changed, so a caller can run one shared refresh after several
// toggles.
bool PluginEditor::setToggleFromCache(const juce::String& elementName, bool value, bool& cache)
{
    if (value == cache)
        return false;
    cache = value;
    setElementToggle(elementName, value);
    return true;
}

void PluginEditor::setElementToggle(const juce::String& elementName, bool value)
{
    if (auto* element = renderer->findElement(elementName))
    {
        element->toggled = value;
        // After toggled is set, the element picks the frame that matches its new state.
        element->updateFrameFromState();
    }
}

void PluginEditor::syncControls()
{
    const auto lamps = modifierLamps();
    if (lamps != modifierLampCache)
    {
        modifierLampCache = lamps;
        refreshModifierButtons(lamps);
    }
    if (const bool loop = processor.loopEnabled.load(); loop != loopCache)
    {
        loopCache = loop;
        setElementToggle("loop", loop);
        refreshLoopText();
    }
    if (const bool resampling = processor.liveResample.load(); resampling != resamplingCache)
    {
        resamplingCache = resampling;
        setElementToggle("resampling", resampling);
        refreshResamplingText();
    }
    if (const int interaction = processor.keyboardInteraction.load(); interaction != interactionCache)
    {
        interactionCache = interaction;
        refreshInteraction();
    }
    // |= and not || so every call runs and every cache is updated, while the shared power display
    // is refreshed once if any of them changed; loop_length_power follows loopEnabled.
    bool powerChanged = setToggleFromCache("note_quantize_power", processor.inputQuantPower.load(), powerCaches[0]);
    powerChanged |= setToggleFromCache("clip_launch_power", processor.launchQuantPower.load(), powerCaches[1]);
    powerChanged |= setToggleFromCache("loop_length_power", processor.loopEnabled.load(), powerCaches[2]);
    powerChanged |= setToggleFromCache("dynamics_power", processor.velControlPower.load(), powerCaches[3]);
    if (powerChanged)
        refreshPowerDisplay();
    if (const int amount = processor.velControlAmount.load(); amount != amountCache)
    {
        amountCache = amount;
        refreshAmountText();
    }
    if (const int trigger = processor.triggerMode.load(); trigger != triggerCache)
    {
        triggerCache = trigger;
        refreshTrigger();
    }
    if (const bool mono = processor.monoMode.load(); mono != monoCache)
    {
        monoCache = mono;
        refreshMono();
    }
    setToggleFromCache("legato", processor.legato.load(), legatoCache);

    // The five quantise values are compared as one array in the order of quantizeCaches; index 2
    // is the input amount, which setInputQuantAmount also writes.
    const std::array<int, 5> quantize { processor.inputQuantNote.load(), processor.inputQuantFeel.load(),
                                        processor.inputQuantAmount.load(), processor.launchQuantNote.load(),
                                        processor.launchQuantFeel.load() };
    if (quantize != quantizeCaches)
    {
        quantizeCaches = quantize;
        refreshQuantizeTexts();
    }
    if (const int loopLength = processor.loopLengthIdx.load(); loopLength != loopLengthCache)
    {
        loopLengthCache = loopLength;
        refreshLoopLengthText();
    }
    if (const int source = processor.velModSource.load(); source != sourceCache)
    {
        sourceCache = source;
        refreshSourceText();
    }
}

void PluginEditor::showClip(MotifKeeperKeyboard& keyboard, int key, int layer,
                            const LayerDisplay::KeyRevision& revision)
{
    // Layers outside 1..3 use row 0 of the caches.
    const size_t row = (size_t) (layer >= 1 && layer <= 3 ? layer : 0);
    // The counts are stored as the keyboard is updated, so the same revision is not copied again
    // on the next tick.
    noteCountCache[row][(size_t) key] = revision.noteCount;
    clipChangeCache[row][(size_t) key] = revision.changeCount;
    // With no notes the key's clip is cleared; otherwise the clip already copied into clipScratch
    // is shown.
    if (revision.noteCount < 1)
        keyboard.clearKeyClip(key);
    else
        keyboard.setKeyClip(key, clipScratch);
}

void PluginEditor::syncLayerClips(int layer, const LayerDisplay& display, const std::set<int>& skipKeys)
{
    auto* keyboard = getKeyboard(layer);
    if (keyboard == nullptr)
        return;
    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& revision = display.keys[(size_t) key];
        // A key is skipped only when both its note count and its change counter match the cache; a
        // clip edited without its note count moving still gets copied.
        if (revision.noteCount == noteCountCache[(size_t) layer][(size_t) key]
            && revision.changeCount == clipChangeCache[(size_t) layer][(size_t) key])
            continue;
        // Skipped keys keep their old caches, so they are compared again once they leave the set.
        if (skipKeys.count(key) > 0)
            continue;
        // An empty clip needs no copy; the key is cleared and its caches updated.
        if (revision.noteCount < 1)
        {
            showClip(*keyboard, key, layer, revision);
            continue;
        }
        // Sized before the lock is taken, so the copy under it reuses storage.
        clipScratch.events.reserve((size_t) revision.eventCount);
        // copyKeyClip fills clipScratch and returns the revision it copied, which is what the
        // caches record.
        showClip(*keyboard, key, layer, processor.copyKeyClip(key, layer, clipScratch));
    }
}

void PluginEditor::refreshKeyDisplay(int key, int layer)
{
    // Keys outside 0..kNumKeys-1 are ignored.
    if (key < 0 || key >= kNumKeys)
        return;
    // Only the layer's own keyboard: a layer without one is not drawn on the base keyboard.
    auto* keyboard = getKeyboard(layer);
    if (keyboard == nullptr)
        return;
    showClip(*keyboard, key, layer, processor.copyKeyClip(key, layer, clipScratch));
}

void PluginEditor::syncLayerPlayback(int layer, const LayerDisplay& display, double recordLoopMs,
                                     const std::set<int>& recordingKeys)
{
    auto* keyboard = getKeyboard(layer);
    if (keyboard == nullptr)
        return;
    // Sounding events are grouped by key, each key listing the event indices of its notes that
    // sound now.
    MotifKeeperKeyboard::SoundingMap sounding;
    for (int i = 0; i < display.numSounding; ++i)
        sounding[display.sounding[(size_t) i].key].push_back(display.sounding[(size_t) i].eventIndex);
    std::set<int> active;
    for (int key = 0; key < kNumKeys; ++key)
        if (display.active[(size_t) key])
            active.insert(key);
    MotifKeeperKeyboard::PlayheadMap playheads;
    // A negative recordLoopMs means no record loop playhead; otherwise each recording key gets one
    // at that position besides its clip playheads.
    if (recordLoopMs >= 0.0)
        for (const int key : recordingKeys)
            playheads[key].push_back(recordLoopMs);
    for (int i = 0; i < display.numPlayheads; ++i)
        playheads[display.playheads[(size_t) i].key].push_back(display.playheads[(size_t) i].positionMs);

    // The three updates that follow are made while one RepaintBatch on the keyboard is alive.
    const MotifKeeperKeyboard::RepaintBatch batch(*keyboard);
    keyboard->setSoundingNotes(std::move(sounding));
    keyboard->setActiveKeys(active);
    keyboard->setPlayheads(std::move(playheads));
}

void PluginEditor::syncKeyboards()
{
    // Assumes the base keyboard exists; syncFromProcessor only calls this when keyboards[0] is
    // set.
    auto& base = *keyboards[0];

    if (const int octaveBase = processor.publishedModOctaveBase.load(); octaveBase != octaveBaseCache)
    {
        octaveBaseCache = octaveBase;
        base.setZoneStart(octaveBase);
        refreshOctaveName();
        placeModifierHandle();
    }

    // The first entry is always false here, so only the resample light changes this pair.
    const std::array<bool, 2> recordingDisplay { false, processor.isResampleButtonLit() };
    if (recordingDisplay != recordingDisplayCache)
    {
        recordingDisplayCache = recordingDisplay;
        for (auto& keyboard : keyboards)
            if (keyboard != nullptr)
                keyboard->setRecordingView(recordingDisplay[0], recordingDisplay[1]);
    }

    if (const int visible = processor.visibleLayers.load(); visible != keyboardCount)
        setKeyboardCount(visible);

    const int focused = processor.focusedLayer.load();
    const int mode = processor.keyboardInteraction.load();
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
        {
            keyboard->setZoneShown(focused == layer);
            // Cascade mode dims layers below the focused one and layer mode dims every layer but
            // the focused one; focus 2 dims 0 and 1 in cascade, and 0, 1 and 3 in layer mode.
            // Other modes dim none.
            keyboard->setDimmed((mode == InteractionModes::kCascade && focused > layer)
                                || (mode == InteractionModes::kLayer && focused != layer));
        }

    // One LayerDisplay is reused for every layer: layer 0 is read here, its playback is synced
    // further down from the same data, and only then do layers 1 to 3 overwrite it.
    auto& display = *layerScratch;
    processor.getLayerDisplay(0, display);
    syncLayerClips(0, display, {});

    processor.copyRecordingKeys(recordingKeyScratch);
    const std::set<int> recordingKeys(recordingKeyScratch.begin(), recordingKeyScratch.end());
    const int recordLayer = processor.publishedRecordLayer.load();
    // A shared empty set for layers that are not recording.
    static const std::set<int> none;
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
            keyboard->setRecordingKeys(layer == recordLayer ? recordingKeys : none);

    const bool recording = processor.publishedRecording.load();
    // The selected-key marker shows when not recording or while the recording waits; during a
    // running take it is hidden with -1.
    const int marker = !recording || processor.publishedRecordingWaiting.load() ? processor.publishedSelectedKey.load()
                                                                                 : -1;
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
            keyboard->setSelectedKey(focused == layer ? marker : -1);

    std::array<bool, 12> latched {};
    for (int position = 0; position < 12; ++position)
        latched[(size_t) position] = processor.publishedModifierLatched[(size_t) position].load();
    const auto lamps = modifierLamps();
    for (auto& keyboard : keyboards)
        if (keyboard != nullptr)
            keyboard->setModifierLamps(lamps, latched);

    const bool stepEntry = processor.publishedStepEntry.load();
    // During step entry the cursor sits on the lowest recording key, since std::set is ordered;
    // otherwise -1 hides it.
    const int stepKey = stepEntry && !recordingKeys.empty() ? *recordingKeys.begin() : -1;
    const double stepPosition = processor.publishedStepEntryLengthMs.load();
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
            keyboard->setStepCursor(layer == recordLayer ? stepKey : -1, stepPosition);

    // Falls back to the base keyboard when the record layer has no keyboard.
    auto* recordKeyboard = getKeyboard(recordLayer) != nullptr ? getKeyboard(recordLayer) : &base;
    if (!recordingKeys.empty())
    {
        captureScratch.events.reserve(captureScratch.events.size() + 256); // room for the take to grow
        processor.copyCaptureClip(captureScratch);
        const int count = (int) captureScratch.events.size();
        // The take is pushed to the recording keys when its event count changed, while a record
        // loop runs, or in step entry; otherwise the copy to the keyboard is skipped.
        if (count != captureEventCountCache || processor.publishedRecordLoopMs.load() > 0.0 || stepEntry)
        {
            captureEventCountCache = count;
            for (const int key : recordingKeys)
                recordKeyboard->setKeyClip(key, captureScratch);
        }
        recordKeyboard->setRecordingPosition(processor.publishedRecordLengthMs.load());
    }
    else
    {
        // -1 never equals a real event count, so the first copy of the next take always reaches
        // the keys.
        captureEventCountCache = -1;
        for (auto& keyboard : keyboards)
            if (keyboard != nullptr)
                keyboard->setRecordingPosition(0.0);
    }

    // Keys that stopped recording are redrawn from their stored clip on the record layer,
    // replacing the take shown on them.
    for (const int key : previousRecordingKeys)
        if (recordingKeys.count(key) == 0)
            refreshKeyDisplay(key, recordLayer);
    previousRecordingKeys = recordingKeys;

    const double loopPosition = processor.publishedLoopPositionMs.load();
    syncLayerPlayback(0, display, loopPosition, recordLayer == 0 ? recordingKeys : none);

    const int keysnapStart = processor.publishedKeySnapStart.load();
    const int keysnapEnd = processor.publishedKeySnapEnd.load();
    const auto scale = scaleFlags(processor.publishedKeySnapScale.load());
    for (int layer = 0; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
        {
            // Layers above the base follow the cached octave base; the base keyboard was set when
            // the value changed.
            if (layer > 0)
                keyboard->setZoneStart(octaveBaseCache);
            keyboard->setKeysnapRange(keysnapStart, keysnapEnd);
            keyboard->setScale(scale);
            keyboard->setKeysnapOn(processor.layerKeysnap[(size_t) layer].load());
        }
    // The handles are only moved when the range changed.
    if (keysnapStart != keysnapRangeCache[0] || keysnapEnd != keysnapRangeCache[1])
    {
        keysnapRangeCache = { keysnapStart, keysnapEnd };
        placeKeysnapHandles();
    }

    for (int layer = 1; layer < 4; ++layer)
    {
        if (getKeyboard(layer) == nullptr)
            continue;
        processor.getLayerDisplay(layer, display);
        // The record layer's recording keys are skipped so the take shown on them is not replaced
        // by the stored clip; these layers get no record loop playheads.
        syncLayerClips(layer, display, layer == recordLayer ? recordingKeys : none);
        syncLayerPlayback(layer, display, -1.0, none);
    }
}

void PluginEditor::syncCascadeLinks()
{
    if (cascadeOverlay == nullptr)
        return;
    processor.copyCascadeLinks(linkScratch);

    const int focused = processor.focusedLayer.load();
    std::array<std::set<int>, 4> targets;
    std::vector<CascadeOverlay::Link> links;
    for (const auto& link : linkScratch)
    {
        const int layer = link.layer;
        // A link belongs to the layer it ends on and starts on the layer below, so only layers 1
        // to 3 are valid.
        if (layer < 1 || layer > 3)
            continue;
        auto* source = getKeyboard(layer - 1);
        auto* target = getKeyboard(layer);
        if (source == nullptr || target == nullptr)
            continue;
        // Targets are marked even when no line is drawn for the link.
        targets[(size_t) layer].insert(link.note);
        // No line is drawn when the source layer is below the focused layer.
        if (layer - 1 < focused)
            continue;
        const auto start = source->getLinkAnchor(link.sourceKey, true);
        const auto end = target->getLinkAnchor(link.note, false);
        // A negative x from getLinkAnchor means the key has no anchor, and the link is dropped.
        if (start.x < 0.0f || end.x < 0.0f)
            continue;
        // Anchors are in each keyboard's own coordinates; adding its position brings them into the
        // root, which the overlay covers from 0,0.
        const auto from = start + source->getPosition().toFloat();
        const auto to = end + target->getPosition().toFloat();
        // The id combines source key, layer and note: source 60, layer 2, note 64 gives 60 + 32768
        // + 8192 = 41020, and ids stay distinct while keys are below 128.
        links.push_back({ link.sourceKey + layer * 16384 + link.note * 128, from.x, from.y, to.x, to.y });
    }
    cascadeOverlay->update(links);
    for (int layer = 1; layer < 4; ++layer)
        if (auto* keyboard = getKeyboard(layer))
            keyboard->setCascadeTargetKeys(targets[(size_t) layer]);
}
