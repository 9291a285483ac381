#include "MappingGuard.h"

#if ! JUCE_WINDOWS
 #include <atomic>
 #include <cerrno>
 #include <cstdint>
 #include <fcntl.h>
 #include <mutex>
 #include <signal.h>
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace mk::platform
{
#if ! JUCE_WINDOWS
namespace
{
// A guarded range. The fault handler reads it on whatever thread faults, at
// any moment: only lock-free atomics, written on the message thread (the
// range's start last, so that a start the handler sees comes with its size).
struct Guard
{
    std::atomic<std::uintptr_t> begin { 0 };
    std::atomic<std::size_t> size { 0 };
    std::atomic<bool> lost { false };
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free
              && std::atomic<bool>::is_always_lock_free);

Guard guards[kMappingGuards];

// The handler that was in place before the first guard (read by the fault
// handler; written, under installMutex, before that handler is installed).
struct sigaction previousAction;
bool installed = false;
std::mutex installMutex;

bool validSlot(int slot)
{
    return slot >= 0 && slot < kMappingGuards;
}

// Zero-filled private pages in place of the range, at the same address.
bool zeroInPlace(std::uintptr_t begin, std::size_t size)
{
    return ::mmap(reinterpret_cast<void*>(begin), size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
           != MAP_FAILED;
}

// A bus error that is not ours goes where it went before.
void passOn(int signal, siginfo_t* info, void* context)
{
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr)
    {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    const auto handler = previousAction.sa_handler;
    const bool fault = info != nullptr && info->si_code > 0;
    if (handler == SIG_IGN && !fault)
        return;
    if (handler == SIG_DFL || handler == SIG_IGN)
    {
        // What the system does without a handler (a fault cannot be ignored):
        // the signal is blocked while this handler runs and acts as it returns.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
        return;
    }
    handler(signal);
}

void onBusError(int signal, siginfo_t* info, void* context)
{
    if (info != nullptr && info->si_code > 0) // raised by a fault, not sent by a program
    {
        const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (auto& guard : guards)
        {
            const auto begin = guard.begin.load(std::memory_order_acquire);
            const auto size = guard.size.load(std::memory_order_acquire);
            if (begin == 0 || at < begin || at - begin >= size)
                continue;
            const int savedErrno = errno;
            const bool zeroed = zeroInPlace(begin, size);
            errno = savedErrno;
            if (!zeroed)
                break;
            guard.lost.store(true, std::memory_order_release);
            return; // the faulting access runs again, on zeros
        }
    }
    passOn(signal, info, context);
}

void installHandler()
{
    const std::lock_guard<std::mutex> lock(installMutex);
    if (installed || ::sigaction(SIGBUS, nullptr, &previousAction) != 0)
        return;
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    installed = ::sigaction(SIGBUS, &action, nullptr) == 0;
}
} // namespace

void guardMapping(int slot, void* begin, std::size_t size)
{
    if (!validSlot(slot) || begin == nullptr || size == 0)
        return;
    installHandler();
    auto& guard = guards[slot];
    guard.begin.store(0, std::memory_order_release);
    guard.lost.store(false, std::memory_order_release);
    guard.size.store(size, std::memory_order_release);
    guard.begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
}

void unguardMapping(int slot)
{
    if (!validSlot(slot))
        return;
    guards[slot].begin.store(0, std::memory_order_release);
    guards[slot].size.store(0, std::memory_order_release);
    guards[slot].lost.store(false, std::memory_order_release);
}

bool mappingLost(int slot)
{
    return validSlot(slot) && guards[slot].lost.load(std::memory_order_acquire);
}

bool remapInPlace(int slot, const juce::File& file)
{
    if (!validSlot(slot))
        return false;
    auto& guard = guards[slot];
    const auto begin = guard.begin.load(std::memory_order_acquire);
    const auto size = guard.size.load(std::memory_order_acquire);
    if (begin == 0)
        return false;
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    void* mapped = ::mmap(reinterpret_cast<void*>(begin), size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
    {
        // A failed fixed mapping may have taken the old pages away: the
        // range must stay readable.
        if (zeroInPlace(begin, size))
            guard.lost.store(true, std::memory_order_release);
        return false;
    }
    guard.lost.store(false, std::memory_order_release);
    return true;
}

void releaseMappingGuards()
{
    const std::lock_guard<std::mutex> lock(installMutex);
    if (!installed)
        return;
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0
        && current.sa_sigaction == onBusError)
        ::sigaction(SIGBUS, &previousAction, nullptr);
    installed = false;
}

#else

void guardMapping(int, void*, std::size_t) {}
void unguardMapping(int) {}
bool mappingLost(int) { return false; }
bool remapInPlace(int, const juce::File&) { return false; }
void releaseMappingGuards() {}

#endif
} // namespace mk::platform
