// The GPU test context itself: the program's features on a headless device, and validation
// messages turned into test failures.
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

} // namespace
