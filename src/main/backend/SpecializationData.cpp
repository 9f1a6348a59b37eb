/*
 * Packs specialization constants and keeps them alive for pipeline creation.
 * SpecializationConstants copies values into a 4-byte-aligned block and records one map entry per
 * value. build hands entries and block to a SpecializationData, whose info points into both.
 */
#include "backend/SpecializationData.hpp"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
constexpr uint64_t alignedTo4(uint64_t value) {
    return (value + 3) & ~uint64_t{3};
}

} // namespace

// info is built from the members, not the parameters. This works because members initialise in
// declaration order, with entries and data before info.
SpecializationData::SpecializationData(std::vector<vk::SpecializationMapEntry> entries,
                                       std::unique_ptr<std::byte[]> data, std::size_t dataSize)
    : entries(std::move(entries)), data(std::move(data)),
      info(static_cast<uint32_t>(this->entries.size()), this->entries.data(), dataSize, this->data.get()) {}

// The vector's and the block's heap storage move with them, so the pointers in `info` stay valid.
SpecializationData::SpecializationData(SpecializationData&& other) noexcept
    : entries(std::move(other.entries)), data(std::move(other.data)), info(std::exchange(other.info, {})) {
    // Clearing makes the source's entries match its zeroed info.
    other.entries.clear();
}

SpecializationData& SpecializationData::operator=(SpecializationData&& other) noexcept {
    if (this != &other) {
        entries = std::move(other.entries);
        data = std::move(other.data);
        info = std::exchange(other.info, {});
        other.entries.clear();
    }
    return *this;
}

SpecializationConstants::SpecializationConstants(uint64_t capacity)
    : capacity(alignedTo4(capacity)),
      data(this->capacity > 0 ? std::make_unique<std::byte[]>(this->capacity) : nullptr) {}

SpecializationConstants& SpecializationConstants::add(uint32_t id, std::size_t size, const void* value) {
    // For example, capacity 8, offset 4 and size 6 give 10 > 8, so this throws before anything is
    // copied or recorded.
    if (offset + size > capacity) {
        throw std::runtime_error("data size exceeds capacity");
    }
    // A zero-sized constant skips the copy, so a null block at capacity 0 is never written.
    if (size > 0) {
        std::memcpy(data.get() + offset, value, size);
    }
    entries.emplace_back(id, static_cast<uint32_t>(offset), size);
    // A 2-byte value at offset 0 moves the offset to 4, so the next constant starts aligned.
    offset = alignedTo4(offset + size);
    return *this;
}

SpecializationData SpecializationConstants::build() {
    // The size passed is the aligned offset, which includes the padding after the last constant.
    SpecializationData built(std::move(entries), std::move(data), static_cast<std::size_t>(offset));
    entries.clear();
    capacity = 0;
    offset = 0;
    return built;
}
