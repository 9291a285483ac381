#include "TempFolders.h"

#include "Folders.h"

namespace
{
juce::File current;
}

TempFolders::TempFolders()
{
    folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("motif-keeper-tests")
                 // Test processes start side by side: a random name keeps two from sharing a folder.
                 .getNonexistentChildFile("run-" + juce::Uuid().toString(), "", false);
    folder.getChildFile("documents").createDirectory();
    folder.getChildFile("temp").createDirectory();
    folder.getChildFile("profile").createDirectory();
    previous = current;
    current = folder;
    mk::platform::overrideFolders(folder);
}

TempFolders::~TempFolders()
{
    current = previous;
    mk::platform::overrideFolders(previous);
    folder.deleteRecursively();
}
