#pragma once

#include <juce_core/juce_core.h>

// The small settings file beside the presets ("settings.xml"). It remembers
// the editor's width. Loading and saving are filled in with the settings-file
// code; until then the object only holds its defaults.
class PluginSettings
{
public:
    // Loads the file from `folder` (the plug-in's folder in the shared
    // documents folder); a missing or unreadable file leaves the defaults.
    void load(const juce::File& folder);
    // Writes the file back to the folder it was loaded from.
    void save();

    int editorWidth = 0; // 0: none remembered

private:
    juce::File folder;
};
