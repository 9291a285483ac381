#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MK_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MK_ALLOCATION_HOOKS 1
#endif
#endif

#if MK_ALLOCATION_HOOKS
// From the sanitizer runtime's allocator interface (GCC ships the runtime
// without that header). The hooks see every allocation and free the
// sanitizer's allocator makes for the program: `new`, `malloc` and the rest.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#else
// The C library's own allocator, under the names it keeps beside the public
// ones; the counting entry points below stand in front of it.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}
#endif

namespace
{
// Thread-local plain values: reading them takes no memory, so the counting
// entry points may use them from the first allocation of a thread on.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long releases = 0;

thread_local bool measuring = false;
thread_local long long liveBytes = 0;
thread_local long long peak = 0;

void noteAllocation()
{
    if (counting)
        ++allocations;
}

void noteFree(const volatile void* p)
{
    if (counting && p != nullptr)
        ++releases;
}

#if MK_ALLOCATION_HOOKS
void onAllocate(const volatile void*, size_t size)
{
    noteAllocation();
    if (!measuring)
        return;
    liveBytes += (long long) size;
    if (liveBytes > peak)
        peak = liveBytes;
}

void onFree(const volatile void* p)
{
    noteFree(p);
    if (measuring && p != nullptr)
        liveBytes -= (long long) __sanitizer_get_allocated_size(p);
}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&onAllocate, &onFree) != 0;
#endif

void* allocate(std::size_t n)
{
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t n) noexcept
{
    return std::malloc(n == 0 ? 1 : n);
}
}

#if !MK_ALLOCATION_HOOKS
// The C library's entry points, counted. A failed allocation counts too: the
// code asked for memory.
extern "C" {
void* malloc(size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept
{
    if (p == nullptr || size != 0)
        noteAllocation();
    if (p != nullptr)
        noteFree(p);
    return __libc_realloc(p, size);
}

void free(void* p) noexcept
{
    noteFree(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** into, size_t alignment, size_t size) noexcept
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *into = p;
    return 0;
}
}
#endif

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

// `new` and `delete` take their memory from `malloc` and give it back with
// `free`, where it is counted.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
