// Vulkan bring-up with a real window (Xvfb) on lavapipe, in a fresh process of its own.
#include "DebugMode.hpp"
#include "backend/DeviceBringup.hpp"
#include "backend/VulkanContext.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

namespace {

// ----------------------------------------------------------------------------------------------
// In-process bring-up. GLFW starts once per process, so each bring-up runs in a child process.

const char* const systemInformation =
    "Available layers:.*Available Devices:.*Name: llvmpipe.*"
    R"(\]:   Queue Family: 1 x \["Graphics", "Transfer", "Compute", "SparseBinding", "Present"\])"
    ".*Using Physical Device: llvmpipe.*"
    "No dedicated compute queue available: compute_unavailable.*"
    "No dedicated transfer queue available, using the graphics queue: transfer_unavailable";

// Exits 0 when the context has the expected shape, else 1 after naming what is wrong.
void bringUpAndCheck(bool debug) {
    debugMode = debug;
    glfw::WindowCreateInfo createInfo;
    createInfo.width = 320;
    createInfo.height = 200;
    createInfo.title = "Velmora";
    // The bring-up writes the system information to the output that EXPECT_EXIT matches against
    // systemInformation.
    auto context = VulkanContext::create(createInfo);

    std::ostringstream problems;
    // Failures are collected as text instead of asserted, so the child process reports only
    // through its exit code and the stderr the parent reads.
    const auto expect = [&](bool condition, const char* what) {
        if (!condition) {
            problems << "not true: " << what << '\n';
        }
    };
    expect(context.window && context.window->getFramebufferSize() == std::make_pair(320, 200), "window");
    expect(bool(context.instance) && bool(context.surface) && bool(context.physicalDevice) && bool(context.device) &&
               bool(context.allocator),
           "instance, surface, devices and allocator");
    expect(bool(context.debugMessenger) == debug, "messenger exactly in debug mode");
    expect(bringup::isInstanceExtensionAvailable(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME),
           "the loader offers VK_EXT_surface_maintenance1");
    // lavapipe offers one queue family, index 0, with every capability, as the systemInformation
    // pattern requires, so each queue is expected to use family 0.
    expect(bool(context.graphicsQueue.queue) && context.graphicsQueue.familyIndex == 0, "graphics queue");
    // Without a dedicated compute queue, the compute handle stays null while its family index
    // reads 0.
    expect(!context.computeQueue.queue && context.computeQueue.familyIndex == 0, "no compute queue");
    expect(context.presentQueue.queue == context.graphicsQueue.queue, "present on the graphics queue");
    expect(context.transferQueue.queue == context.graphicsQueue.queue && context.transferQueue.familyIndex == 0,
           "transfer on the graphics queue");
    {
        // A 256-byte device-local storage buffer proves the allocator works, and the scope
        // destroys it before the device idles and the context ends.
        const auto buffer = context.allocator->createBufferUnique(
            vk::BufferCreateInfo({}, 256, vk::BufferUsageFlagBits::eStorageBuffer),
            {{}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal});
        expect(bool(buffer.buffer), "allocator works");
    }
    // The device goes idle first so nothing is still running when the context's objects are
    // destroyed.
    context.device->waitIdle();
    // std::exit skips the destructors of locals: end the context first, the driver's objects with it.
    { const VulkanContext ended = std::move(context); }
    // The flush puts every problem into stderr before std::exit, where the parent's pattern and
    // the failure message can see it.
    std::cerr << problems.str() << std::flush;
    std::exit(problems.str().empty() ? 0 : 1);
}

TEST(VulkanContextWindowTest, BringsUpTheOnlyDeviceWithoutComputeQueueAndLogsTheSystem) {
    EXPECT_EXIT(bringUpAndCheck(false), ::testing::ExitedWithCode(0), systemInformation);
}

TEST(VulkanContextWindowTest, DebugModeBringsUpValidationAndNamesOnlyExistingQueues) {
    // Debug mode prints the validation layer line before the same system information.
    EXPECT_EXIT(bringUpAndCheck(true), ::testing::ExitedWithCode(0),
                fmt::format("Using validation layers.*{}", systemInformation));
}

} // namespace
