#include "PresetFlow.h"

#include "PluginProcessor.h"
#include "PresetNames.h"

namespace
{
constexpr const char* kUserPrefix = "User Presets/";
}

PresetFlow::PresetFlow(PluginProcessor& p, View v) : processor(p), view(std::move(v)) {}

void PresetFlow::requestLoad(const juce::String& name)
{
    if (processor.presetModified.load())
    {
        pendingPresetFile = juce::File();
        pendingPresetName = name;
        call(view.showConfirmation);
        return;
    }
    loaded(processor.loadPreset(name));
}

void PresetFlow::requestFileLoad(const juce::File& file)
{
    if (processor.presetModified.load())
    {
        pendingPresetName = {};
        pendingPresetFile = file;
        call(view.showConfirmation);
        return;
    }
    loaded(processor.loadPresetFile(file));
}

void PresetFlow::step(int direction)
{
    const auto names = PluginProcessor::listPresets();
    const int index = PresetNames::steppedIndex(names, processor.getCurrentPresetName(), direction);
    if (index >= 0)
        requestLoad(names[index]);
}

void PresetFlow::loadPending()
{
    if (pendingPresetFile != juce::File())
    {
        const auto file = pendingPresetFile;
        clearPending();
        loaded(processor.loadPresetFile(file));
        return;
    }
    const auto name = pendingPresetName;
    clearPending();
    if (name.isNotEmpty())
        loaded(processor.loadPreset(name));
}

void PresetFlow::clearPending()
{
    pendingPresetName = {};
    pendingPresetFile = juce::File();
}

void PresetFlow::loaded(bool ok)
{
    if (ok)
        call(view.presetLoaded);
}

bool PresetFlow::writeCurrentPresetInPlace()
{
    // The file the preset was loaded from or saved to, so that a preset in a
    // subfolder, or a file dropped from elsewhere under a bare name, is
    // written where it lives and never over another preset of that name.
    const auto file = processor.getCurrentPresetFile();
    if (file == juce::File() || ! processor.writePresetFile(file))
        return false;
    processor.presetModified.exchange(false);
    call(view.refreshLabel);
    return true;
}

void PresetFlow::save(bool inPlace)
{
    if (inPlace && processor.getCurrentPresetName().isNotEmpty() && processor.getCurrentPresetFile().existsAsFile()
        && writeCurrentPresetInPlace())
        return;
    call(view.showSaveAs);
}

void PresetFlow::commitSaveAs(const juce::String& text)
{
    const auto name = text.trim();
    bool ok = false;
    if (name.isNotEmpty())
    {
        ok = processor.saveUserPreset(name);
        if (! ok && view.saveFailed)
            view.saveFailed(name);
    }
    call(view.refreshLabel);
    call(view.hideSaveAs);
    if (saveThenLoad)
    {
        saveThenLoad = false;
        if (ok)
            loadPending();
        else
            clearPending();
    }
}

void PresetFlow::cancelSaveAs()
{
    saveThenLoad = false;
    clearPending();
    call(view.hideSaveAs);
}

void PresetFlow::saveChangesThenLoad()
{
    call(view.hideConfirmation);
    const auto current = processor.getCurrentPresetName();
    if (! current.startsWith(kUserPrefix))
    {
        saveThenLoad = true;
        call(view.showSaveAs);
        return;
    }
    if (writeCurrentPresetInPlace())
    {
        loadPending();
        return;
    }
    // The edits stay; the preset that was asked for is not loaded.
    clearPending();
    if (view.saveFailed)
        view.saveFailed(current);
}

void PresetFlow::discardChangesAndLoad()
{
    call(view.hideConfirmation);
    loadPending();
}

void PresetFlow::cancelLoad()
{
    clearPending();
    call(view.hideConfirmation);
}
