#pragma once

#include "Clipboard.h"

// A clipboard that lives in the test, in place of the system's.
struct MemoryClipboard final : ClipboardAccess
{
    juce::String text;

    juce::String getText() override { return text; }
    void setText(const juce::String& t) override { text = t; }
};
