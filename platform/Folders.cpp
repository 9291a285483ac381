#include "Folders.h"

#include <mutex>

namespace mk::platform
{
namespace
{
std::mutex overrideMutex;
juce::File overrideRoot;

juce::File overridden(const char* name)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (overrideRoot == juce::File())
        return {};
    return overrideRoot.getChildFile(name);
}
}

juce::File sharedDocumentsFolder()
{
    if (auto f = overridden("documents"); f != juce::File())
        return f;
    // JUCE's common documents folder is /opt on Linux, which a user cannot write.
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
}

juce::File temporaryFolder()
{
    if (auto f = overridden("temp"); f != juce::File())
        return f;
    return juce::File::getSpecialLocation(juce::File::tempDirectory);
}

juce::File userProfileFolder()
{
    if (auto f = overridden("profile"); f != juce::File())
        return f;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

juce::File childFile(const juce::File& folder, const juce::String& relativePath)
{
    // The framework skips a leading "./" and then appends the rest as it is.
    return folder.getChildFile(relativePath.startsWithChar('~') ? "./" + relativePath : relativePath);
}

void overrideFolders(const juce::File& root)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideRoot = root;
}
}
