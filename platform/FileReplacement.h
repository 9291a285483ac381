#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

// How the plug-in writes every file of its own (presets, the settings file,
// exported MIDI files, saved dropped files, link-bus rings): a file is either
// replaced whole or left as it was, never cut short. A full disk, a quota or
// a failing device only ever make a write report failure.
namespace mk::platform
{
// Replaces `target` with exactly `size` bytes from `data`. The bytes go to a
// new file beside the target, named with a leading dot, the target's name, a
// random part and ".tmp" (".Bass.sketch.3fa0c1d2.tmp"): a name that never
// ends with the extension of a file the plug-in lists, so that a listing made
// during a write, or after a host died in the middle of one, never takes it.
// Every write's result is checked, the file is synced to the device and its
// size on disk compared with `size`, and only then is it renamed over the
// target (the folder is synced after). On any failure the new file is
// removed, the target holds what it held before, and the result is false.
// The target's folder must exist.
bool replaceFileContents(const juce::File& target, const void* data, std::size_t size);
bool replaceFileContents(const juce::File& target, const juce::MemoryBlock& bytes);

// Faults for tests, imposed on every `replaceFileContents` until replaced by
// a default (fault-free) set. Meant for tests.
struct FileWriteFaults
{
    // Bytes the device takes before it is full: a write that would pass the
    // limit stores what fits and reports that shorter count, and the next
    // write fails as on a full disk. Negative: no limit.
    juce::int64 roomBytes = -1;
    // From this position on, writes report every byte as written but store
    // nothing (a device that loses data without saying so). Negative: never.
    juce::int64 silentlyLostFrom = -1;
    bool syncFails = false;
    bool closeFails = false;
    bool renameFails = false;
    // Called with the temporary file once it is written and synced, before
    // it is renamed over the target.
    std::function<void(const juce::File& temporary)> beforeRename;
};
void setFileWriteFaults(FileWriteFaults faults);
}
