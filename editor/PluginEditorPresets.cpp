// The preset controls: the browser and its menu, previous and next, saving,
// the save-as dialog, the confirmation before unsaved changes are replaced,
// and preset files dropped on the window.

#include "DropdownMenu.h"
#include "ExternalMidiDrop.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PresetNames.h"

// Connects the preset widgets in the layout to a PresetFlow, which runs loading, saving, save-as
// and the confirmation before unsaved changes are replaced. The flow calls back into the editor
// through a View of callbacks to show or hide the dialogs, refresh the label and report failures.
// The buttons forward straight to flow methods, and the browser opens a menu of saved presets
// whose chosen id picks a name from the list read when the menu opened. Failures appear in a modal
// alert owned by the editor, and a dropped .sketch file is handed to the flow.
std::unique_ptr<PresetFlow> PluginEditor::makePresetFlow()
{
    // Every callback captures the editor as a raw pointer, so the flow must not call them once the
    // editor is gone.
    PresetFlow::View view;
    view.showConfirmation = [this] { showChangeConfirmation(); };
    view.hideConfirmation = [this] { hideChangeConfirmation(); };
    view.showSaveAs = [this] { showSaveAsDialog(); };
    view.hideSaveAs = [this] { hideSaveAsDialog(); };
    view.refreshLabel = [this] { refreshPresetLabel(); };
    view.presetLoaded = [this] { presetLoaded(); };
    view.saveFailed = [this](const juce::String& name) { showSaveFailure(name); };
    view.loadFailed = [this](const juce::StringArray& names, bool skipped) { showLoadFailure(names, skipped); };
    return std::make_unique<PresetFlow>(processor, std::move(view));
}

void PluginEditor::wirePresetControls()
{
    if (renderer == nullptr)
        return;
    if (auto* browser = renderer->findElement("preset_browser"))
    {
        browser->setInterceptsMouseClicks(true, false);
        browser->onMouseDown = [this](FigmaElement* anchor, const juce::MouseEvent&) { showPresetMenu(anchor); };
    }
    // Each button name maps to one flow action; save_preset passes whether Shift is held at the
    // moment of the click.
    const struct
    {
        const char* name;
        std::function<void()> action;
    } buttons[] = {
        { "inc_preset", [this] { stepPreset(1); } },
        { "dec_preset", [this] { stepPreset(-1); } },
        { "save_preset", [this] { presets->save(juce::ModifierKeys::getCurrentModifiers().isShiftDown()); } },
        { "save_kit", [this] { commitSaveAs(); } },
        { "cancel_kit", [this] { presets->cancelSaveAs(); } },
        { "yes_save_changes", [this] { presets->saveChangesThenLoad(); } },
        { "no_dont_save_changes", [this] { presets->discardChangesAndLoad(); } },
        { "cancel_loading_new_preset", [this] { presets->cancelLoad(); } },
    };
    for (const auto& button : buttons)
        if (auto* element = renderer->findElement(button.name))
        {
            element->noAutoToggle = true;
            // The action runs on the element's value change, and the value itself is ignored.
            element->onValueChange = [action = button.action](FigmaElement*, float) { action(); };
        }

    // The dialogs take every click on them, so that nothing under them does
    // (a click in the window also gives the dialog that is up the focus, see
    // mouseDown).
    for (const char* name : { "save_preset_as_dialog", "confirm_change_preset" })
        if (auto* dialog = renderer->findElement(name))
        {
            dialog->setVisible(false);
            dialog->setInterceptsMouseClicks(true, true);
        }

    if (auto* field = renderer->findTextEditor("save_preset_as_text_input"))
    {
        // Names are limited to 64 characters; Return commits and Escape cancels, like the dialog's
        // buttons.
        field->setInputRestrictions(64);
        field->onReturnKey = [this] { commitSaveAs(); };
        field->onEscapeKey = [this] { presets->cancelSaveAs(); };
    }
    refreshPresetLabel();
}

juce::String PluginEditor::presetDisplayName(const juce::String& name) { return PresetNames::displayName(name); }

void PluginEditor::showPresetMenu(FigmaElement* anchor)
{
    if (anchor == nullptr)
        return;
    // The list is read when the menu opens, and the chosen id indexes into this copy, so a file
    // added meanwhile cannot shift the choice.
    const auto names = PluginProcessor::listPresets();
    if (names.isEmpty())
    {
        // With no presets a single disabled item is shown, so nothing can be chosen and no load is
        // requested.
        std::vector<DropdownMenu::Item> items;
        addMenuItem(items, "No presets saved", 0, false);
        items.back().enabled = false;
        auto* menu = new DropdownMenu();
        menu->minimumWidth = anchor->getWidth();
        menu->maximumHeight = 360;
        menu->showForComponent(*anchor, items, menuScale(), this);
        return;
    }
    openMenu(anchor, PresetNames::menuItems(names, processor.getCurrentPresetName()), [this, names](int id)
    {
        // Ids are 1-based: id 1 loads names[0], and any id outside 1..size is ignored.
        if (id >= 1 && id <= names.size())
            requestPresetLoad(names[id - 1]);
    }, anchor->getWidth(), 360);
}

