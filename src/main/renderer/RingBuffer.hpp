#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

// A small ring of owned objects of which one is current: the frames in flight, the per-image
// objects of the swapchain, the staging buffers of the uploads. A ring that was never created has
// index -1 and no items.
template <typename T>
struct RingBuffer {
    std::vector<T> items;
    int32_t index = -1;
    uint64_t count = 3;

    bool isCreated() const { return index >= 0; }

    // Replaces every item by factory(0) .. factory(n - 1); the first becomes current.
    template <typename Factory>
    void create(uint64_t n, Factory&& factory) {
        count = n;
        clear();
        items.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            items.push_back(factory(i));
        }
        index = 0;
    }

    // An empty ring has nothing to move to; its current() throws like a ring never created.
    void advance() {
        if (count != 0) {
            index = static_cast<int32_t>((static_cast<int64_t>(index) + 1) % static_cast<int64_t>(count));
        }
    }

    T& current() { return at(index); }
    const T& current() const { return at(index); }

    // Bounds-checked with the same text on every standard library.
    T& at(int64_t i) { return items[checked(i)]; }
    const T& at(int64_t i) const { return items[checked(i)]; }

private:
    std::size_t checked(int64_t i) const {
        if (i < 0 || static_cast<uint64_t>(i) >= items.size()) {
            throw std::out_of_range("invalid vector subscript");
        }
        return static_cast<std::size_t>(i);
    }

    // Front to back: the items may depend on being destroyed in creation order.
    void clear() {
        for (auto& item : items) {
            [[maybe_unused]] T discarded(std::move(item));
        }
        items.clear();
    }
};
