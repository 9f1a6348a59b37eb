/*
 * Picks the surface format, present mode, image count and extent with pure functions, then builds
 * the chain, one view per image and a matching depth image. `advance` rebuilds when the clamped
 * framebuffer size no longer equals `extent`, otherwise acquires and maps the result through
 * `advanceResultOf`. `acquireImage` repeats that until an image comes. `needsRecreation` is set by
 * a suboptimal acquire or by `present`, and is cleared only by `create`. `present` and `advance`
 * rebuild through `recreate`, which waits for a visible window and an idle device before calling
 * `create`.
 */
#include "backend/Swapchain.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Logging.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

// ------------------------------------------------------------------------------------------------
// Choices

std::optional<vk::SurfaceFormatKHR> chooseSurfaceFormat(std::span<const vk::SurfaceFormatKHR> formats) {
    // The first match in the surface's order wins: for [R8G8B8A8_SRGB, B8G8R8A8_UNORM with sRGB
    // nonlinear] the second entry is returned.
    const auto found = std::find_if(formats.begin(), formats.end(), [](const vk::SurfaceFormatKHR& candidate) {
        return (candidate.format == vk::Format::eB8G8R8A8Unorm || candidate.format == vk::Format::eR8G8B8A8Unorm) &&
               candidate.colorSpace == vk::ColorSpaceKHR::eSrgbNonlinear;
    });
    if (found == formats.end()) {
        return std::nullopt;
    }
    return *found;
}

int presentModeRank(vk::PresentModeKHR mode) {
    switch (mode) {
    case vk::PresentModeKHR::eMailbox:
        return 3;
    case vk::PresentModeKHR::eFifoRelaxed:
        return 2;
    case vk::PresentModeKHR::eFifo:
        return 1;
    case vk::PresentModeKHR::eImmediate:
        return 0;
    default:
        return -1;
    }
}

std::optional<vk::PresentModeKHR> choosePresentMode(std::span<const vk::PresentModeKHR> modes) {
    // For [FIFO, IMMEDIATE, MAILBOX] the ranks are 1, 0, 3, so MAILBOX is chosen.
    const auto best = std::max_element(modes.begin(), modes.end(), [](vk::PresentModeKHR a, vk::PresentModeKHR b) {
        return presentModeRank(a) < presentModeRank(b);
    });
    // An empty list gives end(). A list of only unranked modes gives a best of rank -1. Both yield
    // nothing.
    if (best == modes.end() || presentModeRank(*best) < 0) {
        return std::nullopt;
    }
    return *best;
}

uint32_t chooseImageCount(uint32_t minImageCount, uint32_t maxImageCount) {
    // A maxImageCount of 0 means no limit and keeps 3. Examples: min 2, max 0 gives 3; min 2, max
    // 2 gives 2; min 4, max 8 gives 4.
    uint32_t count = 3;
    if (maxImageCount == 1 || maxImageCount == 2) {
        count = maxImageCount;
    }
    return std::max(count, minImageCount);
}

vk::Extent2D chooseExtent(std::pair<int, int> framebufferSize, const vk::Extent2D& minImageExtent,
                          const vk::Extent2D& maxImageExtent) {
    const auto clamp = [](int size, uint32_t low, uint32_t high) {
        // Negative sizes become 0 before the unsigned cast, so -1 cannot wrap to a huge width.
        // Raising high to low keeps std::clamp's low <= high precondition. Example: (1920, -1)
        // with limits 1..4096 gives 1920x1.
        return std::clamp(static_cast<uint32_t>(std::max(size, 0)), low, std::max(low, high));
    };
    return {clamp(framebufferSize.first, minImageExtent.width, maxImageExtent.width),
            clamp(framebufferSize.second, minImageExtent.height, maxImageExtent.height)};
}

AdvanceResult advanceResultOf(vk::Result acquireResult) {
    switch (acquireResult) {
    case vk::Result::eSuccess:
    case vk::Result::eSuboptimalKHR:
        return AdvanceResult::Acquired;
    case vk::Result::eErrorOutOfDateKHR:
        return AdvanceResult::Rebuilt;
    case vk::Result::eTimeout:
    case vk::Result::eNotReady:
        return AdvanceResult::NoImage;
    default:
        // A negative code is an error, and vk::resultCheck throws it under the acquire call's
        // name. A non-negative code falls through to the runtime_error below.
        if (static_cast<int32_t>(acquireResult) < 0) {
            vk::resultCheck(acquireResult, "vk::Device::acquireNextImageKHR");
        }
        // A success code that acquisition does not define: whether an image came is unknown.
        throw std::runtime_error(
            fmt::format("vk::Device::acquireNextImageKHR: unexpected {}", vk::to_string(acquireResult)));
    }
}

