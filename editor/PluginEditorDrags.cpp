// Dragging the clips of selected keys: the preview while the pointer moves
// over the keyboards, the drop on a key or on the octave and speed keys of
// the modifier octave, and the drag out of the window as a MIDI file.

#include "PluginEditor.h"

#include "ClipDragRules.h"
#include "ExternalFileDrag.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "MotifKeeperKeyboard.h"

#include <algorithm>

namespace
{
int visibleLayerCount(const PluginProcessor& processor)
{
    return std::clamp(processor.visibleLayers.load(), 1, kNumLayers);
}
}

// Every keyboard loses its drop target, and every keyboard except keepClipPreviewOf also loses its
// clip preview. handleClipDrag passes the hovered keyboard here, so that keyboard's preview is not
// wiped just before it is set again. Called with no keyboard, it clears the previews on all
// keyboards.
void PluginEditor::clearDropHighlights(MotifKeeperKeyboard* keepClipPreviewOf)
{
    for (auto& keyboard : keyboards)
        if (keyboard != nullptr)
        {
            if (keyboard.get() != keepClipPreviewOf)
                keyboard->setClipDragPreview({});
            keyboard->clearDropTarget();
        }
}

// Moves the legend next to the key's rectangle. It leaves the legend where it is when the layer
// has no keyboard or the key has no rectangle.
void PluginEditor::positionDragLegend(juce::Component& legend, int key, int layer)
{
    auto* keyboard = keyboardForLayer(layer);
    const auto rect = keyboard != nullptr ? keyboard->getKeyRect(key) : std::nullopt;
    if (!rect)
        return;
    legend.setTopLeftPosition(dragLegendPosition(*rect, keyboard->getPosition(),
                                                 { legend.getWidth(), legend.getHeight() },
                                                 renderer->root.getWidth(), baseHeight, rowHeight,
                                                 processor.visibleLayers.load()));
}

// Shows the legend beside the key, or hides it when the key is -1, there is no keyboard, or the
// key's rectangle is empty. legendShown records the state, so setVisible and toFront run only when
// the legend changes between hidden and shown. The position is still updated on every call while
// it is shown.
void PluginEditor::updateDragLegend(int key, int layer)
{
    auto* legend = layoutLoaded ? renderer->findElement("drag_modifiers_legend") : nullptr;
    if (legend == nullptr)
        return;
    auto* keyboard = key >= 0 ? keyboardForLayer(layer) : nullptr;
    const auto rect = keyboard != nullptr ? keyboard->getKeyRect(key) : std::nullopt;
    if (rect && rect->getWidth() > 0 && rect->getHeight() > 0)
    {
        positionDragLegend(*legend, key, layer);
        if (!legendShown)
        {
            legend->setVisible(true);
            legend->toFront(false);
            legendShown = true;
        }
        return;
    }
    if (legendShown)
        legend->setVisible(false);
    legendShown = false;
}

// Runs on every pointer move of a selection drag and once more with released set. It returns true
// only when the pointer is outside the editor, which is where the selection becomes an external
// MIDI file drag. In every other case it returns false.
bool PluginEditor::handleClipDrag(int startLayer, const std::set<int>& keys, int startKey,
                                  juce::Point<int> screenPosition, bool ctrl, bool alt, bool shiftUp, bool released)
{
    if (keys.empty())
    {
        clearDropHighlights();
        updateDragLegend(-1, -1);
        return false;
    }

    // Records one entry for each visible keyboard: its layer, whether the pointer lies inside it,
    // and the note under the pointer, or -1 when the pointer is outside that keyboard.
    std::vector<KeyboardUnderPointer> under;
    const int visible = visibleLayerCount(processor);
    for (int layer = 0; layer < visible; ++layer)
        if (auto* keyboard = keyboardForLayer(layer))
        {
            const auto local = keyboard->getLocalPoint(nullptr, screenPosition);
            const bool contains = keyboard->getLocalBounds().contains(local);
            under.push_back({ layer, contains, contains ? keyboard->keyNoteAt(local) : -1 });
        }
    // The last hovered layer and key are passed along with the keyboards under the pointer, so the
    // resolver can take the previous hover into account.
    const auto hover = resolveDragHover(under, getScreenBounds().contains(screenPosition), dragHoverLayer,
                                        dragHoverKey);
    if (hover.outsideEditor)
    {
        clearDropHighlights();
        updateDragLegend(-1, -1);
        dragHoverLayer = dragHoverKey = -1;
        // The export starts only while the button is still held and no external drag is already
        // running. Later moves outside the window therefore do not start a second file drag.
        if (!released && !externalDrag.active)
            exportSelectionAsMidiDrag(keys, startLayer, startKey);
        return true;
    }
    auto* hovered = hover.layer >= 0 ? keyboardForLayer(hover.layer) : nullptr;
    // The pointer is inside the editor but not over a key, for example in a gap between keyboards:
    // highlights are cleared and nothing is dropped.
    if (hovered == nullptr || hover.key < 0)
    {
        clearDropHighlights();
        updateDragLegend(-1, -1);
        return false;
    }
    dragHoverLayer = hover.layer;
    dragHoverKey = hover.key;

    // A position of 0 or more means the hovered key is one of the modifier octave's keys. Such a
    // drop follows its own rules and never moves clips.
    if (const int position = modifierDropPosition(processor, hover.layer, hover.key); position >= 0)
    {
        dropOnModifierKey(startLayer, keys, *hovered, hover.key, position, released);
        return false;
    }

    // The plan checks target keys with the hovered keyboard's own test of which keys are playable.
    const auto plan = planKeyDrop(keys, startKey, startLayer, hover.layer, hover.key, ctrl, shiftUp,
                                  [hovered](int key) { return hovered->isPlayableKey(key); });
    // While the drag is still moving, only the hovered keyboard shows the preview. A plan marked
    // self shows an empty preview. The legend appears only for a valid plan that is not self.
    if (!released)
    {
        clearDropHighlights(hovered);
        hovered->setClipDragPreview(plan.self ? ClipDragPreview {} : plan.preview);
        updateDragLegend(plan.valid && !plan.self ? hover.key : -1, hover.layer);
        return false;
    }

    // On release, highlights and the remembered hover are reset before the drop is applied, so the
    // next drag starts with no state left over. Clips are moved or copied only when plan.apply()
    // agrees.
    clearDropHighlights();
    updateDragLegend(-1, -1);
    dragHoverLayer = dragHoverKey = -1;
    if (plan.apply())
        showClipTransfer(dropDraggedClips(processor, keys, startLayer, hover.layer, plan.distance, shiftUp, ctrl, alt),
                         startLayer, hover.layer);
    return false;
}

