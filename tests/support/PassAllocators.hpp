#pragma once

#include "renderer/PassContext.hpp"
#include "support/GpuTestContext.hpp"

#include "backend/DescriptorAllocator.hpp"
#include "backend/TransientBufferAllocator.hpp"

namespace test {

// A frame slot's per-frame allocators for recording passes outside the render system.
struct PassAllocators {
    explicit PassAllocators(const GpuTestContext& gpu, vk::DeviceSize transientCapacity = 1 << 20)
        : device(gpu.device()), descriptors(gpu.device()),
          transient(gpu.device(), gpu.allocator(), transientCapacity) {}

    PassContext into(vk::CommandBuffer cmd) const { return PassContext{device, descriptors, transient, cmd}; }

    vk::Device device;
    DescriptorAllocator descriptors;
    TransientBufferAllocator transient;
};

} // namespace test
