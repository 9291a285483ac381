#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reading and writing the plug-in's XML documents (host state, presets, the
// settings file, clipboard text). Every attribute read has a fallback for a
// missing or unusable value; element names match without regard to letter
// case, attribute names exactly.
namespace mk::xml
{
// Integer text: leading blanks, an optional sign, then digits up to the first
// other character; text without digits reads 0. Values beyond the range of an
// int stop at its limit instead of wrapping.
int parseInt(juce::StringRef text);

// Floating-point text as the framework reads it (leading blanks, a sign,
// digits with one point, an exponent). An exponent of more than nine digits
// is read as nine nines: the same infinity or zero, without the framework's
// int overflow.
double parseDouble(juce::StringRef text);

// Boolean text: true when the first non-blank character is 1, t, T, y or Y.
bool parseBool(juce::StringRef text);

int readInt(const juce::XmlElement& e, juce::StringRef name, int fallback);
int readIntClamped(const juce::XmlElement& e, juce::StringRef name, int fallback, int lowest, int highest);
bool readBool(const juce::XmlElement& e, juce::StringRef name, bool fallback);
// A double attribute. "nan", "inf" and anything else that reads as a
// non-finite number count as absent and give the fallback.
double readDouble(const juce::XmlElement& e, juce::StringRef name, double fallback);

// Tag comparison that ignores letter case.
bool hasTag(const juce::XmlElement& e, juce::StringRef tag);
// The first child with that tag (letter case ignored), or nullptr.
const juce::XmlElement* firstChild(const juce::XmlElement& parent, juce::StringRef tag);

// Parses a document with expat, a reader made for hostile input, into the
// framework's element tree (text runs that are all blank are left out; CDATA
// sections are text elements of their own). A UTF-8 byte-order mark and blanks
// before the declaration are skipped, as the framework's reader skips them.
// Gives nullptr for text that is not well-formed XML (text after the root
// included), for a document type (and so for any entity declaration), for
// elements nested more than `kMaxDepth` deep or with more than
// `kMaxAttributes` attributes (the framework adds an attribute after looking
// through those the element has) and for a document cut off before its root
// ends.
// None of the refused forms occurs in a document this plug-in writes.
constexpr int kMaxDepth = 64;
constexpr int kMaxAttributes = 1024;
std::unique_ptr<juce::XmlElement> parseDocument(const juce::String& text);
// Reads and parses a file; nullptr when it is not an existing file or does not parse.
std::unique_ptr<juce::XmlElement> parseDocumentFile(const juce::File& file);

// Writes a document in the framework's default text form, replacing the
// target whole (mk::platform::replaceFileContents). The target's folder is
// created when missing. True when the target now holds the document; false,
// the target left as it was, when it could not be written in full.
bool writeDocumentFile(const juce::XmlElement& document, const juce::File& target);
}
