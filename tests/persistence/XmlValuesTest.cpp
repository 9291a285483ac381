#include "TempFolders.h"
#include "XmlValues.h"

#include <gtest/gtest.h>

#include <limits>

using namespace mk::xml;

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

TEST(XmlValues, BooleanText)
{
    for (const char* yes : { "1", "true", "yes", " 1", "T", "Y", "\ttrue" })
        EXPECT_TRUE(parseBool(yes)) << yes;
    for (const char* no : { "0", "on", "false", "", "no", " x" })
        EXPECT_FALSE(parseBool(no)) << no;
}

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
    EXPECT_EQ(readIntClamped(*e, "i", 0, 0, 5), 5);
    EXPECT_EQ(readInt(*e, "missing", -3), -3);
    EXPECT_TRUE(readBool(*e, "b", false));
    EXPECT_TRUE(readBool(*e, "missing", true));
    // Attribute names match exactly.
    EXPECT_EQ(readInt(*e, "upper", 4), 4);
}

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
    const auto deep = juce::String::repeatedString("<a>", 200000);
    juce::String nestedOk;
    for (int i = 0; i < kMaxDepth; ++i)
        nestedOk << "<a x='1/>2'>";
    for (int i = 0; i < kMaxDepth; ++i)
        nestedOk << "</a>";

    EXPECT_EQ(parseDocument(deep), nullptr);
    EXPECT_EQ(parseDocument("<a b=\"&#x41"), nullptr);
    EXPECT_EQ(parseDocument("<a>&#X"), nullptr);
    EXPECT_NE(parseDocument(nestedOk), nullptr);
    EXPECT_NE(parseDocument("<?xml version='1.0'?><!-- <a><a><a> --><r v='&#x41;'><![CDATA[<x><y>]]><e/></r>"), nullptr);
    // Cut off inside the root's start tag: the parser alone takes these for whole documents.
    EXPECT_NE(juce::parseXML("<r a='1'"), nullptr);
    EXPECT_EQ(parseDocument("<r a='1'"), nullptr);
    EXPECT_EQ(parseDocument("<r a="), nullptr);
    EXPECT_EQ(parseDocument("<r a='1'/><!-- x"), nullptr);
    EXPECT_EQ(parseDocument("<r a='1'><![CDATA[ x"), nullptr);
    EXPECT_EQ(parseDocument(""), nullptr);
    EXPECT_EQ(parseDocument("not xml at all"), nullptr);
}

TEST(XmlValues, FilesAreWrittenWholeAndReadBack)
{
    TempFolders folders;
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
    EXPECT_TRUE(target.loadFileAsString().startsWith("<?xml"));
    EXPECT_TRUE(target.loadFileAsString().contains("\r\n"));

    EXPECT_EQ(parseDocumentFile(folders.root().getChildFile("missing.xml")), nullptr);
    EXPECT_EQ(parseDocumentFile(folders.root()), nullptr); // a folder
    EXPECT_FALSE(writeDocumentFile(doc, juce::File()));
}
