// Descriptor pools and set layouts on lavapipe under the validation layer: the create infos that the
// stub tests check field by field must also be what a driver accepts.
#include "backend/DescriptorAllocator.hpp"
#include "backend/DescriptorSetLayout.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

std::vector<std::string> validationMessages;

VKAPI_ATTR VkBool32 VKAPI_CALL collectMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    validationMessages.emplace_back(data->pMessage);
    return VK_FALSE;
}

// A headless device with the descriptor features the passes use, validated.
class HeadlessDevice {
public:
    HeadlessDevice() {
        VULKAN_HPP_DEFAULT_DISPATCHER.init(loader.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr"));
        const vk::ApplicationInfo appInfo("descriptor test", 1, "velmora", 1, VK_API_VERSION_1_3);
        const std::array<const char*, 1> layers = {"VK_LAYER_KHRONOS_validation"};
        const std::array<const char*, 1> extensions = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
        using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
        using Type = vk::DebugUtilsMessageTypeFlagBitsEXT;
        const vk::DebugUtilsMessengerCreateInfoEXT messengerInfo(
            {}, Severity::eWarning | Severity::eError, Type::eGeneral | Type::eValidation, collectMessage);
        const vk::StructureChain<vk::InstanceCreateInfo, vk::DebugUtilsMessengerCreateInfoEXT> instanceInfo{
            vk::InstanceCreateInfo({}, &appInfo, layers, extensions), messengerInfo};
        instance = vk::createInstanceUnique(instanceInfo.get<vk::InstanceCreateInfo>());
        VULKAN_HPP_DEFAULT_DISPATCHER.init(*instance);
        messenger = instance->createDebugUtilsMessengerEXTUnique(messengerInfo);

        const vk::PhysicalDevice physicalDevice = instance->enumeratePhysicalDevices().at(0);
        const float priority = 1.0f;
        const vk::DeviceQueueCreateInfo queueInfo({}, 0, 1, &priority);
        vk::StructureChain<vk::DeviceCreateInfo, vk::PhysicalDeviceVulkan12Features, vk::PhysicalDeviceVulkan13Features>
            deviceInfo{vk::DeviceCreateInfo({}, queueInfo), {}, {}};
        deviceInfo.get<vk::PhysicalDeviceVulkan12Features>().setDescriptorBindingPartiallyBound(true);
        deviceInfo.get<vk::PhysicalDeviceVulkan13Features>().setInlineUniformBlock(true);
        device = physicalDevice.createDeviceUnique(deviceInfo.get<vk::DeviceCreateInfo>());
        VULKAN_HPP_DEFAULT_DISPATCHER.init(*device);
    }

    vk::DynamicLoader loader;
    vk::UniqueInstance instance;
    vk::UniqueDebugUtilsMessengerEXT messenger;
    vk::UniqueDevice device;
};

struct PassDescriptorLayout : DescriptorSetLayout {
    explicit PassDescriptorLayout(vk::Device device) {
        using Type = vk::DescriptorType;
        using Stage = vk::ShaderStageFlagBits;
        create<Type::eUniformBuffer, Type::eInlineUniformBlock, Type::eCombinedImageSampler, Type::eStorageImage>(
            device, {}, {0, 1, Stage::eVertex | Stage::eFragment}, {1, 64, Stage::eFragment},
            {2, 8, Stage::eFragment, vk::DescriptorBindingFlagBits::ePartiallyBound}, {3, 1, Stage::eCompute});
    }
};

TEST(DescriptorGpuTest, SetsFromRealPoolsAcrossResetsAreValid) {
    validationMessages.clear();
    {
        HeadlessDevice gpu;
        const vk::Device device = *gpu.device;
        const PassDescriptorLayout layout(device);
        ASSERT_TRUE(layout.layout);
        DescriptorAllocator allocator(device);
        for (int frame = 0; frame < 2; ++frame) {
            std::vector<vk::DescriptorSet> sets;
            for (int i = 0; i < 3; ++i) {
                sets.push_back(allocator.allocate(*layout.layout));
                ASSERT_TRUE(sets.back());
            }
            EXPECT_NE(sets[0], sets[1]);
            // The inline block is written through the pool's inline-uniform-block budget.
            const std::array<float, 16> parameters{1.0f, 2.0f};
            const vk::WriteDescriptorSetInlineUniformBlock inlineData(sizeof(parameters), parameters.data());
            vk::WriteDescriptorSet write(sets[2], 1, 0, sizeof(parameters), vk::DescriptorType::eInlineUniformBlock);
            write.setPNext(&inlineData);
            device.updateDescriptorSets(write, {});
            allocator.reset();
        }
    }
    EXPECT_TRUE(validationMessages.empty()) << fmt::format("{}", fmt::join(validationMessages, "\n"));
}

} // namespace