std::pair<int, int> waitForFramebufferArea(const std::function<std::pair<int, int>()>& framebufferSize,
                                           const std::function<void()>& waitForEvents) {
    auto size = framebufferSize();
    // The loop repeats while either side is zero: (800, 0) keeps waiting.
    while (size.first == 0 || size.second == 0) {
        waitForEvents();
        size = framebufferSize();
    }
    return size;
}

// ------------------------------------------------------------------------------------------------
// The chain

Swapchain::Swapchain(vk::Device device, vk::PhysicalDevice physicalDevice, vk::SurfaceKHR surface,
                     glfw::Window* window, vma::Allocator allocator, bool surfaceMaintenance1)
    : device(device), physicalDevice(physicalDevice), surface(surface), window(window), allocator(allocator),
      presentModeLimits(surfaceMaintenance1) {
    // Sets everything, including `needsRecreation`, before the object is used.
    create();
}

std::pair<int, int> Swapchain::framebufferSize() const {
    return window->getFramebufferSize();
}

vk::SurfaceCapabilitiesKHR Swapchain::surfaceCapabilities() const {
    // The image count limits depend on the present mode (MAILBOX may need one image more), but
    // only an instance with VK_EXT_surface_maintenance1 may ask for that mode's limits.
    const vk::SurfacePresentModeEXT mode(presentMode);
    const vk::PhysicalDeviceSurfaceInfo2KHR info(surface, presentModeLimits ? &mode : nullptr);
    return physicalDevice.getSurfaceCapabilities2KHR(info).surfaceCapabilities;
}

void Swapchain::create() {
    const auto formats = physicalDevice.getSurfaceFormatsKHR(surface);
    const auto modes = physicalDevice.getSurfacePresentModesKHR(surface);

    const auto surfaceFormat = chooseSurfaceFormat(formats);
    if (!surfaceFormat) {
        logging::fatal("No suitable surface format found", logging::StackTrace());
    }
    format = surfaceFormat->format;
    colorSpace = surfaceFormat->colorSpace;

    const auto mode = choosePresentMode(modes);
    if (!mode) {
        logging::fatal("No suitable present mode found", logging::StackTrace());
    }
    presentMode = *mode;

    // `surfaceCapabilities` reads `presentMode`, so the mode must be chosen before this call.
    // Otherwise the limits would belong to the previous mode.
    const auto capabilities = surfaceCapabilities();
    imageCount = chooseImageCount(capabilities.minImageCount, capabilities.maxImageCount);
    // Kept apart from `imageCount`, which is what the chain requested.
    minImageCount = std::max(capabilities.minImageCount, 2u);
    // `advance` recomputes this same clamped size and compares it to `extent` to detect a resize.
    extent = chooseExtent(framebufferSize(), capabilities.minImageExtent, capabilities.maxImageExtent);

    // The views and wrappers of the old images go first. Assigning the new handle below then
    // destroys the old chain they belonged to.
    imageViews.clear();
    images.clear();

    // The previous chain is handed over as the old one and destroyed once the new one exists.
    swapchain = device.createSwapchainKHRUnique(vk::SwapchainCreateInfoKHR(
        {}, surface, imageCount, format, colorSpace, extent, 1,
        vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eStorage, vk::SharingMode::eExclusive, {},
        capabilities.currentTransform, vk::CompositeAlphaFlagBitsKHR::eOpaque, presentMode, VK_TRUE, *swapchain));

    ImageProperties properties;
    properties.format = format;
    properties.aspect = vk::ImageAspectFlagBits::eColor;
    properties.width = extent.width;
    properties.height = extent.height;
    // The driver may return more images than `imageCount`, and each one gets a wrapper and a view.
    for (const vk::Image image : device.getSwapchainImagesKHR(*swapchain)) {
        auto& wrapper = images.emplace_back(image, properties);
        setDebugName(device, image, "swapchain_image");
        const auto& view = imageViews.emplace_back(device, wrapper.getImage(), makeImageViewDesc(properties));
        setDebugName(device, view.getView(), "swapchain_image_view");
    }

    ImageDesc depthDesc;
    depthDesc.format = depthFormat;
    depthDesc.aspect = vk::ImageAspectFlagBits::eDepth;
    depthDesc.width = extent.width;
    depthDesc.height = extent.height;
    depthDesc.usage = vk::ImageUsageFlagBits::eDepthStencilAttachment | vk::ImageUsageFlagBits::eSampled;
    depthDesc.memoryUsage = vma::MemoryUsage::eAutoPreferDevice;
    depthDesc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    // The old view is released before the depth image it refers to is replaced.
    depthImageView = ImageView();
    depthImage = Image(allocator, depthDesc);
    setDebugName(device, depthImage.getImage(), "swapchain_depth_image");
    depthImageView = ImageView(device, depthImage.getImage(), makeImageViewDesc(depthImage.properties));
    setDebugName(device, depthImageView.getView(), "swapchain_depth_image_view");

    // This runs only after a full rebuild, so a throw above leaves the flag set.
    needsRecreation = false;
}

