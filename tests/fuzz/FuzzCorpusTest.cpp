// Every committed seed and every input that once failed a fuzz target goes
// through the target's check in the normal test run.

#include "FuzzChecks.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
class FuzzCorpus : public ::testing::TestWithParam<mk::fuzz::Target>
{
protected:
    // Each target's test ends by letting go of the processor the "processor" target keeps from its
    // first input on, so it does not outlive the test or the framework.
    void TearDown() override { mk::fuzz::releaseSharedProcessor(); }
};
}

TEST_P(FuzzCorpus, EveryCommittedInputPassesItsCheck)
{
    const auto target = GetParam();
    const auto folder = juce::File(MK_FUZZ_DIR).getChildFile(target.name);
    int inputs = 0;
    for (const char* kind : { "corpus", "regressions" })
    {
        auto files = folder.getChildFile(kind).findChildFiles(juce::File::findFiles, false);
        // Sorted, so the files run in the same order on every machine and a failure names the same
        // file each time.
        files.sort();
        for (const auto& file : files)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
            EXPECT_EQ(target.check(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize()), "")
                << kind << "/" << file.getFileName();
            ++inputs;
        }
    }
    // A folder with no committed files would otherwise pass without running the check once.
    EXPECT_GT(inputs, 0) << "no committed input for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(mk::fuzz::targets()),
                         [](const ::testing::TestParamInfo<mk::fuzz::Target>& target) {
                             // Test names take only letters, digits and underscores, so "clip-xml"
                             // becomes "clip_xml" and "link-bus" becomes "link_bus".
                             return juce::String(target.param.name).replaceCharacter('-', '_').toStdString();
                         });
