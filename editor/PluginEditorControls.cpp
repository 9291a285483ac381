// The switches of the option strip and the window's top row: each stores a
// processor setting and refreshes the displays that show it.

#include "ControlMenus.h"
#include "EngineModes.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "ModifierButtons.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

void PluginEditor::wireControls()
{
    // Without a renderer nothing is wired, and no element gets a callback.
    if (renderer == nullptr)
        return;
    // Listening to every descendant lets the editor's mouseDown see presses on any layout element,
    // which it needs to clear the selections of keyboards not pressed.
    renderer->root.addMouseListener(this, true);

    for (const auto& row : ModifierButtons::table())
        wireModifierButton(row);
    wirePresetControls();
    wireQuantizeMenus();

    auto find = [this](const char* name) { return renderer->findElement(name); };
    // The returned callback keeps a reference to the atomic and maps the element's float state to
    // a bool at the 0.5 threshold.
    auto toggleSetting = [](std::atomic<bool>& setting)
    {
        return [&setting](FigmaElement*, float toggled) { setting.exchange(toggled > 0.5f); };
    };

    if (auto* loop = find("loop"))
    {
        // The switch first shows the stored value; its callback then writes the setting and the
        // text straight away, without waiting for a refresh.
        loop->toggled = processor.loopEnabled.load();
        loop->updateFrameFromState();
        loop->onValueChange = [this](FigmaElement*, float toggled)
        {
            processor.loopEnabled.exchange(toggled > 0.5f);
            refreshLoopText();
        };
        // The cache takes the stored value, so the refresh sees no change and does not rewrite the
        // display.
        loopCache = processor.loopEnabled.load();
        refreshLoopText();
    }

    if (auto* resampling = find("resampling"))
    {
        resampling->toggled = processor.liveResample.load();
        resampling->updateFrameFromState();
        resampling->onValueChange = [this](FigmaElement*, float toggled)
        {
            processor.liveResample.exchange(toggled > 0.5f);
            refreshResamplingText();
        };
        resamplingCache = processor.liveResample.load();
        refreshResamplingText();
    }

    const std::pair<const char*, int> interactionButtons[] = { { "layer", InteractionModes::kLayer },
                                                                { "mix", InteractionModes::kMix },
                                                                { "cascade", InteractionModes::kCascade } };
    for (const auto& button : interactionButtons)
        if (auto* element = find(button.first))
        {
            const int mode = button.second;
            // The element does not flip itself. refreshInteraction sets all three toggles from the
            // stored mode, so pressing the active button leaves it lit.
            element->noAutoToggle = true;
            element->onMouseDown = [this, mode](FigmaElement*, const juce::MouseEvent&)
            {
                const int clamped = juce::jlimit(0, 2, mode);
                processor.keyboardInteraction.exchange(clamped);
                // Cascade is also kept as its own flag, set exactly when the interaction mode is
                // cascade.
                processor.cascadeEnabled.exchange(clamped == InteractionModes::kCascade);
                refreshInteraction();
            };
        }
    // A cache of -1 matches no mode, so the next refresh writes these toggles regardless.
    interactionCache = -1;
    refreshInteraction();

    if (auto* power = find("note_quantize_power"))
    {
        power->toggled = processor.inputQuantPower.load();
        power->updateFrameFromState();
        power->onValueChange = [this](FigmaElement*, float toggled)
        {
            // The switch first, then the request: the block that takes the
            // request sees the new state.
            const bool on = toggled > 0.5f;
            // exchange returns the previous state, so a requantize is requested only on a real
            // change; switching an already-on switch on again sends none.
            if (processor.inputQuantPower.exchange(on) != on)
                processor.requantizeRequest.exchange(true);
            refreshPowerDisplay();
        };
    }
    // Three power switches share one callback form. Note that loop_length_power writes
    // loopEnabled, the same setting as the loop switch above.
    const struct
    {
        const char* name;
        std::atomic<bool>* setting;
    } powers[] = { { "clip_launch_power", &processor.launchQuantPower },
                   { "loop_length_power", &processor.loopEnabled },
                   { "dynamics_power", &processor.velControlPower } };
    for (const auto& p : powers)
        if (auto* power = find(p.name))
        {
            power->toggled = p.setting->load();
            power->updateFrameFromState();
            // The pointer is copied out of the loop element so the lambda does not depend on `p`.
            auto* setting = p.setting;
            power->onValueChange = [this, setting](FigmaElement*, float toggled)
            {
                setting->exchange(toggled > 0.5f);
                refreshPowerDisplay();
            };
        }
    refreshPowerDisplay();

    if (auto* amount = find("dynamics_control_amt"))
    {
        // The element takes the clicks itself, not its children, so the press and drag callbacks
        // below receive them.
        amount->setInterceptsMouseClicks(true, false);
        amount->setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
        amount->onMouseDown = [this](FigmaElement*, const juce::MouseEvent& e)
        {
            // Ctrl-press resets the amount to 50 before the drag start is read, so a following
            // drag continues from 50.
            if (e.mods.isCtrlDown())
            {
                processor.velControlAmount.exchange(50);
                refreshAmountText();
            }
            velocityAmountDragStart = processor.velControlAmount.load();
        };
        amount->onDrag = [this](FigmaElement*, const juce::MouseEvent& e)
        {
            // The new amount comes from the start value and the vertical distance, with the shift
            // flag, limited to 0..100. It is stored only when it differs, so a still pointer
            // writes nothing.
            const int v = ControlMenus::draggedAmount(velocityAmountDragStart, e.getDistanceFromDragStartY(),
                                                      e.mods.isShiftDown(), 0, 100);
            if (v != processor.velControlAmount.load())
            {
                processor.velControlAmount.exchange(v);
                refreshAmountText();
            }
        };
        amount->onDoubleClick = [this](FigmaElement*, const juce::MouseEvent&)
        {
            processor.velControlAmount.exchange(50);
            refreshAmountText();
        };
        refreshAmountText();
    }

    if (auto* loopLength = find("loop_length"))
    {
        loopLength->noAutoToggle = true;
        // The box opens a menu instead of toggling; its lit state is set by refreshPowerDisplay
        // from loopEnabled.
        loopLength->onMouseDown = [this](FigmaElement* anchor, const juce::MouseEvent&) { showLoopLengthDropdown(anchor); };
        refreshLoopLengthText();
    }

    if (auto* source = find("dynamics_control"))
    {
        source->noAutoToggle = true;
        source->onMouseDown = [this](FigmaElement* anchor, const juce::MouseEvent&) { showVelocityControlDropdown(anchor); };
        refreshSourceText();
    }

    if (auto* add = find("add_keyboard"))
    {
        add->noAutoToggle = true;
        // Both buttons step by one, and changeKeyboardCount ignores a step that leaves 1..4.
        add->onValueChange = [this](FigmaElement*, float) { changeKeyboardCount(+1); };
    }
    if (auto* remove = find("remove_keyboard"))
    {
        remove->noAutoToggle = true;
        remove->onValueChange = [this](FigmaElement*, float) { changeKeyboardCount(-1); };
    }

    const std::pair<const char*, int> triggerButtons[] = { { "gate", TriggerModes::kGate },
                                                            { "one_shot", TriggerModes::kOneShot },
                                                            { "latch", TriggerModes::kLatch } };
    for (const auto& button : triggerButtons)
        if (auto* element = find(button.first))
        {
            const int mode = button.second;
            // These buttons may toggle themselves, but refreshTrigger then resets all three from
            // the stored mode.
            element->onValueChange = [this, mode](FigmaElement*, float)
            {
                processor.triggerMode.exchange(juce::jlimit(0, 2, mode));
                refreshTrigger();
            };
        }
    refreshTrigger();
    // The cache is taken after the displays were written, so the first refresh finds them current.
    triggerCache = processor.triggerMode.load();

    if (auto* legato = find("legato"))
    {
        legato->toggled = processor.legato.load();
        legato->updateFrameFromState();
        // Legato gets only the plain setting write; no text depends on it.
        legato->onValueChange = toggleSetting(processor.legato);
        legatoCache = processor.legato.load();
    }

    auto* mono = find("mono");
    auto* poly = find("poly");
    // Mono is wired only when poly also exists, while poly is wired whenever it exists on its own.
    if (mono != nullptr && poly != nullptr)
        mono->onValueChange = [this](FigmaElement*, float)
        {
            processor.monoMode.exchange(true);
            refreshMono();
        };
    if (poly != nullptr)
        poly->onValueChange = [this](FigmaElement*, float)
        {
            processor.monoMode.exchange(false);
            refreshMono();
        };
    refreshMono();
    monoCache = processor.monoMode.load();
}

void PluginEditor::changeKeyboardCount(int step)
{
    const int count = processor.visibleLayers.load();
    const int wanted = count + step;
    // For example, 4 visible plus 1 gives 5 and is ignored, as is 1 minus 1 giving 0.
    if (wanted < 1 || wanted > 4)
        return;
    // The processor's count is set before the editor lays out the matching number of keyboards.
    processor.setVisibleLayers(wanted);
    setKeyboardCount(wanted);
}

