// The swapchain on a real window (Xvfb) and lavapipe, with validation on: what it is made of, frames
// through it, and rebuilding after a resize and after the results that call for it (these are
// scripted through stub functions wrapped around the real driver).
#include "DebugMode.hpp"
#include "backend/VulkanContext.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <GLFW/glfw3.h>
#include "support/ChildChecks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

namespace {

using Dispatcher = vk::DispatchLoaderDynamic;

// One frame as the renderer makes it: acquire, move the image to presentation, submit, present.
// Nothing is left in flight afterwards.
struct FrameResult {
    AdvanceResult advanced = AdvanceResult::NoImage;
    std::optional<bool> presented; // nothing when no image was acquired
};

// By default one acquisition through `Swapchain::advance`.
using Acquire = std::function<AdvanceResult(Swapchain&, vk::Semaphore)>;

FrameResult runFrame(VulkanContext& context, vk::CommandPool pool, const Acquire& acquire = {}) {
    const vk::Device device = *context.device;
    Swapchain& swapchain = *context.swapchain;
    const auto imageAvailable = device.createSemaphoreUnique({});
    const auto renderFinished = device.createSemaphoreUnique({});
    FrameResult result;
    result.advanced = acquire ? acquire(swapchain, *imageAvailable) : swapchain.advance(*imageAvailable);
    if (result.advanced != AdvanceResult::Acquired) {
        return result;
    }
    const auto commandBuffers = device.allocateCommandBuffersUnique({pool, vk::CommandBufferLevel::ePrimary, 1});
    const vk::CommandBuffer cmd = *commandBuffers.front();
    cmd.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    auto& image = swapchain.images[swapchain.imageIndex];
    // The acquire semaphore is waited for at this stage, so the transition must start after it.
    image.state.stage = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
    image.barrier(cmd, ImageResourceState::Present);
    cmd.end();

    const vk::SemaphoreSubmitInfo wait(*imageAvailable, 0, vk::PipelineStageFlagBits2::eColorAttachmentOutput);
    const vk::SemaphoreSubmitInfo signal(*renderFinished, 0, vk::PipelineStageFlagBits2::eAllCommands);
    const vk::CommandBufferSubmitInfo commands(cmd);
    context.graphicsQueue.queue.submit2(vk::SubmitInfo2({}, wait, commands, signal));
    vk::PresentInfoKHR presentInfo(*renderFinished);
    result.presented = swapchain.present(context.presentQueue.queue, presentInfo);
    device.waitIdle();
    return result;
}

// Runs in a child process (GLFW starts once per process) and exits 0 when every check holds, else
// 1 after naming the failed ones. Validation messages, which go to the standard output, fail it.
void swapchainScenario() {
    test::ChildChecks checks;
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    {
        glfw::WindowCreateInfo createInfo;
        createInfo.width = 320;
        createInfo.height = 200;
        createInfo.title = "Velmora";
        auto context = VulkanContext::create(createInfo);
        Swapchain& swapchain = *context.swapchain;
        const auto pool = context.device->createCommandPoolUnique(
            {vk::CommandPoolCreateFlagBits::eTransient, context.graphicsQueue.familyIndex});

        // What this machine's surface gives.
        expect(swapchain.format == vk::Format::eB8G8R8A8Unorm, "B8G8R8A8_UNORM");
        expect(swapchain.colorSpace == vk::ColorSpaceKHR::eSrgbNonlinear, "sRGB colour space");
        expect(swapchain.presentMode == vk::PresentModeKHR::eMailbox, "MAILBOX");
        expect(swapchain.imageCount == 4 && swapchain.minImageCount == 4, "MAILBOX asks for four images");
        const auto checkChain = [&](uint32_t width, uint32_t height, const std::string& when) {
            expect(swapchain.extent == vk::Extent2D(width, height), when + ": extent");
            expect(!swapchain.needsRecreation, when + ": no recreation pending");
            expect(swapchain.images.size() >= swapchain.imageCount &&
                       swapchain.imageViews.size() == swapchain.images.size(),
                   when + ": images and views");
            for (std::size_t i = 0; i < swapchain.images.size(); ++i) {
                const auto& properties = swapchain.images[i].properties;
                expect(swapchain.images[i].isValid() && swapchain.imageViews[i].isValid(), when + ": valid image");
                expect(properties.format == swapchain.format && properties.width == width &&
                           properties.height == height && properties.aspect == vk::ImageAspectFlagBits::eColor,
                       when + ": image properties");
                expect(swapchain.images[i].state == ImageResourceState{}, when + ": new images' state");
            }
            const auto& depth = swapchain.depthImage.properties;
            expect(swapchain.depthImage.isValid() && swapchain.depthImageView.isValid(), when + ": depth image");
            expect(depth.format == vk::Format::eD32Sfloat && depth.aspect == vk::ImageAspectFlagBits::eDepth &&
                       depth.width == width && depth.height == height,
                   when + ": depth image properties");
        };
        checkChain(320, 200, "created");

        auto frame = runFrame(context, *pool);
        const auto presented = [](const FrameResult& result) {
            return result.advanced == AdvanceResult::Acquired && result.presented == true;
        };
        expect(presented(frame), "a frame presents");

        // A resize: the next acquire rebuilds the chain instead, once.
        {
            test::LogCapture log;
            glfwSetWindowSize(context.window->handle(), 400, 300);
            // A round trip on GLFW's own X connection: the server has applied the new size before the
            // driver asks for the surface's extent on its connection.
            expect(context.window->getFramebufferSize() == std::make_pair(400, 300), "window resized");
            frame = runFrame(context, *pool);
            expect(frame.advanced == AdvanceResult::Rebuilt, "advance after a resize rebuilds");
            expect(log.text().find("Swapchain needs recreation: framebuffer size changed") != std::string::npos,
                   "resize logged");
        }
        checkChain(400, 300, "resized");
        for (int i = 0; i < 3; ++i) {
            frame = runFrame(context, *pool);
            expect(presented(frame), "frames after the resize present");
        }

        const auto realAcquire = VULKAN_HPP_DEFAULT_DISPATCHER.vkAcquireNextImageKHR;
        const auto realPresent = VULKAN_HPP_DEFAULT_DISPATCHER.vkQueuePresentKHR;

        // A suboptimal acquire hands out the image; its present rebuilds the chain.
        {
            test::LogCapture log;
            test::DispatcherStubs stubs;
            std::optional<uint32_t> acquired;
            stubs.set<&Dispatcher::vkAcquireNextImageKHR>(
                [&](VkDevice device, VkSwapchainKHR chain, uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                    uint32_t* index) {
                    const VkResult result = realAcquire(device, chain, timeout, semaphore, fence, index);
                    acquired = *index;
                    return result == VK_SUCCESS ? VK_SUBOPTIMAL_KHR : result;
                });
            const vk::SwapchainKHR before = *swapchain.swapchain;
            const vk::Device device = *context.device;
            const auto semaphore = device.createSemaphoreUnique({});
            expect(swapchain.advance(*semaphore) == AdvanceResult::Acquired, "a suboptimal acquire hands out its image");
            expect(acquired && swapchain.imageIndex == *acquired && swapchain.needsRecreation,
                   "the suboptimal image's index is stored and recreation pending");
            expect(*swapchain.swapchain == before, "not rebuilt before the frame is presented");
            // Finish that frame: its semaphore is waited for by the submission.
            const auto commandBuffers =
                device.allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, 1});
            const vk::CommandBuffer cmd = *commandBuffers.front();
            cmd.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
            auto& image = swapchain.images[swapchain.imageIndex];
            image.state.stage = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
            image.barrier(cmd, ImageResourceState::Present);
            cmd.end();
            const auto finished = device.createSemaphoreUnique({});
            const vk::SemaphoreSubmitInfo wait(*semaphore, 0, vk::PipelineStageFlagBits2::eColorAttachmentOutput);
            const vk::SemaphoreSubmitInfo signal(*finished, 0, vk::PipelineStageFlagBits2::eAllCommands);
            const vk::CommandBufferSubmitInfo commands(cmd);
            context.graphicsQueue.queue.submit2(vk::SubmitInfo2({}, wait, commands, signal));
            vk::PresentInfoKHR presentInfo(*finished);
            expect(!swapchain.present(context.presentQueue.queue, presentInfo), "its present rebuilds");
            expect(*swapchain.swapchain != before && !swapchain.needsRecreation, "rebuilt after presenting");
            expect(log.text().find("Swapchain may need recreation: VK_SUBOPTIMAL_KHR") != std::string::npos,
                   "suboptimal logged");
            device.waitIdle();
        }
        checkChain(400, 300, "after suboptimal");

