#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

// Memory that the audio thread lets go of, kept until the message thread
// frees it. The audio thread hands over whole objects (an old list, a dropped
// history entry); each is boxed once, which is the only allocation it costs,
// and nothing is freed until `freeAll` runs on the message thread.
class RetiredMemory
{
public:
    RetiredMemory() = default;
    RetiredMemory(const RetiredMemory&) = delete;
    RetiredMemory& operator=(const RetiredMemory&) = delete;
    ~RetiredMemory() { freeAll(); }

    // Room for `count` objects before handing one over allocates the list.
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
        items.push_back({ new Value(std::forward<T>(value)), [](void* p) { delete static_cast<Value*>(p); } });
    }

    // Everything kept changes place with `other` (no allocation: the lists swap).
    void swap(RetiredMemory& other) noexcept { items.swap(other.items); }

    void freeAll()
    {
        for (const auto& item : items)
            item.destroy(item.object);
        items.clear();
    }

private:
    struct Item
    {
        void* object;
        void (*destroy)(void*);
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
