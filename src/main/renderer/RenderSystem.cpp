#include "renderer/RenderSystem.hpp"

#include "DebugMode.hpp"
#include "Settings.hpp"
#include "backend/DebugNames.hpp"

#include <fmt/format.h>

#include <chrono>

namespace {

int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double millisecondsBetween(int64_t start, int64_t end) {
    return static_cast<double>(end - start) / 1'000'000.0;
}

vk::UniqueCommandPool createCommandPool(vk::Device device, uint32_t familyIndex) {
    return device.createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eResetCommandBuffer, familyIndex});
}

} // namespace

RenderSystem::RenderSystem(VulkanContext& context) : context(context) {
    const vk::Device device = *context.device;
    graphicsCommandPool = createCommandPool(device, context.graphicsQueue.familyIndex);
    // Without a compute queue its family index means nothing: the async work runs on graphics.
    const uint32_t computeFamily =
        context.computeQueue.queue ? context.computeQueue.familyIndex : context.graphicsQueue.familyIndex;
    computeCommandPool = createCommandPool(device, computeFamily);
    shaderLoader = ShaderLoader();
    shaderLoader.optimize = true;
    shaderLoader.generateDebugInfo = debugMode;
}

void RenderSystem::recreate(const Settings&) {
    if (!frames.isCreated()) {
        createFrames();
    }
    // The driver may make more images than were asked for, and a rebuilt chain may hold a different
    // number: each acquired index needs its own semaphore.
    if (renderFinishedSemaphores.items.size() != context.swapchain->images.size()) {
        createRenderFinishedSemaphores();
    }
    createSwapchainFramebuffers();
    for (auto* ring : {&instanceStagingBuffers, &lightStagingBuffers}) {
        ring->create(2, [](uint64_t) { return Buffer(); });
    }
}

void RenderSystem::createFrames() {
    frames.create(2, [this](uint64_t i) {
        return FrameData::create(*context.device, *context.allocator, *graphicsCommandPool, *computeCommandPool,
                                 static_cast<uint32_t>(i));
    });
}

void RenderSystem::createRenderFinishedSemaphores() {
    const vk::Device device = *context.device;
    renderFinishedSemaphores.create(context.swapchain->images.size(), [device](uint64_t i) {
        auto semaphore = device.createSemaphoreUnique({});
        if (debugMode) {
            setDebugName(device, *semaphore, fmt::format("render_finished_semaphore_{}", i));
        }
        return semaphore;
    });
}

void RenderSystem::createSwapchainFramebuffers() {
    swapchainFramebuffers.create(context.swapchain->images.size(),
                                 [this](uint64_t i) { return createSwapchainFramebuffer(static_cast<uint32_t>(i)); });
}

Framebuffer RenderSystem::createSwapchainFramebuffer(uint32_t index) {
    Swapchain& swapchain = *context.swapchain;
    Framebuffer framebuffer(swapchain.extent);
    auto& image = swapchain.images.at(index);
    framebuffer.colorAttachments.push_back(ImageViewPair(image, swapchain.imageViews.at(index)));
    // The first barrier on the image starts where the submission waits for its acquisition and
    // discards what it held.
    image.state = {vk::PipelineStageFlagBits2::eColorAttachmentOutput, vk::AccessFlagBits2::eMemoryRead,
                   vk::ImageLayout::eUndefined};
    framebuffer.depthAttachment = ImageViewPair(swapchain.depthImage, swapchain.depthImageView);
    return framebuffer;
}

