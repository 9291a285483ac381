#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class FigmaRenderer;
class PluginProcessor;

// The plug-in's window: the layout built from the embedded documents, shown
// at its design size. Its controls and keyboards are not wired yet.
class PluginEditor : public juce::AudioProcessorEditor
{
public:
    explicit PluginEditor(PluginProcessor& processor);
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;

    // Hides the dialogs and hints of the layout that stay hidden until they
    // are needed.
    static void hideOverlays(FigmaRenderer& renderer);

private:
    PluginProcessor& processor;
    std::unique_ptr<FigmaRenderer> renderer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};