        // Out of date on acquire: nothing acquired, the index is kept, the chain rebuilt.
        // No image ready: nothing acquired, nothing rebuilt.
        for (const auto& [scripted, expected] : {std::pair{VK_ERROR_OUT_OF_DATE_KHR, AdvanceResult::Rebuilt},
                                                 std::pair{VK_TIMEOUT, AdvanceResult::NoImage},
                                                 std::pair{VK_NOT_READY, AdvanceResult::NoImage}}) {
            const std::string name = vk::to_string(vk::Result(scripted));
            test::LogCapture log;
            test::DispatcherStubs stubs;
            stubs.set<&Dispatcher::vkAcquireNextImageKHR>(
                [&](VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence, uint32_t* index) {
                    *index = 99; // what a driver might leave there
                    return scripted;
                });
            const vk::SwapchainKHR before = *swapchain.swapchain;
            swapchain.imageIndex = 1;
            frame = runFrame(context, *pool);
            expect(frame.advanced == expected && !frame.presented, name + ": no image");
            expect(swapchain.imageIndex == 1, name + ": index kept");
            const bool outOfDate = scripted == VK_ERROR_OUT_OF_DATE_KHR;
            expect((*swapchain.swapchain != before) == outOfDate, name + ": rebuilt exactly when out of date");
            expect((log.text().find("Swapchain needs recreation: VK_ERROR_OUT_OF_DATE_KHR") != std::string::npos) ==
                       outOfDate,
                   name + ": logged exactly when out of date");
        }

