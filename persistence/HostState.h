#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The document inside a host state chunk (the framework's binary wrapper
// around XML text), or nullptr when the wrapper is not ours: too short,
// another magic, a length of 0 or less, text that is not UTF-8 or does not
// parse.
std::unique_ptr<juce::XmlElement> parseStateChunk(const void* data, int size);

// Whether a parsed document is a state this version reads: the state root
// with a version of at least 4.
bool isReadableState(const juce::XmlElement& root);
