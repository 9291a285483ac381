#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The small settings file beside the presets ("settings.xml"). It remembers
// the editor's width across sessions and instances. The processor loads it
// when it is built and it is written again when the editor closes and when
// the processor goes away.
class PluginSettings
{
public:
    PluginSettings() = default;
    ~PluginSettings();

    // Reads "settings.xml" in `folder` (the plug-in's folder in the shared
    // documents folder) and remembers it as the file to save to. A missing
    // file, another root or a missing child leaves the fields as they are.
    void load(const juce::File& folder);
    // Writes the file back whole, creating its folder; does nothing before
    // load. False when it was not written (the file then holds what it held).
    bool save();

    // The fields from a parsed document; false, changing nothing, when its
    // root is not the settings root.
    bool read(const juce::XmlElement& root);
    // The document that save writes.
    std::unique_ptr<juce::XmlElement> toXml() const;

    juce::File file;
    int32_t windowWidth = 0; // editor width to restore; 0: none remembered
    bool synthEnabled = true;
    bool pasteHintDismissed = false;

    JUCE_DECLARE_NON_COPYABLE(PluginSettings)
};
