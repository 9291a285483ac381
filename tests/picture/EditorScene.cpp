/*
 * Builds the "editor" picture scene. EditorDemo sets up a processor with two visible layers in
 * cascade mode and prepares it at 44.1 kHz with 512-sample blocks. It replaces keys with index 0,
 * sets the option strip and saves a preset, then replaces keys with index 1. Next it requests a
 * modifier toggle and a selected key, and plays MIDI through processBlock. Only after that is the
 * editor created and synced, so it shows the running state. The scene's shared owner keeps the
 * folders, processor and editor alive while the picture is drawn.
 */
#include "PictureScenes.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TempFolders.h"

#include "EngineModes.h"
#include "ModifierPositions.h"

// The running editor with a demo state: clips on keys of two layers, one
// playing and handing its notes up the cascade, a recording under way and a
// latched modifier.
namespace
{
// Note i goes on at i*stepMs and off lengthMs later. The events are then sorted by time and turned
// into gaps. For example, phrase({36, 43}, 250, 200) gives times 0, 200, 250 and 450, which become
// waits of 0, 200, 50 and 200.
KeyClip phrase(std::initializer_list<int> notes, double stepMs, double lengthMs)
{
    KeyClip clip;
    double last = 0.0, at = 0.0;
    std::vector<std::pair<double, NoteEvent>> timed;
    for (const int note : notes)
    {
        NoteEvent on { note, 100, 1, true, 0.0 };
        NoteEvent off { note, 0, 1, false, 0.0 };
        timed.push_back({ at, on });
        timed.push_back({ at + lengthMs, off });
        at += stepMs;
    }
    // The sort is stable, so events at the same time keep their push order. A note's on therefore
    // stays before its off.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [time, event] : timed)
    {
        // Each event's wait is its gap from the previous event, and the first wait is its own
        // time.
        event.waitMs = time - last;
        last = time;
        clip.events.push_back(event);
    }
    // Runs only once the clip's events are complete.
    updateClipStats(clip);
    return clip;
}

struct EditorDemo
{
    TempFolders folders; // keeps the demo's settings, presets and buses out of the user's
    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor;

    void play(double ms, std::initializer_list<juce::MidiMessage> messages = {})
    {
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        // Milliseconds become whole 512-sample blocks at 44.1 kHz, with at least one. For example,
        // 300 ms gives 25 blocks and 20 ms gives 1.
        const int blocks = std::max(1, (int) (ms * 44.1 / 512.0));
        for (int i = 0; i < blocks; ++i)
        {
            juce::AudioBuffer<float> audio(2, 512);
            processor.processBlock(audio, midi);
            // The messages go into the first block only.
            midi.clear();
        }
    }

    EditorDemo()
    {
        processor.setVisibleLayers(2);
        processor.keyboardInteraction = InteractionModes::kCascade;
        // These rate and block-size figures match the ones that play assumes.
        processor.prepareToPlay(44100.0, 512);
        processor.replaceKeys({ { 36, phrase({ 36, 43, 48, 43 }, 250, 200) },
                                { 38, phrase({ 50, 53, 57 }, 120, 400) },
                                { 41, phrase({ 41, 45, 48, 52, 55 }, 150, 100) },
                                { 62, phrase({ 62, 65, 69, 72, 69, 65 }, 180, 160) },
                                { 64, phrase({ 64, 67, 71, 74, 76, 79, 83 }, 140, 260) },
                                { 67, phrase({ 55, 59, 62 }, 20, 600) },
                                { 72, phrase({ 72, 84, 79, 76 }, 220, 120) },
                                { 76, phrase({ 76, 74, 72, 71, 69 }, 160, 140) },
                                { 91, phrase({ 91, 86, 88 }, 300, 200) } },
                              {}, {}, 0);
        // The option strip in use, and a saved preset edited since.
        processor.inputQuantPower = true;
        processor.inputQuantAmount = 75;
        processor.launchQuantPower = true;
        processor.launchQuantNote = 2;
        processor.loopEnabled = true;
        processor.loopLengthIdx = 4;
        processor.velModSource = 2;
        processor.velControlAmount = 65;
        // The preset holds the first set of keys and options. The replacement that follows leaves
        // the processor edited since that save.
        processor.saveUserPreset("Night Drive");
        processor.replaceKeys({ { 64, phrase({ 64, 60, 57 }, 200, 180) },
                                { 67, phrase({ 67, 71, 74, 71 }, 150, 120) },
                                { 71, phrase({ 71, 72, 74, 76, 77 }, 90, 80) },
                                { 74, phrase({ 74, 69 }, 250, 220) },
                                { 83, phrase({ 83, 79, 76, 72 }, 120, 300) },
                                { 55, phrase({ 55, 62, 67 }, 60, 500) } },
                              {}, {}, 1);
        processor.requestModifierToggle(ModifierPositions::kDoubleSpeed);
        processor.selectedKeyRequest = 86;
        play(20);
        play(300, { juce::MidiMessage::noteOn(1, 48, (juce::uint8) 100) });
        play(350, { juce::MidiMessage::noteOn(1, 88, (juce::uint8) 90) });
        play(150, { juce::MidiMessage::noteOff(1, 88) });
        play(300, { juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100) });

        // The cast gives null if createEditor returns another type.
        editor.reset(dynamic_cast<PluginEditor*>(processor.createEditor()));
        editor->displayUserHeight = [] { return std::optional<int>(); };
        editor->setKeyboardCount(2);
        editor->syncFromProcessor();
        if (auto* version = editor->getVersionLabel())
            version->setVisible(true);
    }

    // The editor goes first, while the processor it was created from still exists.
    ~EditorDemo()
    {
        editor.reset();
        processor.releaseResources();
    }
};
} // namespace

static const PictureSceneRegistration editorScene { "editor", []
{
    auto demo = std::make_shared<EditorDemo>();
    // An empty Built has no component, so the picture program reports the scene as not built.
    if (demo->editor == nullptr)
        return PictureScene::Built {};
    return PictureScene::Built { demo, demo->editor.get() };
} };
