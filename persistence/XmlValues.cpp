#include "XmlValues.h"

#include "FileReplacement.h"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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

double parseDouble(juce::StringRef text)
{
    auto p = text.text.findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;
    bool point = false;
    while ((*p >= '0' && *p <= '9') || (*p == '.' && !point))
    {
        point = point || *p == '.';
        ++p;
    }
    if (*p == 'e' || *p == 'E')
    {
        auto digits = p + 1;
        if (*digits == '-' || *digits == '+')
            ++digits;
        while (*digits == '0')
            ++digits;
        auto end = digits;
        int count = 0;
        while (*end >= '0' && *end <= '9')
        {
            ++end;
            ++count;
        }
        constexpr int kMaxExponentDigits = 9;
        if (count > kMaxExponentDigits)
        {
            juce::String bounded(text.text, digits);
            bounded << juce::String::repeatedString("9", kMaxExponentDigits) << juce::String(end);
            return bounded.getDoubleValue();
        }
    }
    return text.text.getDoubleValue();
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
    const double value = parseDouble(e.getStringAttribute(name));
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
// Builds the framework's element tree from the events of expat, the way the
// framework's own reader shapes it: a run of text between two tags becomes a
// text element unless it is all blank, a CDATA section becomes a text element
// of its own, comments and processing instructions leave no trace. A document
// type (and with it any entity declaration), elements nested deeper than
// `kMaxDepth` and elements with more than `kMaxAttributes` attributes refuse
// the document.
class TreeBuilder
{
public:
    TreeBuilder() : parser(XML_ParserCreate("UTF-8"))
    {
        if (parser == nullptr)
            return;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &TreeBuilder::onStart, &TreeBuilder::onEnd);
        XML_SetCharacterDataHandler(parser, &TreeBuilder::onText);
        XML_SetCdataSectionHandler(parser, &TreeBuilder::onCdataStart, &TreeBuilder::onCdataEnd);
        XML_SetStartDoctypeDeclHandler(parser, &TreeBuilder::onDoctype);
        XML_SetEntityDeclHandler(parser, &TreeBuilder::onEntity);
    }

    ~TreeBuilder()
    {
        if (parser != nullptr)
            XML_ParserFree(parser);
    }

    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    std::unique_ptr<juce::XmlElement> parse(const char* text, size_t length)
    {
        if (parser == nullptr || length == 0 || length > (size_t) std::numeric_limits<int>::max())
            return {};
        if (XML_Parse(parser, text, (int) length, XML_TRUE) != XML_STATUS_OK || refused || !finished)
            return {};
        return std::move(root);
    }

private:
    // An element being read, with the children found so far. They are joined
    // to it when it ends, each put in front, so that a long list of children
    // is built in linear time.
    struct Open
    {
        juce::XmlElement* element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static TreeBuilder& self(void* data) { return *static_cast<TreeBuilder*>(data); }

    void refuse()
    {
        refused = true;
        XML_StopParser(parser, XML_FALSE);
    }

    void flushText()
    {
        if (pendingText.empty())
            return;
        auto text = juce::String::fromUTF8(pendingText.data(), (int) pendingText.size());
        pendingText.clear();
        if (!open.empty() && text.containsNonWhitespaceChars())
            open.back().children.push_back(std::unique_ptr<juce::XmlElement>(juce::XmlElement::createTextElement(text)));
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& b = self(data);
        if (b.refused || b.finished)
            return;
        int attributeCount = 0;
        while (attributes[2 * attributeCount] != nullptr)
            ++attributeCount;
        if ((int) b.open.size() >= kMaxDepth || attributeCount > kMaxAttributes)
        {
            b.refuse();
            return;
        }
        b.flushText();

        auto element = std::make_unique<juce::XmlElement>(juce::String::fromUTF8(name));
        for (auto a = attributes; a[0] != nullptr; a += 2)
            element->setAttribute(juce::Identifier(juce::String::fromUTF8(a[0])), juce::String::fromUTF8(a[1]));

        auto* raw = element.get();
        if (b.open.empty())
            b.root = std::move(element);
        else
            b.open.back().children.push_back(std::move(element));
        b.open.push_back({ raw, {} });
    }

    static void XMLCALL onEnd(void* data, const XML_Char*)
    {
        auto& b = self(data);
        if (b.refused || b.finished || b.open.empty())
            return;
        b.flushText();

        auto& top = b.open.back();
        for (auto child = top.children.rbegin(); child != top.children.rend(); ++child)
            top.element->prependChildElement(child->release());
        b.open.pop_back();

        b.finished = b.open.empty();
    }

    static void XMLCALL onText(void* data, const XML_Char* text, int length)
    {
        auto& b = self(data);
        if (!b.refused && !b.finished && !b.open.empty())
            b.pendingText.append(text, (size_t) length);
    }

    static void XMLCALL onCdataStart(void* data) { self(data).flushText(); }

    static void XMLCALL onCdataEnd(void* data)
    {
        auto& b = self(data);
        if (b.open.empty())
            return;
        // A section is a text element even when it is blank or empty.
        b.open.back().children.push_back(std::unique_ptr<juce::XmlElement>(juce::XmlElement::createTextElement(
            juce::String::fromUTF8(b.pendingText.data(), (int) b.pendingText.size()))));
        b.pendingText.clear();
    }

    static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        self(data).refuse();
    }

    static void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*)
    {
        self(data).refuse();
    }

    XML_Parser parser;
    std::unique_ptr<juce::XmlElement> root;
    std::vector<Open> open;
    std::string pendingText;
    bool refused = false;
    bool finished = false;
};
}

std::unique_ptr<juce::XmlElement> parseDocument(const juce::String& text)
{
    // As the framework's reader does, a byte-order mark and then blanks (a
    // space, a tab or a line or page break) may stand before the declaration.
    // Any other mark is a character before the document, which refuses it.
    const char* start = text.toRawUTF8();
    size_t length = text.getNumBytesAsUTF8();
    const auto startsWithMark = [&] { return length >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0; };
    if (startsWithMark())
    {
        start += 3;
        length -= 3;
    }
    while (length > 0 && (*start == ' ' || (*start >= '\t' && *start <= '\r')))
    {
        ++start;
        --length;
    }
    if (startsWithMark())
        return {};
    TreeBuilder builder;
    return builder.parse(start, length);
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
    juce::MemoryOutputStream text;
    document.writeTo(text);
    return mk::platform::replaceFileContents(target, text.getData(), text.getDataSize());
}
}
