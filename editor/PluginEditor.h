#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class PluginProcessor;

// The plug-in's window. The layout-driven interface is mounted here; until
// it is, the window is an empty panel of the design's size.
class PluginEditor : public juce::AudioProcessorEditor
{
public:
    explicit PluginEditor(PluginProcessor& processor);
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;

private:
    PluginProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};
