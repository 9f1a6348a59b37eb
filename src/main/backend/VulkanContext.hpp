#pragma once

#include "backend/MemoryAllocator.hpp"
#include "backend/Swapchain.hpp"
#include "backend/Window.hpp"

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A queue and its family; a null queue does not exist on this device.
struct DeviceQueue {
    vk::Queue queue;
    uint32_t familyIndex = 0;
};

// The result of device bring-up, read member by member by the rest of the program. Members are
// destroyed in reverse order: swapchain, allocator, device, surface, messenger, instance, window.
// Wait for the device to be idle before destroying it.
struct VulkanContext {
    DeviceQueue graphicsQueue;
    DeviceQueue computeQueue; // a compute family other than the graphics one; null when there is none
    DeviceQueue presentQueue;
    DeviceQueue transferQueue; // a transfer-only family, else the graphics queue
    std::unique_ptr<glfw::Window> window;
    vk::UniqueInstance instance;
    vk::UniqueDebugUtilsMessengerEXT debugMessenger; // null outside debug mode
    vk::UniqueSurfaceKHR surface;
    vk::PhysicalDevice physicalDevice;
    vk::UniqueDevice device;
    vma::UniqueAllocator allocator;
    std::unique_ptr<Swapchain> swapchain;

    // Window, instance (validation in debug mode), surface, device, allocator, queues and swapchain;
    // throws on failure.
    static VulkanContext create(const glfw::WindowCreateInfo& createInfo);

    VulkanContext() = default;
    VulkanContext(VulkanContext&&) = default;
    // Assigning would release the old members in declaration order, the device before its allocator.
    VulkanContext& operator=(VulkanContext&&) = delete;
    VulkanContext(const VulkanContext&) = delete;
    VulkanContext& operator=(const VulkanContext&) = delete;
};

// Logs the instance layers, then every physical device with its queue families.
void printSystemInformation(vk::Instance instance);
