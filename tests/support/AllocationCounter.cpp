#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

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
