// The processor's settings as attributes of a state or preset document root.

#include "PluginProcessor.h"
#include "XmlValues.h"

using namespace mk::xml;

namespace
{
constexpr int kKeySnapLowest = 24;
constexpr int kKeySnapHighest = 107;

juce::String layerAttribute(const char* prefix, size_t layer)
{
    return juce::String(prefix) + juce::String((int) layer);
}
}

void PluginProcessor::writeSettingsXml(juce::XmlElement& root) const
{
    auto flag = [&root](const juce::Identifier& name, bool value) { root.setAttribute(name, value ? 1 : 0); };

    flag("synthEnabled", synthEnabled.load());
    root.setAttribute("modOctaveBase", publishedModOctaveBase.load());
    root.setAttribute("transpose1", transpose1.load());
    root.setAttribute("transpose2", transpose2.load());
    root.setAttribute("speed1Idx", speed1Idx.load());
    root.setAttribute("speed2Idx", speed2Idx.load());
    root.setAttribute("repeat1Rate", repeat1Rate.load());
    root.setAttribute("repeat2Rate", repeat2Rate.load());
    root.setAttribute("invert1Dir", invert1Dir.load());
    root.setAttribute("invert2Dir", invert2Dir.load());
    flag("stepChordAware", stepChordAware.load());
    root.setAttribute("sliceOffsetMs", sliceOffsetMs.load());
    root.setAttribute("inputQuantNote", inputQuantNote.load());
    root.setAttribute("inputQuantFeel", inputQuantFeel.load());
    root.setAttribute("inputQuantAmount", inputQuantAmount.load());
    root.setAttribute("launchQuantNote", launchQuantNote.load());
    root.setAttribute("launchQuantFeel", launchQuantFeel.load());
    flag("inputQuantPower", inputQuantPower.load());
    flag("launchQuantPower", launchQuantPower.load());
    flag("loopEnabled", loopEnabled.load());
    root.setAttribute("loopLengthIdx", loopLengthIdx.load());
    root.setAttribute("keyboardInteraction", keyboardInteraction.load());
    flag("cascadeEnabled", cascadeEnabled.load());
    root.setAttribute("triggerMode", triggerMode.load());
    flag("liveResample", liveResample.load());
    root.setAttribute("velModSource", velModSource.load());
    flag("velControlPower", velControlPower.load());
    root.setAttribute("velControlAmount", velControlAmount.load());
    flag("monoMode", monoMode.load());
    flag("legato", legato.load());
    root.setAttribute("focusedLayer", focusedLayer.load());
    root.setAttribute("visibleLayers", visibleLayers.load());
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        flag(layerAttribute("layerDry", l), layerDry[l].load());
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        flag(layerAttribute("layerKeysnap", l), layerKeysnap[l].load());
    root.setAttribute("keySnapStart", publishedKeySnapStart.load());
    root.setAttribute("keySnapEnd", publishedKeySnapEnd.load());

    const int mask = publishedKeySnapScale.load();
    juce::String scale;
    for (int p = 0; p < 12; ++p)
        scale << (((mask >> p) & 1) != 0 ? "1" : "0");
    root.setAttribute("keySnapScale", scale);
}

