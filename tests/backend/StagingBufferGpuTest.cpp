// Staged uploads on a real (lavapipe) device: data round trips, zero sizes, the caller's semaphores,
// and what destruction does with uploads that were never submitted.
#include "backend/Buffer.hpp"
#include "backend/StagingBuffer.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/GpuTestContext.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Usage = vk::BufferUsageFlagBits;
using D = vk::DispatchLoaderDynamic;

// Byte i is i*7 + seed + i/251, truncated to 8 bits, so for seed 1 the data begins 1, 8, 15. The
// i/251 term keeps the sequence from repeating every 256 bytes, as i*7 alone would.
std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    }
    return bytes;
}

class StagingBufferGpuTest : public test::GpuTest {
protected:
    // Staging objects record into command buffers from the fixture's pool. submit passes an empty
    // SubmitInfo, so no caller semaphores are involved.
    StagingBuffer makeStaging() { return StagingBuffer(gpu.allocator(), gpu.device(), *pool); }
    void submit(StagingBuffer& staging) { staging.submit(gpu.queue().queue, vk::SubmitInfo()); }

    // Created on the queue family of the queue that submit uses.
    vk::UniqueCommandPool pool =
        gpu.device().createCommandPoolUnique(vk::CommandPoolCreateInfo({}, gpu.queue().familyIndex));
};

TEST_F(StagingBufferGpuTest, UploadsAndStagedCopiesOfOneBatchRoundTrip) {
    const test::LogCapture log;
    { auto unused = makeStaging(); }

    // Readback copies out of a buffer, so every buffer that is read back needs transfer-source
    // usage.
    const Usage readable = Usage::eTransferSrc;
    struct Upload {
        std::vector<uint8_t> data;
        vma::UniqueBufferAllocation uploaded;
        Buffer copied;
    };
    std::vector<Upload> uploads;
    auto staging = makeStaging();
    // Sizes of 1 byte, 4097 bytes and 1 MiB. The seed is the size cut to 8 bits: 1, 1 and 0.
    for (const vk::DeviceSize size : {vk::DeviceSize(1), vk::DeviceSize(4097), vk::DeviceSize(1) << 20}) {
        auto& upload = uploads.emplace_back(Upload{pattern(size, static_cast<uint8_t>(size)), {}, {}});
        // upload returns a buffer of its own that the batch fills. stage returns a staging buffer,
        // and the test records the copy from it into the same command buffer.
        upload.uploaded = staging.upload(upload.data.data(), size, Usage::eStorageBuffer | readable);
        upload.copied = Buffer(gpu.allocator(), {size, Usage::eTransferDst | readable, {}, vma::MemoryUsage::eAuto,
                                                 vk::MemoryPropertyFlagBits::eDeviceLocal, {}, {}});
        const vk::Buffer staged = staging.stage(upload.data.data(), size);
        staging.commandBuffer().copyBuffer(staged, upload.copied.getBuffer(), vk::BufferCopy(0, 0, size));
    }
    // One submit carries both the uploads and the test's copies, and every buffer is read back
    // after it.
    submit(staging);

    for (const auto& upload : uploads) {
        const auto size = upload.data.size();
        EXPECT_EQ(gpu.readbackValues<uint8_t>(*upload.uploaded.buffer, size), upload.data) << size << " uploaded";
        EXPECT_EQ(gpu.readbackValues<uint8_t>(upload.copied.getBuffer(), size), upload.data) << size << " staged";
    }
    // A second batch on the same object.
    const uint32_t word = 0xC0FFEE;
    const auto again = staging.upload(&word, sizeof(word), readable);
    submit(staging);
    EXPECT_EQ(gpu.readbackValues<uint32_t>(*again.buffer, 1), std::vector<uint32_t>{word});

    EXPECT_EQ(log.text(), "");
}

TEST_F(StagingBufferGpuTest, ZeroSizedUploadGetsAZeroWordAndZeroSizedStagingIsRefused) {
    test::LogCapture log;
    auto staging = makeStaging();
    // A zero-sized upload warns once and gets a one-element buffer, which reads back as zero after
    // the submit.
    const auto uploaded = staging.upload(nullptr, 0, Usage::eTransferSrc);
    EXPECT_EQ(test::occurrences(log.text(), "WRN"), 1u) << log.text();
    EXPECT_NE(log.text().find("Creating staging buffer with zero size, using dummy element instead."),
              std::string::npos)
        << log.text();

    const uint8_t byte = 1;
    try {
        staging.stage(&byte, 0);
        FAIL() << "staged 0 bytes";
    } catch (const std::runtime_error& error) {
        const std::string expected = "FATAL: Cannot stage 0 bytes: a staging buffer of size 0 is invalid\n";
        // rfind at position 0 checks that the text starts with the fatal line and leaves the trace
        // after it unchecked.
        EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
    }
    // The refused stage call leaves the object able to submit the earlier upload.
    submit(staging);
    EXPECT_EQ(gpu.readbackValues<uint32_t>(*uploaded.buffer, 1), std::vector<uint32_t>{0});
}

