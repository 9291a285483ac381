#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class FigmaElement;

// Builds the interface from the embedded layout document
// ("figma-elements.json") and theme ("theme.json"): one FigmaElement per node
// under `root`, with decoded images, SVG frames and registered fonts, cached
// for the renderer's lifetime. The editor owns one, calls load() once and
// finds elements by name. Message thread only.
class FigmaRenderer
{
public:
    // Bytes of an asset and their size; {nullptr, 0} when there is none.
    using AssetBytes = std::pair<const char*, int32_t>;
    using WidgetFactory = std::function<juce::Component*(FigmaElement*)>;

    FigmaRenderer();
    ~FigmaRenderer();

    // Keyboard colours from the theme.
    juce::Colour recordedNoteColour { 0xfff4b03cu };
    juce::Colour darkColour { 0xff13202bu };
    juce::Colour cursorColour { 0xff64c8ffu };
    float inactiveOpacity = 0.8f;

    // Parent of every top-level element, sized to the design.
    juce::Component root;

    // Element name to widget maker, filled by the owner before loading; the
    // renderer owns what a factory returns.
    std::unordered_map<std::string, WidgetFactory> widgetFactories;

    // Where assets come from: the embedded table unless replaced (tests hand
    // in documents and images of their own).
    std::function<AssetBytes(const juce::String& fileName)> assetSource;

    // Registers the fonts, applies the theme and builds the layout. False
    // when the layout is missing, is not a JSON object or has no "elements"
    // array.
    bool load();

    // The same from document texts: a missing theme is skipped, a missing
    // layout fails.
    bool loadDocuments(const std::optional<juce::String>& themeJson,
                       const std::optional<juce::String>& layoutJson);

    FigmaElement* findElement(const juce::String& name) const;
    juce::TextEditor* findTextEditor(const juce::String& name) const;
    juce::Component* findWidget(const juce::String& name) const;
    int getDesignWidth() const { return designWidth; }
    int getDesignHeight() const { return designHeight; }
    const std::vector<std::unique_ptr<FigmaElement>>& getElements() const { return elements; }

    // An embedded asset by its file name (exact, case-sensitive).
    static AssetBytes getResource(const juce::String& fileName);

    // Fonts and theme.
    void registerFonts();
    juce::Typeface::Ptr getTypeface(const juce::String& family, int weight) const;
    void applyTheme(const juce::var& theme);
    static juce::Colour parseColour(const juce::String& text);
    static juce::Colour colourFromHex(const juce::String& text, float alpha);
    static juce::Justification justificationFromAlign(const juce::String& align);

    // Decoded assets, cached by file name (and frame count).
    juce::Image getImage(const juce::String& fileName);
    juce::Array<juce::Image> getFilmstripFrames(const juce::String& fileName, const juce::Image& image,
                                                int count, bool horizontal);
    // New copies of the frames, owned by the caller.
    std::vector<std::unique_ptr<juce::Drawable>> getSvgFrames(const juce::String& fileName, int count);

private:
    FigmaElement* buildElement(const juce::var& value, juce::Component& parent);
    void applyVisuals(FigmaElement& element, const juce::var& visuals);
    void applyTextSettings(FigmaElement& element, const juce::var& settings);
    void makeWidget(FigmaElement& element);
    std::optional<juce::String> assetText(const juce::String& fileName) const;

    std::vector<std::unique_ptr<FigmaElement>> elements;
    std::unordered_map<std::string, FigmaElement*> elementsByName;
    int designWidth = 800, designHeight = 414;
    std::unordered_map<std::string, juce::Image> images;
    std::unordered_map<std::string, juce::Array<juce::Image>> filmstrips;
    std::unordered_map<std::string, std::vector<std::unique_ptr<juce::Drawable>>> svgFrames;
    std::unordered_map<std::string, juce::Typeface::Ptr> typefaces;
    std::unordered_map<std::string, juce::Component*> widgetsByName;
    std::vector<std::unique_ptr<juce::Component>> widgets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FigmaRenderer)
};