        // Out of date on present: rebuilt.
        {
            test::LogCapture log;
            test::DispatcherStubs stubs;
            stubs.set<&Dispatcher::vkQueuePresentKHR>([&](VkQueue queue, const VkPresentInfoKHR* info) {
                realPresent(queue, info);
                return VK_ERROR_OUT_OF_DATE_KHR;
            });
            const vk::SwapchainKHR before = *swapchain.swapchain;
            frame = runFrame(context, *pool);
            expect(frame.advanced == AdvanceResult::Acquired && frame.presented == false,
                   "an out-of-date present is false");
            expect(*swapchain.swapchain != before, "rebuilt after an out-of-date present");
            expect(log.text().find("Swapchain needs recreation: VK_ERROR_OUT_OF_DATE_KHR") != std::string::npos,
                   "out-of-date present logged");
        }
        checkChain(400, 300, "after out of date");
        frame = runFrame(context, *pool);
        expect(presented(frame), "frames present again");

        // Acquiring for a frame: tries that find no image are repeated as they are, a rebuild is
        // reported to the caller (who rebuilds what it made from the chain) and tried again.
        struct AcquireCase {
            std::vector<VkResult> before; // scripted results before the driver answers
            int rebuilds;
        };
        for (const auto& [before, rebuilds] :
             {AcquireCase{{}, 0}, AcquireCase{{VK_TIMEOUT, VK_NOT_READY, VK_TIMEOUT}, 0},
              AcquireCase{{VK_ERROR_OUT_OF_DATE_KHR}, 1},
              AcquireCase{{VK_TIMEOUT, VK_ERROR_OUT_OF_DATE_KHR, VK_NOT_READY, VK_ERROR_OUT_OF_DATE_KHR}, 2}}) {
            const std::string name = fmt::format("{} scripted results", before.size());
            test::LogCapture quiet;
            test::DispatcherStubs stubs;
            std::size_t calls = 0;
            stubs.set<&Dispatcher::vkAcquireNextImageKHR>(
                [&](VkDevice device, VkSwapchainKHR chain, uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                    uint32_t* index) {
                    const std::size_t call = calls++;
                    return call < before.size() ? before[call]
                                                : realAcquire(device, chain, timeout, semaphore, fence, index);
                });
            const vk::SwapchainKHR chainBefore = *swapchain.swapchain;
            int rebuilt = 0;
            frame = runFrame(context, *pool, [&](Swapchain& chain, vk::Semaphore semaphore) {
                chain.acquireImage(semaphore, [&] { ++rebuilt; });
                return AdvanceResult::Acquired;
            });
            expect(calls == before.size() + 1, name + ": acquired again until an image came");
            expect(rebuilt == rebuilds, name + ": the caller is told of each rebuild and nothing else");
            expect((*swapchain.swapchain != chainBefore) == (rebuilds > 0), name + ": rebuilt only when out of date");
            expect(frame.presented == true, name + ": the acquired image presents");
        }
        context.device->waitIdle();

        // The present mode's own image count is asked for only when the instance enabled
        // VK_EXT_surface_maintenance1; this surface needs 4 images for MAILBOX, 3 otherwise.
        for (const bool enabled : {false, true}) {
            context.swapchain.reset();
            context.swapchain = std::make_unique<Swapchain>(*context.device, context.physicalDevice,
                                                            *context.surface, context.window.get(),
                                                            *context.allocator, enabled);
            const uint32_t expected = enabled ? 4 : 3;
            expect(context.swapchain->imageCount == expected && context.swapchain->minImageCount == expected,
                   fmt::format("{} images with the extension {}", expected, enabled ? "enabled" : "not enabled"));
        }
        frame = runFrame(context, *pool);
        expect(presented(frame), "the new chain presents");
        context.device->waitIdle();
    }

    checks.finish();
}

TEST(SwapchainWindowTest, PresentsAndRebuildsAfterResizeAndOutOfDateOrSuboptimalResults) {
    EXPECT_EXIT(swapchainScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
