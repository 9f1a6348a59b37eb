#pragma once

#include "backend/Buffer.hpp"
#include "support/GpuTestContext.hpp"

#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace test {

// The first `count` elements of a buffer that is no transfer source (vertex and indirect buffers),
// read through its memory after all earlier GPU work; the test device's memory is host-visible.
// The buffer's tracked state is left as it is.
template <typename T>
std::vector<T> readMapped(const GpuTestContext& gpu, const Buffer& buffer, std::size_t count) {
    gpu.runCommands([](vk::CommandBuffer cmd) {
        const vk::MemoryBarrier2 toHost(vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                        vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead);
        cmd.pipelineBarrier2(vk::DependencyInfo({}, toHost));
    });
    const vma::AllocationInfo info = gpu.allocator().getAllocationInfo(buffer.allocation.get());
    const auto flags = gpu.allocator().getMemoryProperties().memoryTypes[info.memoryType].propertyFlags;
    if (!(flags & vk::MemoryPropertyFlagBits::eHostVisible) || count * sizeof(T) > buffer.size) {
        throw std::runtime_error("the buffer cannot be read through its memory");
    }
    const vk::Device device = gpu.device();
    const void* mapped = device.mapMemory(info.deviceMemory, 0, VK_WHOLE_SIZE);
    if (!(flags & vk::MemoryPropertyFlagBits::eHostCoherent)) {
        device.invalidateMappedMemoryRanges(vk::MappedMemoryRange(info.deviceMemory, 0, VK_WHOLE_SIZE));
    }
    std::vector<T> values(count);
    std::memcpy(values.data(), mapped, count * sizeof(T));
    device.unmapMemory(info.deviceMemory);
    return values;
}

} // namespace test
