/*
 * Mounts a size-limited tmpfs on a folder for the object's lifetime. It also lets a test fill the
 * disk until a chosen amount of free space remains.
 */
#include "SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

juce::String& SmallDisk::whyUnavailable()
{
    // Starts non-empty, so tests skip unless main has cleared it.
    static juce::String reason { "not set up" };
    return reason;
}

juce::int64 SmallDisk::pageSize()
{
    return (juce::int64) ::sysconf(_SC_PAGESIZE);
}

SmallDisk::SmallDisk(const juce::File& folder, juce::int64 bytes) : mountPoint(folder)
{
    // If the folder cannot be made, mounted stays false and nothing is mounted.
    if (!mountPoint.createDirectory())
        return;
    const auto options = "size=" + juce::String(bytes) + ",mode=0700";
    mounted = ::mount("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV,
                      options.toRawUTF8())
              == 0;
}

SmallDisk::~SmallDisk()
{
    if (mounted)
        ::umount2(mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    mountPoint.deleteRecursively();
}

juce::int64 SmallDisk::freeBytes() const
{
    struct statvfs info {};
    if (::statvfs(mountPoint.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
}

bool SmallDisk::leaveFree(juce::int64 bytes)
{
    // A failed freeBytes returns -1, which makes taken negative and the call fail.
    const auto taken = freeBytes() - bytes;
    if (taken < 0)
        return false;
    if (taken > 0)
    {
        const auto filler = mountPoint.getChildFile("filler").getFullPathName();
        // O_EXCL makes a second call fail once the filler exists.
        const int fd = ::open(filler.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool ok = ::posix_fallocate(fd, 0, (off_t) taken) == 0;
        ::close(fd);
        if (!ok)
            return false;
    }
    // tmpfs hands out whole pages, so a byte count that is not a page multiple never matches
    // exactly.
    return freeBytes() == bytes;
}