// Reports the edit. When something changed, a move between two layers clears the source keyboard's
// selection. The target keyboard then selects the changed keys and takes over the key commands.
void PluginEditor::showClipTransfer(const ClipEditResult& result, int fromLayer, int toLayer)
{
    showClipEdit(result);
    if (!result.changed)
        return;
    if (fromLayer != toLayer)
        if (auto* source = keyboardForLayer(fromLayer))
            source->clearSelection();
    if (auto* target = keyboardForLayer(toLayer))
    {
        target->setSelection(result.targets);
        sendKeyCommandsTo(target);
    }
}

// An empty content set means none of the dragged keys can go to a modifier key. In that case
// highlights are cleared even mid-drag and nothing is applied. On release with content, the drop
// is applied to the start layer and the changed keys get the result's label.
void PluginEditor::dropOnModifierKey(int startLayer, const std::set<int>& keys, MotifKeeperKeyboard& hovered,
                                     int hoveredKey, int position, bool released)
{
    const auto content = modifierDropKeys(processor, keys, startLayer);
    if (content.empty() || released)
    {
        clearDropHighlights();
        updateDragLegend(-1, -1);
        if (released)
            dragHoverLayer = dragHoverKey = -1;
        if (content.empty())
            return;
        const auto result = applyModifierDrop(processor, content, startLayer, position);
        showClipEdit(result);
        if (result.changed)
            if (auto* keyboard = keyboardForLayer(startLayer))
                keyboard->setKeyLabels(result.targets, result.label);
        return;
    }

    // Mid-drag preview: clip previews are cleared on all keyboards, but the hovered and start
    // keyboards keep their drop targets, since they are about to get the modifier preview.
    const auto label = modifierLegendLabel(position);
    auto* start = keyboardForLayer(startLayer);
    for (auto& keyboard : keyboards)
        if (keyboard != nullptr)
        {
            keyboard->setClipDragPreview({});
            if (keyboard.get() != &hovered && keyboard.get() != start)
                keyboard->clearDropTarget();
        }
    // The hovered keyboard shows the drop key, the start keyboard the keys
    // that would change; one keyboard may be both.
    ModifierDropPreview onHovered { hoveredKey, label, {} };
    ModifierDropPreview onStart { -1, label, content };
    // When the drag started on the hovered keyboard, that keyboard's single preview carries both
    // the drop key and the keys that would change.
    if (start == &hovered)
        onHovered.labelKeys = content;
    hovered.setModifierDropPreview(onHovered);
    if (start != nullptr && start != &hovered)
        start->setModifierDropPreview(onStart);
    updateDragLegend(-1, -1);
}

// An empty File means there is nothing to drag, and no drag is started. The SafePointer lets the
// end callback, which may arrive after the editor is deleted, do nothing instead of touching a
// destroyed editor.
void PluginEditor::exportSelectionAsMidiDrag(const std::set<int>& keys, int layer, int startKey)
{
    const auto file = beginExternalDrag(processor, externalDrag, keys, layer, startKey);
    if (file == juce::File())
        return;
    juce::Component::SafePointer<PluginEditor> self(this);
    const bool started = fileDragStart({ file.getFullPathName() }, [self] {
        if (self != nullptr)
            self->externalDrag.finish();
    });
    // A drag that did not start never reports its end (on Linux the framework
    // refuses while another drag runs or the pointer cannot be grabbed).
    if (!started)
        externalDrag.abandon();
}

// Does nothing unless an external drag is running. A fileDragEnd handler, when one is set, takes
// precedence over ending the drag through the window's native handle. In either case the drag
// state is dropped afterwards.
void PluginEditor::endExternalDrag()
{
    if (!externalDrag.active)
        return;
    // Other programs that the drag passed over would otherwise keep talking
    // to a window that no longer exists; nothing is dropped after this.
    if (fileDragEnd)
        fileDragEnd();
    else if (auto* peer = getPeer())
        mk::platform::endExternalFileDrag(peer->getNativeHandle());
    externalDrag.abandon();
}

// While this window's own external file drag passes back over a keyboard, the move is sent to
// handleClipDrag as an ordinary unreleased clip drag, using the modifier keys read at that moment.
// shiftUp is the opposite of Shift held. It returns false when there is no such drag, or it has no
// start key or no keys.
bool PluginEditor::handleInternalDrag(juce::Point<int> screenPosition)
{
    if (!externalDrag.active || externalDrag.startKey < 0 || externalDrag.keys.empty())
        return false;
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    const auto keys = externalDrag.keys; // handleClipDrag may end the drag
    handleClipDrag(externalDrag.layer, keys, externalDrag.startKey, screenPosition, mods.isCtrlDown(),
                   mods.isAltDown(), !mods.isShiftDown(), false);
    return true;
}
