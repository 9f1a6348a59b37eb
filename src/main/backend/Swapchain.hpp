#pragma once

#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"
#include "backend/Window.hpp"

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The choices a swapchain makes from what the surface offers, as pure functions.

// The first B8G8R8A8_UNORM or R8G8B8A8_UNORM format in the sRGB colour space, in the surface's order.
std::optional<vk::SurfaceFormatKHR> chooseSurfaceFormat(std::span<const vk::SurfaceFormatKHR> formats);

// MAILBOX 3, FIFO_RELAXED 2, FIFO 1, IMMEDIATE 0, anything else -1.
int presentModeRank(vk::PresentModeKHR mode);

// The offered mode of the highest rank; nothing when none of the four ranked modes is offered.
std::optional<vk::PresentModeKHR> choosePresentMode(std::span<const vk::PresentModeKHR> modes);

// Three images, fewer when the surface allows at most one or two, more when it needs more.
// A maxImageCount of 0 means no limit.
uint32_t chooseImageCount(uint32_t minImageCount, uint32_t maxImageCount);

// The framebuffer size clamped to the surface's extent limits (negative sizes count as 0).
vk::Extent2D chooseExtent(std::pair<int, int> framebufferSize, const vk::Extent2D& minImageExtent,
                          const vk::Extent2D& maxImageExtent);

// What one acquisition gave.
enum class AdvanceResult {
    Acquired, // `imageIndex` is an image of the current chain; the semaphore will be signalled
    Rebuilt,  // no image: the chain was rebuilt, so everything made from it must be made again
    NoImage,  // no image was ready in time; the chain is unchanged and the semaphore unsignalled
};

// How an acquisition's result is taken: SUCCESS and SUBOPTIMAL hand out the image (a suboptimal
// chain is rebuilt after that image is presented), OUT_OF_DATE calls for a rebuild, TIMEOUT and
// NOT_READY leave nothing. Any other result throws "vk::Device::acquireNextImageKHR".
AdvanceResult advanceResultOf(vk::Result acquireResult);

// Calls `waitForEvents` while the framebuffer has no area (a minimised window) and returns the
// first size that has one.
std::pair<int, int> waitForFramebufferArea(const std::function<std::pair<int, int>()>& framebufferSize,
                                           const std::function<void()>& waitForEvents);

// The window's chain of presentable images, a view of each, and a depth image of the same extent.
// Rebuilt in place when the window's size changes or the surface reports the chain out of date or
// suboptimal; after a rebuild every image, view, the extent and possibly the image count are new
// and start from a new image's tracked state. Members are read directly. Main thread only.
class Swapchain {
public:
    // Builds the chain at once. Nothing is owned but the chain, its views and the depth image.
    // `surfaceMaintenance1`: the instance was created with VK_EXT_surface_maintenance1.
    Swapchain(vk::Device device, vk::PhysicalDevice physicalDevice, vk::SurfaceKHR surface, glfw::Window* window,
              vma::Allocator allocator, bool surfaceMaintenance1);

    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    // Acquires the next image into `imageIndex`, signalling `semaphore`. Rebuilds the chain first
    // when the window's size changed, or instead when the chain is out of date. Unless an image was
    // acquired, the semaphore has no signal pending and `imageIndex` is unchanged. An image from a
    // suboptimal chain is still handed out: the frame renders and presents it, and `present`
    // rebuilds the chain.
    AdvanceResult advance(vk::Semaphore semaphore);

    // Advances until an image is acquired, calling `rebuilt` after each rebuild of the chain (and
    // only then). A try that found no image waited for one in vain, so trying again does not spin.
    void acquireImage(vk::Semaphore semaphore, const std::function<void()>& rebuilt);

    // Presents `imageIndex`; the caller fills in the wait semaphores, this fills in the rest.
    // False when the chain was rebuilt.
    bool present(vk::Queue queue, vk::PresentInfoKHR& presentInfo);

    // Waits while the window has no area, then for the device to be idle, then rebuilds.
    void recreate();

    // Builds or rebuilds the chain, the views and the depth image.
    void create();

    vk::Device device;
    vk::PhysicalDevice physicalDevice;
    vk::SurfaceKHR surface;
    glfw::Window* window = nullptr;
    vma::Allocator allocator;
    vk::Format format = vk::Format::eUndefined;
    vk::ColorSpaceKHR colorSpace = vk::ColorSpaceKHR::eSrgbNonlinear;
    vk::Extent2D extent;
    // Destroyed last, after everything below that belongs to it.
    vk::UniqueSwapchainKHR swapchain;
    std::vector<UnmanagedImage> images; // as many as the driver made
    std::vector<ImageView> imageViews;
    Image depthImage;
    ImageView depthImageView;
    vk::Format depthFormat = vk::Format::eD32Sfloat;
    uint32_t imageIndex = 0;
    uint32_t imageCount = 0;    // asked for at creation
    uint32_t minImageCount = 0; // the surface's minimum, at least 2
    vk::PresentModeKHR presentMode = vk::PresentModeKHR::eFifo;
    bool needsRecreation = true;

private:
    // The surface's limits for the chosen present mode, when the instance can ask for them.
    vk::SurfaceCapabilitiesKHR surfaceCapabilities() const;
    std::pair<int, int> framebufferSize() const;

    bool presentModeLimits = false; // VK_EXT_surface_maintenance1 is on
};
