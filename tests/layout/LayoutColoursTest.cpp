/*
 * Pins down, case by case, how the colour helpers turn design strings into ARGB values: theme
 * colours from rgba() or six-digit hex, layout colours from hex plus an alpha fraction, shadow
 * colours whose alpha byte is replaced, and text justification from an alignment word. Each table
 * row pairs an input with the exact 32-bit value expected, and a mismatch reports the input text.
 */
#include "LayoutColours.h"

#include <gtest/gtest.h>

namespace
{
// One row of the theme colour table: the input string and the value expected, written as
// 0xAARRGGBB.
struct ColourCase
{
    const char* text;
    juce::uint32 argb;
};
}

TEST(LayoutColours, ThemeColoursReadRgbaAndSixDigitHexOnly)
{
    // Anything that is neither rgba with exactly four parts nor "#" with six hex digits yields
    // transparent black. The rgba alpha is the fraction times 255 with the decimals dropped, so
    // 0.2 gives 51, which is 0x33.
    const ColourCase cases[] = {
        { "rgba(60,158,244,0.2)", 0x333c9ef4u },
        { "rgba(208,208,208,0.35)", 0x59d0d0d0u },   // 89.25 truncated
        { "rgba(255,255,255,0.06)", 0x0fffffffu },   // 15.3 truncated
        { "rgba( 1 , 2 , 3 , 1 )", 0xff010203u },
        { "rgba(300,0,0,1)", 0xff2c0000u },          // low 8 bits of the red part
        { "rgba(-1,0,0,1)", 0xffff0000u },
        { "rgba(10x,20,30,0.5)", 0x7f0a141eu },      // digits end at the first other character
        { "rgba(60,158,244)", 0x00000000u },         // three parts
        { "rgba(1,2,3,4,5)", 0x00000000u },
        { "rgb(100, 200, 255)", 0x00000000u },
        { "#13202b", 0xff13202bu },
        { "#13202B", 0xff13202bu },
        { "#fff", 0x00000000u },
        { "#13202bff", 0x00000000u },
        { "13202b", 0x00000000u },
        { "", 0x00000000u },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseThemeColour(c.text).getARGB(), c.argb) << c.text;
}

TEST(LayoutColours, LayoutColoursTakeTheirAlphaFromTheFraction)
{
    struct Case
    {
        const char* text;
        float alpha;
        juce::uint32 argb;
    };
    // Unlike the theme table, the fraction is held to 0..1 and times 255 is rounded to the nearest
    // integer, halves to even. For example, 0.28 × 255 = 71.4 gives 71, which is 0x47.
    const Case cases[] = {
        { "#f4b03c", 0.5f, 0x80f4b03cu },     // 127.5 goes to the even 128
        { "#f4b03c", 0.0f, 0x00f4b03cu },
        { "#f4b03c", -1.0f, 0x00f4b03cu },
        { "#f4b03c", 1.0f, 0xfff4b03cu },
        { "#f4b03c", 2.0f, 0xfff4b03cu },
        { "#f4b03c", 0.22f, 0x38f4b03cu },    // 56
        { "#f4b03c", 0.25f, 0x40f4b03cu },    // 64
        { "#f4b03c", 0.28f, 0x47f4b03cu },    // 71
        { "#f4b03c", 0.30f, 0x4cf4b03cu },    // 76
        { "##abc", 1.0f, 0x000ffabcu },       // every leading "#" goes; "ffabc" has a zero top byte
        { "80112233", 1.0f, 0x80112233u },    // eight digits keep their own top byte at alpha 1
        { "#12 34 56", 1.0f, 0xff123456u },   // non-hex characters are skipped
        { "", 1.0f, 0x00000000u },
    };
    for (const auto& c : cases)
        EXPECT_EQ(layoutColourFromHex(c.text, c.alpha).getARGB(), c.argb) << c.text << " " << c.alpha;
}

// Here the alpha byte always comes from the fraction, even when the hex has its own. Eight digits
// starting 80 become ff at alpha 1, while layoutColourFromHex keeps 0x80.
TEST(LayoutColours, ShadowColoursReplaceTheAlphaByte)
{
    EXPECT_EQ(layoutShadowColour("#000000", 0.25f).getARGB(), 0x40000000u);
    EXPECT_EQ(layoutShadowColour("80112233", 1.0f).getARGB(), 0xff112233u);
    EXPECT_EQ(layoutShadowColour("#112233", 0.0f).getARGB(), 0x00112233u);
    EXPECT_EQ(layoutShadowColour("#112233", 0.678f).getARGB(), 0xad112233u);  // 172.9 -> 173
}

TEST(LayoutColours, AlignmentIsLeftUnlessCentreOrRight)
{
    using J = juce::Justification;
    EXPECT_EQ(justificationFromAlign("CENTER").getFlags(), J::horizontallyCentred | J::top);
    EXPECT_EQ(justificationFromAlign("RIGHT").getFlags(), J::right | J::top);
    // Only the exact upper-case words CENTER and RIGHT change the horizontal flag. Lower case,
    // other words and the empty string fall back to left, and every result keeps the top flag.
    for (const char* other : { "LEFT", "center", "JUSTIFIED", "" })
        EXPECT_EQ(justificationFromAlign(other).getFlags(), J::left | J::top) << other;
}
