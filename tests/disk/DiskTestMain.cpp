// The small-disk tests mount file systems of their own. Before any thread
// starts, the process moves into a mount namespace of its own (inside a user
// namespace of its own where it is not root), so that its mounts are seen by
// no other process and end with it.

#include "SmallDisk.h"
#include "TempFolders.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace
{
bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == (ssize_t) text.size();
    ::close(fd);
    return ok;
}

juce::String enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
    {
        const auto uid = ::getuid();
        const auto gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "no mount namespace of its own can be made here";
        if (!writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "the user namespace could not be mapped";
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "the mounts could not be made private";
    return {};
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    SmallDisk::whyUnavailable() = enterPrivateMountNamespace();
    juce::ScopedJuceInitialiser_GUI juce;
    // No test may touch the real documents or temporary folders.
    TempFolders sessionFolders;
    return RUN_ALL_TESTS();
}
