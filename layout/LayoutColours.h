#pragma once

#include <juce_graphics/juce_graphics.h>

// How the interface reads colours and text alignment from its two documents.
// Pure functions: the renderer, the menu style and the tests share them.

// An alpha given as a fraction, as a byte: 0 at or below 0, 255 at or above
// 1, otherwise fraction x 255 rounded to the nearest integer (halves to even).
juce::uint8 alphaByteFromFraction(float fraction);

// Theme colours: "rgba(r,g,b,a)" (parts trimmed; r, g, b read as decimal
// integers and kept to their low 8 bits; a x 255 truncated), "#rrggbb", or
// transparent black for anything else.
juce::Colour parseThemeColour(const juce::String& text);

// Layout colours: leading "#"s stripped, "ff" put in front and the whole read
// as hexadecimal (non-hex characters skipped, last eight digits kept). An
// alpha of 1 or more keeps the top byte of that value; one strictly between 0
// and 1 gives alphaByteFromFraction; 0 or less gives 0. Empty text is
// transparent black.
juce::Colour layoutColourFromHex(const juce::String& text, float alpha);

// Shadow colours of the layout: the hex value as above with all 32 bits,
// then the alpha byte from the fraction.
juce::Colour layoutShadowColour(const juce::String& text, float alpha);

// "CENTER" and "RIGHT" give centred or right and top; anything else left and top.
juce::Justification justificationFromAlign(const juce::String& align);
