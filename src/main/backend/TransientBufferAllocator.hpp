#pragma once

#include "backend/Buffer.hpp"
#include "backend/MemoryAllocator.hpp"

#include <vulkan/vulkan.hpp>

#include <memory>

// Buffers that live for one frame, placed one after another (256-byte aligned) into one device-local
// allocation that every frame of the slot reuses. A request that does not fit gets memory of its
// own, with a warning. Everything handed out stays valid until the next reset.
class TransientBufferAllocator {
public:
    static constexpr vk::DeviceSize alignment = 256;

    // Errors: "vma::Allocator::createBuffer".
    TransientBufferAllocator(vk::Device device, vma::Allocator allocator, vk::DeviceSize capacity);
    ~TransientBufferAllocator();

    TransientBufferAllocator(TransientBufferAllocator&&) noexcept;
    TransientBufferAllocator& operator=(TransientBufferAllocator&&) noexcept;
    TransientBufferAllocator(const TransientBufferAllocator&) = delete;
    TransientBufferAllocator& operator=(const TransientBufferAllocator&) = delete;

    // A buffer of exactly `size` bytes and `usage`, never mapped, its contents undefined. Const so
    // that passes allocate through a read-only reference.
    // Errors: "vma::Allocator::createAliasingBuffer2", "vma::Allocator::createBuffer"; a logic
    // error on an allocator that was moved from.
    UnmanagedBuffer allocate(vk::DeviceSize size, vk::BufferUsageFlags usage) const;
    // Releases everything handed out since the last reset; none of it may still be in use on the GPU.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
