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
    request(name, 0);
}

void PresetFlow::request(const juce::String& name, int stepDirection)
{
    if (processor.presetModified.load())
    {
        pendingPresetFile = juce::File();
        pendingPresetName = name;
        pendingStep = stepDirection;
        call(view.showConfirmation);
        return;
    }
    if (stepDirection != 0)
        loadStepping(name, stepDirection);
    else
        loadNamed(name);
}

void PresetFlow::requestFileLoad(const juce::File& file)
{
    if (processor.presetModified.load())
    {
        pendingPresetName = {};
        pendingStep = 0;
        pendingPresetFile = file;
        call(view.showConfirmation);
        return;
    }
    loadFile(file);
}

void PresetFlow::step(int direction)
{
    const auto names = PluginProcessor::listPresets();
    const auto current = processor.getCurrentPresetName();
    const auto from = triedName.isNotEmpty() && current == triedOver ? triedName : current;
    const int index = PresetNames::steppedIndex(names, from, direction);
    if (index >= 0)
        request(names[index], direction);
}

void PresetFlow::loadPending()
{
    if (pendingPresetFile != juce::File())
    {
        const auto file = pendingPresetFile;
        clearPending();
        loadFile(file);
        return;
    }
    const auto name = pendingPresetName;
    const int direction = pendingStep;
    clearPending();
    if (name.isEmpty())
        return;
    if (direction != 0)
        loadStepping(name, direction);
    else
        loadNamed(name);
}

void PresetFlow::clearPending()
{
    pendingPresetName = {};
    pendingPresetFile = juce::File();
    pendingStep = 0;
}

void PresetFlow::loadNamed(const juce::String& name)
{
    const auto current = processor.getCurrentPresetName();
    const bool ok = processor.loadPreset(name);
    loaded(ok);
    if (! ok)
    {
        triedName = name;
        triedOver = current;
        failedToLoad({ name }, false);
    }
}

void PresetFlow::loadFile(const juce::File& file)
{
    const bool ok = processor.loadPresetFile(file);
    loaded(ok);
    if (! ok)
        failedToLoad({ file.getFileName() }, false);
}

void PresetFlow::loadStepping(const juce::String& first, int direction)
{
    // Once round the list at most, never back onto the preset in place.
    const auto names = PluginProcessor::listPresets();
    const auto current = processor.getCurrentPresetName();
    juce::StringArray failed;
    auto name = first;
    for (int tries = 0; tries <= names.size(); ++tries)
    {
        if (processor.loadPreset(name))
        {
            loaded(true);
            if (! failed.isEmpty())
                failedToLoad(failed, true);
            return;
        }
        failed.add(name);
        const int next = PresetNames::steppedIndex(names, name, direction);
        if (next < 0 || names[next] == current || failed.contains(names[next]))
            break;
        name = names[next];
    }
    triedName = name;
    triedOver = current;
    failedToLoad(failed, false);
}

void PresetFlow::loaded(bool ok)
{
    if (! ok)
        return;
    triedName = {};
    triedOver = {};
    call(view.presetLoaded);
}

void PresetFlow::failedToLoad(const juce::StringArray& names, bool skipped)
{
    if (view.loadFailed)
        view.loadFailed(names, skipped);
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
    const auto current = processor.getCurrentPresetName();
    if (! inPlace || current.isEmpty() || ! processor.getCurrentPresetFile().existsAsFile())
    {
        call(view.showSaveAs);
        return;
    }
    if (writeCurrentPresetInPlace())
        return;
    // The file is there but could not be written (a full disk, a file made
    // read-only): it is left as it was, the edits stay, and the musician is
    // told so, with the dialog open to save them under another name.
    call(view.showSaveAs);
    if (view.saveFailed)
        view.saveFailed(current);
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
