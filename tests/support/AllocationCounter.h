#pragma once

// Counts the allocations and frees made on the calling thread while an
// instance lives. The test program that links AllocationCounter.cpp has its
// global allocation functions replaced by counting ones.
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
