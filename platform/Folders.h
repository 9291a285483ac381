#pragma once

#include <juce_core/juce_core.h>

// Where the plug-in keeps its files. The design names Windows shell folders
// (the shared documents folder, the temporary folder, the user profile); on
// Linux each gets the per-user place a musician would expect, and tests can
// point all of them at a private folder.
namespace mk::platform
{
// Stand-in for the shared documents folder (presets and the settings file).
// An empty File means it could not be determined.
juce::File sharedDocumentsFolder();

// Stand-in for the operating system's temporary folder.
juce::File temporaryFolder();

// Stand-in for the user profile folder.
juce::File userProfileFolder();

// The file `relativePath` names below `folder` ("/" between folders). Unlike
// juce::File::getChildFile, a path that begins with "~" stays below the
// folder instead of being read as a home folder: "~Tilde.sketch" is a file
// like any other.
juce::File childFile(const juce::File& folder, const juce::String& relativePath);

// Redirects all three folders below `root` ("documents", "temp", "profile");
// an empty File restores the real locations. Meant for tests.
void overrideFolders(const juce::File& root);
}
