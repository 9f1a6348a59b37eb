#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <string>
#include <type_traits>

// The object kinds the renderer names; each Vulkan-Hpp handle carries its own VkObjectType.
template <typename Handle>
concept DebugNameable =
    std::is_same_v<Handle, vk::Queue> || std::is_same_v<Handle, vk::Semaphore> ||
    std::is_same_v<Handle, vk::CommandBuffer> || std::is_same_v<Handle, vk::Fence> ||
    std::is_same_v<Handle, vk::Buffer> || std::is_same_v<Handle, vk::Image> ||
    std::is_same_v<Handle, vk::ImageView> || std::is_same_v<Handle, vk::ShaderModule> ||
    std::is_same_v<Handle, vk::Pipeline> || std::is_same_v<Handle, vk::DescriptorSetLayout> ||
    std::is_same_v<Handle, vk::Sampler> || std::is_same_v<Handle, vk::DescriptorPool> ||
    std::is_same_v<Handle, vk::DescriptorSet>;

// Sets the name in debug mode; a null handle is skipped (drivers crash on it).
// Throws the Vulkan result exception "vk::Device::setDebugUtilsObjectNameEXT".
void setObjectDebugName(vk::Device device, vk::ObjectType type, uint64_t handle, const std::string& name);

template <DebugNameable Handle>
void setDebugName(vk::Device device, Handle handle, const std::string& name) {
    using Native = typename Handle::CType;
    setObjectDebugName(device, Handle::objectType,
                       static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<Native>(handle))), name);
}

// A labelled region of a command buffer, recorded in debug mode only: opened by the constructor,
// switched by next, closed by the destructor. An unbalanced label ends the program.
class CommandDebugLabel {
public:
    CommandDebugLabel(vk::CommandBuffer commandBuffer, const std::string& name);
    ~CommandDebugLabel();

    CommandDebugLabel(const CommandDebugLabel&) = delete;
    CommandDebugLabel& operator=(const CommandDebugLabel&) = delete;

    void next(const std::string& name);

private:
    vk::CommandBuffer commandBuffer;
    int32_t depth = 0;
};
