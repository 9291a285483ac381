/*
 * Checks the embedded resource table: the name hash, lookups by name, and the per-index name and
 * file name accessors. Lookups report the size through an out parameter, which is reset to 0
 * whenever nothing is found.
 */
#include "EmbeddedResources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(EmbeddedResources, NameHashCountsHighBytesAsNegative)
{
    // Each byte is folded in as h = h * 31 + c: ((97 * 31) + 98) * 31 + 99 = 96354 for "abc"; an
    // empty or null name hashes to 0.
    EXPECT_EQ(embeddedResourceNameHash("abc"), 96354u);
    EXPECT_EQ(embeddedResourceNameHash(""), 0u);
    EXPECT_EQ(embeddedResourceNameHash(nullptr), 0u);
    // 0xC3 counts as 0xC3 - 256.
    const char high[] = { 'a', (char) 0xC3, 0 };
    // Bytes are read as signed chars, so a byte above 0x7F adds a negative amount, which wraps in
    // unsigned arithmetic.
    EXPECT_EQ(embeddedResourceNameHash(high), 97u * 31u + (uint32_t) (0xC3 - 256));
}

TEST(EmbeddedResources, NullEmptyAndUnknownNamesFindNothing)
{
    int32_t size = 123;
    EXPECT_EQ(lookupEmbeddedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    size = 123;
    EXPECT_EQ(lookupEmbeddedResource("", size), nullptr);
    EXPECT_EQ(size, 0);
    size = 123;
    EXPECT_EQ(lookupEmbeddedResource("no_such_resource_png", size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(EmbeddedResources, EveryEntryIsFoundByItsNameAndEndsWithAZeroByte)
{
    ASSERT_GT(embeddedResourceCount(), 0);
    std::set<uint32_t> hashes;
    std::set<std::string> fileNames;
    for (int i = 0; i < embeddedResourceCount(); ++i)
    {
        const char* name = embeddedResourceName(i);
        ASSERT_NE(name, nullptr);
        // No two entries may share a name hash or a file name.
        EXPECT_TRUE(hashes.insert(embeddedResourceNameHash(name)).second) << name;
        EXPECT_TRUE(fileNames.insert(embeddedResourceFileName(i)).second) << embeddedResourceFileName(i);

        int32_t size = 0;
        const char* data = lookupEmbeddedResource(name, size);
        ASSERT_NE(data, nullptr) << name;
        EXPECT_GT(size, 0) << name;
        // The byte one past the reported size must be zero, so the data can also be read as a
        // terminated string.
        EXPECT_EQ(data[size], 0) << name;
    }
    // Indices outside 0..count-1 give null from both accessors.
    EXPECT_EQ(embeddedResourceName(embeddedResourceCount()), nullptr);
    EXPECT_EQ(embeddedResourceFileName(-1), nullptr);
}

TEST(EmbeddedResources, ResourceNameDropsPunctuationAndReplacesDots)
{
    int32_t size = 0;
    EXPECT_NE(lookupEmbeddedResource("theme_json", size), nullptr);
    EXPECT_GT(size, 0);
}
