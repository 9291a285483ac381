// Displays that the refresh updates when a mirrored setting changes: the
// toggles and texts shared by several controls, the handles over the
// base-layer keyboard and the preset label. The controls that write these
// settings are wired elsewhere; these only show the processor's values.

#include "PluginEditor.h"

#include "ControlMenus.h"
#include "EngineModes.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "PresetNames.h"

namespace
{
// The text is written and repainted only when it differs, so calling this on every refresh with an
// unchanged value paints nothing.
void setText(FigmaRenderer& renderer, const juce::String& name, const juce::String& text)
{
    if (auto* element = renderer.findElement(name); element != nullptr && element->text != text)
    {
        element->text = text;
        element->repaintWhatItPaints();
    }
}

// Like setText, but for the toggle state; the frame is rebuilt only on a real change.
void setToggleWhenDifferent(FigmaRenderer& renderer, const juce::String& name, bool value)
{
    if (auto* element = renderer.findElement(name); element != nullptr && element->toggled != value)
    {
        element->toggled = value;
        element->updateFrameFromState();
    }
}

// The exact float compare holds here because the callers only pass 1.0 or 0.5.
void setOpacity(FigmaRenderer& renderer, const juce::String& name, float opacity)
{
    if (auto* element = renderer.findElement(name); element != nullptr && element->opacity != opacity)
    {
        element->opacity = opacity;
        element->repaintWhatItPaints();
    }
}
} // namespace

void PluginEditor::refreshModifierButtons(const std::array<bool, 12>& lamps)
{
    // Each row's lamp is looked up by its `position`, so every row position must lie within the 12
    // lamps.
    for (const auto& row : ModifierButtons::table())
        setToggleWhenDifferent(*renderer, row.element, lamps[(size_t) row.position]);
}

void PluginEditor::refreshLoopText()
{
    setText(*renderer, "loop", processor.loopEnabled.load() ? "LOOPING ENABLED" : "LOOPING DISABLED");
}

void PluginEditor::refreshResamplingText()
{
    setText(*renderer, "resampling", processor.liveResample.load() ? "RESAMPLE ALL" : "RESAMPLE LIVE ONLY");
}

void PluginEditor::refreshInteraction()
{
    const int mode = processor.keyboardInteraction.load();
    // At most one of the three lights up, and a stored mode outside the three lights none of them.
    setToggleWhenDifferent(*renderer, "layer", mode == InteractionModes::kLayer);
    setToggleWhenDifferent(*renderer, "mix", mode == InteractionModes::kMix);
    setToggleWhenDifferent(*renderer, "cascade", mode == InteractionModes::kCascade);
}

void PluginEditor::refreshPowerDisplay()
{
    const bool input = processor.inputQuantPower.load();
    const bool launch = processor.launchQuantPower.load();
    const bool velocity = processor.velControlPower.load();
    setToggleWhenDifferent(*renderer, "input_quantization_time_value", input);
    setToggleWhenDifferent(*renderer, "input_quantization_time_unit", input);
    // With input quantization off, the amount is dimmed to half opacity but keeps its percentage
    // text.
    setOpacity(*renderer, "note_quantize_amt", input ? 1.0f : 0.5f);
    setToggleWhenDifferent(*renderer, "clip_quantization_time_value", launch);
    setToggleWhenDifferent(*renderer, "clip_quantization_time_unit", launch);
    // The loop-length box follows loopEnabled, the same setting the loop switch and
    // loop_length_power write.
    setToggleWhenDifferent(*renderer, "loop_length", processor.loopEnabled.load());
    setToggleWhenDifferent(*renderer, "dynamics_control", velocity);
    setOpacity(*renderer, "dynamics_control_amt", velocity ? 1.0f : 0.5f);
}

void PluginEditor::refreshAmountText()
{
    // This element gets its text here, while refreshPowerDisplay sets its opacity.
    setText(*renderer, "dynamics_control_amt", ControlMenus::percentText(processor.velControlAmount.load()));
}

void PluginEditor::refreshTrigger()
{
    const int mode = processor.triggerMode.load();
    setToggleWhenDifferent(*renderer, "gate", mode == TriggerModes::kGate);
    setToggleWhenDifferent(*renderer, "one_shot", mode == TriggerModes::kOneShot);
    setToggleWhenDifferent(*renderer, "latch", mode == TriggerModes::kLatch);
}

void PluginEditor::refreshMono()
{
    const bool mono = processor.monoMode.load();
    setToggleWhenDifferent(*renderer, "mono", mono);
    // Mono and poly always show opposite states of the one monoMode flag.
    setToggleWhenDifferent(*renderer, "poly", !mono);
}

void PluginEditor::refreshQuantizeTexts()
{
    // These are the same elements whose toggles refreshPowerDisplay sets; here they only get their
    // texts.
    setText(*renderer, "input_quantization_time_value",
            ControlMenus::quantiseValueText(processor.inputQuantNote.load()));
    setText(*renderer, "input_quantization_time_unit", ControlMenus::quantiseUnitText(processor.inputQuantFeel.load()));
    setText(*renderer, "clip_quantization_time_value",
            ControlMenus::quantiseValueText(processor.launchQuantNote.load()));
    setText(*renderer, "clip_quantization_time_unit", ControlMenus::quantiseUnitText(processor.launchQuantFeel.load()));
    setText(*renderer, "note_quantize_amt", ControlMenus::percentText(processor.inputQuantAmount.load()));
}

void PluginEditor::refreshLoopLengthText()
{
    setText(*renderer, "loop_length", ControlMenus::loopLengthText(processor.loopLengthIdx.load()));
}

void PluginEditor::refreshSourceText()
{
    setText(*renderer, "dynamics_control", ControlMenus::velocitySourceText(processor.velModSource.load()));
}

void PluginEditor::refreshPresetLabel()
{
    // The label is built from both the preset name and the modified flag, so it changes when
    // either one does.
    setText(*renderer, "preset_browser",
            PresetNames::labelText(processor.getCurrentPresetName(), processor.presetModified.load()));
}
