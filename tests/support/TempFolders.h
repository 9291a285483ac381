#pragma once

#include <juce_core/juce_core.h>

// Points the plug-in's shared documents, temporary and profile folders at a
// fresh private folder for as long as it lives, then restores the previous
// redirection and deletes the folder.
class TempFolders
{
public:
    TempFolders();
    ~TempFolders();

    const juce::File& root() const { return folder; }
    juce::File documents() const { return folder.getChildFile("documents"); }
    juce::File temp() const { return folder.getChildFile("temp"); }
    // The plug-in's own folder in the shared documents folder.
    juce::File pluginFolder() const { return documents().getChildFile("Quillmarsh Sounds").getChildFile("Motif Keeper"); }

private:
    juce::File folder;
    juce::File previous;
};
