#include "TempFolders.h"
#include "WindowSystem.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    prepareWindowSystemForTests();
    juce::ScopedJuceInitialiser_GUI juce;
    // No test may touch the real documents or temporary folders.
    TempFolders sessionFolders;
    return RUN_ALL_TESTS();
}
