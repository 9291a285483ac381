// Copy, cut, paste and delete of the selected keys' clips, and showing the
// result of every clip edit the editor makes on the keyboards.

#include "PluginEditor.h"

#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "MotifKeeperKeyboard.h"

#include <algorithm>

namespace
{
// 45 ticks of the 33 ms refresh come to 1485 ms.
constexpr int kPasteHintTicks = 45; // about 1.5 s of the refresh timer
}

// A refusal over the audio budget still redraws every key in `result.refresh`. The megabyte figure
// is kAudioBudgetSamples floats times four bytes, divided by 2^20 in integer arithmetic, so it
// rounds down.
void PluginEditor::showClipEdit(const ClipEditResult& result)
{
    if (result.audioPastBudget)
        showNotice(kAudioBudgetTitle, "The keys would then hold more than the "
                                          + juce::String(kAudioBudgetSamples * (int64_t) sizeof(float) / (1 << 20))
                                          + " MB of audio the plug-in can keep, so nothing was changed. "
                                            "Remove audio from other keys first.");
    for (const auto& touched : result.refresh)
        refreshKeyDisplay(touched.key, touched.layer);
}

void PluginEditor::copyClips(const std::set<int>& keys, bool cut, int layer)
{
    showClipEdit(copyClipsToClipboard(processor, *clipboard, keys, cut, layer));
}

void PluginEditor::pasteClipsFromClipboard(const std::set<int>& keys, bool transpose, bool merge, int layer)
{
    // The leading `::` calls the free function of the same name; without it the call would resolve
    // to this member and recurse.
    const auto result = ::pasteClipsFromClipboard(processor, *clipboard, keys, transpose, merge, layer);
    showClipEdit(result);
    // When the paste changed nothing, the selection, the offset labels and the hint are left as
    // they were.
    if (!result.changed)
        return;
    // keyboardForLayer falls back to the base keyboard, so a paste on a layer without its own
    // keyboard selects keys there.
    if (auto* keyboard = keyboardForLayer(layer))
    {
        keyboard->setSelection(result.targets);
        if (transpose)
            keyboard->setKeyOffsetLabels(result.offsetLabels);
    }
    if (!layoutLoaded || result.targets.empty())
        return;
    if (auto* hint = renderer->findElement("paste_modifiers_hint"))
    {
        // `targets` is an ordered set, so the hint sits under the lowest pasted key.
        positionDragLegend(*hint, *result.targets.begin(), layer);
        hint->setVisible(true);
        hint->toFront(false);
        pasteHintCountdown = kPasteHintTicks;
    }
}

void PluginEditor::deleteSelectedClips()
{
    // Each layer's own keyboard: a layer without one has no selection.
    std::map<int, std::set<int>> selections;
    // Clamping keeps a stray visibleLayers value from skipping every layer or reaching past
    // kNumLayers.
    const int visible = std::clamp(processor.visibleLayers.load(), 1, kNumLayers);
    for (int layer = 0; layer < visible; ++layer)
        if (auto* keyboard = getKeyboard(layer))
            selections[layer] = keyboard->getSelection();
    showClipEdit(deleteSelectedKeys(processor, selections));
}
