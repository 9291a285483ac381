// The editor's construction and destruction, and its window size rules.

#include "PluginEditor.h"

#include "CascadeOverlay.h"
#include "DropdownMenu.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "KeysnapFill.h"
#include "MotifKeeperKeyboard.h"
#include "WindowSizeRules.h"

namespace
{
constexpr int kFallbackWidth = 1200, kFallbackHeight = 489;
constexpr int kRefreshIntervalMs = 33;

// The whole pixels inside an area.
juce::Rectangle<int> wholePixelsWithin(juce::Rectangle<float> area)
{
    // Rounds inward, so an area from x 10.3 to 20.7 gives pixels 11 to 20 and only pixels that are
    // fully covered are left out of the fill.
    return juce::Rectangle<int>::leftTopRightBottom((int) std::ceil(area.getX()), (int) std::ceil(area.getY()),
                                                    (int) std::floor(area.getRight()),
                                                    (int) std::floor(area.getBottom()));
}

std::optional<int> mainDisplayUserHeight()
{
    // Returns nullopt when there is no primary display.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.getHeight();
    return std::nullopt;
}
} // namespace

// Delegates with an empty AssetSource, which leaves the renderer's own asset source in place.
PluginEditor::PluginEditor(PluginProcessor& p) : PluginEditor(p, AssetSource {}) {}

// displayUserHeight holds a function, which setKeyboardCount calls each time to get the current
// display height.
PluginEditor::PluginEditor(PluginProcessor& p, AssetSource assets)
    : juce::AudioProcessorEditor(p), displayUserHeight(mainDisplayUserHeight), processor(p),
      renderer(std::make_unique<FigmaRenderer>()), layerScratch(std::make_unique<LayerDisplay>())
{
    setWantsKeyboardFocus(true);
    presets = makePresetFlow();
    if (assets)
        renderer->assetSource = std::move(assets);
    // Whether the layout loads decides between the full editor and a fixed fallback size.
    layoutLoaded = renderer->load();
    setResizable(true, true);
    setConstrainer(&constrainer);

    if (layoutLoaded)
    {
        hideOverlays(*renderer);
        addAndMakeVisible(renderer->root);
        wireControls();
        buildVersionLabel();
        mountKeyboards();
        buildOctaveControl();
        // setKeyboardCount sizes the window, and resized then scales the root to that size.
        setKeyboardCount(processor.visibleLayers.load());
        resized();
    }
    else
    {
        // Without a layout, the window keeps a fixed aspect between these limits.
        constrainer.setSizeLimits(900, 366, 1800, 733);
        constrainer.setFixedAspectRatio((double) kFallbackWidth / (double) kFallbackHeight);
        setSize(kFallbackWidth, kFallbackHeight);
    }
    startTimer(kRefreshIntervalMs);
}

PluginEditor::~PluginEditor()
{
    // The external drag is ended and the timer stopped before the other members are released.
    endExternalDrag();
    stopTimer();
    dropTarget.revoke();
    // Settings, including a remembered window width, are saved each time the editor closes.
    processor.settings.save();
    DropdownMenu::dismissMenusOwnedBy(this);
    notice.reset();
    if (layoutLoaded)
        renderer->root.removeMouseListener(this);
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
    // The fill shows only where no opaque part of the layout lies over it
    // (the framework leaves those out only below parts without a transform,
    // and the layout is scaled).
    if (layoutLoaded)
        for (auto* part : renderer->root.getChildren())
            if (part->isVisible() && part->isOpaque())
                g.excludeClipRegion(wholePixelsWithin(getLocalArea(part, part->getLocalBounds().toFloat())));
    g.fillAll(juce::Colour(0xff1a1a1e));
}

void PluginEditor::resized()
{
    // An open menu was laid out for the old size and would stay behind,
    // cut off from its button.
    DropdownMenu::closeMenusOwnedBy(this);
    if (layoutLoaded)
    {
        // The scale follows the width, so a design width of 1200 in an 1800 px window gives 1.5;
        // the root keeps its design bounds and the transform scales it.
        const float scale = (float) getWidth() / (float) renderer->getDesignWidth();
        renderer->root.setTransform(juce::AffineTransform::scale(scale));
        renderer->root.setBounds(0, 0, renderer->getDesignWidth(), renderer->getDesignHeight());
    }
    if (octaveSlider != nullptr && octaveLabel != nullptr)
    {
        octaveLabel->setBounds(8, 6, 78, 22);
        octaveSlider->setBounds(88, 6, 150, 22);
    }
    // The width is stored only while rememberWidth is set.
    if (rememberWidth)
        processor.settings.windowWidth = getWidth();
    // Painted whole again over the next ticks (see repaintsWholeAfterResize).
    ticksSinceResize = 0;
}

void PluginEditor::setKeyboardCount(int count)
{
    // Does nothing without a layout or a row height, because every position below is derived from
    // rowHeight.
    if (!layoutLoaded || rowHeight < 1)
        return;
    const int n = juce::jlimit(1, 4, count);
    keyboardCount = n;
    // Fewer than 4 keyboards move the rows up; with rowHeight 100 and 2 keyboards, the shift is
    // -200.
    const int shift = rowHeight * (n - 4);

    for (int layer = 0; layer < 4; ++layer)
    {
        auto& keyboard = keyboards[(size_t) layer];
        if (keyboard == nullptr)
            continue;
        keyboard->setVisible(layer < n);
        if (layer < n)
            if (auto* element = renderer->findElement("keyboard_" + juce::String(layer + 1)))
                keyboard->setBounds(element->layoutBounds.translated(0, shift));
    }
    for (const auto& shifted : shiftedElements)
        shifted.component->setTopLeftPosition(shifted.component->getX(), shifted.designY + shift);
    if (keysnapFill != nullptr)
        keysnapFill->setTopLeftPosition(keysnapFill->getX(), keysnapFillDesignY + shift);
    placeKeysnapHandles();
    placeModifierHandle();

    const auto rules = windowSizeRules(renderer->getDesignWidth(), baseHeight, rowHeight, n,
                                       processor.settings.windowWidth,
                                       displayUserHeight ? displayUserHeight() : std::nullopt);
    constrainer.setFixedAspectRatio(rules.aspect);
    constrainer.setSizeLimits(rules.minWidth, rules.minHeight, rules.maxWidth, rules.maxHeight);
    setSize(rules.width, rules.height);
}

MotifKeeperKeyboard* PluginEditor::getKeyboard(int layer) const
{
    // Returns nullptr for a layer outside 0 to 3.
    return layer >= 0 && layer < 4 ? keyboards[(size_t) layer].get() : nullptr;
}

MotifKeeperKeyboard* PluginEditor::keyboardForLayer(int layer) const
{
    // Layer 0, an out-of-range layer or a missing keyboard all fall back to keyboard 0, which may
    // itself be null.
    if (layer >= 1 && layer <= 3 && keyboards[(size_t) layer] != nullptr)
        return keyboards[(size_t) layer].get();
    return keyboards[0].get();
}
