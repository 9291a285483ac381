// Clip files dragged over and dropped on the keyboards, and the keyboard
// callbacks of the clip gestures.

#include "PluginEditor.h"

#include "MotifKeeperKeyboard.h"

// Each callback captures its keyboard's layer, so the editor methods learn which keyboard a
// gesture came from.
void PluginEditor::bindClipGestures(MotifKeeperKeyboard& keyboard, int layer)
{
    // The keyboards live inside the editor, so their callbacks may hold it.
    keyboard.onCopy = [this, layer](const std::set<int>& keys, bool cut) { copyClips(keys, cut, layer); };
    keyboard.onPaste = [this, layer](const std::set<int>& keys, bool shiftUp, bool altDown) {
        pasteClipsFromClipboard(keys, shiftUp, altDown, layer);
    };
    // The keys passed in are ignored: the delete acts on the current selection.
    keyboard.onDelete = [this](const std::set<int>&) { deleteSelectedClips(); };
    keyboard.onDragSelection = [this, layer](const std::set<int>& keys, int key, juce::Point<int> screenPoint,
                                             bool ctrl, bool alt, bool shiftUp, bool released) {
        return handleClipDrag(layer, keys, key, screenPoint, ctrl, alt, shiftUp, released);
    };
    keyboard.onFileDragPreview = [this, layer](const juce::StringArray& files, int key) {
        return fileDragPreviewKeys(files, key, layer);
    };
    keyboard.onFilesDropped = [this, layer](const juce::StringArray& files, int key) {
        dropFilesOnKey(files, key, layer);
    };
    keyboard.onInternalDrag = [this](juce::Point<int> screenPoint) { return handleInternalDrag(screenPoint); };
    keyboard.onDragEnded = [this] { fileDragEnded(); };
}

// The preview is worked out and kept by filePreview, and the same object is handed to the drop
// later.
std::set<int> PluginEditor::fileDragPreviewKeys(const juce::StringArray& files, int key, int layer)
{
    return filePreview.keysFor(processor, files, key, layer);
}

// The preview is always forgotten. Highlights are cleared only while this window's own external
// drag is active, since that drag is the one that drew them.
void PluginEditor::fileDragEnded()
{
    forgetFileDragPreview();
    if (externalDrag.active)
    {
        clearDropHighlights();
        updateDragLegend(-1, -1);
    }
}

// Modifier keys are read when the drop happens. isPlayable stays empty when the layer has no
// keyboard. A drop of this window's own file clears the drag highlights. On a change, the source
// layer named by the result loses its selection, and the drop keyboard selects the changed keys
// and takes the key commands.
void PluginEditor::dropFilesOnKey(const juce::StringArray& files, int key, int layer)
{
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    const DropModifiers modifiers { mods.isCtrlDown(), mods.isAltDown(), mods.isShiftDown() };
    auto* keyboard = getKeyboard(layer);
    std::function<bool(int)> isPlayable;
    if (keyboard != nullptr)
        isPlayable = [keyboard](int k) { return keyboard->isPlayableKey(k); };

    const auto result = ::dropFilesOnKey(processor, externalDrag, filePreview, files, key, layer, modifiers, isPlayable);
    if (result.ownFile)
    {
        clearDropHighlights();
        updateDragLegend(-1, -1);
    }
    showClipEdit(result.edit);
    if (!result.edit.changed)
        return;
    if (result.clearSelectionLayer >= 0)
        if (auto* source = getKeyboard(result.clearSelectionLayer))
            source->clearSelection();
    if (keyboard != nullptr)
    {
        keyboard->setSelection(result.edit.targets);
        sendKeyCommandsTo(keyboard);
    }
}
