// Debug names and command labels against stub Vulkan functions: what reaches Vulkan, in and out of
// debug mode.
#include "DebugMode.hpp"
#include "backend/DebugNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Recorded {
    std::vector<std::string> calls; // "begin <name>", "end", "name <type> <handle> <name>"
    bool colourNonZero = false;
    VkResult nameResult = VK_SUCCESS;
};
Recorded recorded;

void VKAPI_CALL beginLabel(VkCommandBuffer, const VkDebugUtilsLabelEXT* label) {
    recorded.calls.push_back(std::string("begin ") + label->pLabelName);
    for (const float channel : label->color) {
        recorded.colourNonZero = recorded.colourNonZero || channel != 0.0f;
    }
}

void VKAPI_CALL endLabel(VkCommandBuffer) {
    recorded.calls.emplace_back("end");
}

VkResult VKAPI_CALL nameObject(VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
    recorded.calls.push_back(fmt::format("name {} {:#x} {}", static_cast<int>(info->objectType), info->objectHandle,
                                         info->pObjectName));
    return recorded.nameResult;
}

// Stub functions in the global dispatcher and a chosen debug mode, both restored afterwards.
class DebugNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        saved = {d.vkCmdBeginDebugUtilsLabelEXT, d.vkCmdEndDebugUtilsLabelEXT, d.vkSetDebugUtilsObjectNameEXT};
        d.vkCmdBeginDebugUtilsLabelEXT = beginLabel;
        d.vkCmdEndDebugUtilsLabelEXT = endLabel;
        d.vkSetDebugUtilsObjectNameEXT = nameObject;
        savedDebugMode = debugMode;
        recorded = {};
    }
    void TearDown() override {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdBeginDebugUtilsLabelEXT = saved.begin;
        d.vkCmdEndDebugUtilsLabelEXT = saved.end;
        d.vkSetDebugUtilsObjectNameEXT = saved.name;
        debugMode = savedDebugMode;
    }

    const vk::CommandBuffer commandBuffer{reinterpret_cast<VkCommandBuffer>(0x1000)};
    const vk::Device device{reinterpret_cast<VkDevice>(0x2000)};

private:
    struct {
        PFN_vkCmdBeginDebugUtilsLabelEXT begin;
        PFN_vkCmdEndDebugUtilsLabelEXT end;
        PFN_vkSetDebugUtilsObjectNameEXT name;
    } saved{};
    bool savedDebugMode = false;
};

void labelFourRegions(vk::CommandBuffer commandBuffer) {
    CommandDebugLabel label(commandBuffer, "Depth Pre-Pass");
    label.next("Blob System Update");
    label.next("Shadow Pass");
    label.next("Fog Pass");
}

TEST_F(DebugNamesTest, LabelsReachVulkanOnlyInDebugMode) {
    debugMode = false;
    labelFourRegions(commandBuffer);
    EXPECT_TRUE(recorded.calls.empty());

    debugMode = true;
    labelFourRegions(commandBuffer);
    EXPECT_EQ(recorded.calls,
              (std::vector<std::string>{"begin Depth Pre-Pass", "end", "begin Blob System Update", "end",
                                        "begin Shadow Pass", "end", "begin Fog Pass", "end"}));
    EXPECT_FALSE(recorded.colourNonZero);
}

TEST_F(DebugNamesTest, NamesReachVulkanOnlyInDebugModeAndNeverForNullHandles) {
    const vk::Queue queue(reinterpret_cast<VkQueue>(0x10));
    const vk::Buffer buffer(reinterpret_cast<VkBuffer>(0x20));
    const vk::DescriptorSet set(reinterpret_cast<VkDescriptorSet>(0x30));

    debugMode = false;
    setDebugName(device, queue, "main");
    EXPECT_TRUE(recorded.calls.empty());

    debugMode = true;
    setDebugName(device, queue, "main");
    setDebugName(device, buffer, "light_tile_indices");
    setDebugName(device, set, "scene_descriptor_set");
    setDebugName(device, vk::Queue(), "compute");
    setDebugName(device, vk::Image(), "missing");
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"name 4 0x10 main", "name 9 0x20 light_tile_indices",
                                                        "name 23 0x30 scene_descriptor_set"}));
}

TEST_F(DebugNamesTest, FailedNamingThrowsTheCallsResultException) {
    debugMode = true;
    recorded.nameResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    try {
        setDebugName(device, vk::Fence(reinterpret_cast<VkFence>(0x40)), "frame_fence0");
        FAIL() << "no exception";
    } catch (const vk::OutOfHostMemoryError& error) {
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
    EXPECT_TRUE(recorded.calls.empty());
}

} // namespace
