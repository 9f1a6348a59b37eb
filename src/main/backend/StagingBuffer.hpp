#pragma once

#include "backend/MemoryAllocator.hpp"

#include <vulkan/vulkan.hpp>

#include <vector>

// Load-time uploads from host memory. Copies out of host-visible staging buffers are collected in
// one one-time-submit command buffer; submit runs them, waits for the GPU and frees the staging
// buffers. Callers record their own commands (image copies, barriers, ownership transfers) into
// commandBuffer() between the calls. Main thread only.
//
// Every upload must be submitted before destruction: a staging buffer destroyed with unsubmitted
// uploads ends the program, except while an exception unwinds the stack, when they are freed with a
// warning so that the exception reaches its handler.
class StagingBuffer {
public:
    // Begins the first command buffer.
    // Errors: "vk::Device::allocateCommandBuffers", "vk::CommandBuffer::begin".
    StagingBuffer(vma::Allocator allocator, vk::Device device, vk::CommandPool commandPool);
    ~StagingBuffer();

    StagingBuffer(const StagingBuffer&) = delete;
    StagingBuffer& operator=(const StagingBuffer&) = delete;

    // A device-local buffer of `size` bytes with `usage` | TRANSFER_DST, holding `data` once the
    // next submit has returned. Size 0 gives a 4-byte buffer holding zero, with a warning.
    // Errors: "vma::Allocator::createBuffer".
    vma::UniqueBufferAllocation upload(const void* data, vk::DeviceSize size, vk::BufferUsageFlags usage);
    // A transfer source holding `data`, for copies the caller records before the next submit; it is
    // freed by that submit. Size 0 is a fatal error. Errors: "vma::Allocator::createBuffer".
    vk::Buffer stage(const void* data, vk::DeviceSize size);
    // Runs everything recorded so far on `queue` with the caller's semaphores and stage masks from
    // `submitInfo` (its command buffers are replaced by this batch's) and returns once the GPU is
    // done. A failed submit or wait leaves nothing pending: the batch is dropped (after waiting for
    // the device when it may still run) and the exception propagates.
    // Errors: "vk::CommandBuffer::end", "vk::Device::createFenceUnique", "vk::Queue::submit",
    // "vk::Device::waitForFences".
    void submit(vk::Queue queue, const vk::SubmitInfo& submitInfo);

    // The command buffer of the current batch, in the recording state.
    vk::CommandBuffer commandBuffer() const { return recording; }

private:
    void beginCommandBuffer();
    void requireCommandBuffer() const;
    vk::Buffer createStagingBuffer(const void* data, vk::DeviceSize size);
    void dropBatch(bool mayBeRunning) noexcept;

    vk::Device device;
    vma::Allocator allocator;
    vk::CommandPool commandPool;
    vk::CommandBuffer recording; // null only after a failed submit could not begin a new one
    std::vector<vma::UniqueBufferAllocation> pending;
    int uncaughtExceptionsAtCreation;
};