AdvanceResult Swapchain::advance(vk::Semaphore semaphore) {
    // Compared after clamping: a framebuffer beyond the surface's limits would otherwise never match.
    const auto limits = surfaceCapabilities();
    const auto target = chooseExtent(framebufferSize(), limits.minImageExtent, limits.maxImageExtent);
    // Example: resizing a window from 800x600 to 1024x768, within the surface limits, rebuilds
    // here. Nothing is acquired, so the semaphore stays unsignalled.
    if (target != extent) {
        logging::debug("Swapchain needs recreation: framebuffer size changed");
        recreate();
        return AdvanceResult::Rebuilt;
    }

    uint32_t acquired = 0;
    // With an infinite timeout and no fence, only the semaphore reports when the image is ready.
    const vk::Result result = device.acquireNextImageKHR(*swapchain, UINT64_MAX, semaphore, nullptr, &acquired);
    const AdvanceResult advanced = advanceResultOf(result);
    switch (advanced) {
    case AdvanceResult::Acquired:
        // `imageIndex` changes only here, so other outcomes leave the previous index.
        imageIndex = acquired;
        if (result == vk::Result::eSuboptimalKHR) {
            // The image is ours and the semaphore will be signalled: the frame presents it, and the
            // present rebuilds the chain. Rebuilding here would leave that signal pending.
            logging::debug("Swapchain may need recreation: VK_SUBOPTIMAL_KHR");
            needsRecreation = true;
        }
        break;
    case AdvanceResult::Rebuilt:
        logging::debug("Swapchain needs recreation: VK_ERROR_OUT_OF_DATE_KHR");
        // `create`, reached through `recreate`, clears this flag again.
        needsRecreation = true;
        recreate();
        break;
    case AdvanceResult::NoImage:
        break;
    }
    return advanced;
}

void Swapchain::acquireImage(vk::Semaphore semaphore, const std::function<void()>& rebuilt) {
    for (;;) {
        // Only Acquired leaves the loop. Rebuilt notifies the caller and tries again; NoImage
        // simply tries again.
        switch (advance(semaphore)) {
        case AdvanceResult::Acquired:
            return;
        case AdvanceResult::Rebuilt:
            rebuilt();
            break;
        case AdvanceResult::NoImage:
            break;
        }
    }
}

bool Swapchain::present(vk::Queue queue, vk::PresentInfoKHR& presentInfo) {
    presentInfo.swapchainCount = 1;
    // These point at members that `create` replaces, so `presentInfo` is only valid for this call.
    presentInfo.pSwapchains = &*swapchain;
    presentInfo.pImageIndices = &imageIndex;
    try {
        if (queue.presentKHR(presentInfo) == vk::Result::eSuboptimalKHR) {
            logging::debug("Swapchain may need recreation: VK_SUBOPTIMAL_KHR");
            needsRecreation = true;
        }
    } catch (const vk::OutOfDateKHRError&) {
        logging::debug("Swapchain needs recreation: VK_ERROR_OUT_OF_DATE_KHR");
        needsRecreation = true;
    }
    // The flag may also come from an earlier suboptimal acquire, so a successful present can still
    // rebuild.
    if (needsRecreation) {
        recreate();
        return false;
    }
    return true;
}

void Swapchain::recreate() {
    // Waiting for idle ensures no queued work still uses the images, views or depth image that
    // `create` destroys.
    waitForFramebufferArea([this] { return framebufferSize(); }, [] { glfwWaitEvents(); });
    device.waitIdle();
    create();
}
