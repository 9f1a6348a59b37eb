/*
 * Drives an Application frame by frame for tests and reads back what it rendered.
 * prepareApplicationProcess sets process-wide state before any driver exists, and each frame
 * advances the test clock before running one application frame. readAfterFrames copies an image
 * into a host-visible buffer with a one-shot command buffer and puts the image back in its earlier
 * state. readPassHdrColor decodes that copy as half-float RGBA.
 */
#include "support/ApplicationDriver.hpp"

#include "backend/Buffer.hpp"
#include "backend/Window.hpp"
#include "support/ManualClock.hpp"

#include <GLFW/glfw3.h>
#include <glm/gtc/packing.hpp>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace test {

void prepareApplicationProcess() {
    ::setenv("ALSOFT_DRIVERS", "null", 1);
    takeOverClock(1.0);
    // From here on, relative resource paths resolve against the source tree; exit code 3 marks a
    // process that could not change into it.
    if (::chdir(VELMORA_SOURCE_DIR) != 0) {
        std::exit(3);
    }
}

ApplicationDriver::ApplicationDriver(int width, int height) {
    glfwSetWindowSize(window(), width, height);
    app.vulkanContext->window->centerOnMonitor();
}

// The body runs before the app member is destroyed, so no submitted work still uses its resources
// during tear-down.
ApplicationDriver::~ApplicationDriver() { app.vulkanContext->device->waitIdle(); }

GLFWwindow* ApplicationDriver::window() const { return app.vulkanContext->window->handle(); }

void ApplicationDriver::frame(double timeStep) {
    // The clock moves first, so the frame reads a time timeStep later than the previous frame did.
    advanceClock(timeStep);
    app.frame();
}

std::vector<std::byte> readAfterFrames(const VulkanContext& context, ImageBase& image, uint32_t texelSize) {
    const vk::Device device = *context.device;
    // Waits for every frame submitted so far, so the copy sees their final writes.
    device.waitIdle();
    const auto& properties = image.properties;
    BufferDesc desc;
    // Widening to DeviceSize before multiplying keeps large images from overflowing 32 bits; 4 by
    // 2 texels at 8 bytes each give 64 bytes.
    desc.size = vk::DeviceSize(properties.width) * properties.height * texelSize;
    desc.usage = vk::BufferUsageFlagBits::eTransferDst;
    desc.allocationFlags = vma::AllocationCreateFlagBits::eMapped;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    const Buffer buffer(*context.allocator, desc);
    const vk::UniqueCommandPool pool =
        device.createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eTransient, context.graphicsQueue.familyIndex});
    const auto commands = device.allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, 1});
    const vk::CommandBuffer cmd = *commands.front();
    cmd.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    const ImageResourceState lastUse = image.state;
    image.barrier(cmd, ImageResourceState::TransferSrc);
    // Zero row length and image height mean tightly packed rows, so the buffer holds exactly
    // desc.size bytes.
    cmd.copyImageToBuffer(image.getImage(), vk::ImageLayout::eTransferSrcOptimal, buffer.getBuffer(),
                          vk::BufferImageCopy(0, 0, 0, {properties.aspect, 0, 0, 1}, {0, 0, 0},
                                              {properties.width, properties.height, 1}));
    // Makes the transfer's writes visible to host reads once the submission has completed.
    const vk::MemoryBarrier2 copied(vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                                    vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead);
    cmd.pipelineBarrier2(vk::DependencyInfo({}, copied));
    // Returns the image to the state recorded before the first barrier, which is the state the
    // frames left it in.
    image.barrier(cmd, lastUse);
    cmd.end();
    context.graphicsQueue.queue.submit(vk::SubmitInfo({}, {}, cmd));
    device.waitIdle();
    const auto* bytes = static_cast<const std::byte*>(buffer.mapped);
    return std::vector<std::byte>(bytes, bytes + desc.size);
}

std::vector<glm::vec4> readPassHdrColor(const VulkanContext& context, RenderTargets& targets) {
    ImageWithView& image = targets.hdrColorResolve.isValid() ? targets.hdrColorResolve : targets.hdrColorAttachment;
    const auto bytes = readAfterFrames(context, image, 8);
    std::vector<glm::vec4> colors(bytes.size() / 8);
    for (std::size_t i = 0; i < colors.size(); ++i) {
        uint64_t packed = 0;
        // Each 8-byte texel holds four half floats; copying into an integer avoids a misaligned
        // 64-bit read.
        std::memcpy(&packed, bytes.data() + 8 * i, 8);
        colors[i] = glm::unpackHalf4x16(packed);
    }
    return colors;
}

} // namespace test
