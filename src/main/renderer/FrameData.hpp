#pragma once

#include "backend/DescriptorAllocator.hpp"
#include "backend/MemoryAllocator.hpp"
#include "backend/TransientBufferAllocator.hpp"

#include <vulkan/vulkan.hpp>

#include <cstdint>

// What one frame in flight records into and synchronises with. The command buffers belong to the
// render system's pools and go with them. Move-only.
struct FrameData {
    static constexpr vk::DeviceSize transientCapacity = 0x4000000; // 64 MiB

    // Allocates and creates the slot's resources and names them in debug mode.
    static FrameData create(vk::Device device, vma::Allocator allocator, vk::CommandPool graphicsPool,
                            vk::CommandPool computePool, uint32_t index);

    FrameData(FrameData&&) noexcept = default;
    FrameData& operator=(FrameData&&) noexcept = default;
    FrameData(const FrameData&) = delete;
    FrameData& operator=(const FrameData&) = delete;
    ~FrameData() = default;

    void setDebugNames(vk::Device device, uint32_t index) const;

    vk::CommandBuffer earlyGraphics;
    vk::CommandBuffer mainGraphics; // submitted by the frame's end
    vk::CommandBuffer independentGraphics;
    vk::CommandBuffer asyncCompute; // from the compute pool
    vk::CommandBuffer nonAsyncCompute;
    // Destroyed after the fence and the allocators, in reverse order.
    vk::UniqueSemaphore earlyGraphicsFinished;
    vk::UniqueSemaphore asyncComputeFinished;
    vk::UniqueSemaphore imageAvailable;
    vk::UniqueFence inFlight; // created signalled: the first wait on a slot returns at once
    DescriptorAllocator descriptorAllocator;
    TransientBufferAllocator transientBufferAllocator;
    // Whether this frame's compute work is submitted on its own, signalling asyncComputeFinished:
    // decided once per frame when it is recorded, so that the main submission waits only for a
    // signal that comes.
    bool asyncComputeEnabled = false;

private:
    FrameData(DescriptorAllocator&& descriptorAllocator, TransientBufferAllocator&& transientBufferAllocator)
        : descriptorAllocator(std::move(descriptorAllocator)),
          transientBufferAllocator(std::move(transientBufferAllocator)) {}
};
