#pragma once

#include "backend/Buffer.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/ShaderLoader.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/FrameData.hpp"
#include "renderer/RingBuffer.hpp"

#include <vulkan/vulkan.hpp>

#include <array>
#include <cstdint>

struct Settings;

// Runs the frames: two in flight, each waiting for the slot's previous use, acquiring a swapchain
// image, recording, submitting and presenting it. Main thread only. The caller waits for the device
// to be idle before destroying it.
class RenderSystem {
public:
    // Command pools and the shader loader; everything that depends on the swapchain comes from the
    // first recreate().
    explicit RenderSystem(VulkanContext& context);
    ~RenderSystem() = default;

    RenderSystem(const RenderSystem&) = delete;
    RenderSystem& operator=(const RenderSystem&) = delete;

    // Moves to the next frame slot, waits until the GPU is done with it and acquires the next image,
    // recreating after a swapchain rebuild until an image is acquired.
    void beginFrame(const Settings& settings);
    // Resets the slot's fence, command buffers and allocators; begins earlyGraphics.
    void beginCommandBuffers();
    // Until the passes exist the frame only clears its image: begins mainGraphics, clears and leaves
    // the image ready to present; endFrame ends and submits it.
    void clearSwapchainImage(const std::array<float, 4>& color);
    // Submits mainGraphics and presents; recreates when presentation rebuilt the swapchain.
    // Returns totalMs.
    double endFrame(const Settings& settings);

    // Builds what depends on the swapchain: the frames the first time, the per-image objects for the
    // swapchain's real image count, and empty staging rings. The device is idle.
    void recreate(const Settings& settings);

    VulkanContext& context;
    vk::UniqueCommandPool graphicsCommandPool;
    vk::UniqueCommandPool computeCommandPool;
    RingBuffer<FrameData> frames;
    RingBuffer<vk::UniqueSemaphore> renderFinishedSemaphores; // one per swapchain image
    RingBuffer<Framebuffer> swapchainFramebuffers;            // one per swapchain image
    RingBuffer<Buffer> instanceStagingBuffers;
    RingBuffer<Buffer> lightStagingBuffers;
    ShaderLoader shaderLoader;

    int64_t frameStart = 0; // steady clock, nanoseconds
    double totalMs = 0.0;
    double recordMs = 0.0;
    double submitMs = 0.0;
    double presentMs = 0.0;
    double fenceMs = 0.0;
    double advanceMs = 0.0;
    uint64_t frameCount = 0; // completed endFrame calls

private:
    void createFrames();
    void createRenderFinishedSemaphores();
    void createSwapchainFramebuffers();
    Framebuffer createSwapchainFramebuffer(uint32_t index);
};
