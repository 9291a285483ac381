#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (GCC ships the runtime
// without that header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#define MK_ALLOCATION_HOOKS 1
#endif

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long releases = 0;

void release(void* p) noexcept
{
    if (counting && p != nullptr)
        ++releases;
    std::free(p);
}

void* allocate(std::size_t n)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t n) noexcept
{
    try
    {
        return allocate(n);
    }
    catch (...)
    {
        return nullptr;
    }
}
}

namespace
{
thread_local bool measuring = false;
thread_local long long liveBytes = 0;
thread_local long long peak = 0;

#if MK_ALLOCATION_HOOKS
void onAllocate(const volatile void*, size_t size)
{
    if (!measuring)
        return;
    liveBytes += (long long) size;
    if (liveBytes > peak)
        peak = liveBytes;
}

void onFree(const volatile void* p)
{
    if (measuring && p != nullptr)
        liveBytes -= (long long) __sanitizer_get_allocated_size(p);
}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&onAllocate, &onFree) != 0;
#endif
}

ScopedAllocationPeak::ScopedAllocationPeak()
{
    liveBytes = 0;
    peak = 0;
    measuring = true;
}

ScopedAllocationPeak::~ScopedAllocationPeak() { measuring = false; }

bool ScopedAllocationPeak::available()
{
#if MK_ALLOCATION_HOOKS
    return hooksInstalled;
#else
    return false;
#endif
}

long long ScopedAllocationPeak::peakBytes() const { return peak; }

ScopedAllocationCount::ScopedAllocationCount()
{
    allocations = 0;
    releases = 0;
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }

long ScopedAllocationCount::count() const { return allocations; }

long ScopedAllocationCount::frees() const { return releases; }

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
