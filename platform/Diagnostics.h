#pragma once

#include <juce_core/juce_core.h>

// Stand-ins for the operating-system calls of the drag log: the process
// environment and the debugger output.
namespace mk::platform
{
// The value of an environment variable; empty when it is unset.
juce::String environmentValue(const char* name);

// Sends text to the debugger output (on Linux: the standard error stream).
void writeDebuggerOutput(const juce::String& text);
}