void RenderSystem::beginFrame(const Settings& settings) {
    frames.advance();
    const FrameData& frame = frames.current();
    frameStart = now();

    const vk::Device device = *context.device;
    vk::Result waited;
    do {
        waited = device.waitForFences(*frame.inFlight, VK_TRUE, UINT64_MAX);
    } while (waited == vk::Result::eTimeout);
    const int64_t fenceEnd = now();
    fenceMs = millisecondsBetween(frameStart, fenceEnd);

    // No image means no pending signal on imageAvailable: after the rebuild it can be used again.
    // Recording or submitting without an image would wait for that signal forever.
    while (!context.swapchain->advance(*frame.imageAvailable)) {
        recreate(settings);
    }
    advanceMs = millisecondsBetween(fenceEnd, now());

    instanceStagingBuffers.advance();
    lightStagingBuffers.advance();
    // Fails here, not in the middle of recording, when recreate() has not run.
    instanceStagingBuffers.current();
    lightStagingBuffers.current();
}

void RenderSystem::beginCommandBuffers() {
    FrameData& frame = frames.current();
    const vk::Device device = *context.device;
    device.resetFences(*frame.inFlight);
    for (const vk::CommandBuffer cmd :
         {frame.earlyGraphics, frame.mainGraphics, frame.independentGraphics, frame.asyncCompute, frame.nonAsyncCompute}) {
        cmd.reset({});
    }
    frame.descriptorAllocator.reset();
    frame.transientBufferAllocator.reset();
    frame.earlyGraphics.begin(vk::CommandBufferBeginInfo());
}

void RenderSystem::clearSwapchainImage(const std::array<float, 4>& color) {
    const int64_t start = now();
    const FrameData& frame = frames.current();
    const vk::CommandBuffer cmd = frame.mainGraphics;
    cmd.begin(vk::CommandBufferBeginInfo());
    {
        CommandDebugLabel label(cmd, "Clear Pass");
        const Framebuffer& framebuffer = swapchainFramebuffers.at(context.swapchain->imageIndex);
        ImageBase& image = framebuffer.colorAttachments[0].image();
        image.barrier(cmd, ImageResourceState::ColorAttachmentWrite);
        RenderingParams params;
        params.enableColor = true;
        params.colorLoadOps.push_back(vk::AttachmentLoadOp::eClear);
        params.colorStoreOps.push_back(vk::AttachmentStoreOp::eStore);
        params.colorClearValues.push_back(vk::ClearValue(vk::ClearColorValue(color)));
        cmd.beginRendering(framebuffer.renderingInfo(params));
        cmd.endRendering();
        image.barrier(cmd, ImageResourceState::Present);
    }
    recordMs = millisecondsBetween(start, now());
    submitMs = 0.0; // nothing else is submitted yet
}

double RenderSystem::endFrame(const Settings& settings) {
    const FrameData& frame = frames.current();
    Swapchain& swapchain = *context.swapchain;
    const vk::Semaphore renderFinished = *renderFinishedSemaphores.at(swapchain.imageIndex);

    const int64_t t0 = now();
    frame.mainGraphics.end();
    std::array<vk::Semaphore, 2> waitSemaphores{*frame.imageAvailable, *frame.asyncComputeFinished};
    const std::array<vk::PipelineStageFlags, 2> waitStages{vk::PipelineStageFlagBits::eColorAttachmentOutput,
                                                           vk::PipelineStageFlagBits::eComputeShader};
    // Only a frame whose compute work went through the async path has that semaphore signalled.
    const uint32_t waitCount = frame.asyncComputeEnabled ? 2 : 1;
    const vk::SubmitInfo submit(waitCount, waitSemaphores.data(), waitStages.data(), 1, &frame.mainGraphics, 1,
                                &renderFinished);
    context.graphicsQueue.queue.submit(submit, *frame.inFlight);
    const int64_t t1 = now();
    submitMs += millisecondsBetween(t0, t1);

    vk::PresentInfoKHR presentInfo(renderFinished);
    if (!swapchain.present(context.presentQueue.queue, presentInfo)) {
        recreate(settings);
    }
    const int64_t t2 = now();
    frameCount += 1;
    presentMs = millisecondsBetween(t1, t2);
    totalMs = millisecondsBetween(frameStart, t2);
    return totalMs;
}
