/*
 * Reads environment variables with getenv, giving empty when unset, and writes debugger text to
 * standard error, flushed at once.
 */
#include "Diagnostics.h"

#include <cstdlib>
#include <iostream>

namespace mk::platform
{
juce::String environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

void writeDebuggerOutput(const juce::String& text)
{
    std::cerr << text.toRawUTF8() << std::flush;
}
}
