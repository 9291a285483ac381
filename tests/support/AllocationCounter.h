#pragma once

// Counts the allocations and frees made on the calling thread while an
// instance lives: every one, whichever entry point took the memory
// (`operator new` and `delete`, and the C library's `malloc`, `calloc`,
// `realloc`, `free` and aligned allocations, through which the framework's
// own containers take theirs). A `realloc` that moves a block counts as one
// allocation and one free. In a sanitizer build the sanitizer's allocator
// hooks see them; elsewhere the test program that links AllocationCounter.cpp
// has the C library's entry points wrapped by counting ones.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    ScopedAllocationCount(const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;

    long count() const;
    long frees() const;
};

// The most bytes held at once by allocations the calling thread made while an
// instance lives (every allocation, the C library's included). Measured
// through the sanitizer's allocator hooks, so only in sanitizer builds:
// elsewhere `available()` is false.
class ScopedAllocationPeak
{
public:
    ScopedAllocationPeak();
    ~ScopedAllocationPeak();
    ScopedAllocationPeak(const ScopedAllocationPeak&) = delete;
    ScopedAllocationPeak& operator=(const ScopedAllocationPeak&) = delete;

    static bool available();
    long long peakBytes() const;
};
