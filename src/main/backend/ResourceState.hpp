#pragma once

#include <vulkan/vulkan.hpp>

// What the buffer and image barrier helpers share: a resource moves from its tracked use to the
// next one through exactly one synchronization2 barrier, recorded on its own.

inline void recordBarrier(vk::CommandBuffer commandBuffer, const vk::BufferMemoryBarrier2& barrier) {
    commandBuffer.pipelineBarrier2(vk::DependencyInfo({}, {}, barrier, {}));
}

inline void recordBarrier(vk::CommandBuffer commandBuffer, const vk::ImageMemoryBarrier2& barrier) {
    commandBuffer.pipelineBarrier2(vk::DependencyInfo({}, {}, {}, barrier));
}
