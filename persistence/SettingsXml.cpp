// The processor's settings as attributes of a state or preset document root.

#include "PluginProcessor.h"
#include "XmlValues.h"

using namespace mk::xml;

namespace
{
// The span a key-snap range may cover. readDocumentSettings clamps both ends into it, and a range
// that covers exactly this span keeps no scale.
constexpr int kKeySnapLowest = 24;
constexpr int kKeySnapHighest = 107;

// Builds the per-layer attribute name by appending the layer index in decimal, e.g. ("layerDry",
// 2) gives "layerDry2". The writer and the reader both build names this way, so they match.
juce::String layerAttribute(const char* prefix, size_t layer)
{
    return juce::String(prefix) + juce::String((int) layer);
}
}

// Snapshots the document settings from the atomics. It uses the published copies of the mod octave
// base and the key-snap range, not the engine's own fields. The scale comes from a bit mask, where
// bit p turns on entry p. For example, mask 5 (binary 101) sets entries 0 and 2 and leaves the
// rest off.
DocumentSettings PluginProcessor::captureDocumentSettings() const
{
    DocumentSettings d;
    captureSharedSettings(d);
    d.modOctaveBase = publishedModOctaveBase.load();
    d.focusedLayer = focusedLayer.load();
    d.keySnapStart = publishedKeySnapStart.load();
    d.keySnapEnd = publishedKeySnapEnd.load();
    const int mask = publishedKeySnapScale.load();
    for (size_t p = 0; p < d.keySnapScale.size(); ++p)
        d.keySnapScale[p] = ((mask >> p) & 1) != 0;
    return d;
}

// Fills the settings that the snapshot shares with other callers. Each field is its own atomic
// load, with no lock tying them together. The mod octave base, the focused layer and the key-snap
// fields are left to captureDocumentSettings.
void PluginProcessor::captureSharedSettings(DocumentSettings& d) const
{
    d.synthEnabled = synthEnabled.load();
    d.transpose1 = transpose1.load();
    d.transpose2 = transpose2.load();
    d.speed1Idx = speed1Idx.load();
    d.speed2Idx = speed2Idx.load();
    d.repeat1Rate = repeat1Rate.load();
    d.repeat2Rate = repeat2Rate.load();
    d.invert1Dir = invert1Dir.load();
    d.invert2Dir = invert2Dir.load();
    d.stepChordAware = stepChordAware.load();
    d.sliceOffsetMs = sliceOffsetMs.load();
    d.inputQuantNote = inputQuantNote.load();
    d.inputQuantFeel = inputQuantFeel.load();
    d.inputQuantAmount = inputQuantAmount.load();
    d.launchQuantNote = launchQuantNote.load();
    d.launchQuantFeel = launchQuantFeel.load();
    d.inputQuantPower = inputQuantPower.load();
    d.launchQuantPower = launchQuantPower.load();
    d.loopEnabled = loopEnabled.load();
    d.loopLengthIdx = loopLengthIdx.load();
    d.keyboardInteraction = keyboardInteraction.load();
    d.cascadeEnabled = cascadeEnabled.load();
    d.triggerMode = triggerMode.load();
    d.liveResample = liveResample.load();
    d.velModSource = velModSource.load();
    d.velControlPower = velControlPower.load();
    d.velControlAmount = velControlAmount.load();
    d.monoMode = monoMode.load();
    d.legato = legato.load();
    d.visibleLayers = visibleLayers.load();
    // The per-layer arrays in DocumentSettings must hold at least kNumLayers entries.
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
    {
        d.layerDry[l] = layerDry[l].load();
        d.layerKeysnap[l] = layerKeysnap[l].load();
    }
}

