/*
 * Turns a layout document and an optional theme into a tree of FigmaElement components under root.
 * loadDocuments registers fonts, applies the theme, sizes root to the design and builds each
 * top-level entry. buildElement fills one element from its JSON, recurses into the children and
 * then lets makeWidget place a widget inside it. The renderer owns every element, in creation
 * order with parents before children, and every widget, and keeps name maps for lookup. Once the
 * tree is built, root gets an OverhangRepaints cached image that is handed all the elements.
 */
#include "FigmaRenderer.h"

#include "ElementRules.h"
#include "FigmaElement.h"
#include "FilmstripSlider.h"
#include "LayoutColours.h"
#include "LayoutJson.h"
#include "OverhangRepaints.h"

namespace
{
juce::Colour layoutShadowColourOf(const juce::var& shadow)
{
    // Builds the shadow colour from the entry's colour text and its alpha.
    return layoutShadowColour(shadow["color"].toString(), jsonFloat(shadow["alpha"]));
}
}

FigmaRenderer::FigmaRenderer()
    : assetSource([](const juce::String& fileName) { return getResource(fileName); })
{
}

FigmaRenderer::~FigmaRenderer()
{
    // Widgets first, then the maps and caches, then the elements from the
    // last built (children before their parents).
    widgets.clear();
    widgetsByName.clear();
    svgFrames.clear();
    filmstrips.clear();
    images.clear();
    elementsByName.clear();
    // Popping from the back destroys the newest element first, and each element is created after
    // its parent. This fixes the order, which clear would not promise.
    while (! elements.empty())
        elements.pop_back();
}

std::optional<juce::String> FigmaRenderer::assetText(const juce::String& fileName) const
{
    // Decodes the asset as UTF-8 using its stated size. An absent asset gives no value, so the
    // caller can tell it apart from empty text.
    const auto [data, size] = assetSource(fileName);
    if (data == nullptr)
        return std::nullopt;
    return juce::String::fromUTF8(data, size);
}

bool FigmaRenderer::load()
{
    return loadDocuments(assetText("theme.json"), assetText("figma-elements.json"));
}

bool FigmaRenderer::loadDocuments(const std::optional<juce::String>& themeJson,
                                  const std::optional<juce::String>& layoutJson)
{
    // Fonts are registered before the layout is built, because buildElement looks up typefaces.
    registerFonts();
    if (themeJson.has_value())
        applyTheme(juce::JSON::parse(*themeJson));

    if (! layoutJson.has_value())
        return false;
    const auto document = juce::JSON::parse(*layoutJson);
    if (! document.isObject())
        return false;

    // root is sized to the design before elements are placed on it. It keeps that size even if
    // loading then fails for lack of an elements array.
    designWidth = jsonInt(document["width"]);
    designHeight = jsonInt(document["height"]);
    root.setSize(designWidth, designHeight);

    auto* entries = document["elements"].getArray();
    if (entries == nullptr)
        return false;
    for (const auto& entry : *entries)
        buildElement(entry, root);
    // Gathers pointers to every element, in creation order, for root's cached image. root takes
    // ownership of that image object.
    std::vector<FigmaElement*> built;
    for (const auto& element : elements)
        built.push_back(element.get());
    root.setCachedComponentImage(new OverhangRepaints(root, built));
    return true;
}

FigmaElement* FigmaRenderer::findElement(const juce::String& name) const
{
    const auto found = elementsByName.find(name.toStdString());
    return found != elementsByName.end() ? found->second : nullptr;
}

juce::Component* FigmaRenderer::findWidget(const juce::String& name) const
{
    const auto found = widgetsByName.find(name.toStdString());
    return found != widgetsByName.end() ? found->second : nullptr;
}

juce::TextEditor* FigmaRenderer::findTextEditor(const juce::String& name) const
{
    return dynamic_cast<juce::TextEditor*>(findWidget(name));
}

