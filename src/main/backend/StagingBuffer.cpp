/*
 * Batches host-to-device transfers into one command buffer. upload and stage copy data into mapped
 * staging buffers kept in pending; upload also records a copy into a new device-local buffer.
 * submit ends the batch, waits on a fence, frees the staging buffers and begins a fresh command
 * buffer. The constructor and each submit begin a buffer, so recording is null only after a failed
 * submit could not begin one.
 */
#include "backend/StagingBuffer.hpp"

#include "backend/Logging.hpp"

#include <fmt/format.h>

#include <cstring>
#include <exception>

// The count lets the destructor tell whether an exception thrown after construction is unwinding
// it.
StagingBuffer::StagingBuffer(vma::Allocator allocator, vk::Device device, vk::CommandPool commandPool)
    : device(device), allocator(allocator), commandPool(commandPool),
      uncaughtExceptionsAtCreation(std::uncaught_exceptions()) {
    beginCommandBuffer();
}

StagingBuffer::~StagingBuffer() {
    try {
        // An exception thrown between staging and submit must still reach its handler.
        const bool unwinding = std::uncaught_exceptions() > uncaughtExceptionsAtCreation;
        if (!pending.empty()) {
            if (!unwinding) {
                logging::fatal("Staging buffer destroyed with open allocations!", logging::StackTrace());
            }
            logging::warn(fmt::format("Staging buffer destroyed by an exception: freeing {} unsubmitted "
                                      "staging buffers.", pending.size()));
        }
        if (recording) {
            // While unwinding, the batch may refer to resources already destroyed: it is not ended.
            if (!unwinding) {
                recording.end();
            }
            // The command buffer is freed whether or not it was ended.
            device.freeCommandBuffers(commandPool, recording);
        }
        pending.clear();
    } catch (const std::exception& exception) {
        // Any exception from cleanup ends the process instead of leaving the destructor.
        logging::terminateWith(exception);
    }
}

void StagingBuffer::beginCommandBuffer() {
    const auto buffers =
        device.allocateCommandBuffers(vk::CommandBufferAllocateInfo(commandPool, vk::CommandBufferLevel::ePrimary, 1));
    try {
        buffers.front().begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    } catch (...) {
        // A buffer whose begin failed is freed before rethrowing, and recording is not changed.
        device.freeCommandBuffers(commandPool, buffers);
        throw;
    }
    recording = buffers.front();
}

void StagingBuffer::requireCommandBuffer() const {
    // Only dropBatch leaves recording null, when it could not begin a new buffer.
    if (!recording) {
        logging::fatal("Staging buffer has no command buffer to record into after a failed submit",
                       logging::StackTrace());
    }
}

vk::Buffer StagingBuffer::createStagingBuffer(const void* data, vk::DeviceSize size) {
    vma::AllocationInfo info;
    pending.push_back(allocator.createBufferUnique(
        vk::BufferCreateInfo({}, size, vk::BufferUsageFlagBits::eTransferSrc, vk::SharingMode::eExclusive),
        {vma::AllocationCreateFlagBits::eMapped | vma::AllocationCreateFlagBits::eHostAccessSequentialWrite,
         vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent},
        &info));
    // Coherent memory: no flush.
    std::memcpy(info.pMappedData, data, size);
    // The handle stays valid until pending is cleared after the batch finished, so recorded copies
    // can read it.
    return *pending.back().buffer;
}

vma::UniqueBufferAllocation StagingBuffer::upload(const void* data, vk::DeviceSize size,
                                                  vk::BufferUsageFlags usage) {
    requireCommandBuffer();
    static constexpr uint32_t dummy = 0;
    // A zero size becomes a 4-byte buffer holding zero, so neither buffer has size 0.
    if (size == 0) {
        logging::warn("Creating staging buffer with zero size, using dummy element instead.");
        data = &dummy;
        size = sizeof(dummy);
    }
    auto target = allocator.createBufferUnique(
        vk::BufferCreateInfo({}, size, usage | vk::BufferUsageFlagBits::eTransferDst, vk::SharingMode::eExclusive),
        {{}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal});
    const vk::Buffer source = createStagingBuffer(data, size);
    // The copy only runs at submit, after which the target holds the data.
    recording.copyBuffer(source, *target.buffer, vk::BufferCopy(0, 0, size));
    return target;
}

vk::Buffer StagingBuffer::stage(const void* data, vk::DeviceSize size) {
    requireCommandBuffer();
    if (size == 0) {
        logging::fatal("Cannot stage 0 bytes: a staging buffer of size 0 is invalid", logging::StackTrace());
    }
    return createStagingBuffer(data, size);
}

void StagingBuffer::submit(vk::Queue queue, const vk::SubmitInfo& submitInfo) {
    requireCommandBuffer();
    // The caller's waits and signals are kept; only the command buffers are replaced by this
    // batch.
    vk::SubmitInfo batch = submitInfo;
    batch.setCommandBuffers(recording);
    vk::UniqueFence fence; // outlives a failed wait until the device is idle
    bool sent = false;
    try {
        recording.end();
        fence = device.createFenceUnique({});
        queue.submit(batch, *fence);
        sent = true;
        // The wait has no timeout, and it loops if the wait still reports eTimeout.
        while (device.waitForFences(*fence, VK_TRUE, UINT64_MAX) == vk::Result::eTimeout) {
        }
    } catch (...) {
        // sent tells dropBatch whether the GPU may be running the batch; a failure before the
        // submit needs no idle wait.
        dropBatch(sent);
        throw;
    }
    // The staging buffers are freed only after the fence signalled that the copies finished.
    device.freeCommandBuffers(commandPool, recording);
    recording = nullptr;
    pending.clear();
    beginCommandBuffer();
}

void StagingBuffer::dropBatch(bool mayBeRunning) noexcept {
    if (mayBeRunning) {
        // The GPU may still read the staging buffers; a lost device reports an error here too, and
        // then runs nothing any more.
        try {
            device.waitIdle();
        } catch (const vk::SystemError&) {
        }
    }
    // The batch is discarded: its command buffer and staging buffers are freed without being run
    // again.
    device.freeCommandBuffers(commandPool, recording);
    recording = nullptr;
    pending.clear();
    try {
        // This method is noexcept, so a failure is logged rather than thrown. recording then stays
        // null, and later calls stop in requireCommandBuffer.
        beginCommandBuffer();
    } catch (const std::exception& exception) {
        logging::error(fmt::format("Staging buffer cannot begin a new command buffer: {}", exception.what()));
    }
}