// Writes every setting as an attribute of root. Integers and the slice offset are written
// directly, and booleans are written as 1 or 0. The key-snap scale becomes one character per
// entry; with entries 0, 4 and 7 on out of 12, it is "100010010000".
void PluginProcessor::writeSettingsXml(juce::XmlElement& root, const DocumentSettings& d)
{
    // Writes 1 or 0, which readBool reads back, because parseBool treats a leading '1' as true and
    // '0' as false.
    auto flag = [&root](const juce::Identifier& name, bool value) { root.setAttribute(name, value ? 1 : 0); };

    flag("synthEnabled", d.synthEnabled);
    root.setAttribute("modOctaveBase", d.modOctaveBase);
    root.setAttribute("transpose1", d.transpose1);
    root.setAttribute("transpose2", d.transpose2);
    root.setAttribute("speed1Idx", d.speed1Idx);
    root.setAttribute("speed2Idx", d.speed2Idx);
    root.setAttribute("repeat1Rate", d.repeat1Rate);
    root.setAttribute("repeat2Rate", d.repeat2Rate);
    root.setAttribute("invert1Dir", d.invert1Dir);
    root.setAttribute("invert2Dir", d.invert2Dir);
    flag("stepChordAware", d.stepChordAware);
    root.setAttribute("sliceOffsetMs", d.sliceOffsetMs);
    root.setAttribute("inputQuantNote", d.inputQuantNote);
    root.setAttribute("inputQuantFeel", d.inputQuantFeel);
    root.setAttribute("inputQuantAmount", d.inputQuantAmount);
    root.setAttribute("launchQuantNote", d.launchQuantNote);
    root.setAttribute("launchQuantFeel", d.launchQuantFeel);
    flag("inputQuantPower", d.inputQuantPower);
    flag("launchQuantPower", d.launchQuantPower);
    flag("loopEnabled", d.loopEnabled);
    root.setAttribute("loopLengthIdx", d.loopLengthIdx);
    root.setAttribute("keyboardInteraction", d.keyboardInteraction);
    flag("cascadeEnabled", d.cascadeEnabled);
    root.setAttribute("triggerMode", d.triggerMode);
    flag("liveResample", d.liveResample);
    root.setAttribute("velModSource", d.velModSource);
    flag("velControlPower", d.velControlPower);
    root.setAttribute("velControlAmount", d.velControlAmount);
    flag("monoMode", d.monoMode);
    flag("legato", d.legato);
    root.setAttribute("focusedLayer", d.focusedLayer);
    root.setAttribute("visibleLayers", d.visibleLayers);
    // The attributes come out as layerDry0, layerDry1 and so on, one per layer.
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        flag(layerAttribute("layerDry", l), d.layerDry[l]);
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        flag(layerAttribute("layerKeysnap", l), d.layerKeysnap[l]);
    root.setAttribute("keySnapStart", d.keySnapStart);
    root.setAttribute("keySnapEnd", d.keySnapEnd);

    juce::String scale;
    for (const bool on : d.keySnapScale)
        scale << (on ? "1" : "0");
    root.setAttribute("keySnapScale", scale);
}