FigmaElement* FigmaRenderer::buildElement(const juce::var& value, juce::Component& parent)
{
    // Builds one element and then, depth first, its subtree. Anything but a JSON object yields
    // null and builds nothing.
    if (! value.isObject())
        return nullptr;

    elements.push_back(std::make_unique<FigmaElement>());
    auto& element = *elements.back();

    element.name = value["name"].toString();
    const float x = jsonFloat(value["x"]), y = jsonFloat(value["y"]);
    const float width = jsonFloat(value["width"]), height = jsonFloat(value["height"]);
    element.designBounds = { x, y, width, height };
    // The float design bounds are kept, while the component uses rounded ones: an x of 10.4 and a
    // width of 99.6 give 10 and 100.
    element.layoutBounds = { juce::roundToInt(x), juce::roundToInt(y), juce::roundToInt(width), juce::roundToInt(height) };
    element.isBg = (bool) value["isBg"];
    element.setBounds(element.layoutBounds);

    // Keys absent from the entry leave the element's defaults in place.
    if (jsonHas(value, "opacity"))
        element.opacity = jsonFloat(value["opacity"]);
    if (jsonHas(value, "numFrames"))
        element.numFrames = jsonInt(value["numFrames"]);
    if (jsonHas(value, "isHorizontal"))
        element.isHorizontal = (bool) value["isHorizontal"];
    // A single-frame element takes no clicks itself but lets them reach its children.
    if (element.numFrames <= 1)
        element.setInterceptsMouseClicks(false, true);

    const auto imageFile = value["imgFile"].toString();
    if (imageFile.isNotEmpty())
    {
        // SVG files become drawable frames. Other files are decoded as images and split into a
        // strip only when there is more than one frame and the picture is valid.
        if (imageFile.endsWithIgnoreCase(".svg"))
        {
            element.drawableFrames = getSvgFrames(imageFile, element.numFrames);
        }
        else
        {
            auto picture = getImage(imageFile);
            if (element.numFrames > 1 && picture.isValid())
                element.imageFrames = getFilmstripFrames(imageFile, picture, element.numFrames, element.isHorizontal);
            else
                element.image = picture;
        }
    }

    if (jsonHas(value, "textContent"))
        element.text = value["textContent"].toString();
    if (jsonHas(value, "dynamicText"))
        element.dynamicText = (bool) value["dynamicText"];
    // Visuals are read before the text object, so the text object's shared keys win.
    if (jsonHas(value, "visuals"))
        applyVisuals(element, value["visuals"]);

    if (const auto& shadow = value["shadow"]; shadow.isObject())
    {
        element.shadow.colour = layoutShadowColourOf(shadow);
        // Blur is rounded and kept at least 1, so 0.3 becomes 1.
        element.shadow.radius = juce::jmax(1, juce::roundToInt(jsonFloat(shadow["blur"])));
        element.shadow.offset = { juce::roundToInt(jsonFloat(shadow["offsetX"])),
                                  juce::roundToInt(jsonFloat(shadow["offsetY"])) };
        element.shadowSpread = juce::roundToInt(jsonFloat(shadow["spread"]));
        element.hasShadow = true;
    }
    if (const auto& inner = value["innerShadow"]; inner.isObject())
    {
        element.innerShadowColour = layoutShadowColourOf(inner);
        element.innerShadowBlur = juce::jmax(1, juce::roundToInt(jsonFloat(inner["blur"])));
        element.innerShadowOffsetX = juce::roundToInt(jsonFloat(inner["offsetX"]));
        element.innerShadowOffsetY = juce::roundToInt(jsonFloat(inner["offsetY"]));
        element.hasInnerShadow = true;
    }

    if (jsonHas(value, "backgroundBlur"))
    {
        element.hasBackgroundBlur = true;
        element.backgroundBlurRadius = jsonFloat(value["backgroundBlur"]);
        // An element with a background blur takes clicks itself, whatever its frame count.
        element.setInterceptsMouseClicks(true, true);
    }

    if (const auto& textObject = value["text"]; textObject.isObject())
    {
        applyTextSettings(element, textObject);
        // Text bounds are set only when all four keys are present.
        if (jsonHas(textObject, "x") && jsonHas(textObject, "y") && jsonHas(textObject, "width")
            && jsonHas(textObject, "height"))
        {
            element.textBounds = { jsonInt(textObject["x"]), jsonInt(textObject["y"]),
                                   jsonInt(textObject["width"]), jsonInt(textObject["height"]) };
            element.hasTextBounds = true;
        }
    }

    if (element.fontFamily.isNotEmpty())
        element.typeface = getTypeface(element.fontFamily, element.fontWeight);

    // Grows the element when heightForText asks for more than the layout height. It never shrinks,
    // and layoutBounds keeps the designed size.
    if (element.fontSize > 0.0f && element.hasTextBounds)
    {
        const int needed = heightForText(element.fontSize, element.textBounds, element.layoutBounds.getHeight());
        if (needed > element.layoutBounds.getHeight())
            element.setSize(element.getWidth(), needed);
    }

    // A later element with the same name replaces the earlier one in the map.
    if (element.name.isNotEmpty())
        elementsByName[element.name.toStdString()] = &element;

    element.setVisible(true);
    parent.addAndMakeVisible(element);

    // Children are built before makeWidget and the painting flags, so both see the finished
    // subtree. A widget added by makeWidget also counts as a child.
    if (auto* children = value["children"].getArray())
        for (const auto& child : *children)
            buildElement(child, element);

    makeWidget(element);
    // The flags are set after makeWidget, which may remove the element's text and pictures.
    element.setPaintingIsUnclipped(! element.paintsWithinBounds());
    element.setOpaque(element.coversBoundsOpaquely());
    return &element;
}

