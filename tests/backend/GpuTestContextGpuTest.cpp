// The GPU test context itself: the program's features on a headless device, and validation
// messages turned into test failures.
#include "backend/Buffer.hpp"
#include "support/GpuTestContext.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using GpuTestContextGpuTest = test::GpuTest;

TEST_F(GpuTestContextGpuTest, DeviceHasTheProgramsFeatures) {
    const auto chain = gpu.physicalDevice()
                           .getFeatures2<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan12Features,
                                         vk::PhysicalDeviceVulkan13Features>();
    EXPECT_TRUE(chain.get<vk::PhysicalDeviceFeatures2>().features.drawIndirectFirstInstance);
    EXPECT_TRUE(chain.get<vk::PhysicalDeviceVulkan12Features>().descriptorIndexing);
    EXPECT_TRUE(chain.get<vk::PhysicalDeviceVulkan13Features>().dynamicRendering);
    EXPECT_TRUE(gpu.queue().queue);
    EXPECT_EQ(gpu.physicalDevice().getProperties().deviceType, vk::PhysicalDeviceType::eCpu);
}

// A buffer without usage breaks a valid-usage rule; the driver still creates it.
void createBufferWithoutUsage() {
    const auto device = test::GpuTestContext::get().device();
    const auto buffer = device.createBuffer(vk::BufferCreateInfo({}, 64, {}));
    device.destroyBuffer(buffer);
}

TEST_F(GpuTestContextGpuTest, ValidationErrorsFailTheTest) {
    const auto before = gpu.validationMessageCount();
    EXPECT_NONFATAL_FAILURE(createBufferWithoutUsage(), "VUID-VkBufferCreateInfo-usage-requiredbitmask");
    EXPECT_EQ(gpu.validationMessageCount(), before + 1);
}

// Two fills of one buffer with no barrier between them: in one command buffer, or in two command
// buffers of one submission, which only the checks across submissions see.
void fillTwiceUnordered(bool acrossSubmissions) {
    const auto& gpu = test::GpuTestContext::get();
    const vk::Device device = gpu.device();
    const Buffer buffer(gpu.allocator(), {256, vk::BufferUsageFlagBits::eTransferDst, {}, vma::MemoryUsage::eAuto, {}, {}, {}});
    const auto pool = device.createCommandPoolUnique({{}, gpu.queue().familyIndex});
    const auto commandBuffers =
        device.allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, acrossSubmissions ? 2u : 1u});
    std::vector<vk::CommandBuffer> recorded;
    for (const auto& commandBuffer : commandBuffers) {
        commandBuffer->begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
        const int fills = acrossSubmissions ? 1 : 2;
        for (int i = 0; i < fills; ++i) {
            commandBuffer->fillBuffer(buffer.getBuffer(), 0, VK_WHOLE_SIZE, i);
        }
        commandBuffer->end();
        recorded.push_back(*commandBuffer);
    }
    gpu.queue().queue.submit(vk::SubmitInfo({}, {}, recorded));
    gpu.queue().queue.waitIdle();
}

TEST_F(GpuTestContextGpuTest, SynchronizationHazardsFailTheTest) {
    for (const bool acrossSubmissions : {false, true}) {
        SCOPED_TRACE(acrossSubmissions ? "across submissions" : "in one command buffer");
        const auto before = gpu.validationMessageCount();
        EXPECT_NONFATAL_FAILURE(fillTwiceUnordered(acrossSubmissions), "SYNC-HAZARD-WRITE-AFTER-WRITE");
        EXPECT_EQ(gpu.validationMessageCount(), before + 1);
    }
}

} // namespace
