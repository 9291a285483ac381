#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Memory that the audio thread lets go of, kept until the housekeeping
// frees it. The audio thread hands over whole objects (an old list, a dropped
// history entry); each is moved into a cell of the list made beforehand (an
// object too large for a cell is boxed, which allocates), and nothing is
// freed until `freeAll` runs in the housekeeping.
class RetiredMemory
{
public:
    // Room in a cell: a list, a clip, a history entry or a shared reference fits.
    static constexpr size_t kCellBytes = 64;

    RetiredMemory() = default;
    RetiredMemory(const RetiredMemory&) = delete;
    RetiredMemory& operator=(const RetiredMemory&) = delete;
    ~RetiredMemory() { freeAll(); }

    // Room for `count` objects before handing one over allocates the list
    // (call it while the list is empty).
    void reserve(size_t count) { items.reserve(count); }
    bool empty() const { return items.empty(); }
    size_t size() const { return items.size(); }

    // Keeps `value` until freeAll. When the list is full the value is
    // destroyed at once rather than letting the list grow.
    template <typename T>
    void retire(T&& value)
    {
        using Value = std::decay_t<T>;
        if (items.size() == items.capacity())
            return;
        items.emplace_back();
        auto& item = items.back();
        if constexpr (sizeof(Value) <= kCellBytes && alignof(Value) <= alignof(std::max_align_t))
        {
            new (item.cell) Value(std::forward<T>(value));
            item.destroy = [](void* p) { static_cast<Value*>(p)->~Value(); };
        }
        else
        {
            item.boxed = new Value(std::forward<T>(value));
            item.destroy = [](void* p) { delete static_cast<Value*>(p); };
        }
    }

    // Everything kept changes place with `other` (no allocation: the lists swap).
    void swap(RetiredMemory& other) noexcept { items.swap(other.items); }

    void freeAll()
    {
        for (auto& item : items)
            item.destroy(item.boxed != nullptr ? item.boxed : static_cast<void*>(item.cell));
        items.clear();
    }

private:
    // The list never grows past what was reserved, so a cell never moves
    // while it holds an object.
    struct Item
    {
        alignas(std::max_align_t) unsigned char cell[kCellBytes];
        void* boxed = nullptr;
        void (*destroy)(void*) = nullptr;
    };
    std::vector<Item> items;
};

// Grows a list's storage to at least `count`; the old storage goes to
// `retired` instead of being freed (when given).
template <typename T>
void growRetiring(std::vector<T>& list, size_t count, RetiredMemory* retired)
{
    if (list.capacity() >= count)
        return;
    if (retired == nullptr || list.capacity() == 0)
    {
        list.reserve(count);
        return;
    }
    std::vector<T> bigger;
    bigger.reserve(count);
    bigger.assign(list.begin(), list.end());
    list.swap(bigger);
    retired->retire(std::move(bigger));
}
