// The option menus of the window: quantise value and unit, loop length and
// velocity source, and the texts that show those settings.

#include "ControlMenus.h"
#include "DropdownMenu.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

// Wires the quantise controls and opens the option menus that change the quantise, loop length and
// velocity source settings. Each menu goes through openMenu, which places a DropdownMenu under its
// anchor at the window's current scale and calls back with the chosen id only while the editor
// still exists. The id is turned into a setting by a ControlMenus function and stored in one of
// the processor's atomics. A change to the input quantise note, feel or amount also raises the
// processor's requantise request, while the clip launch settings are stored without one. Each
// change then refreshes its own display text.
void PluginEditor::wireQuantizeMenus()
{
    if (renderer == nullptr)
        return;
    // Each entry maps a layout element to the menu it opens: clip picks the launch quantise over
    // the input quantise, and value picks the note-value menu over the unit menu.
    const struct
    {
        const char* name;
        bool clip;
        bool value;
    } quantiseElements[] = {
        { "input_quantization_time_value", false, true },
        { "input_quantization_time_unit", false, false },
        { "clip_quantization_time_value", true, true },
        { "clip_quantization_time_unit", true, false },
    };
    for (const auto& q : quantiseElements)
        if (auto* element = renderer->findElement(q.name))
        {
            element->noAutoToggle = true;
            // Copied out of the table so the lambda captures plain values and not a reference into
            // this local array, which is gone once the function returns.
            const bool clip = q.clip, value = q.value;
            element->onMouseDown = [this, clip, value](FigmaElement* anchor, const juce::MouseEvent&)
            {
                if (value)
                    showQuantizeValueMenu(clip, anchor);
                else
                    showQuantizeUnitMenu(clip, anchor);
            };
        }

    if (auto* amount = renderer->findElement("note_quantize_amt"))
    {
        amount->setInterceptsMouseClicks(true, false);
        amount->setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
        amount->onMouseDown = [this](FigmaElement*, const juce::MouseEvent& e)
        {
            // Ctrl-click resets the amount to 0 before the drag start is read, so a drag that
            // follows starts from 0.
            if (e.mods.isCtrlDown())
                setInputQuantAmount(0);
            // The drag is measured from the value at mouse down and not from each drag event, so
            // moving back to the start point restores the starting value.
            quantizeAmountDragStart = processor.inputQuantAmount.load();
        };
        amount->onDrag = [this](FigmaElement*, const juce::MouseEvent& e)
        {
            // The result is bounded to -100..100; the vertical distance and the Shift state are
            // handed to ControlMenus::draggedAmount, which works out the new value.
            setInputQuantAmount(ControlMenus::draggedAmount(quantizeAmountDragStart, e.getDistanceFromDragStartY(),
                                                            e.mods.isShiftDown(), -100, 100));
        };
        amount->onDoubleClick = [this](FigmaElement*, const juce::MouseEvent&) { setInputQuantAmount(0); };
    }
    refreshQuantizeTexts();
}

void PluginEditor::setInputQuantAmount(int amount)
{
    // An unchanged value returns here, so a drag that stays on one value raises no requantise
    // request.
    if (amount == processor.inputQuantAmount.load())
        return;
    // The amount first, then the request, so that the block that takes the
    // request quantises with the new amount.
    processor.inputQuantAmount.exchange(amount);
    processor.requantizeRequest.exchange(true);
    // Index 2 of the cache is the input amount in syncControls' array, so the next poll sees no
    // change and does not refresh the texts again.
    quantizeCaches[2] = amount;
    refreshQuantizeTexts();
}

float PluginEditor::menuScale() const
{
    // Returns 1 when no design width is known; otherwise window width over design width, e.g. 1200
    // over a design of 800 gives 1.5.
    if (renderer == nullptr || renderer->getDesignWidth() <= 0)
        return 1.0f;
    return (float) getWidth() / (float) renderer->getDesignWidth();
}

void PluginEditor::openMenu(juce::Component* anchor, const std::vector<DropdownMenu::Item>& items,
                            std::function<void(int)> chosen, int minimumWidth, int maximumHeight)
{
    if (anchor == nullptr)
        return;
    auto* menu = new DropdownMenu();
    menu->minimumWidth = minimumWidth;
    menu->maximumHeight = maximumHeight;
    // The menu may call back after the editor has closed; the SafePointer makes that call do
    // nothing.
    juce::Component::SafePointer<PluginEditor> editor(this);
    menu->onSelect = [editor, chosen = std::move(chosen)](int id, bool)
    {
        if (editor != nullptr && chosen)
            chosen(id);
    };
    // The menu opens at the anchor's bottom-left corner in screen coordinates.
    menu->show(anchor->getScreenBounds().getBottomLeft(), items, menuScale(), this);
}

void PluginEditor::showQuantizeValueMenu(bool clip, FigmaElement* anchor)
{
    // The menu is built from the current value of whichever quantise the element belongs to.
    const int note = clip ? processor.launchQuantNote.load() : processor.inputQuantNote.load();
    openMenu(anchor, ControlMenus::quantiseValueItems(note), [this, clip](int id)
    {
        const int value = ControlMenus::quantiseValueForId(id);
        // Launch quantise is stored directly; input quantise goes through storeInputQuantSetting
        // so a real change also raises a requantise request.
        if (clip)
            processor.launchQuantNote.exchange(value);
        else
            storeInputQuantSetting(processor.inputQuantNote, value);
        refreshQuantizeTexts();
    }, anchor != nullptr ? anchor->getWidth() : 0);
}

void PluginEditor::showQuantizeUnitMenu(bool clip, FigmaElement* anchor)
{
    const int feel = clip ? processor.launchQuantFeel.load() : processor.inputQuantFeel.load();
    openMenu(anchor, ControlMenus::quantiseUnitItems(feel), [this, clip](int id)
    {
        const int value = ControlMenus::quantiseUnitForId(id);
        if (clip)
            processor.launchQuantFeel.exchange(value);
        else
            storeInputQuantSetting(processor.inputQuantFeel, value);
        refreshQuantizeTexts();
    }, anchor != nullptr ? anchor->getWidth() : 0);
}

void PluginEditor::storeInputQuantSetting(std::atomic<int>& setting, int value)
{
    // The setting first, then the request: a block between the two never
    // requantises with the old grid.
    const bool changed = setting.exchange(value) != value;
    if (changed)
        processor.requantizeRequest.exchange(true);
}

void PluginEditor::showLoopLengthDropdown(FigmaElement* anchor)
{
    openMenu(anchor, ControlMenus::loopLengthItems(processor.loopLengthIdx.load()), [this](int id)
    {
        // The chosen id is turned into a loop length index before it is stored, and the length
        // text is redrawn at once without waiting for the poll.
        processor.loopLengthIdx.exchange(ControlMenus::loopLengthForId(id));
        refreshLoopLengthText();
    }, anchor != nullptr ? anchor->getWidth() : 0);
}

void PluginEditor::showVelocityControlDropdown(FigmaElement* anchor)
{
    openMenu(anchor, ControlMenus::velocitySourceItems(processor.velModSource.load()), [this](int id)
    {
        processor.velModSource.exchange(ControlMenus::velocitySourceForId(id));
        refreshSourceText();
    }, anchor != nullptr ? anchor->getWidth() : 0);
}
