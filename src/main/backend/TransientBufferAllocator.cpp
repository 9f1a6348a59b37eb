#include "backend/TransientBufferAllocator.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Logging.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>
#include <vector>

struct TransientBufferAllocator::Impl {
    Impl(vk::Device device, vma::Allocator allocator, vk::DeviceSize capacity);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void releaseHandedOut();

    vk::Device device;
    vma::Allocator allocator;
    vk::Buffer backingBuffer;
    vma::Allocation backingAllocation;
    vk::DeviceSize capacity = 0;
    vk::DeviceSize offset = 0; // next free byte, before alignment
    std::vector<vk::Buffer> aliasedBuffers;
    std::vector<std::pair<vk::Buffer, vma::Allocation>> dedicatedBuffers;
};

TransientBufferAllocator::Impl::Impl(vk::Device device, vma::Allocator allocator, vk::DeviceSize capacity)
    : device(device), allocator(allocator), capacity(capacity) {
    const auto usage = vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eStorageBuffer;
    const auto backing = allocator.createBuffer(
        vk::BufferCreateInfo({}, capacity, usage, vk::SharingMode::eExclusive),
        {vma::AllocationCreateFlagBits::eCanAlias, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal});
    backingBuffer = backing.buffer;
    backingAllocation = backing.allocation;
    allocator.setAllocationName(backingAllocation, "transient_buffer_allocator_backing_allocation");
    // The first requests of a frame do not grow the list.
    aliasedBuffers.reserve(64);
}

TransientBufferAllocator::Impl::~Impl() {
    releaseHandedOut();
    allocator.destroyBuffer(backingBuffer, backingAllocation);
}

void TransientBufferAllocator::Impl::releaseHandedOut() {
    // The shared memory stays; only the buffers bound into it go.
    for (const vk::Buffer buffer : aliasedBuffers) {
        allocator.destroyBuffer(buffer, nullptr);
    }
    aliasedBuffers.clear();
    offset = 0;
    for (const auto& [buffer, allocation] : dedicatedBuffers) {
        allocator.destroyBuffer(buffer, allocation);
    }
    dedicatedBuffers.clear();
}

TransientBufferAllocator::TransientBufferAllocator(vk::Device device, vma::Allocator allocator,
                                                   vk::DeviceSize capacity)
    : impl(std::make_unique<Impl>(device, allocator, capacity)) {
    setDebugName(device, impl->backingBuffer, "transient_buffer_allocator_backing_buffer");
}

TransientBufferAllocator::~TransientBufferAllocator() = default;
TransientBufferAllocator::TransientBufferAllocator(TransientBufferAllocator&&) noexcept = default;
TransientBufferAllocator& TransientBufferAllocator::operator=(TransientBufferAllocator&&) noexcept = default;

UnmanagedBuffer TransientBufferAllocator::allocate(vk::DeviceSize size, vk::BufferUsageFlags usage) const {
    if (!impl) {
        throw std::logic_error("TransientBufferAllocator used after it was moved from");
    }
    Impl& s = *impl;
    const vk::BufferCreateInfo bufferInfo({}, size, usage, vk::SharingMode::eExclusive);
    const vk::DeviceSize aligned = (s.offset + alignment - 1) / alignment * alignment;
    vk::Buffer buffer;
    if (aligned <= s.capacity && size <= s.capacity - aligned) {
        // The allocator layer checks that the buffer may live at this offset before binding it.
        buffer = s.allocator.createAliasingBuffer2(s.backingAllocation, aligned, bufferInfo);
        try {
            s.aliasedBuffers.push_back(buffer);
        } catch (...) {
            s.allocator.destroyBuffer(buffer, nullptr);
            throw;
        }
        s.offset = aligned + size;
        setDebugName(s.device, buffer, "transient_buffer_aliased_buffer");
    } else {
        const vk::DeviceSize excess = aligned + size - s.capacity;
        logging::warn(fmt::format("Oversized transient buffer allocated: {} kB over {} kB limit.",
                                  (excess + 1023) / 1024, s.capacity / 1024));
        const auto dedicated = s.allocator.createBuffer(
            bufferInfo, {{}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal});
        try {
            s.dedicatedBuffers.emplace_back(dedicated.buffer, dedicated.allocation);
        } catch (...) {
            s.allocator.destroyBuffer(dedicated.buffer, dedicated.allocation);
            throw;
        }
        buffer = dedicated.buffer;
        // The offset stays: later, smaller requests may still fit.
        setDebugName(s.device, buffer, "transient_buffer_dedicated_buffer");
    }
    UnmanagedBuffer handedOut(buffer, size);
    // The memory was last used by the frame that had this slot before, at any stage. The host waited
    // for that frame, but a buffer's first barrier waits for all of it as well, so that the reuse is
    // ordered on the GPU too (also for work that reaches a submission through a semaphore).
    handedOut.state = {vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite};
    return handedOut;
}

void TransientBufferAllocator::reset() {
    if (impl) { // a moved-from allocator holds nothing
        impl->releaseHandedOut();
    }
}
