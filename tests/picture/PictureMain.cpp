// Renders the interface into PNG pictures at 1x and 2x, headless.
//
//     layout_picture [--out FOLDER] [SCENE...]
//
// Without scene names every registered scene is drawn; each gives
// FOLDER/<scene>@1x.png and FOLDER/<scene>@2x.png.

#include "PictureScenes.h"
#include "WindowSystem.h"

#include <iostream>

namespace
{
// The old file is deleted first, because a juce::FileOutputStream on an existing file writes after
// its current end.
bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

bool renderScene(const PictureScene& scene, const juce::File& folder)
{
    const auto built = scene.build();
    // A null or zero-sized component fails the scene instead of writing empty pictures.
    if (built.component == nullptr || built.component->getWidth() <= 0 || built.component->getHeight() <= 0)
    {
        std::cerr << "scene " << scene.name << " could not be built\n";
        return false;
    }

    // Painting posts the background-blur snapshots; let them run, then draw
    // the finished picture.
    auto& component = *built.component;
    // This first snapshot is thrown away. The 100 ms dispatch loop then runs the work that
    // painting posted, before the real draw.
    component.createComponentSnapshot(component.getLocalBounds());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);

    bool ok = true;
    for (int scale : { 1, 2 })
    {
        const auto file = folder.getChildFile(scene.name + "@" + juce::String(scale) + "x.png");
        const auto image = component.createComponentSnapshot(component.getLocalBounds(), true, (float) scale);
        // The write comes before the && so that each scale is written even after a failure.
        ok = writePng(image, file) && ok;
        std::cout << file.getFullPathName() << " " << image.getWidth() << "x" << image.getHeight() << "\n";
    }
    return ok;
}
}

int main(int argc, char** argv)
{
    prepareWindowSystemForTests();
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder = juce::File::getCurrentWorkingDirectory();
    juce::StringArray wanted;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        // A trailing "--out" with no folder after it is taken as a scene name.
        if (arg == "--out" && i + 1 < argc)
            folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else
            wanted.add(arg);
    }
    folder.createDirectory();

    bool ok = true;
    int drawn = 0;
    for (const auto& scene : pictureScenes())
        if (wanted.isEmpty() || wanted.contains(scene.name))
        {
            ++drawn;
            // A skipped scene counts as drawn and does not fail the run.
            if (scene.opensWindows && juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
                std::cout << "scene " << scene.name << " skipped: it opens a window, and there is no display\n";
            else
                ok = renderScene(scene, folder) && ok;
        }
    if (drawn == 0)
        std::cerr << "no scene drawn\n";
    // The exit code is 1 when any scene failed or no name matched.
    return ok && drawn > 0 ? 0 : 1;
}