void FigmaRenderer::applyVisuals(FigmaElement& element, const juce::var& visuals)
{
    // Reads the fill, stroke, gradient, corner and text keys. A value that is not an object
    // changes nothing.
    if (! visuals.isObject())
        return;

    auto firstColour = [](const juce::var& list) -> std::optional<juce::Colour>
    {
        // Takes the first entry's colour at full alpha. A missing or empty list, or a first entry
        // that is not an object, gives none.
        auto* entries = list.getArray();
        if (entries == nullptr || entries->isEmpty() || ! entries->getReference(0).isObject())
            return std::nullopt;
        return colourFromHex(entries->getReference(0)["color"].toString(), 1.0f);
    };

    // A bg key wins over fills, and bgOpacity defaults to opaque.
    if (jsonHas(visuals, "bg"))
    {
        const float alpha = jsonHas(visuals, "bgOpacity") ? jsonFloat(visuals["bgOpacity"]) : 1.0f;
        element.backgroundColour = colourFromHex(visuals["bg"].toString(), alpha);
    }
    else if (jsonHas(visuals, "fills"))
    {
        if (auto colour = firstColour(visuals["fills"]))
            element.backgroundColour = *colour;
    }
    if (jsonHas(visuals, "strokes"))
        if (auto colour = firstColour(visuals["strokes"]))
            element.strokeColour = *colour;
    if (jsonHas(visuals, "strokeWeight"))
        element.strokeWeight = jsonFloat(visuals["strokeWeight"]);

    if (const auto& gradient = visuals["radialGradient"]; gradient.isObject())
    {
        element.hasRadialGradient = true;
        element.gradientCentreX = jsonFloat(gradient["cx"]);
        element.gradientCentreY = jsonFloat(gradient["cy"]);
        element.gradientEdgeX = jsonFloat(gradient["ex"]);
        element.gradientEdgeY = jsonFloat(gradient["ey"]);
        // Stops that are not objects are skipped, and a stop without alpha is opaque.
        if (auto* stops = gradient["stops"].getArray())
            for (const auto& stop : *stops)
                if (stop.isObject())
                    element.gradientStops.push_back(
                        { jsonFloat(stop["pos"]),
                          colourFromHex(stop["color"].toString(), jsonHas(stop, "alpha") ? jsonFloat(stop["alpha"]) : 1.0f) });
    }

    if (jsonHas(visuals, "radius"))
        element.cornerRadius = jsonFloat(visuals["radius"]);
    applyTextSettings(element, visuals);
}

