#pragma once

#include "backend/StaticVector.hpp"

#include <vulkan/vulkan.hpp>

#include <cstdint>

// What buffers and images share: a resource moves from its tracked use to the next one through
// exactly one synchronization2 barrier, recorded on its own; and it is used by one queue family at a
// time or shared among several.

// The families a buffer or image is shared by: the distinct ones listed, or none (exclusive use)
// when fewer than two remain, since concurrent sharing needs two different families. Falling back
// to exclusive use is logged once per process.
static_vector<uint32_t, 4> sharingQueueFamilies(const static_vector<uint32_t, 4>& queueFamilies);

inline void recordBarrier(vk::CommandBuffer commandBuffer, const vk::BufferMemoryBarrier2& barrier) {
    commandBuffer.pipelineBarrier2(vk::DependencyInfo({}, {}, barrier, {}));
}

inline void recordBarrier(vk::CommandBuffer commandBuffer, const vk::ImageMemoryBarrier2& barrier) {
    commandBuffer.pipelineBarrier2(vk::DependencyInfo({}, {}, {}, barrier));
}
