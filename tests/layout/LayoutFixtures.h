#pragma once

#include "FigmaRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

// Small documents and images handed to a renderer in place of the embedded
// assets, and synthetic mouse events for components that are not on screen.
struct FixtureAssets
{
    std::map<juce::String, juce::MemoryBlock> files;

    void addText(const juce::String& name, const juce::String& text)
    {
        files[name] = juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    void addPng(const juce::String& name, const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream(image, out);
        files[name] = out.getMemoryBlock();
    }

    // Lookups also count, per file name, how often an asset was read.
    std::map<juce::String, int> reads;

    void installIn(FigmaRenderer& renderer)
    {
        renderer.assetSource = [this](const juce::String& name) -> FigmaRenderer::AssetBytes
        {
            ++reads[name];
            const auto found = files.find(name);
            if (found == files.end())
                return { nullptr, 0 };
            return { static_cast<const char*>(found->second.getData()), (int32_t) found->second.getSize() };
        };
    }
};

// A solid image of one colour.
inline juce::Image solidImage(int width, int height, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    image.clear(image.getBounds(), colour);
    return image;
}

// A mouse event at a point in the component's own coordinates.
inline juce::MouseEvent mouseEventAt(juce::Component& component, juce::Point<float> position,
                                     juce::ModifierKeys mods = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                            now, position, now, clicks, false);
}

// Paints a component and its children into an image of its size (scale 1).
inline juce::Image paintedImage(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()), juce::jmax(1, component.getHeight()),
                      true, juce::SoftwareImageType());
    juce::Graphics g(image);
    component.paintEntireComponent(g, false);
    return image;
}

// Runs the message loop for a while, so that queued calls run.
inline void runMessageLoop(int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
