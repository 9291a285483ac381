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
                 .getNonexistentChildFile("run", "", false);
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