void PluginProcessor::readSettingsXml(const juce::XmlElement& root)
{
    synthEnabled.exchange(false);

    const int base = readIntClamped(root, "modOctaveBase", 48, 0, 116);
    modOctaveBase.exchange(base);
    publishedModOctaveBase.exchange(base);

    transpose1.exchange(readIntClamped(root, "transpose1", 0, -24, 24));
    transpose2.exchange(readIntClamped(root, "transpose2", 0, -24, 24));
    speed1Idx.exchange(readIntClamped(root, "speed1Idx", 4, 0, 6));
    speed2Idx.exchange(readIntClamped(root, "speed2Idx", 4, 0, 6));
    repeat1Rate.exchange(readIntClamped(root, "repeat1Rate", 2, 0, 5));
    repeat2Rate.exchange(readIntClamped(root, "repeat2Rate", 2, 0, 5));
    invert1Dir.exchange(readIntClamped(root, "invert1Dir", 0, 0, 1));
    invert2Dir.exchange(readIntClamped(root, "invert2Dir", 1, 0, 1));

    const int inputNote = readIntClamped(root, "inputQuantNote", 4, -1, 5);
    inputQuantNote.exchange(inputNote);
    inputQuantFeel.exchange(readIntClamped(root, "inputQuantFeel", 0, 0, 2));
    inputQuantAmount.exchange(readIntClamped(root, "inputQuantAmount", 100, -100, 100));
    const int launchNote = readIntClamped(root, "launchQuantNote", 4, -1, 5);
    launchQuantNote.exchange(launchNote);
    launchQuantFeel.exchange(readIntClamped(root, "launchQuantFeel", 0, 0, 2));

    // Older documents stored "no grid" as note -1 instead of a power switch.
    inputQuantPower.exchange(readBool(root, "inputQuantPower", inputNote != -1));
    launchQuantPower.exchange(readBool(root, "launchQuantPower", launchNote != -1));
    if (inputNote < 0)
        inputQuantNote.exchange(4);
    if (launchNote < 0)
        launchQuantNote.exchange(4);

    loopEnabled.exchange(readBool(root, "loopEnabled", false));
    loopLengthIdx.exchange(readIntClamped(root, "loopLengthIdx", -1, -1, 7));

    // Older documents had only the cascade switch.
    if (root.hasAttribute("keyboardInteraction"))
    {
        const int value = readInt(root, "keyboardInteraction", 2);
        keyboardInteraction.exchange(juce::jlimit(0, 2, value));
        cascadeEnabled.exchange(value > 1);
    }
    else
    {
        const bool cascade = readBool(root, "cascadeEnabled", true);
        keyboardInteraction.exchange(cascade ? 2 : 1);
        cascadeEnabled.exchange(cascade);
    }

    triggerMode.exchange(readIntClamped(root, "triggerMode", 1, 0, 2));
    liveResample.exchange(readBool(root, "liveResample", false));
    const int source = readIntClamped(root, "velModSource", 1, 0, 4);
    velModSource.exchange(source);
    velControlPower.exchange(readBool(root, "velControlPower", source != 0));
    if (source == 0)
        velModSource.exchange(1);

    velControlAmount.exchange(readIntClamped(root, "velControlAmount", 50, 0, 100));
    monoMode.exchange(readBool(root, "monoMode", false));
    legato.exchange(readBool(root, "legato", false));

    setVisibleLayers(readInt(root, "visibleLayers", 1));
    const int focus = readIntClamped(root, "focusedLayer", 0, 0, visibleLayers.load() - 1);
    engineFocusedLayer.exchange(focus);
    focusedLayer.exchange(focus);

    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        layerDry[l].exchange(readBool(root, layerAttribute("layerDry", l), false));
    for (size_t l = 0; l < (size_t) kNumLayers; ++l)
        layerKeysnap[l].exchange(readBool(root, layerAttribute("layerKeysnap", l), true));
    stepChordAware.exchange(readBool(root, "stepChordAware", true));
    sliceOffsetMs.exchange(readDouble(root, "sliceOffsetMs", 0.0));
}

void PluginProcessor::readKeysnapXml(const juce::XmlElement& root)
{
    int start = readIntClamped(root, "keySnapStart", kKeySnapLowest, kKeySnapLowest, kKeySnapHighest);
    int end = readIntClamped(root, "keySnapEnd", kKeySnapHighest, kKeySnapLowest, kKeySnapHighest);
    if (end < start)
        std::swap(start, end);

    keySnapStart = start;
    keySnapEnd = end;
    keySnapScale.fill(false);
    forgetLearnedNotes();

    const auto text = root.getStringAttribute("keySnapScale");
    for (int p = 0; p < 12 && p < text.length(); ++p)
        keySnapScale[(size_t) p] = text[p] == '1';
    // A key-snap over the whole span holds no scale.
    if (start == kKeySnapLowest && end == kKeySnapHighest)
        keySnapScale.fill(false);
    keySnapChanged = true;

    publishedKeySnapStart.exchange(start);
    publishedKeySnapEnd.exchange(end);
    publishedKeySnapScale.exchange(scaleMask());
    keyDetectRequest.exchange(true);
}
