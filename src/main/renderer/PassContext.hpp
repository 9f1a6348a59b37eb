#pragma once

#include "backend/DescriptorAllocator.hpp"
#include "backend/TransientBufferAllocator.hpp"

#include <vulkan/vulkan.hpp>

// What every pass records with: the device, the frame slot's per-frame allocators and the command
// buffer the pass goes into.
struct PassContext {
    vk::Device device;
    const DescriptorAllocator& descriptorAllocator;
    const TransientBufferAllocator& transientBufferAllocator;
    vk::CommandBuffer cmd;
};
