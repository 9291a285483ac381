#pragma once

#include <juce_core/juce_core.h>

// A tmpfs file system mounted on a folder for as long as it lives, in the
// test process's own mount namespace (DiskTestMain.cpp).
class SmallDisk
{
public:
    // Empty when the process has a mount namespace of its own, else why not.
    static juce::String& whyUnavailable();
    static juce::int64 pageSize();

    SmallDisk(const juce::File& mountPoint, juce::int64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return mounted; }
    const juce::File& root() const { return mountPoint; }
    juce::int64 freeBytes() const;
    // Takes free space with a file of its own until `bytes` (a whole number
    // of pages) remain; false when that is not what then remains.
    bool leaveFree(juce::int64 bytes);

private:
    juce::File mountPoint;
    bool mounted = false;
};
