// Debug names and labels on a real device with validation watching.
#include "DebugMode.hpp"
#include "backend/DebugNames.hpp"
#include "support/GpuTestContext.hpp"

#include <gtest/gtest.h>

namespace {

// Runs on the GPU context in debug mode, so the naming and label calls reach the device.
class DebugNamesGpuTest : public test::DebugModeGpuTest {};

TEST_F(DebugNamesGpuTest, NamingObjectsAndTheMissingComputeQueueIsValid) {
    const auto device = gpu.device();
    // Names the context's real queue.
    setDebugName(device, gpu.queue().queue, "main");
    setDebugName(device, vk::Queue(), "compute"); // a device without a compute family
    const auto fence = device.createFenceUnique({});
    setDebugName(device, *fence, "frame_fence0");
    const auto buffer = gpu.allocator().createBufferUnique(
        vk::BufferCreateInfo({}, 256, vk::BufferUsageFlagBits::eStorageBuffer),
        {{}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal});
    // The buffer is named by its Vulkan handle, not by its allocation.
    setDebugName(device, *buffer.buffer, "light_tile_indices");
}

TEST_F(DebugNamesGpuTest, LabelsRecordBalancedRegions) {
    const auto buffer = gpu.allocator().createBufferUnique(
        vk::BufferCreateInfo({}, 256, vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eTransferSrc),
        {{}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal});
    gpu.runCommands([&](vk::CommandBuffer commandBuffer) {
        // Frame is the outer region and pass is nested inside it. Each next closes the current
        // pass region and opens a new one, and destruction closes pass before frame.
        CommandDebugLabel frame(commandBuffer, "Frame");
        CommandDebugLabel pass(commandBuffer, "Clear");
        commandBuffer.fillBuffer(*buffer.buffer, 0, VK_WHOLE_SIZE, 0x01020304u);
        pass.next("Shadow Pass");
        pass.next("Fog Pass");
        pass.next("Bloom Pass");
    });
    // The fill ran, so the labelled commands were recorded and executed.
    EXPECT_EQ(gpu.readbackValues<uint32_t>(*buffer.buffer, 1).front(), 0x01020304u);
}

} // namespace
