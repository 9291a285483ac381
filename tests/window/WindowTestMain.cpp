#include "TempFolders.h"
#include "WindowManagerDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

// The tests that need a window manager: each process starts its own display
// with openbox on it before the framework connects to the display.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // The drags these tests make are written to the drag log, in the
    // private profile folder below.
    setenv("MOTIFKEEPER_DND_LOG", "1", 1);
    WindowManagerDisplay display;
    if (! display.isRunning())
    {
        std::fprintf(stderr, "No display with a window manager: %s\n", display.failure().c_str());
        return 1;
    }
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        TempFolders sessionFolders;
        result = RUN_ALL_TESTS();
    }
    return result;
}