void FigmaRenderer::applyTextSettings(FigmaElement& element, const juce::var& settings)
{
    // The text keys shared by "visuals" and "text"; "text" is read last and wins.
    if (jsonHas(settings, "color"))
        element.textColour = colourFromHex(settings["color"].toString(), 1.0f);
    if (jsonHas(settings, "fontSize"))
        element.fontSize = jsonFloat(settings["fontSize"]);
    if (jsonHas(settings, "fontFamily"))
        element.fontFamily = settings["fontFamily"].toString();
    if (jsonHas(settings, "fontWeight"))
        element.fontWeight = jsonInt(settings["fontWeight"]);
    if (jsonHas(settings, "textAlignHorizontal"))
        element.justification = justificationFromAlign(settings["textAlignHorizontal"].toString());
    if (jsonHas(settings, "letterSpacing"))
        element.letterSpacing = (float) ((double) settings["letterSpacing"] * 0.01);
}

void FigmaRenderer::makeWidget(FigmaElement& element)
{
    // Gives an element a widget. It uses the factory registered under the element's name if there
    // is one. Otherwise it makes a filmstrip slider for a drawable or image strip of at least
    // knobFrameCount frames, or a text editor when the name ends in _text_input. The element then
    // drops its own text and pictures and passes clicks to the widget.
    const auto key = element.name.toStdString();
    juce::Component* widget = nullptr;

    if (const auto factory = widgetFactories.find(key); factory != widgetFactories.end())
    {
        // A name registered with an empty factory gets no widget and skips the defaults below.
        widget = factory->second ? factory->second(&element) : nullptr;
    }
    else if (element.numFrames >= knobFrameCount && ! element.drawableFrames.empty())
    {
        // The slider takes the drawables, and clearing afterwards leaves the moved-from vector
        // empty.
        widget = new FilmstripSlider(std::move(element.drawableFrames), element.numFrames);
        element.drawableFrames.clear();
    }
    else if (element.numFrames >= knobFrameCount && ! element.imageFrames.isEmpty())
    {
        widget = new FilmstripSlider(element.imageFrames, element.numFrames);
    }
    else if (element.name.endsWith("_text_input"))
    {
        auto* editor = new juce::TextEditor();
        // An element without a font size gets a 14-pixel font in the editor. The editor's
        // background and outline colours are all transparent.
        const float height = element.fontSize > 0.0f ? element.fontSize : 14.0f;
        editor->setFont(element.typeface != nullptr ? juce::Font(element.typeface).withHeight(height) : juce::Font(height));
        editor->setColour(juce::TextEditor::textColourId, element.textColour);
        editor->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0u));
        editor->setColour(juce::TextEditor::outlineColourId, juce::Colour(0u));
        editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0u));
        editor->setJustification(element.justification);
        widget = editor;
    }

    if (widget == nullptr)
        return;

    if (dynamic_cast<juce::TextEditor*>(widget) != nullptr)
    {
        // With text bounds, the editor starts at the text's x and runs to the element's right edge
        // at full height. Otherwise it is inset by 4 horizontally and 2 vertically.
        if (element.hasTextBounds)
            widget->setBounds(element.textBounds.getX(), 0, element.getWidth() - element.textBounds.getX(), element.getHeight());
        else
            widget->setBounds(element.getLocalBounds().reduced(4, 2));
    }
    else
    {
        widget->setBounds(element.getLocalBounds());
    }
    element.addAndMakeVisible(widget);
    element.text.clear();
    element.image = {};
    element.imageFrames.clear();
    element.setInterceptsMouseClicks(false, true);
    // The renderer owns the widget through widgets, so its destructor removes the widget before
    // the element.
    widgetsByName[key] = widget;
    widgets.emplace_back(widget);
}
