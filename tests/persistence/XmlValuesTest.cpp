/*
 * Tests the mk::xml helpers. These turn text into int, double and bool, read attributes with
 * fallbacks, find children without regard to case, parse documents and write files whole.
 * parseDocument refuses input that juce::parseXML would accept or mishandle: too deep, truncated,
 * with a document type, junk after the root or too many attributes. Accepted documents are
 * compared with juce::parseXML's own tree through toString. File writing is checked for creating
 * folders, replacing the target and refusing bad targets.
 */
#include "TempFolders.h"
#include "XmlValues.h"

#include <gtest/gtest.h>

#include <limits>

using namespace mk::xml;

// Leading blanks and one sign are allowed, reading stops at the first non-digit, and no digits
// read 0. A blank after the sign counts as no digits. Values past int range saturate at the
// limits.
TEST(XmlValues, IntegerText)
{
    const std::vector<std::pair<const char*, int>> cases = {
        { "42", 42 },       { "  -7", -7 },     { "+5", 5 },        { "12abc", 12 },
        { "abc", 0 },       { "", 0 },          { "- 3", 0 },       { "3.9", 3 },
        { "2147483647", std::numeric_limits<int>::max() },
        { "-2147483648", std::numeric_limits<int>::min() },
        { "99999999999999999999", std::numeric_limits<int>::max() },
        { "-99999999999999999999", std::numeric_limits<int>::min() },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseInt(text), expected) << text;
}

// A dangling exponent is ignored, so "7e" reads 7. Overflow gives a signed infinity and underflow
// gives 0. Leading zeros in an exponent do not count toward its size, so "4e000000000002" reads
// 400.
TEST(XmlValues, FloatingPointText)
{
    const auto inf = std::numeric_limits<double>::infinity();
    // A run of forty ones, used to build mantissas and exponents far beyond int range.
    const auto eleven = juce::String::repeatedString("1", 40);
    const std::vector<std::pair<juce::String, double>> cases = {
        { "2.5", 2.5 },        { " -0.125", -0.125 },   { "+3e2", 300.0 },       { "1.5E-3", 0.0015 },
        { "12abc", 12.0 },     { "abc", 0.0 },          { "", 0.0 },             { "7e", 7.0 },
        { "1e999", inf },      { "-1e999", -inf },      { "1e-999", 0.0 },       { "4e000000000002", 400.0 },
        // Exponents far beyond an int: the same infinity or zero.
        { "1e" + eleven, inf },                          { "-2.5e+" + eleven, -inf },
        { "1e-" + eleven, 0.0 },                         { "1e" + eleven + "x", inf },
        { eleven + "." + eleven + "e-" + eleven, 0.0 },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseDouble(text), expected) << text;
}

// Leading blanks and tabs are skipped, and single letters T and Y count as true. "on" and " x"
// read false.
TEST(XmlValues, BooleanText)
{
    for (const char* yes : { "1", "true", "yes", " 1", "T", "Y", "\ttrue" })
        EXPECT_TRUE(parseBool(yes)) << yes;
    for (const char* no : { "0", "on", "false", "", "no", " x" })
        EXPECT_FALSE(parseBool(no)) << no;
}

// readDouble falls back when the attribute is missing or its value is not finite. An overflowing
// "1e999" parses to infinity and so also falls back.
TEST(XmlValues, AttributesFallBackWhenAbsentOrNotFinite)
{
    const auto e = juce::parseXML("<R d='2.5' nan='nan' inf='-inf' huge='1e999' word='abc' i='7' b='yes' Upper='1'/>");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(readDouble(*e, "d", 9.0), 2.5);
    EXPECT_EQ(readDouble(*e, "missing", 9.0), 9.0);
    EXPECT_EQ(readDouble(*e, "nan", 9.0), 9.0);
    EXPECT_EQ(readDouble(*e, "inf", 9.0), 9.0);
    EXPECT_EQ(readDouble(*e, "huge", 9.0), 9.0);
    EXPECT_EQ(readDouble(*e, "word", 9.0), 0.0); // present text without a number reads 0
    // The 7 is clamped to the top bound of 5.
    EXPECT_EQ(readIntClamped(*e, "i", 0, 0, 5), 5);
    EXPECT_EQ(readInt(*e, "missing", -3), -3);
    EXPECT_TRUE(readBool(*e, "b", false));
    EXPECT_TRUE(readBool(*e, "missing", true));
    // Attribute names match exactly.
    EXPECT_EQ(readInt(*e, "upper", 4), 4);
}

