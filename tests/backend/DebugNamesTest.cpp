// Debug names and command labels against stub Vulkan functions: what reaches Vulkan, in and out of
// debug mode.
#include "DebugMode.hpp"
#include "backend/DebugNames.hpp"
#include "support/DispatcherStubs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stub functions in the global dispatcher that record every call, and a chosen debug mode, both
// restored afterwards.
class DebugNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        using D = vk::DispatchLoaderDynamic;
        // Records each opened label's name and notes whether any of its colour channels was
        // non-zero.
        stubs.set<&D::vkCmdBeginDebugUtilsLabelEXT>([this](VkCommandBuffer, const VkDebugUtilsLabelEXT* label) {
            calls.push_back(std::string("begin ") + label->pLabelName);
            for (const float channel : label->color) {
                colourNonZero = colourNonZero || channel != 0.0f;
            }
        });
        stubs.set<&D::vkCmdEndDebugUtilsLabelEXT>([this](VkCommandBuffer) { calls.emplace_back("end"); });
        // Records the object type as its number, the handle in hex and the name. Then the scripted
        // result is returned.
        stubs.set<&D::vkSetDebugUtilsObjectNameEXT>([this](VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
            calls.push_back(fmt::format("name {} {:#x} {}", static_cast<int>(info->objectType), info->objectHandle,
                                        info->pObjectName));
            return nameResult;
        });
        // debugMode is shared state, so it is saved here and restored in TearDown.
        savedDebugMode = debugMode;
    }
    void TearDown() override { debugMode = savedDebugMode; }

    test::DispatcherStubs stubs;
    std::vector<std::string> calls; // "begin <name>", "end", "name <type> <handle> <name>"
    bool colourNonZero = false;
    VkResult nameResult = VK_SUCCESS;

    // Fake handles that the stubs never dereference.
    const vk::CommandBuffer commandBuffer = test::fakeHandle<vk::CommandBuffer>(0x1000);
    const vk::Device device = test::fakeHandle<vk::Device>(0x2000);

private:
    bool savedDebugMode = false;
};

// Opens one region and swaps it three times; the destructor closes the last one, giving four begin
// and end pairs.
void labelFourRegions(vk::CommandBuffer commandBuffer) {
    CommandDebugLabel label(commandBuffer, "Depth Pre-Pass");
    label.next("Blob System Update");
    label.next("Shadow Pass");
    label.next("Fog Pass");
}

TEST_F(DebugNamesTest, LabelsReachVulkanOnlyInDebugMode) {
    debugMode = false;
    labelFourRegions(commandBuffer);
    // Outside debug mode no label call reaches Vulkan.
    EXPECT_TRUE(calls.empty());

    debugMode = true;
    labelFourRegions(commandBuffer);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"begin Depth Pre-Pass", "end", "begin Blob System Update", "end",
                                        "begin Shadow Pass", "end", "begin Fog Pass", "end"}));
    // Every label passed a colour of all zeros.
    EXPECT_FALSE(colourNonZero);
}

TEST_F(DebugNamesTest, NamesReachVulkanOnlyInDebugModeAndNeverForNullHandles) {
    const auto queue = test::fakeHandle<vk::Queue>(0x10);
    const auto buffer = test::fakeHandle<vk::Buffer>(0x20);
    const auto set = test::fakeHandle<vk::DescriptorSet>(0x30);

    debugMode = false;
    setDebugName(device, queue, "main");
    EXPECT_TRUE(calls.empty());

    debugMode = true;
    setDebugName(device, queue, "main");
    setDebugName(device, buffer, "light_tile_indices");
    setDebugName(device, set, "scene_descriptor_set");
    setDebugName(device, vk::Queue(), "compute");
    setDebugName(device, vk::Image(), "missing");
    // The numbers are the VkObjectType values for queue, buffer and descriptor set. The two null
    // handles produce no call.
    EXPECT_EQ(calls, (std::vector<std::string>{"name 4 0x10 main", "name 9 0x20 light_tile_indices",
                                                        "name 23 0x30 scene_descriptor_set"}));
}

TEST_F(DebugNamesTest, FailedNamingThrowsTheCallsResultException) {
    debugMode = true;
    nameResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    try {
        setDebugName(device, test::fakeHandle<vk::Fence>(0x40), "frame_fence0");
        FAIL() << "no exception";
    } catch (const vk::OutOfHostMemoryError& error) {
        // The exception text is the call's name followed by the result's name.
        EXPECT_STREQ(error.what(), "vk::Device::setDebugUtilsObjectNameEXT: ErrorOutOfHostMemory");
    }
}

TEST_F(DebugNamesTest, UnbalancedLabelEndsTheProgramWithItsText) {
    debugMode = true;
    // Opened on no command buffer, the label cannot be closed.
    EXPECT_DEATH({ CommandDebugLabel label(vk::CommandBuffer(), "Lost"); },
                 "FATAL: Command debug label start and end mismatch");
}

TEST_F(DebugNamesTest, LabelOutsideDebugModeWithoutCommandBufferIsSilent) {
    debugMode = false;
    { CommandDebugLabel label(vk::CommandBuffer(), "Quiet"); }
    EXPECT_TRUE(calls.empty());
}

} // namespace
