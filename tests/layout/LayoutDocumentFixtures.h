#pragma once

// Reading the embedded layout document and its files in tests, without
// building a layout: embedded files by file name (the renderer's lookup), the
// document as parsed JSON, the laid-out size of a design number and the
// frames of an SVG strip.

#include "EmbeddedResources.h"
#include "FigmaRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace layout_fixtures
{
struct EmbeddedFile
{
    const char* data = nullptr;
    int size = 0;
};

// Exact, case-sensitive match on the original file name.
inline EmbeddedFile findEmbeddedFile(const juce::String& fileName)
{
    const auto [data, size] = FigmaRenderer::getResource(fileName);
    return { data, (int) size };
}

inline juce::String embeddedText(const juce::String& fileName)
{
    auto file = findEmbeddedFile(fileName);
    return file.data == nullptr ? juce::String() : juce::String::fromUTF8(file.data, file.size);
}

inline const juce::var& layoutDocument()
{
    static const juce::var document = juce::JSON::parse(embeddedText("figma-elements.json"));
    return document;
}

// A design number as the renderer lays it out: a 32-bit float rounded to the
// nearest integer, halves to even.
inline int laidOut(const juce::var& value)
{
    return juce::roundToInt((float) (double) value);
}

inline int frameCount(const juce::var& element)
{
    return element.hasProperty("numFrames") ? (int) element["numFrames"] : 1;
}

// Visits every element with its parent's name ("root" for top-level ones).
inline void forEachElement(const juce::var& elements, const juce::String& parent,
                           const std::function<void(const juce::var&, const juce::String&)>& visit)
{
    if (auto* array = elements.getArray())
        for (auto& element : *array)
        {
            visit(element, parent);
            forEachElement(element["children"], element["name"].toString(), visit);
        }
}

// The frames of an SVG strip: the root's direct <svg> children, each made
// into a document of its own with its size, view box and fill.
struct SvgFrame
{
    int width = 0;
    int height = 0;
    std::unique_ptr<juce::Drawable> drawable;
};

inline std::vector<SvgFrame> svgFrames(const juce::String& fileName)
{
    std::vector<SvgFrame> frames;
    auto root = juce::parseXML(embeddedText(fileName));
    if (root == nullptr)
        return frames;
    for (auto* child : root->getChildIterator())
    {
        if (child->getTagName() != "svg")
            continue;
        juce::XmlElement frame("svg");
        frame.setAttribute("xmlns", "http://www.w3.org/2000/svg");
        for (auto* name : { "width", "height", "viewBox", "fill" })
            if (child->getStringAttribute(name).isNotEmpty())
                frame.setAttribute(name, child->getStringAttribute(name));
        for (auto* content : child->getChildIterator())
            frame.addChildElement(new juce::XmlElement(*content));
        frames.push_back({ child->getIntAttribute("width"), child->getIntAttribute("height"),
                           juce::Drawable::createFromSVG(frame) });
    }
    return frames;
}
} // namespace layout_fixtures
