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
