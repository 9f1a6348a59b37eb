// The frame loop on a real window (Xvfb) and lavapipe with validation on: frames in flight, a resize
// in the middle, and the frame timings.
#include "DebugMode.hpp"
#include "Settings.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/RenderSystem.hpp"
#include "support/TemporaryDirectory.hpp"

#include <GLFW/glfw3.h>
#include "support/ChildChecks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Runs in a child process (GLFW starts once per process) and exits 0 when every check holds, else 1
// after naming the failed ones. Validation messages, which go to the standard output, fail it.
void frameLoopScenario() {
    test::ChildChecks checks;
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    {
        glfw::WindowCreateInfo createInfo;
        createInfo.width = 160;
        createInfo.height = 90;
        createInfo.title = "Velmora";
        auto context = VulkanContext::create(createInfo);
        const Settings settings;
        RenderSystem renderSystem(context);
        expect(!renderSystem.frames.isCreated(), "no frames before the first recreate");
        renderSystem.recreate(settings);
        expect(renderSystem.frames.items.size() == 2, "two frames in flight");

        constexpr int frameCount = 20;
        for (int i = 0; i < frameCount; ++i) {
            const std::string frame = "frame " + std::to_string(i);
            if (i == frameCount / 2) {
                glfwSetWindowSize(context.window->handle(), 240, 135);
                // A round trip on GLFW's own X connection: the server has applied the new size before
                // the driver asks for the surface's extent on its connection.
                expect(context.window->getFramebufferSize() == std::make_pair(240, 135), "window resized");
            }
            renderSystem.beginFrame(settings);
            expect(renderSystem.frames.index == (i + 1) % 2, frame + ": slots alternate from 1");
            expect(renderSystem.instanceStagingBuffers.index == renderSystem.frames.index &&
                       renderSystem.lightStagingBuffers.index == renderSystem.frames.index,
                   frame + ": staging rings follow the slots");
            glfwPollEvents();
            renderSystem.beginCommandBuffers();
            renderSystem.clearSwapchainImage({0.2f, 0.4f, 0.6f, 1.0f});
            const double total = renderSystem.endFrame(settings);

            expect(total == renderSystem.totalMs, frame + ": endFrame returns totalMs");
            const double parts[] = {renderSystem.fenceMs, renderSystem.advanceMs, renderSystem.recordMs,
                                    renderSystem.submitMs, renderSystem.presentMs};
            double sum = 0.0;
            for (const double part : parts) {
                expect(part >= 0.0, frame + ": timings are not negative");
                sum += part;
            }
            expect(total >= sum, frame + ": Total covers the others");
            expect(renderSystem.renderFinishedSemaphores.items.size() == context.swapchain->images.size() &&
                       renderSystem.swapchainFramebuffers.items.size() == context.swapchain->images.size(),
                   frame + ": one semaphore and framebuffer per swapchain image");
        }
        expect(renderSystem.frameCount == frameCount, "every frame counted");
        expect(context.swapchain->extent == vk::Extent2D(240, 135), "the chain follows the resize");
        context.device->waitIdle();
    }

    checks.finish();
}

TEST(RenderSystemWindowTest, PresentsFramesInFlightAcrossAResize) {
    EXPECT_EXIT(frameLoopScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