// Rebuilds settings from attributes. A missing attribute gives the fallback shown, and most
// integers are clamped to their range. synthEnabled is not read here. visibleLayers and
// focusedLayer are read unclamped; applyDocumentSettings bounds the focus.
DocumentSettings PluginProcessor::readDocumentSettings(const juce::XmlElement& root)
{
    DocumentSettings d;
    d.modOctaveBase = readIntClamped(root, "modOctaveBase", 48, 0, 116);
    d.transpose1 = readIntClamped(root, "transpose1", 0, -24, 24);
    d.transpose2 = readIntClamped(root, "transpose2", 0, -24, 24);
    d.speed1Idx = readIntClamped(root, "speed1Idx", 4, 0, 6);
    d.speed2Idx = readIntClamped(root, "speed2Idx", 4, 0, 6);
    d.repeat1Rate = readIntClamped(root, "repeat1Rate", 2, 0, 5);
    d.repeat2Rate = readIntClamped(root, "repeat2Rate", 2, 0, 5);
    d.invert1Dir = readIntClamped(root, "invert1Dir", 0, 0, 1);
    d.invert2Dir = readIntClamped(root, "invert2Dir", 1, 0, 1);

    // The range starts at -1 so that a stored -1 passes the clamp and can be told apart below.
    const int inputNote = readIntClamped(root, "inputQuantNote", 4, -1, 5);
    d.inputQuantFeel = readIntClamped(root, "inputQuantFeel", 0, 0, 2);
    d.inputQuantAmount = readIntClamped(root, "inputQuantAmount", 100, -100, 100);
    const int launchNote = readIntClamped(root, "launchQuantNote", 4, -1, 5);
    d.launchQuantFeel = readIntClamped(root, "launchQuantFeel", 0, 0, 2);

    // Older documents stored "no grid" as note -1 instead of a power switch.
    d.inputQuantPower = readBool(root, "inputQuantPower", inputNote != -1);
    // For a document with inputQuantNote="-1" and no inputQuantPower attribute, power reads false
    // and the note becomes 4. When the power attribute is present it wins, and a stored -1 is
    // still turned into 4.
    d.launchQuantPower = readBool(root, "launchQuantPower", launchNote != -1);
    d.inputQuantNote = inputNote < 0 ? 4 : inputNote;
    d.launchQuantNote = launchNote < 0 ? 4 : launchNote;

    d.loopEnabled = readBool(root, "loopEnabled", false);
    // -1 is both the fallback and the lowest value allowed.
    d.loopLengthIdx = readIntClamped(root, "loopLengthIdx", -1, -1, 7);

    // Older documents had only the cascade switch.
    if (root.hasAttribute("keyboardInteraction"))
    {
        // Read unclamped so the cascade test sees the raw value. "5" gives interaction 2 with
        // cascade on, and "-3" gives interaction 0 with cascade off.
        const int value = readInt(root, "keyboardInteraction", 2);
        d.keyboardInteraction = juce::jlimit(0, 2, value);
        d.cascadeEnabled = value > 1;
    }
    else
    {
        // With only the legacy switch, cascade on maps to interaction 2 and off maps to 1.
        d.cascadeEnabled = readBool(root, "cascadeEnabled", true);
        d.keyboardInteraction = d.cascadeEnabled ? 2 : 1;
    }

    d.triggerMode = readIntClamped(root, "triggerMode", 1, 0, 2);
    d.liveResample = readBool(root, "liveResample", false);
    // Source 0 is the legacy form of "off". "0" gives power off with source 1. "3" with no power
    // attribute gives power on with source 3.
    const int source = readIntClamped(root, "velModSource", 1, 0, 4);
    d.velControlPower = readBool(root, "velControlPower", source != 0);
    d.velModSource = source == 0 ? 1 : source;

    d.velControlAmount = readIntClamped(root, "velControlAmount", 50, 0, 100);
    d.monoMode = readBool(root, "monoMode", false);
    d.legato = readBool(root, "legato", false);

    // Left unclamped here; applyDocumentSettings limits the focus to the layers made visible.
    d.visibleLayers = readInt(root, "visibleLayers", 1);
    d.focusedLayer = readInt(root, "focusedLayer", 0);

    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        d.layerDry[l] = readBool(root, layerAttribute("layerDry", l), false);
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        d.layerKeysnap[l] = readBool(root, layerAttribute("layerKeysnap", l), true);
    d.stepChordAware = readBool(root, "stepChordAware", true);
    // readDouble turns text that reads as nan or infinity into the fallback 0.0.
    d.sliceOffsetMs = readDouble(root, "sliceOffsetMs", 0.0);

    // Each end is clamped before the order check. For example, start 90 and end 30 become 30..90,
    // and a start of 10 becomes 24.
    int start = readIntClamped(root, "keySnapStart", kKeySnapLowest, kKeySnapLowest, kKeySnapHighest);
    int end = readIntClamped(root, "keySnapEnd", kKeySnapHighest, kKeySnapLowest, kKeySnapHighest);
    if (end < start)
        std::swap(start, end);
    d.keySnapStart = start;
    d.keySnapEnd = end;
    // Only the first 12 characters count, and any character other than '1' reads as off. Entries
    // beyond a shorter text keep the value DocumentSettings gives them.
    const auto text = root.getStringAttribute("keySnapScale");
    for (int p = 0; p < 12 && p < text.length(); ++p)
        d.keySnapScale[(size_t) p] = text[p] == '1';
    // A key-snap over the whole span holds no scale.
    if (start == kKeySnapLowest && end == kKeySnapHighest)
        d.keySnapScale.fill(false);
    return d;
}

