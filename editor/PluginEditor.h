#pragma once

#include "ClipModel.h"
#include "ClipTransfer.h"
#include "Clipboard.h"
#include "FileDrops.h"
#include "DropdownMenu.h"
#include "EditorKeys.h"
#include "HandleGeometry.h"
#include "LayerDisplay.h"
#include "ModifierButtons.h"
#include "PresetFlow.h"
#include "PluginProcessor.h"
#include "WindowDropTarget.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class CascadeOverlay;
class FigmaElement;
class FigmaRenderer;
class KeysnapFill;
class MotifKeeperKeyboard;

// The plug-in's window: the layout built from the embedded documents, one
// on-screen keyboard per layer, the cascade overlay and the key-snap fill,
// kept up to date from the processor by a 33 ms refresh. Members live in
// files by concern: construction and size rules (PluginEditor.cpp), mounting
// the keyboards (PluginEditorMount.cpp), the refresh (PluginEditorRefresh.cpp),
// the control displays it drives (PluginEditorControlDisplays.cpp), the
// clipboard (PluginEditorClipboard.cpp), dragging clips (PluginEditorDrags.cpp),
// dropping files on the keyboards (PluginEditorDrops.cpp), the
// controls (PluginEditorControls.cpp), the option menus
// (PluginEditorMenus.cpp), the presets (PluginEditorPresets.cpp), the handles
// and the version label (PluginEditorHandles.cpp), and the window's keys and
// modifier buttons (PluginEditorKeys.cpp).
// Message thread only; never holds the processor's lock while it calls a
// component.
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::FileDragAndDropTarget,
                     private juce::Timer
{
public:
    explicit PluginEditor(PluginProcessor& processor);
    // Where the layout, the theme and the images come from: the embedded
    // assets unless another source is handed in (tests use layouts of their own).
    using AssetSource = std::function<std::pair<const char*, int32_t>(const juce::String& fileName)>;
    PluginEditor(PluginProcessor& processor, AssetSource assets);
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Hides the dialogs and hints of the layout that stay hidden until they
    // are needed.
    static void hideOverlays(FigmaRenderer& renderer);

    // --- keyboards ---------------------------------------------------------------
    void mountKeyboards();
    // Builds the keyboard of one layer in the place of a layout element;
    // without the element, `slot` keeps what it held.
    void mountKeyboardLayer(const juce::String& elementName, int layer, std::unique_ptr<MotifKeeperKeyboard>& slot);
    // Shows 1 to 4 keyboards, moves what lies below them by whole rows and
    // applies the window size rules.
    void setKeyboardCount(int count);
    int getKeyboardCount() const { return keyboardCount; }
    // Height of the main display's user area, when there is a display; the
    // size rules keep the window inside it. Tests hand in their own.
    std::function<std::optional<int>()> displayUserHeight;
    // The keyboard of an upper layer when it exists, else the base layer's.
    MotifKeeperKeyboard* keyboardForLayer(int layer) const;
    MotifKeeperKeyboard* getKeyboard(int layer) const;
    // Brings one key of one keyboard up to date after an edit.
    void refreshKeyDisplay(int key, int layer);
    // A key outside the key-snap range that teaches the scale when played.
    bool isKeysnapLearningKey(int key, int layer) const;

    // --- clip edits from the keyboards ------------------------------------------
    // Copies (and with `cut` empties) the clips of `keys` on `layer`.
    void copyClips(const std::set<int>& keys, bool cut, int layer);
    // Pastes the clipboard onto `keys` of `layer`; the keyboard then selects
    // the pasted keys, labels the transposed ones and shows the paste hint.
    void pasteClipsFromClipboard(const std::set<int>& keys, bool transpose, bool merge, int layer);
    // Empties the selected keys of every visible keyboard as one undo step.
    void deleteSelectedClips();
    // The clipboard the edits use (the system's unless a test hands in another).
    void setClipboard(std::unique_ptr<ClipboardAccess> access) { clipboard = std::move(access); }
    // Starts the operating system's drag of exported files: true when it
    // started, and then `finished` runs once it has ended. The framework's
    // unless a test hands in another.
    using FileDragStart = std::function<bool(const juce::StringArray& files, std::function<void()> finished)>;
    void setFileDragStart(FileDragStart start) { fileDragStart = std::move(start); }
    // Ends a drag that started and has not finished, as the window closes
    // (the operating system's, unless a test hands in another).
    void setFileDragEnd(std::function<void()> end) { fileDragEnd = std::move(end); }

    // A clip drag on the keyboard of `startLayer` moved, changed its modifier
    // keys or was released at `screenPosition`: previews or performs the drop.
    // True when the pointer is outside the window (the drag becomes a file
    // drag of the clips as a MIDI file, and the keyboard stops tracking it).
    bool handleClipDrag(int startLayer, const std::set<int>& keys, int startKey, juce::Point<int> screenPosition,
                        bool ctrl, bool alt, bool shiftUp, bool released);
    // Empties the clip-drag preview of every keyboard but `keep` and the
    // modifier-drop preview of every keyboard.
    void clearDropHighlights(MotifKeeperKeyboard* keep = nullptr);
    // Shows the drag legend under `key` of `layer`, or hides it (key below 0).
    void updateDragLegend(int key, int layer);
    void positionDragLegend(juce::Component& legend, int key, int layer);
    const ExternalDragState& getExternalDrag() const { return externalDrag; }

    // Keys to highlight while clip files hover over `key` of `layer`.
    std::set<int> fileDragPreviewKeys(const juce::StringArray& files, int key, int layer);
    void forgetFileDragPreview() { filePreview.forget(); }
    // Clip files dropped on `key` of `layer`.
    void dropFilesOnKey(const juce::StringArray& files, int key, int layer);

    // --- refresh -------------------------------------------------------------------
    // The mirroring pass of the refresh timer (the timer calls it every 33 ms;
    // tests call it by hand).
    void syncFromProcessor();
    // The whole timer tick.
    void refreshTick() { timerCallback(); }

    CascadeOverlay* getCascadeOverlay() const { return cascadeOverlay.get(); }
    KeysnapFill* getKeysnapFill() const { return keysnapFill.get(); }
    FigmaRenderer* getRenderer() const { return renderer.get(); }
    bool isLayoutLoaded() const { return layoutLoaded; }

    // Key positions of the base-layer keyboard (for the handles above it).
    using KeyPosition = HandleGeometry::KeyPosition;

    // --- the window's keys and preset files dropped on it ----------------------------
    // Every key of the window reaches the editor (the keyboards take no focus
    // of their own): undo and redo, and the clip commands, which go to the
    // keyboard whose selection the musician set last (by a press on it, a
    // clip drag or a file drop). While the save-as dialog is up every key goes
    // to its name field and none acts on the window under it; under the
    // change confirmation no key acts.
    bool keyPressed(const juce::KeyPress& key) override;
    // A plain press anywhere in the window clears the selection of every
    // keyboard it did not land on.
    void mouseDown(const juce::MouseEvent& e) override;
    // Whenever the focus comes back into the window while a dialog is up,
    // the dialog keeps it.
    void focusGained(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // --- what the tests look at -------------------------------------------------------
    PresetFlow& getPresetFlow() { return *presets; }
    bool isShowingSaveFailure() const { return isShowingNotice(kSaveFailureTitle); }
    bool isShowingNotice(const juce::String& title) const
    {
        return notice != nullptr && notice->isVisible() && notice->getName() == title;
    }
    juce::Component* getNotice() const { return notice.get(); }
    static constexpr const char* kSaveFailureTitle = "Preset not saved";
    static constexpr const char* kLoadFailureTitle = "Preset not loaded";
    static constexpr const char* kAudioBudgetTitle = "Audio not added";
    juce::Label* getVersionLabel() const { return versionLabel.get(); }

private:
    void timerCallback() override;

    // Refresh steps.
    void syncControls();
    void syncKeyboards();
    void syncLayerClips(int layer, const LayerDisplay& display, const std::set<int>& skipKeys);
    void syncLayerPlayback(int layer, const LayerDisplay& display, double recordLoopMs,
                           const std::set<int>& recordingKeys);
    void syncCascadeLinks();
    void showClip(MotifKeeperKeyboard& keyboard, int key, int layer, const LayerDisplay::KeyRevision& revision);
    std::array<bool, 12> modifierLamps() const;
    bool setToggleFromCache(const juce::String& elementName, bool value, bool& cache);
    void setElementToggle(const juce::String& elementName, bool value);

    // Control displays (texts and toggles that several controls share).
    void refreshModifierButtons(const std::array<bool, 12>& lamps);
    void refreshLoopText();
    void refreshResamplingText();
    void refreshInteraction();
    void refreshPowerDisplay();
    void refreshAmountText();
    void refreshTrigger();
    void refreshMono();
    void refreshQuantizeTexts();
    void refreshLoopLengthText();
    void refreshSourceText();
    void refreshPresetLabel();
    void refreshOctaveName();

    // Clip edits.
    void bindClipGestures(MotifKeeperKeyboard& keyboard, int layer);
    void showClipEdit(const ClipEditResult& result);
    void showClipTransfer(const ClipEditResult& result, int fromLayer, int toLayer);
    void dropOnModifierKey(int startLayer, const std::set<int>& keys, MotifKeeperKeyboard& hovered, int hoveredKey,
                           int position, bool released);
    void exportSelectionAsMidiDrag(const std::set<int>& keys, int layer, int startKey);
    bool handleInternalDrag(juce::Point<int> screenPosition);
    void fileDragEnded();

    void placeKeysnapHandles();
    void placeModifierHandle();
    void routeNote(int layer, int key, float velocity, bool on);

    // Controls (PluginEditorControls.cpp).
    void wireControls();
    void changeKeyboardCount(int step);

    // Option menus (PluginEditorMenus.cpp).
    void wireQuantizeMenus();
    void showQuantizeValueMenu(bool clip, FigmaElement* anchor);
    void showQuantizeUnitMenu(bool clip, FigmaElement* anchor);
    void showLoopLengthDropdown(FigmaElement* anchor);
    void showVelocityControlDropdown(FigmaElement* anchor);
    void storeInputQuantSetting(std::atomic<int>& setting, int value);
    void setInputQuantAmount(int amount);
    float menuScale() const;
    // Opens a themed menu under `anchor`; `chosen` gets the chosen id unless
    // the window has gone.
    void openMenu(juce::Component* anchor, const std::vector<DropdownMenu::Item>& items,
                  std::function<void(int)> chosen, int minimumWidth, int maximumHeight = 0);

    // Presets (PluginEditorPresets.cpp).
    std::unique_ptr<PresetFlow> makePresetFlow();
    void wirePresetControls();
    void showPresetMenu(FigmaElement* anchor);
    void stepPreset(int direction);
    void requestPresetLoad(const juce::String& name);
    void loadPendingPreset();
    void clearPendingPreset();
    void commitSaveAs();
    void presetLoaded();
    void showChangeConfirmation();
    void hideChangeConfirmation();
    void showSaveAsDialog();
    void hideSaveAsDialog();
    void showSaveFailure(const juce::String& name);
    void showLoadFailure(const juce::StringArray& names, bool skipped);
    static juce::String presetDisplayName(const juce::String& name);
    // A warning the musician confirms with OK; it replaces one still shown.
    void showNotice(const juce::String& title, const juce::String& text);

    // Handles and the version label (PluginEditorHandles.cpp).
    void buildVersionLabel();
    void buildOctaveControl();
    void wireKeysnapHandle(FigmaElement& handle, bool low);
    void moveModifierOctave(int base);
    void applyZoneStartToKeyboards();
    void applyKeysnapRangeToKeyboards();
    void extendKeysnapForOctave(int base);
    HandleGeometry::KeysnapRange publishedKeysnapRange() const;

    // Focus and dialogs (PluginEditorKeys.cpp).
    juce::TextEditor* shownSaveAsField() const;
    bool isChangeConfirmationShown() const;
    // Gives the focus to the dialog that is up: the save-as field, or the
    // window itself under the change confirmation (so that no keyboard holds it).
    void keepFocusOnDialog();
    // After a message of the window was closed with its button (it had the
    // focus): the window takes the focus back, to the dialog that is up.
    void takeFocusBackFromNotice();
    MotifKeeperKeyboard* keyCommandKeyboard() const;
    // The clip commands of the computer keyboard go to `keyboard` from now on.
    void sendKeyCommandsTo(const MotifKeeperKeyboard* keyboard);

    // Modifier buttons (PluginEditorKeys.cpp).
    void wireModifierButton(const ModifierButtons::ModButtonDef& row);
    void showModifierDropdown(const ModifierButtons::ModButtonDef& row, FigmaElement* anchor);
    std::atomic<int>* modifierOptionSetting(ModifierButtons::OptionKind kind, int direction);

    PluginProcessor& processor;
    std::unique_ptr<FigmaRenderer> renderer;
    bool layoutLoaded = false;
    std::array<std::unique_ptr<MotifKeeperKeyboard>, 4> keyboards;
    std::unique_ptr<CascadeOverlay> cascadeOverlay;
    juce::ComponentBoundsConstrainer constrainer;
    int rowHeight = 0;
    int baseHeight = 0;
    int keyboardCount = -1;
    struct ShiftedElement
    {
        juce::Component* component = nullptr;
        int designY = 0;
    };
    std::vector<ShiftedElement> shiftedElements;
    int keysnapFillDesignY = 0;
    std::unique_ptr<KeysnapFill> keysnapFill;

    // Caches of the refresh: a value is written to its display only when it
    // differs from its cache.
    std::array<bool, 12> modifierLampCache {};
    bool loopCache = false;
    bool resamplingCache = false;
    int interactionCache = -1;
    std::array<bool, 4> powerCaches { false, false, false, true };
    int amountCache = 50;
    int triggerCache = -1;
    bool monoCache = false, legatoCache = false;
    int octaveBaseCache = -1;
    std::array<bool, 2> recordingDisplayCache {};
    std::array<std::array<int32_t, kNumKeys>, 4> noteCountCache {};
    std::array<std::array<uint32_t, kNumKeys>, 4> clipChangeCache {};
    int captureEventCountCache = -1;
    std::set<int> previousRecordingKeys;
    std::array<int, 2> keysnapRangeCache { -1, -1 };
    std::array<int, 5> quantizeCaches { -2, -2, -1000, -2, -2 };
    int loopLengthCache = -2, sourceCache = -2;
    bool presetModifiedCache = false;
    juce::String shownPresetName { juce::String::charToString((juce::juce_wchar) 1) };
    bool rememberWidth = false;
    int ticksSinceResize = -1; // refresh ticks since the size changed; -1 once it has settled
    juce::Point<int> peerSizeSeen; // the window's size as the window system last had it
    int pasteHintCountdown = 0;

    std::vector<KeyPosition> keyPositions;
    int keyPositionsOffsetX = 0;
    float octaveWidth = 0.0f;

    // Scratch of the refresh, kept so that copying under the processor's lock
    // reuses storage instead of allocating.
    std::unique_ptr<LayerDisplay> layerScratch;
    KeyClip clipScratch;
    KeyClip captureScratch;
    std::vector<CascadeLink> linkScratch;
    std::vector<int> recordingKeyScratch;

    mk::platform::WindowDropTarget dropTarget;

    // Clip gestures.
    std::unique_ptr<ClipboardAccess> clipboard = std::make_unique<SystemClipboardAccess>();
    FileDragStart fileDragStart = [this](const juce::StringArray& files, std::function<void()> finished) {
        return juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, this, std::move(finished));
    };
    std::function<void()> fileDragEnd;
    // Ends a file drag still under way and deletes its file (closing).
    void endExternalDrag();
    int dragHoverLayer = -1, dragHoverKey = -1; // last resolved under the pointer during a clip drag
    bool legendShown = false;
    ExternalDragState externalDrag;
    FileDragPreview filePreview;
    // Controls, menus, presets and handles.
    std::unique_ptr<PresetFlow> presets;
    std::unique_ptr<juce::AlertWindow> notice;
    std::unique_ptr<juce::Label> versionLabel;
    int quantizeAmountDragStart = 0;
    int velocityAmountDragStart = 50;
    float modifierDragStartX = 0.0f;
    int modifierDragStartBase = 48;
    FigmaElement* modifierOctaveElement = nullptr;
    bool octaveDragActive = false;
    int octaveDragStartY = 0;
    int octaveDragStartValue = 0;
    std::unique_ptr<juce::Slider> octaveSlider;
    std::unique_ptr<juce::Label> octaveLabel;
    // Where each held on-screen press went (keyboard keys by layer, and the
    // modifier buttons), so that its release goes there too.
    EditorKeys::HeldPresses heldPresses;
    // The layer of the keyboard whose selection the musician set last: the
    // clip commands of the computer keyboard act on it.
    int keyCommandLayer = 0;
    static constexpr int kModifierButtonSource = 100;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};
