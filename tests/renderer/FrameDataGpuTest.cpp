/*
 * Checks that FrameData::create builds one frame slot's resources on a real device, and that it
 * sets object names only while the global debugMode is on. The test creates a slot twice, plain
 * and then in debug mode, each time stubbing the dispatcher's vkSetDebugUtilsObjectNameEXT so that
 * it records every name in call order. A guard resets debugMode when the test ends. Each pass
 * checks five distinct command buffers, the semaphores, a signalled fence, async compute off, and
 * a transient allocator that holds its full capacity.
 */
#include "DebugMode.hpp"
#include "renderer/FrameData.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/GpuTestContext.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Dispatcher = vk::DispatchLoaderDynamic;

class FrameDataGpuTest : public test::GpuTest {};

TEST_F(FrameDataGpuTest, CreatesTheSlotsResourcesAndNamesThemInDebugModeOnly) {
    const vk::Device device = gpu.device();
    const auto pool = device.createCommandPoolUnique(
        {vk::CommandPoolCreateFlagBits::eResetCommandBuffer, gpu.queue().familyIndex});
    // The transient allocator names its own memory as it is made.
    const std::vector<std::string> debugNames{"transient_buffer_allocator_backing_buffer",
                                              "early_graphics_1",
                                              "main_graphics_1",
                                              "independent_graphics_1",
                                              "async_compute_1",
                                              "non_async_compute_1",
                                              "in_flight_1",
                                              "image_available_1",
                                              "async_compute_finished_1",
                                              "early_graphics_finished1"};
    // The destructor also runs when a failed ASSERT returns early from the test, so tests that run
    // later never inherit debug mode.
    struct RestoreDebugMode {
        ~RestoreDebugMode() { debugMode = false; }
    } restoreDebugMode;

    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug mode" : "plain");
        debugMode = debug;
        std::vector<std::string> names;
        test::DispatcherStubs stubs;
        // Names are recorded in call order, so the expected list also fixes the order in which
        // create names its objects; returning success lets creation go on.
        stubs.set<&Dispatcher::vkSetDebugUtilsObjectNameEXT>([&](VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
            names.emplace_back(info->pObjectName);
            return VK_SUCCESS;
        });
        const FrameData frame = FrameData::create(device, gpu.allocator(), *pool, *pool, 1);

        EXPECT_EQ(names, debug ? debugNames : std::vector<std::string>{});
        // A set drops duplicates, so a size of 5 shows the five handles are distinct, and counting
        // VK_NULL_HANDLE shows none was left unmade.
        const std::set<VkCommandBuffer> commandBuffers{frame.earlyGraphics, frame.mainGraphics,
                                                       frame.independentGraphics, frame.asyncCompute,
                                                       frame.nonAsyncCompute};
        EXPECT_EQ(commandBuffers.size(), 5u);
        EXPECT_EQ(commandBuffers.count(VK_NULL_HANDLE), 0u);
        EXPECT_TRUE(frame.earlyGraphicsFinished && frame.asyncComputeFinished && frame.imageAvailable);
        // The first wait on a slot must not block.
        EXPECT_EQ(device.getFenceStatus(*frame.inFlight), vk::Result::eSuccess);
        EXPECT_FALSE(frame.asyncComputeEnabled);
        // The slot's transient memory takes a buffer of the full 64 MiB.
        EXPECT_TRUE(frame.transientBufferAllocator
                        .allocate(FrameData::transientCapacity, vk::BufferUsageFlagBits::eStorageBuffer)
                        .isValid());
    }
}

} // namespace
