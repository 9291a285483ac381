#include "Housekeeping.h"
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
    // A test sees its processors change only where it drives them: their
    // housekeeping runs when it asks (AutomaticHousekeeping in
    // HostHousekeeping.h lets it run by itself, as in a host).
    Housekeeping::setAutomatic(false);
    return RUN_ALL_TESTS();
}
