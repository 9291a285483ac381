#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// Scenes that the picture program renders: each builds a component tree
// (and whatever owns it) and hands back the component to draw. A scene is
// added by a file of its own with one registration line:
//
//     static const PictureSceneRegistration scene { "name", [] { return ...; } };
struct PictureScene
{
    // Keeps whatever the scene built alive while it is drawn.
    struct Built
    {
        std::shared_ptr<void> owner;
        juce::Component* component = nullptr;
    };

    juce::String name;
    std::function<Built()> build;
    // A scene that opens a window of its own (a message) needs a display;
    // without one it is skipped.
    bool opensWindows = false;
};

std::vector<PictureScene>& pictureScenes();

struct PictureSceneRegistration
{
    PictureSceneRegistration(const juce::String& name, std::function<PictureScene::Built()> build, bool opensWindows = false)
    {
        pictureScenes().push_back({ name, std::move(build), opensWindows });
    }
};
