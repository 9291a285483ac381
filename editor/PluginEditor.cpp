#include "PluginEditor.h"

#include "PluginProcessor.h"

PluginEditor::PluginEditor(PluginProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p)
{
    setSize(1000, 320);
}

PluginEditor::~PluginEditor() = default;

void PluginEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1e1e22));
}
