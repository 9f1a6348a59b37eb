/*
 * Test helpers that move texels between host memory and GPU images through temporary staging
 * buffers. Writes stage the bytes, then copy them into the image inside one recorded command
 * batch. Reads move the image to TransferSrc with a barrier, copy one mip level of layer 0 into a
 * staging buffer and return the staging contents. readImage moves the whole image first, then
 * passes readImageLevel a local state that already says TransferSrc.
 */
#include "support/ImageTransfer.hpp"

#include "backend/Buffer.hpp"
#include "backend/ResourceState.hpp"

#include <glm/gtc/packing.hpp>

#include <algorithm>
#include <cstring>

namespace test {

namespace {

// The buffer serves both directions: uploads copy out of it and readbacks copy into it. The other
// descriptor fields stay at their defaults.
Buffer makeTransferBuffer(const GpuTestContext& gpu, vk::DeviceSize size) {
    return Buffer(gpu.allocator(),
                  {size, vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst, {},
                   vma::MemoryUsage::eAuto, {}, {}, {}});
}

} // namespace

void writeImage(const GpuTestContext& gpu, ImageBase& image, std::span<const std::byte> texels) {
    const Buffer staging = makeTransferBuffer(gpu, texels.size());
    gpu.upload(staging.getBuffer(), texels.data(), texels.size());
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        vk::Extent3D extent{};
        image.copyFromBuffer(cmd, 0, extent, staging.getBuffer());
    });
}

// Each texel is four 16-bit halves, 8 bytes, stored row by row with no padding.
void writeHalfColors(const GpuTestContext& gpu, ImageBase& image,
                     const std::function<glm::vec3(uint32_t x, uint32_t y)>& color) {
    const uint32_t width = image.properties.width;
    const uint32_t height = image.properties.height;
    // The size_t cast makes the product wide, so large images don't wrap in 32-bit arithmetic.
    std::vector<std::byte> bytes(std::size_t(width) * height * 8);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t packed = glm::packHalf4x16(glm::vec4(color(x, y), 1.0f));
            // Row-major offset: in a width-4 image, texel (1, 2) starts at byte 8 * (2 * 4 + 1) =
            // 72.
            std::memcpy(bytes.data() + 8 * (std::size_t(y) * width + x), &packed, 8);
        }
    }
    writeImage(gpu, image, bytes);
}

std::vector<std::byte> readImageLevel(const GpuTestContext& gpu, vk::Image image, const ImageProperties& properties,
                                      uint32_t mipLevel, uint32_t texelSize, ImageResourceState& state) {
    // Each level halves the size, with a floor of 1: width 100 gives 12 at level 3, and 0 is
    // clamped to 1 at level 7.
    const uint32_t width = std::max(properties.width >> mipLevel, 1u);
    const uint32_t height = std::max(properties.height >> mipLevel, 1u);
    // Multiplied in DeviceSize, so width * height * texelSize cannot wrap in 32 bits.
    const vk::DeviceSize size = vk::DeviceSize(width) * height * texelSize;
    const Buffer staging = makeTransferBuffer(gpu, size);
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        const ImageResourceState& dst = ImageResourceState::TransferSrc;
        // The barrier covers only this mip level of layer 0. It waits on the stage and access
        // recorded in `state` and moves from that layout to TransferSrc.
        recordBarrier(cmd, vk::ImageMemoryBarrier2(state.stage, state.access, dst.stage, dst.access, state.layout,
                                                   dst.layout, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                                   {properties.aspect, mipLevel, 1, 0, 1}));
        // Updates the caller's tracking, so its next barrier starts from TransferSrc.
        state = dst;
        // Zero row length and image height in the copy mean the buffer is tightly packed, which is
        // the layout the size above assumes.
        cmd.copyImageToBuffer(image, dst.layout, staging.getBuffer(),
                              vk::BufferImageCopy(0, 0, 0, {properties.aspect, mipLevel, 0, 1}, {0, 0, 0},
                                                  {width, height, 1}));
    });
    // The readback comes after runCommands, so it sees the finished copy.
    return gpu.readback(staging.getBuffer(), size);
}

std::vector<std::byte> readImage(const GpuTestContext& gpu, ImageBase& image, uint32_t mipLevel,
                                 uint32_t texelSize) {
    // The whole image goes to TransferSrc first, so the tracked state stays true for every level.
    gpu.runCommands([&](vk::CommandBuffer cmd) { image.barrier(cmd, ImageResourceState::TransferSrc); });
    // The level barrier inside readImageLevel then goes from TransferSrc to TransferSrc, so the
    // layout stays the same.
    ImageResourceState state = ImageResourceState::TransferSrc;
    return readImageLevel(gpu, image.getImage(), image.properties, mipLevel, texelSize, state);
}

} // namespace test