// firstChild ignores case and returns the first match in document order, which here holds n='1'.
TEST(XmlValues, ChildrenMatchWithoutRegardToCase)
{
    const auto e = juce::parseXML("<R><other/><kEyS n='1'/><KEYS n='2'/></R>");
    ASSERT_NE(e, nullptr);
    const auto* keys = firstChild(*e, "Keys");
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->getIntAttribute("n"), 1);
    EXPECT_EQ(firstChild(*e, "Missing"), nullptr);
}

TEST(XmlValues, DocumentsTheParserWouldMishandleAreRefused)
{
    // Two hundred thousand unclosed elements, far past kMaxDepth.
    const auto deep = juce::String::repeatedString("<a>", 200000);
    juce::String nestedOk;
    for (int i = 0; i < kMaxDepth; ++i)
        nestedOk << "<a x='1/>2'>";
    for (int i = 0; i < kMaxDepth; ++i)
        nestedOk << "</a>";

    EXPECT_EQ(parseDocument(deep), nullptr);
    // Character references cut off at the end of the text are refused.
    EXPECT_EQ(parseDocument("<a b=\"&#x41"), nullptr);
    EXPECT_EQ(parseDocument("<a>&#X"), nullptr);
    EXPECT_NE(parseDocument(nestedOk), nullptr);
    // Elements inside a comment and tags inside CDATA do not count toward the depth.
    EXPECT_NE(parseDocument("<?xml version='1.0'?><!-- <a><a><a> --><r v='&#x41;'><![CDATA[<x><y>]]><e/></r>"), nullptr);
    // Cut off inside the root's start tag: the parser alone takes these for whole documents.
    EXPECT_NE(juce::parseXML("<r a='1'"), nullptr);
    EXPECT_EQ(parseDocument("<r a='1'"), nullptr);
    EXPECT_EQ(parseDocument("<r a="), nullptr);
    EXPECT_EQ(parseDocument("<r a='1'/><!-- x"), nullptr);
    EXPECT_EQ(parseDocument("<r a='1'><![CDATA[ x"), nullptr);
    EXPECT_EQ(parseDocument(""), nullptr);
    EXPECT_EQ(parseDocument("not xml at all"), nullptr);
    EXPECT_EQ(parseDocument("<r><?" "?>x"), nullptr);
    // A reference to character zero, an undefined entity, text after the root and a repeated
    // attribute are each refused.
    EXPECT_EQ(parseDocument("<r>&#0;</r>"), nullptr);
    EXPECT_EQ(parseDocument("<r>&undefined;</r>"), nullptr);
    EXPECT_EQ(parseDocument("<r/>junk"), nullptr);
    EXPECT_EQ(parseDocument("<r a='1' a='2'/>"), nullptr);
    // Document types are refused, with entities or without.
    EXPECT_EQ(parseDocument("<!DOCTYPE r><r/>"), nullptr);
    EXPECT_EQ(parseDocument("<!DOCTYPE r [<!ENTITY a 'x'>]><r>&a;</r>"), nullptr);
    EXPECT_EQ(parseDocument("<!DOCTYPE x [<!ENTITY a \"&xa;\">]><r v='&a;'/>"), nullptr);
}

// Each document exercises entities and numeric references (one beyond 16 bits), CR and LF line
// ends, comments, CDATA, a declaration with an encoding, and UTF-8 text.
TEST(XmlValues, WellFormedDocumentsGiveTheFrameworksTree)
{
    const char* const documents[] = {
        "<r a='1' b=\"x&amp;y&lt;&gt;&quot;&apos;&#65;&#x42;&#128512;\"/>",
        "<r>  text with blanks  <e/>\r\n  <e/>more\r\nlines\rend</r>",
        "<r>before<!-- a comment -->after<e/>   </r>",
        "<r> <![CDATA[]]><![CDATA[  ]]>x<![CDATA[<not an element>]]>y</r>",
        "<?xml version='1.0' encoding='ISO-8859-1'?>\n<!-- c --><?pi data?><r>\xc3\xa9x</r>\n<!-- after -->\n",
        "<Keys><Key key='60' bpm='120.0'><E n='60' v='100' c='1' on='1' w='0.5'/><Audio sr='44100.0'>QUJD\r\nREVG</Audio></Key></Keys>",
    };
    for (const char* text : documents)
    {
        // Both parsers get the same UTF-8 decoded string, so only their parsing differs.
        const auto ours = parseDocument(juce::String::fromUTF8(text));
        const auto theirs = juce::parseXML(juce::String::fromUTF8(text));
        ASSERT_NE(ours, nullptr) << text;
        ASSERT_NE(theirs, nullptr) << text;
        EXPECT_EQ(ours->toString(), theirs->toString()) << text;
    }
}

