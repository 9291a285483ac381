/*
 * Replaces a file's contents whole by writing a hidden temporary sibling, checking it, and
 * renaming it over the target; on any failure the temporary is removed and the target is left as
 * it was. Imposed faults, set through setFileWriteFaults under a mutex, are copied once per call
 * and passed to each write step. On POSIX systems the work is done with descriptors: exclusive
 * create, full writes, fsync, a size check, rename and a folder sync. Elsewhere it uses the
 * framework's stream and moveFileTo.
 */
#include "FileReplacement.h"

#include <algorithm>
#include <mutex>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace mk::platform
{
namespace
{
constexpr const char* kTemporaryExtension = ".tmp";
constexpr int kRandomDigits = 8;
constexpr int kNameAttempts = 16;

std::mutex faultsMutex;
FileWriteFaults imposedFaults;

// Returns a copy, so one call uses a single set of faults throughout, even if they are changed
// mid-write.
FileWriteFaults currentFaults()
{
    std::lock_guard<std::mutex> lock(faultsMutex);
    return imposedFaults;
}

// ".Bass.sketch.3fa0c1d2.tmp" beside "Bass.sketch": hidden, and with an
// extension no listing of the plug-in's files takes.
juce::File temporaryFileFor(const juce::File& target, juce::Random& random)
{
    const auto digits = juce::String::toHexString(random.nextInt()).paddedLeft('0', kRandomDigits);
    return target.getSiblingFile("." + target.getFileName() + "." + digits + kTemporaryExtension);
}

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD

// One write call, through the imposed faults: the count written, or -1.
ssize_t writeSome(int fd, const char* bytes, std::size_t count, juce::int64 position, const FileWriteFaults& faults)
{
    // Emulates a full disk. A write starting at or past roomBytes fails with ENOSPC, and an
    // earlier one is cut short. With roomBytes 100, a write at position 90 of 50 bytes writes 10;
    // the next write, at 100, fails.
    if (faults.roomBytes >= 0)
    {
        if (position >= faults.roomBytes)
        {
            errno = ENOSPC;
            return -1;
        }
        count = (std::size_t) std::min<juce::int64>((juce::int64) count, faults.roomBytes - position);
    }
    // Writes only the bytes before silentlyLostFrom but reports the whole count. With a loss from
    // 40, a write at position 30 of 20 bytes writes 10 and reports 20; holdsSize then sees the
    // short file.
    if (faults.silentlyLostFrom >= 0 && position + (juce::int64) count > faults.silentlyLostFrom)
    {
        const auto kept = (std::size_t) std::max<juce::int64>(0, faults.silentlyLostFrom - position);
        if (kept > 0 && ::write(fd, bytes, kept) < 0)
            return -1;
        return (ssize_t) count;
    }
    return ::write(fd, bytes, count);
}

// Every byte, however many calls that takes: a short count is not an error
// in itself (the next call reports why, when there is a reason), but no
// progress at all is.
bool writeAll(int fd, const char* bytes, std::size_t size, const FileWriteFaults& faults)
{
    std::size_t done = 0;
    while (done < size)
    {
        const auto written = writeSome(fd, bytes + done, size - done, (juce::int64) done, faults);
        // A write interrupted by a signal is retried.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += (std::size_t) written;
    }
    return true;
}

bool syncFile(int fd, const FileWriteFaults& faults)
{
    return !faults.syncFails && ::fsync(fd) == 0;
}

// Requires a regular file whose size equals the bytes meant, which catches writes that reported
// more than reached the file.
bool holdsSize(int fd, std::size_t size)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (juce::uint64) info.st_size == (juce::uint64) size;
}

bool closeFile(int fd, const FileWriteFaults& faults)
{
    const bool closed = ::close(fd) == 0;
    return closed && !faults.closeFails;
}

// After a rename the folder holds the new entry; syncing it makes the rename
// itself last through a power cut. The target is already whole either way.
void syncFolder(const juce::File& folder)
{
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool replaceThroughTemporary(const juce::File& target, const char* bytes, std::size_t size, const FileWriteFaults& faults)
{
    juce::Random random;
    juce::File temporary;
    int fd = -1;
    // O_EXCL never reuses an existing name. An existing name (EEXIST) leads to another random
    // name, up to 16 tries, and any other error gives up at once.
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt)
    {
        temporary = temporaryFileFor(target, random);
        fd = ::open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = writeAll(fd, bytes, size, faults) && syncFile(fd, faults) && holdsSize(fd, size);
    // closeFile is called first, so the descriptor is closed even when ok is already false.
    ok = closeFile(fd, faults) && ok;
    if (ok && faults.beforeRename)
        faults.beforeRename(temporary);
    // The rename replaces the target in one step, so the target is never seen half-written.
    ok = ok && !faults.renameFails
         && ::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    if (!ok)
    {
        ::unlink(temporary.getFullPathName().toRawUTF8());
        return false;
    }
    // The target is already replaced here; the folder sync's result is ignored.
    syncFolder(target.getParentDirectory());
    return true;
}

#else

// Where no descriptor calls are at hand, the framework's stream, with the
// same checks short of the sync.
bool replaceThroughTemporary(const juce::File& target, const char* bytes, std::size_t size, const FileWriteFaults& faults)
{
    juce::Random random;
    auto temporary = temporaryFileFor(target, random);
    // Only checks that the name does not exist, without an exclusive create.
    for (int attempt = 1; attempt < kNameAttempts && temporary.exists(); ++attempt)
        temporary = temporaryFileFor(target, random);
    if (temporary.exists())
        return false;

    bool ok = false;
    {
        juce::FileOutputStream out(temporary);
        // Writes at most roomBytes; a cut write leaves ok false.
        const auto room = faults.roomBytes < 0 ? (juce::int64) size : std::min<juce::int64>(faults.roomBytes, (juce::int64) size);
        ok = out.openedOk() && out.write(bytes, (std::size_t) room) && room == (juce::int64) size;
        out.flush();
        ok = ok && out.getStatus().wasOk() && !faults.syncFails && !faults.closeFails;
    }
    ok = ok && temporary.getSize() == (juce::int64) size;
    if (ok && faults.beforeRename)
        faults.beforeRename(temporary);
    ok = ok && !faults.renameFails && temporary.moveFileTo(target);
    if (!ok)
        temporary.deleteFile();
    return ok;
}

#endif
} // namespace

bool replaceFileContents(const juce::File& target, const void* data, std::size_t size)
{
    // Null data with size 0 is allowed and writes an empty file.
    if (target.getFullPathName().isEmpty() || (data == nullptr && size > 0))
        return false;
    return replaceThroughTemporary(target, static_cast<const char*>(data), size, currentFaults());
}

bool replaceFileContents(const juce::File& target, const juce::MemoryBlock& bytes)
{
    return replaceFileContents(target, bytes.getData(), bytes.getSize());
}

// Takes effect from the next replaceFileContents call.
void setFileWriteFaults(FileWriteFaults faults)
{
    std::lock_guard<std::mutex> lock(faultsMutex);
    imposedFaults = std::move(faults);
}
} // namespace mk::platform
