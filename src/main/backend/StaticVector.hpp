#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>

// A vector with a fixed capacity whose element places are stored inline, followed by the count.
// Copying copies all N places, so the record stays a plain value type that Vulkan structures can
// point into.
template <typename T, std::size_t N>
class static_vector {
public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    static_vector() = default;

    static_vector(std::initializer_list<T> values) {
        if (values.size() > N) {
            throw std::out_of_range("Initializer list too large");
        }
        std::copy(values.begin(), values.end(), items.begin());
        count = values.size();
    }

    void push_back(const T& value) {
        if (count >= N) {
            throw std::out_of_range("static_vector capacity exceeded");
        }
        items[count++] = value;
    }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (count >= N) {
            throw std::out_of_range("static_vector capacity exceeded");
        }
        items[count] = T{std::forward<Args>(args)...};
        return items[count++];
    }

    void pop_back() { --count; }
    void clear() { count = 0; }

    T& operator[](size_type index) { return items[index]; }
    const T& operator[](size_type index) const { return items[index]; }

    T& back() { return items[count - 1]; }
    const T& back() const { return items[count - 1]; }

    T* data() { return items.data(); }
    const T* data() const { return items.data(); }

    size_type size() const { return static_cast<size_type>(count); }
    // The count as a Vulkan structure wants it.
    uint32_t size32() const { return static_cast<uint32_t>(count); }
    bool empty() const { return count == 0; }
    static constexpr size_type capacity() { return N; }

    iterator begin() { return items.data(); }
    iterator end() { return items.data() + count; }
    const_iterator begin() const { return items.data(); }
    const_iterator end() const { return items.data() + count; }

    friend bool operator==(const static_vector& a, const static_vector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::array<T, N> items{};
    uint64_t count = 0;
};
