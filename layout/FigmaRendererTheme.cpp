/*
 * Registers the embedded fonts as typefaces keyed by family and weight, and applies a JSON theme
 * to the shared dropdown-menu style and to the renderer's keyboard, dark and cursor colours.
 * applyTheme resolves the menu typefaces through getTypeface, so registerFonts has to run first or
 * those typefaces come out null. Theme colours go through parseThemeColour. Some keys are taken
 * only when present, and others are taken only when they parse to a colour with non-zero alpha.
 */
#include "FigmaRenderer.h"

#include "DropdownMenu.h"
#include "LayoutColours.h"
#include "LayoutJson.h"

namespace
{
// One embedded font file and the family and weight under which it is registered.
struct EmbeddedFont
{
    const char* fileName;
    const char* family;
    int weight;
};

// The italic cut is reached through the weight 410.
constexpr EmbeddedFont embeddedFonts[] = {
    { "DMSans-VariableFont_opsz,wght.ttf", "DM Sans", 400 },
    { "DMSans-Bold.ttf", "DM Sans", 700 },
    { "DMSans-Italic-VariableFont_opsz,wght.ttf", "DM Sans", 410 },
    { "Roboto-VariableFont_wdth,wght.ttf", "Roboto", 400 },
};

// A key such as "DM Sans|700", shared by registration and lookup.
std::string typefaceKey(const juce::String& family, int weight)
{
    return (family + "|" + juce::String(weight)).toStdString();
}

juce::Colour themeColour(const juce::var& object, const char* key)
{
    // A missing key reads as empty text, which parses to transparent black.
    return parseThemeColour(object[key].toString());
}
}

void FigmaRenderer::registerFonts()
{
    for (const auto& font : embeddedFonts)
    {
        const auto [data, size] = assetSource(font.fileName);
        // An asset that is absent or empty is skipped, and the family and weight then stay
        // unregistered.
        if (data == nullptr || size <= 0)
            continue;
        // The framework hands back a typeface even for bytes it cannot read;
        // such a face has no name.
        auto typeface = juce::Typeface::createSystemTypefaceFor(data, (size_t) size);
        if (typeface == nullptr || typeface->getName().isEmpty())
            continue;
        // A later row with the same family and weight would replace an earlier one.
        typefaces[typefaceKey(font.family, font.weight)] = typeface;
    }

    // "Lexend" at weight 400 is an alias of the regular DM Sans face, and exists only if that face
    // loaded.
    if (const auto regular = typefaces.find(typefaceKey("DM Sans", 400)); regular != typefaces.end())
        typefaces[typefaceKey("Lexend", 400)] = regular->second;
}

juce::Typeface::Ptr FigmaRenderer::getTypeface(const juce::String& family, int weight) const
{
    const auto found = typefaces.find(typefaceKey(family, weight));
    // Exact match only: an unregistered weight gives null rather than the nearest registered one.
    return found != typefaces.end() ? found->second : nullptr;
}

void FigmaRenderer::applyTheme(const juce::var& theme)
{
    // A theme that is not an object changes nothing.
    if (! theme.isObject())
        return;

    if (const auto& menu = theme["menu"]; menu.isObject())
    {
        // Starts from a freshly constructed Style rather than the current one, so keys missing
        // from this theme keep nothing from an earlier theme.
        DropdownMenu::Style style;
        // These six colours are always assigned; a missing key makes them transparent black.
        style.bg = themeColour(menu, "bg");
        style.text = themeColour(menu, "text");
        style.border = themeColour(menu, "border");
        style.hoverBg = themeColour(menu, "hoverBg");
        style.selectedBg = themeColour(menu, "selectedBg");
        style.selectedText = themeColour(menu, "selectedText");
        // Here a fully transparent value counts as absent and leaves the Style's own value in
        // place.
        if (const auto colour = themeColour(menu, "hoverText"); colour.getAlpha() != 0)
            style.hoverText = colour;
        if (const auto colour = themeColour(menu, "selectedHoverBg"); colour.getAlpha() != 0)
            style.selectedHoverBg = colour;
        // The scrollbar keys are taken whenever present, so even a transparent colour or a width
        // of 0 is applied.
        if (jsonHas(menu, "scrollbarThumb"))
            style.scrollbarThumb = themeColour(menu, "scrollbarThumb");
        if (jsonHas(menu, "scrollbarTrack"))
            style.scrollbarTrack = themeColour(menu, "scrollbarTrack");
        if (jsonHas(menu, "scrollbarWidth"))
            style.scrollbarWidth = jsonInt(menu["scrollbarWidth"]);

        // A missing size reads as 0.
        style.itemHeight = jsonInt(menu["itemHeight"]);
        style.headerHeight = jsonInt(menu["headerHeight"]);
        style.separatorHeight = jsonInt(menu["separatorHeight"]);
        style.padding = jsonInt(menu["padding"]);
        style.leftPad = jsonInt(menu["leftPad"]);
        style.cornerRadius = jsonInt(menu["cornerRadius"]);
        style.shadowMargin = jsonInt(menu["shadowMargin"]);

        if (const auto& fonts = theme["fonts"]; fonts.isObject())
        {
            // jsonInt truncates, so a menuSize of 13.5 gives 13; a menu fontSize below replaces it
            // and keeps its fraction.
            style.fontSize = (float) jsonInt(fonts["menuSize"]);
            style.headerFontSize = (float) jsonInt(fonts["menuHeaderSize"]);
        }

        const auto family = jsonHas(menu, "fontFamily") ? menu["fontFamily"].toString() : juce::String("DM Sans");
        const int weight = jsonHas(menu, "fontWeight") ? jsonInt(menu["fontWeight"]) : 400;
        if (jsonHas(menu, "fontSize"))
            style.fontSize = jsonFloat(menu["fontSize"]);
        style.typeface = getTypeface(family, weight);
        // The header face is always weight 700 of the same family, and is null for a family with
        // no 700 registered, such as Roboto.
        style.headerTypeface = getTypeface(family, 700);

        // Replaces the shared style as a whole.
        DropdownMenu::style() = style;
    }

    if (const auto& keyboard = theme["keyboard"]; keyboard.isObject())
    {
        if (const auto colour = themeColour(keyboard, "recordedNote"); colour.getAlpha() != 0)
            recordedNoteColour = colour;
        if (jsonHas(keyboard, "inactiveOpacity"))
        {
            const float value = jsonFloat(keyboard["inactiveOpacity"]);
            // Clamped to 0..1: 1.5 gives 1, -0.2 gives 0, and NaN gives 0 because the comparison
            // fails.
            inactiveOpacity = value > 0.0f ? juce::jmin(value, 1.0f) : 0.0f;
        }
    }

    if (const auto colour = themeColour(theme, "dark"); colour.getAlpha() != 0)
        darkColour = colour;

    if (const auto& cursor = theme["cursor"]; cursor.isObject())
        if (const auto colour = themeColour(cursor, "color"); colour.getAlpha() != 0)
            cursorColour = colour;
}

// The next three members forward to the shared free functions, so the renderer and the theme read
// values the same way.
juce::Colour FigmaRenderer::parseColour(const juce::String& text)
{
    return parseThemeColour(text);
}

juce::Colour FigmaRenderer::colourFromHex(const juce::String& text, float alpha)
{
    return layoutColourFromHex(text, alpha);
}

juce::Justification FigmaRenderer::justificationFromAlign(const juce::String& align)
{
    return ::justificationFromAlign(align);
}
