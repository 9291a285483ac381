// A brief run of the long performance (tests/support/LongPerformance.h);
// scripts/long-performance.sh plays it for hours in a release build.

#include "LongPerformance.h"

#include <gtest/gtest.h>

namespace
{
std::string listed(const std::vector<std::string>& problems)
{
    std::string text;
    for (const auto& problem : problems)
        text += "\n  " + problem;
    return text;
}
}

TEST(LongPerformance, SessionsOfEveryFeatureEndSilentAndRecordOnlyWhatWasPlayedIn)
{
    int quietLoops = 0;
    for (const uint32_t seed : { 1u, 2u })
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        LongPerformance performance(seed);
        performance.playFor(180.0);
        const auto& f = performance.figures();
        EXPECT_EQ(f.failedSilenceChecks, 0) << listed(f.problems);
        EXPECT_EQ(f.grownLoops, 0) << listed(f.problems);
        EXPECT_EQ(f.overgrownTakes, 0) << listed(f.problems);
        EXPECT_GT(f.recordings, 0);
        quietLoops += f.quietLoops;
    }
    // At least one loop recording was left to itself long enough to check it.
    EXPECT_GT(quietLoops, 0);
}
