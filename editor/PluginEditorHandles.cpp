// The handles below the keyboards (the modifier octave and the key-snap
// range), the fallback octave controls, and the version label.

#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "HandleGeometry.h"
#include "KeysnapFill.h"
#include "MotifKeeperKeyboard.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cmath>

// Rebuilt from scratch on every call, and there is no label without a title element. Its height is
// 0.58 of the title's height but at least 12, so a 40 px title gives 23.2 and a 15 px title gives
// 12. The label sits 10 px right of the title, and the font's descent is added to its height so
// that descenders are not cut off. It starts hidden, and each click on the title toggles it.
void PluginEditor::buildVersionLabel()
{
    versionLabel.reset();
    auto* title = renderer != nullptr ? renderer->findElement("title") : nullptr;
    if (title == nullptr)
        return;

    versionLabel = std::make_unique<juce::Label>("version", "0.2.1");
    const float height = juce::jmax(0.58f * (float) title->getHeight(), 12.0f);
    juce::Font font(height, juce::Font::plain);
    if (auto typeface = renderer->getTypeface("DM Sans", 700))
        font = juce::Font(typeface).withHeight(height);
    versionLabel->setFont(font);
    versionLabel->setColour(juce::Label::textColourId, juce::Colour(0xfff4b03cu));
    versionLabel->setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000u));
    versionLabel->setJustificationType(juce::Justification::bottomLeft);
    versionLabel->setBorderSize({ 0, 0, 0, 0 });
    versionLabel->setInterceptsMouseClicks(false, false);
    const float descent = font.getDescent();
    versionLabel->setBounds(title->getX() + title->getWidth() + 10, title->getY(), 140,
                            title->getHeight() + (int) std::ceil(descent));
    renderer->root.addChildComponent(*versionLabel);

    // The title must take clicks for its onMouseDown to fire. Its children do not take clicks.
    title->setInterceptsMouseClicks(true, false);
    title->onMouseDown = [this](FigmaElement*, const juce::MouseEvent&)
    {
        if (versionLabel != nullptr)
            versionLabel->setVisible(! versionLabel->isVisible());
    };
}

namespace
{
// Note names with sharps and middle C (60) as "C3".
juce::String noteName(int note) { return juce::MidiMessage::getMidiNoteName(note, true, true, 3); }
}

// The start and end are two separate atomics, loaded one after the other.
HandleGeometry::KeysnapRange PluginEditor::publishedKeysnapRange() const
{
    return { processor.publishedKeySnapStart.load(), processor.publishedKeySnapEnd.load() };
}

// The request sent to the audio thread is capped at 116, so a base of 120 is requested as 116. The
// keyboards' zones are then moved, and the key-snap range is widened when it needs to be.
void PluginEditor::moveModifierOctave(int base)
{
    // The shown base first, then the request the audio thread applies.
    processor.publishedModOctaveBase.exchange(base);
    processor.requestModifierOctaveBase(juce::jmin(base, 116));
    applyZoneStartToKeyboards();
    extendKeysnapForOctave(base);
}

