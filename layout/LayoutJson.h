#pragma once

#include <juce_core/juce_core.h>

// How the layout and theme documents are read: leniently, a missing key
// reading as 0, false or empty text.

// Whether an object holds a key (a method value does not count).
bool jsonHas(const juce::var& object, const juce::Identifier& key);

// A value as a 32-bit float, as an integer (fractions truncated toward
// zero) and as text.
float jsonFloat(const juce::var& value);
int jsonInt(const juce::var& value);
