#include "PictureScenes.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TempFolders.h"

// The message the editor shows when a step went past a preset that could not
// be loaded (a window of its own, above the editor's).
namespace
{
struct NoticeDemo
{
    TempFolders folders; // keeps the demo's presets and settings out of the user's
    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor;

    NoticeDemo()
    {
        const auto presets = PluginProcessor::getPresetsFolder();
        const auto write = [&](const char* name, const juce::String& text) {
            presets.getChildFile(name).getParentDirectory().createDirectory();
            presets.getChildFile(name).replaceWithText(text);
        };
        const juce::String whole = "<?xml version='1.0'?><MotifKeeperSketch version='3'/>";
        write("Keys/Rhodes.sketch", whole);
        write("Keys/Wurli.sketch", "<?xml version='1.0'?><MotifKeeperSketch version='3'><Ke");
        write("Pads/Warm.sketch", whole);
        processor.loadPreset("Keys/Rhodes");
        editor = std::make_unique<PluginEditor>(processor);
        editor->getPresetFlow().step(1);
    }
};
} // namespace

static const PictureSceneRegistration presetNoticeScene { "preset-notice", []
{
    auto demo = std::make_shared<NoticeDemo>();
    return PictureScene::Built { demo, demo->editor->getNotice() };
}, true };