void PluginEditor::stepPreset(int direction) { presets->step(direction); }
void PluginEditor::requestPresetLoad(const juce::String& name) { presets->requestLoad(name); }
void PluginEditor::loadPendingPreset() { presets->loadPending(); }
void PluginEditor::clearPendingPreset() { presets->clearPending(); }

void PluginEditor::commitSaveAs()
{
    // Nothing is saved when the name field cannot be found.
    auto* field = renderer != nullptr ? renderer->findTextEditor("save_preset_as_text_input") : nullptr;
    if (field == nullptr)
        return;
    presets->commitSaveAs(field->getText());
}

void PluginEditor::presetLoaded()
{
    refreshPresetLabel();
}

void PluginEditor::showChangeConfirmation()
{
    if (auto* confirmation = renderer != nullptr ? renderer->findElement("confirm_change_preset") : nullptr)
    {
        confirmation->setVisible(true);
        confirmation->toFront(false);
        keepFocusOnDialog();
    }
}

void PluginEditor::hideChangeConfirmation()
{
    if (auto* confirmation = renderer != nullptr ? renderer->findElement("confirm_change_preset") : nullptr)
        confirmation->setVisible(false);
}

void PluginEditor::showSaveAsDialog()
{
    auto* dialog = renderer != nullptr ? renderer->findElement("save_preset_as_dialog") : nullptr;
    auto* field = renderer != nullptr ? renderer->findTextEditor("save_preset_as_text_input") : nullptr;
    if (dialog == nullptr || field == nullptr)
        return;
    dialog->setVisible(true);
    dialog->toFront(false);
    // The field starts with the current preset's display name, all selected so typing replaces it.
    field->setText(presetDisplayName(processor.getCurrentPresetName()), juce::dontSendNotification);
    // Focus is only taken while the field is showing.
    if (field->isShowing())
        field->grabKeyboardFocus();
    field->selectAll();
}

void PluginEditor::hideSaveAsDialog()
{
    if (auto* dialog = renderer != nullptr ? renderer->findElement("save_preset_as_dialog") : nullptr)
        dialog->setVisible(false);
}

void PluginEditor::showSaveFailure(const juce::String& name)
{
    // The edits stay in place; the musician is told that nothing was written.
    showNotice(kSaveFailureTitle, "\"" + presetDisplayName(name) + "\" could not be written. Your changes are kept.");
}

void PluginEditor::showLoadFailure(const juce::StringArray& names, bool skipped)
{
    showNotice(kLoadFailureTitle, PresetNames::loadFailureText(names, skipped));
}

void PluginEditor::showNotice(const juce::String& title, const juce::String& text)
{
    // A new notice replaces any earlier one; the earlier notice's callback then finds a different
    // notice in place and does nothing.
    notice = std::make_unique<juce::AlertWindow>(title, text, juce::MessageBoxIconType::WarningIcon, this);
    notice->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    juce::Component::SafePointer<PluginEditor> editor(this);
    juce::Component::SafePointer<juce::AlertWindow> shown(notice.get());
    // Before releasing the notice, the callback checks both that the editor still exists and that
    // this notice is still the current one.
    notice->enterModalState(true, juce::ModalCallbackFunction::create([editor, shown](int result)
    {
        if (editor == nullptr || editor->notice.get() != shown.getComponent())
            return;
        editor->notice.reset();
        // Closed with its button (not with the window or by another message).
        if (result != 0)
            editor->takeFocusBackFromNotice();
    }), false);
}

bool PluginEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    // A drag is accepted when at least one file ends in .sketch, compared without regard to case.
    for (const auto& file : files)
        if (file.endsWithIgnoreCase(".sketch"))
            return true;
    return false;
}

void PluginEditor::fileDragEnter(const juce::StringArray& files, int, int)
{
    ExternalMidiDrop::logFrameworkDragEnter(files);
}

void PluginEditor::fileDragExit(const juce::StringArray&)
{
    ExternalMidiDrop::logFrameworkDragExit();
}

void PluginEditor::filesDropped(const juce::StringArray& files, int x, int y)
{
    bool taken = false;
    // Only the first .sketch file is loaded and the rest are ignored; every drop, taken or not, is
    // logged.
    for (const auto& file : files)
        if (file.endsWithIgnoreCase(".sketch"))
        {
            presets->requestFileLoad(juce::File(file));
            taken = true;
            break;
        }
    ExternalMidiDrop::logFrameworkDrop(*this, files, x, y, taken);
}
