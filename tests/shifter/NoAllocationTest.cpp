// Checks that the shifter's audio path allocates nothing once prepared.

#include "AllocationCounter.h"
#include "PitchShifter.h"

#include "ShifterTestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

// Rate here is input samples per output sample: one, three outputs per input, and two and a half
// inputs per output.
TEST(PitchShifterRealTime, AudioPathAllocatesNothingAfterPrepare)
{
    PitchShifter shifter;
    shifter.prepare(48000.0);
    const std::vector<float> tone = shiftertest::sine(440.0, 48000.0, 60000, 0.5f);
    const std::vector<float> silence(60000, 0.0f);
    std::vector<float> left(4096), right(4096);
    const std::array<float*, 2> out = { left.data(), right.data() };

    // Created after prepare and after the test's own buffers, so only allocations made by the
    // calls inside the loop are counted.
    ScopedAllocationCount allocations;
    for (double rate : { 1.0, 1.0 / 3.0, 2.5 })
    {
        shifter.reset();
        shifter.setSemitones(rate == 1.0 ? 7.0f : -12.0f);
        const std::array<const float*, 2> prime = { tone.data(), tone.data() };
        shifter.preroll(prime.data(), shifter.latencyForRate(rate));
        for (int call = 0; call < 40; ++call)
        {
            // The output count wanders between 64 and 4063, for example 1061 at call 1 and 1049 at
            // call 5, so many block boundaries are crossed.
            const int outputs = 64 + (call * 997) % 4000;
            const auto inputs = static_cast<int>(rate * outputs);
            // Switching to silence halfway also runs the path the shifter takes on silent input.
            const std::vector<float>& source = call < 20 ? tone : silence;
            const std::array<const float*, 2> in = { source.data(), source.data() };
            shifter.process(in.data(), inputs, out.data(), outputs);
        }
    }
    EXPECT_EQ(allocations.count(), 0);
}
