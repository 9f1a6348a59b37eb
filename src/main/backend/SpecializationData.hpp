#pragma once

#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Specialization constants owned for pipeline creation. `info` points into the object's own heap
// storage, so the object is move-only and a move leaves the source with no constants.
// Default: no constants (an info of zeros), which specialises nothing.
struct SpecializationData {
    SpecializationData() = default;

    SpecializationData(SpecializationData&& other) noexcept;
    SpecializationData& operator=(SpecializationData&& other) noexcept;
    SpecializationData(const SpecializationData&) = delete;
    SpecializationData& operator=(const SpecializationData&) = delete;
    ~SpecializationData() = default;

    std::vector<vk::SpecializationMapEntry> entries;
    std::unique_ptr<std::byte[]> data;
    vk::SpecializationInfo info;

private:
    friend class SpecializationConstants;
    SpecializationData(std::vector<vk::SpecializationMapEntry> entries, std::unique_ptr<std::byte[]> data,
                       std::size_t dataSize);
};

// Packs constants into a block of fixed capacity, each starting on a 4-byte boundary:
//
//   SpecializationData data = SpecializationConstants(128).add(0, sizeof(count), &count).build();
class SpecializationConstants {
public:
    // The capacity is rounded up to a multiple of 4: the packed size is always a multiple of 4 and
    // must never reach past the block.
    explicit SpecializationConstants(uint64_t capacity);

    // Copies `size` bytes of the value as constant `id`. A constant that does not fit throws
    // std::runtime_error("data size exceeds capacity") and leaves the builder as it was.
    SpecializationConstants& add(uint32_t id, std::size_t size, const void* value);

    // Hands the entries and the block over; the builder is left empty, with capacity 0.
    SpecializationData build();

private:
    uint64_t capacity = 0;
    std::unique_ptr<std::byte[]> data;
    uint64_t offset = 0;
    std::vector<vk::SpecializationMapEntry> entries;
};
