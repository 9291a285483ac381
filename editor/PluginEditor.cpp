#include "PluginEditor.h"

#include "DropdownMenu.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "PluginProcessor.h"

PluginEditor::PluginEditor(PluginProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p), renderer(std::make_unique<FigmaRenderer>())
{
    if (renderer->load())
    {
        hideOverlays(*renderer);
        addAndMakeVisible(renderer->root);
        setSize(renderer->getDesignWidth(), renderer->getDesignHeight());
    }
    else
    {
        setSize(1200, 489);
    }
}

PluginEditor::~PluginEditor()
{
    DropdownMenu::dismissMenusOwnedBy(this);
}

void PluginEditor::hideOverlays(FigmaRenderer& layout)
{
    for (const char* name : { "confirm_change_preset", "save_preset_as_dialog", "drag_modifiers_legend",
                              "paste_modifiers_hint" })
        if (auto* element = layout.findElement(name))
            element->setVisible(false);
}

void PluginEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1a1a1e));
}
