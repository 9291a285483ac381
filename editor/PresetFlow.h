#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class PluginProcessor;

// What the window's preset controls do: loading by name or file, stepping,
// saving in place or under a new name, and the confirmation asked before
// unsaved changes would be replaced. The window supplies what it shows
// through `View`; the processor does the loading and saving.
// Message thread only.
class PresetFlow
{
public:
    struct View
    {
        std::function<void()> showConfirmation;
        std::function<void()> hideConfirmation;
        std::function<void()> showSaveAs;     // prefilled with the current preset's display name
        std::function<void()> hideSaveAs;
        std::function<void()> refreshLabel;   // the name or the modified mark changed
        std::function<void()> presetLoaded;   // a preset replaced the clips (the label included)
        std::function<void(const juce::String& presetName)> saveFailed;
        // Presets (names, or a dropped file's name) that could not be
        // loaded; `skipped` when a step went on and loaded another.
        std::function<void(const juce::StringArray& presetNames, bool skipped)> loadFailed;
    };

    PresetFlow(PluginProcessor& processor, View view);

    // A preset chosen by name (menu, next, previous): loads it at once, or
    // asks first while the current preset has unsaved changes.
    void requestLoad(const juce::String& name);
    // A preset file dropped on the window, handled like requestLoad.
    void requestFileLoad(const juce::File& file);
    // Next (direction > 0) or previous preset of the listing, wrapping: on
    // from the current preset, or from the preset last tried when that one
    // could not be loaded. Presets that fail to load are skipped, at most
    // once round the list, and named through `loadFailed`.
    void step(int direction);
    void loadPending();
    void clearPending();

    // The save button: with `inPlace` (Shift held) the current preset's own
    // file is overwritten when it exists; otherwise, or when that fails, the
    // save-as dialog opens.
    void save(bool inPlace);
    // The save-as dialog's Save (or Return) with the text of its field.
    void commitSaveAs(const juce::String& text);
    // The save-as dialog's Cancel (or Escape).
    void cancelSaveAs();

    // Answers of the confirmation.
    void saveChangesThenLoad();
    void discardChangesAndLoad();
    void cancelLoad();

    const juce::String& getPendingName() const { return pendingPresetName; }
    const juce::File& getPendingFile() const { return pendingPresetFile; }
    bool isSaveThenLoad() const { return saveThenLoad; }

private:
    bool writeCurrentPresetInPlace();
    void request(const juce::String& name, int stepDirection);
    void loadNamed(const juce::String& name);
    void loadFile(const juce::File& file);
    void loadStepping(const juce::String& first, int direction);
    void loaded(bool ok);
    void failedToLoad(const juce::StringArray& names, bool skipped);
    static void call(const std::function<void()>& f)
    {
        if (f)
            f();
    }

    PluginProcessor& processor;
    View view;
    juce::String pendingPresetName;
    juce::File pendingPresetFile;   // wins over the name when set
    int pendingStep = 0;            // the direction of the step that chose the pending name; 0: none
    bool saveThenLoad = false;
    // The preset last tried that could not be loaded, and the current
    // preset's name then: while that is still current, steps go on from the
    // tried one.
    juce::String triedName;
    juce::String triedOver;
};