TEST_F(StagingBufferGpuTest, SubmitKeepsTheCallersSemaphoresAndAddsItsCommandBuffer) {
    const auto device = gpu.device();
    const vk::StructureChain<vk::SemaphoreCreateInfo, vk::SemaphoreTypeCreateInfo> timeline{
        {}, vk::SemaphoreTypeCreateInfo(vk::SemaphoreType::eTimeline, 0)};
    const auto ready = device.createSemaphoreUnique(timeline.get());
    const auto done = device.createSemaphoreUnique(timeline.get());
    device.signalSemaphore(vk::SemaphoreSignalInfo(*ready, 1));

    const uint64_t waitValue = 1;
    const uint64_t signalValue = 5;
    const vk::TimelineSemaphoreSubmitInfo values(waitValue, signalValue);
    const vk::PipelineStageFlags waitStage = vk::PipelineStageFlagBits::eTransfer;
    const vk::SubmitInfo callers(*ready, waitStage, {}, *done, &values);

    std::vector<VkSubmitInfo> submitted;
    test::DispatcherStubs stubs;
    const auto realSubmit = VULKAN_HPP_DEFAULT_DISPATCHER.vkQueueSubmit;
    // Records the submitted infos and forwards them to the driver, so the batch still runs and
    // signals done.
    stubs.set<&D::vkQueueSubmit>([&](VkQueue queue, uint32_t count, const VkSubmitInfo* infos, VkFence fence) {
        submitted.assign(infos, infos + count);
        return realSubmit(queue, count, infos, fence);
    });

    auto staging = makeStaging();
    const uint32_t word = 42;
    const auto uploaded = staging.upload(&word, sizeof(word), Usage::eTransferSrc);
    const vk::CommandBuffer batch = staging.commandBuffer();
    staging.submit(gpu.queue().queue, callers);

    ASSERT_EQ(submitted.size(), 1u);
    const auto& info = submitted.front();
    // The caller's pNext chain and semaphores pass through unchanged, and the staging command
    // buffer is the only one submitted.
    EXPECT_EQ(info.pNext, &values);
    ASSERT_EQ(info.waitSemaphoreCount, 1u);
    EXPECT_EQ(info.pWaitSemaphores[0], static_cast<VkSemaphore>(*ready));
    EXPECT_EQ(info.pWaitDstStageMask[0], VkPipelineStageFlags(waitStage));
    ASSERT_EQ(info.signalSemaphoreCount, 1u);
    EXPECT_EQ(info.pSignalSemaphores[0], static_cast<VkSemaphore>(*done));
    ASSERT_EQ(info.commandBufferCount, 1u);
    EXPECT_EQ(info.pCommandBuffers[0], static_cast<VkCommandBuffer>(batch));
    // After the submit, a fresh command buffer is ready for the next batch.
    EXPECT_NE(staging.commandBuffer(), vk::CommandBuffer());
    // The caller's signal comes with the batch. The driver may make the fence visible a moment before
    // the semaphore's value, so the value is waited for (briefly) instead of read at once.
    const vk::SemaphoreWaitInfo signalled({}, *done, signalValue);
    // The timeout is in nanoseconds, so this allows five seconds.
    EXPECT_EQ(device.waitSemaphores(signalled, 5'000'000'000), vk::Result::eSuccess);
}

// A device-lost result from the fence wait must still be followed by a device idle wait before any
// buffer is destroyed, and the error must reach the caller.
TEST_F(StagingBufferGpuTest, FailedWaitWaitsForTheDeviceBeforeFreeing) {
    std::vector<std::string> calls;
    test::DispatcherStubs stubs;
    auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
    const auto realWaitIdle = dispatcher.vkDeviceWaitIdle;
    const auto realDestroyBuffer = dispatcher.vkDestroyBuffer;
    stubs.set<&D::vkWaitForFences>([&](VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) {
        calls.emplace_back("wait for fence");
        return VK_ERROR_DEVICE_LOST;
    });
    stubs.set<&D::vkDeviceWaitIdle>([&](VkDevice device) {
        calls.emplace_back("wait idle");
        return realWaitIdle(device);
    });
    stubs.set<&D::vkDestroyBuffer>([&](VkDevice device, VkBuffer buffer, const VkAllocationCallbacks* callbacks) {
        calls.emplace_back("destroy buffer");
        realDestroyBuffer(device, buffer, callbacks);
    });

    auto staging = makeStaging();
    const std::vector<uint8_t> data = pattern(1 << 16, 3);
    const auto uploaded = staging.upload(data.data(), data.size(), Usage::eTransferSrc);
    try {
        submit(staging);
        FAIL() << "the failed wait was not reported";
    } catch (const vk::DeviceLostError& error) {
        EXPECT_STREQ(error.what(), "vk::Device::waitForFences: ErrorDeviceLost");
    }
    // uploaded is still in scope, so the single destroy call comes from the staging side.
    EXPECT_EQ(calls, (std::vector<std::string>{"wait for fence", "wait idle", "destroy buffer"}));
    // Nothing is left pending and the next batch can be recorded: destruction is silent.
    EXPECT_NE(staging.commandBuffer(), vk::CommandBuffer());
}

// When an exception unwinds through an object with one upload and one staged copy pending, its
// destructor frees both with a single warning instead of ending the program.
TEST_F(StagingBufferGpuTest, DestroyedByAnExceptionFreesThePendingUploadsWithAWarning) {
    const test::LogCapture log;
    const uint32_t word = 7;
    try {
        auto staging = makeStaging();
        const auto uploaded = staging.upload(&word, sizeof(word), Usage::eStorageBuffer);
        staging.stage(&word, sizeof(word));
        throw std::runtime_error("bad texture");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "bad texture");
    }
    EXPECT_EQ(test::occurrences(log.text(), "WRN"), 1u) << log.text();
    EXPECT_NE(log.text().find("Staging buffer destroyed by an exception: freeing 2 unsubmitted staging buffers."),
              std::string::npos)
        << log.text();
}

TEST_F(StagingBufferGpuTest, DestroyedWithUnsubmittedUploadsEndsTheProgram) {
    const uint32_t word = 7;
    // Outside unwinding, the same state is fatal. EXPECT_DEATH runs the block in a child process
    // and matches the message as a regular expression.
    EXPECT_DEATH(
        {
            auto staging = makeStaging();
            staging.stage(&word, sizeof(word));
        },
        "FATAL: Staging buffer destroyed with open allocations!");
}

} // namespace
