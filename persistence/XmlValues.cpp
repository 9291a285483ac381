#include "XmlValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace mk::xml
{
int parseInt(juce::StringRef text)
{
    auto p = text.text.findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    // Accumulated as a magnitude that stops growing one past the int limit.
    constexpr int64_t limit = (int64_t) std::numeric_limits<int>::max() + 1;
    int64_t magnitude = 0;
    while (*p >= '0' && *p <= '9')
    {
        magnitude = std::min(limit, magnitude * 10 + (int64_t) (*p - '0'));
        ++p;
    }
    if (negative)
        return (int) -magnitude;
    return (int) std::min(magnitude, limit - 1);
}

bool parseBool(juce::StringRef text)
{
    const auto c = *text.text.findEndOfWhitespace();
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

int readInt(const juce::XmlElement& e, juce::StringRef name, int fallback)
{
    return e.hasAttribute(name) ? parseInt(e.getStringAttribute(name)) : fallback;
}

int readIntClamped(const juce::XmlElement& e, juce::StringRef name, int fallback, int lowest, int highest)
{
    return juce::jlimit(lowest, highest, readInt(e, name, fallback));
}

bool readBool(const juce::XmlElement& e, juce::StringRef name, bool fallback)
{
    return e.hasAttribute(name) ? parseBool(e.getStringAttribute(name)) : fallback;
}

double readDouble(const juce::XmlElement& e, juce::StringRef name, double fallback)
{
    if (!e.hasAttribute(name))
        return fallback;
    const double value = e.getStringAttribute(name).getDoubleValue();
    return std::isfinite(value) ? value : fallback;
}

bool hasTag(const juce::XmlElement& e, juce::StringRef tag)
{
    return e.getTagName().equalsIgnoreCase(tag);
}

const juce::XmlElement* firstChild(const juce::XmlElement& parent, juce::StringRef tag)
{
    for (const auto* child : parent.getChildIterator())
        if (hasTag(*child, tag))
            return child;
    return nullptr;
}

namespace
{
// Walks the markup the way the parser will, only far enough to see how deep
// the elements nest and that every tag, comment and section is closed. Text
// inside comments, CDATA sections, declarations, processing instructions and
// quoted attribute values is skipped.
bool markupIsComplete(const juce::String& text)
{
    auto p = text.getCharPointer();
    int depth = 0;

    auto skipPast = [&p](const char* terminator) {
        const auto found = p.indexOf(juce::CharPointer_ASCII(terminator));
        if (found < 0)
            return false;
        p += found + (int) std::strlen(terminator);
        return true;
    };

    while (!p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        bool closed = true;
        if (p.compareUpTo(juce::CharPointer_ASCII("<!--"), 4) == 0)
        {
            p += 4;
            closed = skipPast("-->");
        }
        else if (p.compareUpTo(juce::CharPointer_ASCII("<![CDATA["), 9) == 0)
        {
            p += 9;
            closed = skipPast("]]>");
        }
        else if (p[1] == '?' || p[1] == '!')
        {
            p += 2;
            closed = skipPast(">");
        }
        else if (p[1] == '/')
        {
            --depth;
            p += 2;
            closed = skipPast(">");
        }
        else
        {
            // A start tag: up to its '>' outside quotes; "/>" closes the element at once.
            ++p;
            juce::juce_wchar quote = 0;
            juce::juce_wchar previous = 0;
            while (!p.isEmpty() && (quote != 0 || *p != '>'))
            {
                const auto c = *p;
                if (quote != 0 && c == quote)
                    quote = 0;
                else if (quote == 0 && (c == '"' || c == '\''))
                    quote = c;
                previous = c;
                ++p;
            }
            closed = !p.isEmpty();
            if (closed)
                ++p;
            if (previous != '/' && ++depth > kMaxDepth)
                return false;
        }
        if (!closed)
            return false;
    }
    return true;
}

// The framework's reader steps past the end of the text when it ends in the
// middle of a hexadecimal character reference ("&#x4").
bool endsInsideCharacterReference(const juce::String& text)
{
    const int at = text.lastIndexOfIgnoreCase("&#x");
    if (at < 0)
        return false;
    auto p = text.getCharPointer() + at + 3;
    while (juce::CharacterFunctions::getHexDigitValue(*p) >= 0)
        ++p;
    return p.isEmpty();
}
}

std::unique_ptr<juce::XmlElement> parseDocument(const juce::String& text)
{
    if (endsInsideCharacterReference(text) || !markupIsComplete(text))
        return {};
    return juce::parseXML(text);
}

std::unique_ptr<juce::XmlElement> parseDocumentFile(const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return {};
    return parseDocument(file.loadFileAsString());
}

bool writeDocumentFile(const juce::XmlElement& document, const juce::File& target)
{
    if (target.getFullPathName().isEmpty())
        return false;
    if (!target.getParentDirectory().createDirectory())
        return false;
    return document.writeTo(target);
}
}
