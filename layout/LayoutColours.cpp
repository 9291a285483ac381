/*
 * Turns colour text from the theme and layout documents into colours, and alignment names into
 * justifications. Theme text is read as rgba() or #rrggbb. Layout text is read as loose
 * hexadecimal and given an alpha taken from a separate fraction. Byte conversion is kept in small
 * helpers so the rgba parts, the hex digits and the alpha fractions each follow one fixed rule.
 */
#include "LayoutColours.h"

#include <cmath>

namespace
{
juce::uint32 hexWithOpaquePrefix(const juce::String& text)
{
    auto digits = text;
    while (digits.startsWithChar('#'))
        digits = digits.substring(1);
    // "#336699" becomes "ff336699", which reads as 0xff336699. "80336699" becomes "ff80336699",
    // and since only the last eight digits are kept, that gives 0x80336699 with its own top byte.
    return (juce::uint32) ("ff" + digits).getHexValue32();
}

// A leading decimal integer (optional sign, then digits; anything else ends
// it), kept modulo 2^32: only its low bits are used.
juce::uint32 leadingInteger(const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');
    juce::uint32 value = 0;
    while (juce::CharacterFunctions::isDigit(*p))
        value = value * 10u + (juce::uint32) (p.getAndAdvance() - '0');
    // A minus sign wraps the value: "-1" gives 0xffffffff, whose low byte is 255.
    return negative ? 0u - value : value;
}

juce::uint8 truncatedAlphaByte(double fraction)
{
    const auto scaled = (float) fraction * 255.0f;
    if (! std::isfinite(scaled))
        return 0;
    // 0.5 gives 127.5, which truncates to 127. Larger values keep only their low 8 bits: 1.5 gives
    // 382, which becomes 126.
    return (juce::uint8) ((juce::int64) juce::jlimit(-1.0e15f, 1.0e15f, scaled) & 0xff);
}
}

juce::uint8 alphaByteFromFraction(float fraction)
{
    // NaN fails the comparison and gives 0.
    if (! (fraction > 0.0f))
        return 0;
    if (fraction >= 1.0f)
        return 255;
    // 0.5 gives 127.5, which rounds to 128.
    return (juce::uint8) juce::roundToInt(fraction * 255.0f);
}

juce::Colour parseThemeColour(const juce::String& text)
{
    if (text.startsWith("rgba("))
    {
        // Drops "rgba(" and the final character, which is taken to be the closing parenthesis.
        const auto inner = text.substring(5, text.length() - 1);
        juce::StringArray parts;
        parts.addTokens(inner, ",", {});
        // Any count of parts other than four gives transparent black.
        if (parts.size() != 4)
            return juce::Colour(0u);

        auto byteOf = [](const juce::String& part) { return (juce::uint8) (leadingInteger(part.trim()) & 0xffu); };
        return juce::Colour(byteOf(parts[0]), byteOf(parts[1]), byteOf(parts[2]),
                            truncatedAlphaByte(parts[3].trim().getDoubleValue()));
    }

    if (text.length() == 7 && text.startsWithChar('#'))
        return juce::Colour(0xff000000u | ((juce::uint32) text.substring(1).getHexValue32() & 0xffffffu));

    return juce::Colour(0u);
}

juce::Colour layoutColourFromHex(const juce::String& text, float alpha)
{
    if (text.isEmpty())
        return juce::Colour(0u);

    const auto value = hexWithOpaquePrefix(text);
    const auto rgb = value & 0x00ffffffu;
    juce::uint32 alphaByte = 0;
    if (alpha >= 1.0f)
        alphaByte = value >> 24;
    else if (alpha > 0.0f)
        alphaByte = alphaByteFromFraction(alpha);
    return juce::Colour((alphaByte << 24) | rgb);
}

juce::Colour layoutShadowColour(const juce::String& text, float alpha)
{
    // The alpha byte replaces the one read from the text, whatever the text held.
    return juce::Colour(hexWithOpaquePrefix(text)).withAlpha(alphaByteFromFraction(alpha));
}

juce::Justification justificationFromAlign(const juce::String& align)
{
    if (align == "CENTER")
        return juce::Justification(juce::Justification::horizontallyCentred | juce::Justification::top);
    if (align == "RIGHT")
        return juce::Justification(juce::Justification::right | juce::Justification::top);
    return juce::Justification(juce::Justification::left | juce::Justification::top);
}
