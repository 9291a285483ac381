#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// A request the editor hands to the engine that must be carried out once
// for every time it was made, in order with the others: undo and redo, the
// latch toggle of a modifier, a new base for the modifier octave.
struct EngineRequest
{
    enum class Kind : uint8_t
    {
        undo,
        redo,
        toggleModifier,    // value: the modifier position
        modifierOctaveBase // value: the new base
    };

    Kind kind = Kind::undo;
    int32_t value = 0;
};

// The requests waiting to be carried out, oldest first, in a ring made once.
// Any thread but the audio thread adds to it (the adders take turns on a
// mutex of their own); one taker at a time (the holder of the processor's
// lock) takes from it without waiting or taking memory.
class EngineRequestQueue
{
public:
    static constexpr uint32_t kCapacity = 256;

    // Adds a request; false, adding nothing, when the ring is full.
    bool push(const EngineRequest& request)
    {
        std::lock_guard<std::mutex> lock(adders);
        const uint32_t end = tail.load(std::memory_order_relaxed);
        if (end - head.load(std::memory_order_acquire) == kCapacity)
            return false;
        slots[end % kCapacity] = request;
        tail.store(end + 1, std::memory_order_release);
        return true;
    }

    // Takes the oldest request; false when there is none.
    bool pop(EngineRequest& request)
    {
        const uint32_t start = head.load(std::memory_order_relaxed);
        if (start == tail.load(std::memory_order_acquire))
            return false;
        request = slots[start % kCapacity];
        head.store(start + 1, std::memory_order_release);
        return true;
    }

    bool empty() const { return head.load(std::memory_order_acquire) == tail.load(std::memory_order_acquire); }

private:
    std::mutex adders;
    std::array<EngineRequest, kCapacity> slots {};
    std::atomic<uint32_t> head { 0 }; // written by the taker
    std::atomic<uint32_t> tail { 0 }; // written by the adders
};