// Picks one control in this order: the move_modifiers handle dragged sideways, then the
// modifier_octave element dragged up and down, then a slider built here. Earlier controls are
// reset first, so a rebuild leaves no stale pointer or component behind.
void PluginEditor::buildOctaveControl()
{
    modifierOctaveElement = nullptr;
    octaveSlider.reset();
    octaveLabel.reset();
    if (renderer == nullptr)
        return;

    if (auto* handle = renderer->findElement("move_modifiers"))
    {
        handle->setInterceptsMouseClicks(true, false);
        handle->setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
        // The drag is measured against keyboard 0 and the base at mouse down. On each move, the
        // offset and octaveWidth give the new base.
        handle->onMouseDown = [this](FigmaElement*, const juce::MouseEvent& e)
        {
            if (auto* keyboard = keyboards[0].get())
            {
                modifierDragStartX = e.getEventRelativeTo(keyboard).position.x;
                modifierDragStartBase = processor.publishedModOctaveBase.load();
            }
        };
        handle->onDrag = [this](FigmaElement*, const juce::MouseEvent& e)
        {
            auto* keyboard = keyboards[0].get();
            if (keyboard == nullptr || octaveWidth <= 0.0f)
                return;
            const float dragX = e.getEventRelativeTo(keyboard).position.x - modifierDragStartX;
            const int base = HandleGeometry::draggedModifierBase(modifierDragStartBase, dragX, octaveWidth);
            // Most pixel moves leave the base unchanged, and those send no request.
            if (base == processor.publishedModOctaveBase.load())
                return;
            moveModifierOctave(base);
            placeModifierHandle();
            refreshOctaveName();
        };
        placeModifierHandle();
        return;
    }

    if (auto* element = renderer->findElement("modifier_octave"))
    {
        modifierOctaveElement = element;
        element->setInterceptsMouseClicks(true, false);
        element->setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
        // octaveDragActive is set on mouse down and cleared by onClick. Drags are ignored until
        // the next press.
        element->onMouseDown = [this](FigmaElement*, const juce::MouseEvent& e)
        {
            octaveDragActive = true;
            octaveDragStartY = e.y;
            octaveDragStartValue = processor.publishedModOctaveBase.load();
        };
        element->onDrag = [this](FigmaElement*, const juce::MouseEvent& e)
        {
            if (! octaveDragActive)
                return;
            moveModifierOctave(HandleGeometry::draggedFallbackOctave(octaveDragStartValue, octaveDragStartY, e.y));
            refreshOctaveName();
        };
        element->onClick = [this](FigmaElement*, const juce::MouseEvent&) { octaveDragActive = false; };
        refreshOctaveName();
        return;
    }

    octaveLabel = std::make_unique<juce::Label>("octave", "Mod oct");
    octaveLabel->setColour(juce::Label::textColourId, juce::Colour(0xffffffffu));
    octaveLabel->setColour(juce::Label::backgroundColourId, juce::Colour(0xcc101014u));
    octaveLabel->setJustificationType(juce::Justification::centred);
    addAndMakeVisible(*octaveLabel);
    // The slider steps by 12 from 0, shows each value as a note name, and reads typed text as an
    // integer.
    octaveSlider = std::make_unique<juce::Slider>(juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
    octaveSlider->setRange(0.0, 116.0, 12.0);
    octaveSlider->setTextBoxIsEditable(true);
    octaveSlider->setSize(70, 22);
    octaveSlider->textFromValueFunction = [](double value) { return noteName((int) value); };
    octaveSlider->valueFromTextFunction = [](const juce::String& text) { return (double) text.getIntValue(); };
    octaveSlider->setValue(processor.publishedModOctaveBase.load(), juce::dontSendNotification);
    octaveSlider->onValueChange = [this]
    {
        // Both the shown and the requested values are limited to 0..116. The key-snap range is
        // widened from the raw slider value.
        const int value = (int) octaveSlider->getValue();
        processor.publishedModOctaveBase.exchange(juce::jlimit(0, 116, value));
        processor.requestModifierOctaveBase(juce::jlimit(0, 116, value));
        applyZoneStartToKeyboards();
        extendKeysnapForOctave(value);
    };
    addAndMakeVisible(*octaveSlider);
}

// Updates whichever control exists, and only when its value differs. The slider is set without
// notification so that onValueChange does not send the base back to the processor.
void PluginEditor::refreshOctaveName()
{
    const int base = processor.publishedModOctaveBase.load();
    if (modifierOctaveElement != nullptr)
    {
        const auto name = noteName(base);
        if (modifierOctaveElement->text != name)
        {
            modifierOctaveElement->text = name;
            modifierOctaveElement->repaintWhatItPaints();
        }
    }
    else if (octaveSlider != nullptr && (int) octaveSlider->getValue() != base)
        octaveSlider->setValue(base, juce::dontSendNotification);
}

// Does nothing without the handle or key positions. When the geometry gives no position, the
// handle stays where it is.
void PluginEditor::placeModifierHandle()
{
    auto* handle = renderer != nullptr ? renderer->findElement("move_modifiers") : nullptr;
    if (handle == nullptr || keyPositions.empty())
        return;
    if (const auto x = HandleGeometry::modifierHandleX(keyPositions, processor.publishedModOctaveBase.load(),
                                                       keyPositionsOffsetX, handle->getWidth()))
        handle->setTopLeftPosition(*x, handle->getY());
}

// Acts only when the geometry returns a wider range. The processor is updated first, then the
// handles and keyboards, which read the published range.
void PluginEditor::extendKeysnapForOctave(int base)
{
    if (const auto widened = HandleGeometry::keysnapRangeForOctave(publishedKeysnapRange(), base))
    {
        processor.setKeysnapRange(widened->start, widened->end);
        placeKeysnapHandles();
        applyKeysnapRangeToKeyboards();
    }
}

// low chooses whether the drag moves the start or the end of the range. The pointer is measured
// relative to keyboard 0.
void PluginEditor::wireKeysnapHandle(FigmaElement& handle, bool low)
{
    handle.onDrag = [this, low](FigmaElement*, const juce::MouseEvent& e)
    {
        auto* keyboard = keyboards[0].get();
        if (keyboard == nullptr || keyPositions.empty())
            return;
        const float x = e.getEventRelativeTo(keyboard).position.x;
        const int base = processor.publishedModOctaveBase.load();
        const auto range = low ? HandleGeometry::draggedKeysnapStart(keyPositions, x, publishedKeysnapRange(), base)
                               : HandleGeometry::draggedKeysnapEnd(keyPositions, x, publishedKeysnapRange(), base);
        processor.setKeysnapRange(range.start, range.end);
        placeKeysnapHandles();
        applyKeysnapRangeToKeyboards();
    };
}

void PluginEditor::applyZoneStartToKeyboards()
{
    const int base = processor.publishedModOctaveBase.load();
    for (auto& keyboard : keyboards)
        if (keyboard != nullptr)
            keyboard->setZoneStart(base);
}

void PluginEditor::applyKeysnapRangeToKeyboards()
{
    const auto range = publishedKeysnapRange();
    for (auto& keyboard : keyboards)
        if (keyboard != nullptr)
            keyboard->setKeysnapRange(range.start, range.end);
}

// Handles are moved only when key positions exist. The fill is repainted only when a shaded area
// changed. The cache always records the range last placed.
void PluginEditor::placeKeysnapHandles()
{
    if (renderer == nullptr)
        return;
    auto* low = renderer->findElement("keysnap_handle_low");
    auto* high = renderer->findElement("keysnap_handle_high");
    const auto range = publishedKeysnapRange();
    const auto fillBounds = keysnapFill != nullptr ? keysnapFill->getLocalBounds() : juce::Rectangle<int>();
    const auto placed = HandleGeometry::placeKeysnap(keyPositions, range, keyPositionsOffsetX,
                                                     low != nullptr ? low->getWidth() : 0,
                                                     high != nullptr ? high->getWidth() : 0, fillBounds);
    if (! keyPositions.empty())
    {
        if (low != nullptr)
            low->setTopLeftPosition(placed.lowHandleX, low->getY());
        if (high != nullptr)
            high->setTopLeftPosition(placed.highHandleX, high->getY());
    }
    if (keysnapFill != nullptr)
    {
        const auto below = placed.shadedBelow.toFloat();
        const auto above = placed.shadedAbove.toFloat();
        if (keysnapFill->leftFill != below || keysnapFill->rightFill != above)
        {
            keysnapFill->leftFill = below;
            keysnapFill->rightFill = above;
            keysnapFill->repaint();
        }
    }
    keysnapRangeCache = { range.start, range.end };
}