// Pushes settings into the atomics. synthEnabled is always set to false, whatever d holds. The mod
// octave base goes to both the engine copy and the published copy. Key snap is left to
// applyDocumentKeysnap.
void PluginProcessor::applyDocumentSettings(const DocumentSettings& d)
{
    synthEnabled.exchange(false);
    modOctaveBase.exchange(d.modOctaveBase);
    publishedModOctaveBase.exchange(d.modOctaveBase);
    transpose1.exchange(d.transpose1);
    transpose2.exchange(d.transpose2);
    speed1Idx.exchange(d.speed1Idx);
    speed2Idx.exchange(d.speed2Idx);
    repeat1Rate.exchange(d.repeat1Rate);
    repeat2Rate.exchange(d.repeat2Rate);
    invert1Dir.exchange(d.invert1Dir);
    invert2Dir.exchange(d.invert2Dir);
    inputQuantNote.exchange(d.inputQuantNote);
    inputQuantFeel.exchange(d.inputQuantFeel);
    inputQuantAmount.exchange(d.inputQuantAmount);
    launchQuantNote.exchange(d.launchQuantNote);
    launchQuantFeel.exchange(d.launchQuantFeel);
    inputQuantPower.exchange(d.inputQuantPower);
    launchQuantPower.exchange(d.launchQuantPower);
    loopEnabled.exchange(d.loopEnabled);
    loopLengthIdx.exchange(d.loopLengthIdx);
    keyboardInteraction.exchange(d.keyboardInteraction);
    cascadeEnabled.exchange(d.cascadeEnabled);
    triggerMode.exchange(d.triggerMode);
    liveResample.exchange(d.liveResample);
    velModSource.exchange(d.velModSource);
    velControlPower.exchange(d.velControlPower);
    velControlAmount.exchange(d.velControlAmount);
    monoMode.exchange(d.monoMode);
    legato.exchange(d.legato);

    // Runs before the focus clamp, because the clamp reads visibleLayers as this call leaves it.
    // With 2 visible layers, a focusedLayer of 5 becomes 1.
    setVisibleLayers(d.visibleLayers);
    const int focus = juce::jlimit(0, visibleLayers.load() - 1, d.focusedLayer);
    engineFocusedLayer.exchange(focus);
    focusedLayer.exchange(focus);

    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        layerDry[l].exchange(d.layerDry[l]);
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        layerKeysnap[l].exchange(d.layerKeysnap[l]);
    stepChordAware.exchange(d.stepChordAware);
    sliceOffsetMs.exchange(d.sliceOffsetMs);
}

// Sets the engine's key-snap fields, drops learned notes and flags the change, then publishes.
// scaleMask() runs only after keySnapScale is assigned, so the published mask matches d.
void PluginProcessor::applyDocumentKeysnap(const DocumentSettings& d)
{
    keySnapStart = d.keySnapStart;
    keySnapEnd = d.keySnapEnd;
    keySnapScale = d.keySnapScale;
    forgetLearnedNotes();
    keySnapChanged = true;

    publishedKeySnapStart.exchange(d.keySnapStart);
    publishedKeySnapEnd.exchange(d.keySnapEnd);
    publishedKeySnapScale.exchange(scaleMask());
    keyDetectRequest.exchange(true);
}
