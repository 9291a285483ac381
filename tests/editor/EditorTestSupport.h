#pragma once

#include "EngineDriver.h"
#include "MotifKeeperKeyboard.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Builds a real editor on a driven processor and hands both to a test; the
// editor is closed before the processor goes away.
inline void withEditor(const std::function<void(EngineDriver&, PluginEditor&)>& test, int visibleLayers = 4)
{
    EngineDriver driver;
    driver.processor().setVisibleLayers(visibleLayers);
    driver.processor().settings.windowWidth = 0; // what an earlier test's editor remembered
    std::unique_ptr<PluginEditor> editor(dynamic_cast<PluginEditor*>(driver.processor().createEditor()));
    ASSERT_NE(editor, nullptr);
    test(driver, *editor);
}

// Counts what a component marks for repainting (the framework tells a
// component's cached image about every repaint request).
class RepaintCounter : public juce::CachedComponentImage
{
public:
    explicit RepaintCounter(juce::Component& c) : component(c) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return false;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++count;
        return false;
    }
    void releaseResources() override {}

    juce::Component& component;
    int count = 0;
};