TEST(XmlValues, AByteOrderMarkAndBlanksMayStandBeforeTheDeclaration)
{
    // The reference tree, parsed with nothing before the declaration.
    const juce::String body = "<?xml version='1.0' encoding='UTF-8'?>\r\n<r a='1'><e/></r>\r\n";
    const auto plain = parseDocument(body);
    ASSERT_NE(plain, nullptr);
    for (const char* before : { "\n\n", " \t\r\n", "\v\f ", "\xEF\xBB\xBF", "\xEF\xBB\xBF\r\n  " })
    {
        const auto ours = parseDocument(juce::String::fromUTF8(before) + body);
        ASSERT_NE(ours, nullptr) << before;
        EXPECT_EQ(ours->toString(), plain->toString()) << before;
    }
    // Anything else before the declaration stays refused, and so does what
    // is refused after it.
    for (const char* text : { "x<?xml version='1.0'?><r/>", "\n\xEF\xBB\xBF<?xml version='1.0'?><r/>",
                              "\xEF\xBB\xBF\xEF\xBB\xBF<r/>", "\xEF\xBB\xBF", " \r\n ",
                              "\n<?xml version='1.0'?><!DOCTYPE r><r/>", "\n<?xml version='1.0'?><r/>junk",
                              "\xEF\xBB\xBF<!DOCTYPE x [<!ENTITY a \"&a;\">]><r>&a;</r>" })
        EXPECT_EQ(parseDocument(juce::String::fromUTF8(text)), nullptr) << text;
}

TEST(XmlValues, LongListsOfChildrenAndManyAttributes)
{
    std::string children = "<r>";
    for (int i = 0; i < 200000; ++i)
        children += "<e/>";
    children += "</r>";
    // Builds one element with count attributes named a0, a1 and so on, each holding its own index.
    const auto withAttributes = [](int count) {
        std::string text = "<r";
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
        return juce::String(text + "/>");
    };

    // Children are joined in linear time; more attributes on one element
    // than any document holds (the framework adds each after looking through
    // the others) refuse the document.
    const auto manyChildren = parseDocument(juce::String(children));
    ASSERT_NE(manyChildren, nullptr);
    EXPECT_EQ(manyChildren->getNumChildElements(), 200000);
    const auto most = parseDocument(withAttributes(kMaxAttributes));
    ASSERT_NE(most, nullptr);
    EXPECT_EQ(most->getNumAttributes(), kMaxAttributes);
    // The last attribute kept its name and value, so none were dropped or renamed on the way.
    EXPECT_EQ(most->getStringAttribute("a" + juce::String(kMaxAttributes - 1)), juce::String(kMaxAttributes - 1));
    EXPECT_EQ(parseDocument(withAttributes(kMaxAttributes + 1)), nullptr);
}

TEST(XmlValues, FilesAreWrittenWholeAndReadBack)
{
    TempFolders folders;
    // The folders a and b do not exist yet, so the first write must create them.
    const auto target = folders.root().getChildFile("a").getChildFile("b").getChildFile("doc.xml");
    juce::XmlElement doc("Doc");
    doc.setAttribute("v", 1);
    ASSERT_TRUE(writeDocumentFile(doc, target));
    doc.setAttribute("v", 2);
    ASSERT_TRUE(writeDocumentFile(doc, target));

    const auto back = parseDocumentFile(target);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getIntAttribute("v"), 2);
    // Only the target is left behind: the temporary file replaced it.
    EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    // The file starts with an XML declaration and uses CRLF line ends.
    EXPECT_TRUE(target.loadFileAsString().startsWith("<?xml"));
    EXPECT_TRUE(target.loadFileAsString().contains("\r\n"));

    // A missing file, a folder and a default-constructed File are all refused.
    EXPECT_EQ(parseDocumentFile(folders.root().getChildFile("missing.xml")), nullptr);
    EXPECT_EQ(parseDocumentFile(folders.root()), nullptr); // a folder
    EXPECT_FALSE(writeDocumentFile(doc, juce::File()));
}
