// Images on a real (lavapipe) device, with validation failing any test that misuses Vulkan: creation,
// uploads, mip chains and queue-family hand-over.
#include "backend/Buffer.hpp"
#include "backend/Image.hpp"
#include "support/GpuTestContext.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using State = ImageResourceState;
using Texel = std::array<uint8_t, 4>;

// Level 0 of the test images: smooth in neither direction, so that wrong filter weights show.
Texel sourceTexel(uint32_t x, uint32_t y, uint32_t layer) {
    // Each channel is a quadratic or linear function of the coordinates, wrapped by the uint8_t
    // cast; for the 7x5, two-layer test the largest inputs, x=6, y=4 and layer 1, give 180, 160
    // and 240, so nothing wraps there, and alpha stays 255.
    return {static_cast<uint8_t>(x * x * 5), static_cast<uint8_t>(y * y * 10),
            static_cast<uint8_t>((x + y) * 20 + layer * 40), 255};
}

// Shared helpers on top of test::GpuTest's device: image descriptions, mapped staging buffers
// filled from texel vectors, and per-level readback through a copy, all using the four-byte Texel
// that matches eR8G8B8A8Unorm.
class ImageGpuTest : public test::GpuTest {
protected:
    // Device-local RGBA8 colour image with the given size, level count (fullMipChain for the whole
    // chain) and layer count; only sampled usage is requested here.
    ImageDesc rgbaDesc(uint32_t width, uint32_t height, uint32_t mipLevels, uint32_t layers) const {
        ImageDesc desc;
        desc.format = vk::Format::eR8G8B8A8Unorm;
        desc.aspect = vk::ImageAspectFlagBits::eColor;
        desc.width = width;
        desc.height = height;
        desc.mipLevels = mipLevels;
        desc.arrayLayers = layers;
        desc.usage = vk::ImageUsageFlagBits::eSampled;
        desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
        return desc;
    }

    // Mapped, host-visible and coherent transfer source, so a plain memcpy through mapped needs no
    // flush before a copy reads it.
    Buffer hostBuffer(vk::DeviceSize size) const {
        using Flag = vma::AllocationCreateFlagBits;
        return Buffer(gpu.allocator(), {size, vk::BufferUsageFlagBits::eTransferSrc,
                                        Flag::eMapped | Flag::eHostAccessSequentialWrite, vma::MemoryUsage::eAuto,
                                        vk::MemoryPropertyFlagBits::eHostVisible |
                                            vk::MemoryPropertyFlagBits::eHostCoherent,
                                        {}, {}});
    }

    Buffer uploadTexels(const std::vector<Texel>& texels) const {
        auto buffer = hostBuffer(texels.size() * sizeof(Texel));
        // Texels are packed with no row padding, which is what a buffer-to-image copy with zero
        // row length and image height reads.
        std::memcpy(buffer.mapped, texels.data(), texels.size() * sizeof(Texel));
        return buffer;
    }

    // Level 0, every layer, in the layout copyFromBuffer expects.
    static std::vector<Texel> levelZero(uint32_t width, uint32_t height, uint32_t layers) {
        std::vector<Texel> texels;
        // Layer is the outer loop and x the inner one, so texel (x, y, layer) sits at (layer *
        // height + y) * width + x, the same indexing blitLinear uses; in a 7x5 image, layer 1, y
        // 2, x 3 is element 52.
        for (uint32_t layer = 0; layer < layers; ++layer) {
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    texels.push_back(sourceTexel(x, y, layer));
                }
            }
        }
        return texels;
    }

    // One level, every layer, read back through a copy; leaves the image in TransferSrc.
    std::vector<Texel> readLevel(ImageBase& image, uint32_t level) const {
        // Level sizes halve with a floor and never drop below one texel.
        const uint32_t width = std::max(image.properties.width >> level, 1u);
        const uint32_t height = std::max(image.properties.height >> level, 1u);
        const uint32_t count = width * height * image.properties.arrayLayers;
        // Device-local and sized for every layer of the level; it carries TransferSrc usage
        // besides TransferDst.
        Buffer target(gpu.allocator(), {count * sizeof(Texel),
                                        vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eTransferSrc,
                                        {}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal, {}, {}});
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            // The image must be in the layout the copy names, and the buffer ready for a transfer
            // write, before the copy is recorded.
            image.barrier(cmd, State::TransferSrc);
            target.barrier(cmd, BufferResourceState::TransferWrite);
            // One region covers all layers of the level; zero row length and image height make the
            // buffer tightly packed, layer after layer, in levelZero's order.
            cmd.copyImageToBuffer(image.getImage(), vk::ImageLayout::eTransferSrcOptimal, target.getBuffer(),
                                  vk::BufferImageCopy(0, 0, 0,
                                                      {image.properties.aspect, level, 0, image.properties.arrayLayers},
                                                      {0, 0, 0}, {width, height, 1}));
        });
        return gpu.readbackValues<Texel>(target.getBuffer(), count);
    }
};

// A linear blit samples the source at the destination texel's centre, mapped into the source region,
// with bilinear weights and clamping at the edges.
std::vector<std::array<double, 4>> blitLinear(const std::vector<std::array<double, 4>>& source, uint32_t width,
                                              uint32_t height, uint32_t layers, uint32_t targetWidth,
                                              uint32_t targetHeight) {
    // Out-of-range coordinates clamp to the nearest edge texel, so neighbours at x0 + 1 or y0 + 1
    // past the border repeat the last column or row.
    const auto at = [&](int32_t x, int32_t y, uint32_t layer) -> const std::array<double, 4>& {
        x = std::clamp(x, 0, static_cast<int32_t>(width) - 1);
        y = std::clamp(y, 0, static_cast<int32_t>(height) - 1);
        return source[(layer * height + static_cast<uint32_t>(y)) * width + static_cast<uint32_t>(x)];
    };
    std::vector<std::array<double, 4>> target;
    for (uint32_t layer = 0; layer < layers; ++layer) {
        for (uint32_t y = 0; y < targetHeight; ++y) {
            for (uint32_t x = 0; x < targetWidth; ++x) {
                // Going from 7 to 3 texels wide, x=0 gives u = 0.5 * 7 / 3 - 0.5 ≈ 0.67 (x0 = 0,
                // weight a ≈ 0.67) and x=2 gives u ≈ 5.33; from 5 to 2 rows, y=0 gives v = 0.75.
                const double u = (x + 0.5) * width / targetWidth - 0.5;
                const double v = (y + 0.5) * height / targetHeight - 0.5;
                // floor rather than a cast keeps a and b in [0, 1) even for negative coordinates,
                // where the clamp in at supplies the edge texel.
                const auto x0 = static_cast<int32_t>(std::floor(u));
                const auto y0 = static_cast<int32_t>(std::floor(v));
                const double a = u - x0, b = v - y0;
                std::array<double, 4> texel{};
                for (int c = 0; c < 4; ++c) {
                    // The four weights sum to one, so a constant channel such as alpha stays at
                    // 255.
                    texel[c] = (1 - a) * (1 - b) * at(x0, y0, layer)[c] + a * (1 - b) * at(x0 + 1, y0, layer)[c] +
                               (1 - a) * b * at(x0, y0 + 1, layer)[c] + a * b * at(x0 + 1, y0 + 1, layer)[c];
                }
                target.push_back(texel);
            }
        }
    }
    return target;
}

TEST_F(ImageGpuTest, MipChainOfANonPowerOfTwoImageHoldsLinearlyFilteredLevels) {
    constexpr uint32_t width = 7, height = 5, layers = 2;
    Image image(gpu.allocator(), rgbaDesc(width, height, fullMipChain, layers));
    ASSERT_EQ(image.properties.mipLevels, 3u); // 7x5, 3x2, 1x1
    const auto texels = levelZero(width, height, layers);
    const auto upload = uploadTexels(texels);
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        vk::Extent3D extent(0, 0, 0); // the whole level
        // Copy and mip generation share one command buffer: the copy leaves the image in
        // TransferDst and generateMipmaps takes it from there to TransferSrc, as checked below.
        image.copyFromBuffer(cmd, 0, extent, upload.getBuffer());
        image.generateMipmaps(cmd);
    });
    EXPECT_EQ(image.state, State::TransferSrc);

    // The reference stays in doubles, so each level is filtered from the unrounded level above
    // rather than from the 8-bit values the GPU stored; the tolerance below also absorbs that
    // rounding.
    std::vector<std::array<double, 4>> expected;
    for (const auto& texel : texels) {
        expected.push_back({double(texel[0]), double(texel[1]), double(texel[2]), double(texel[3])});
    }
    // Level 0 comes from a plain copy and must match byte for byte.
    EXPECT_EQ(readLevel(image, 0), texels);
    uint32_t levelWidth = width, levelHeight = height;
    for (uint32_t level = 1; level < 3; ++level) {
        // Integer halving with a floor of one, as in readLevel: 7x5 becomes 3x2, then 1x1.
        const uint32_t nextWidth = std::max(levelWidth / 2, 1u), nextHeight = std::max(levelHeight / 2, 1u);
        expected = blitLinear(expected, levelWidth, levelHeight, layers, nextWidth, nextHeight);
        levelWidth = nextWidth;
        levelHeight = nextHeight;
        const auto actual = readLevel(image, level);
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            for (int c = 0; c < 4; ++c) {
                // Filter weights are fixed-point on the GPU.
                EXPECT_NEAR(actual[i][c], expected[i][c], 2.0)
                    << "level " << level << " texel " << i << " channel " << c;
            }
        }
    }
}

TEST_F(ImageGpuTest, HandOverWithinOneQueueFamilyIsOneBarrierAndKeepsTheUpload) {
    constexpr uint32_t width = 4, height = 4;
    Image image(gpu.allocator(), rgbaDesc(width, height, 1, 1));
    const auto texels = levelZero(width, height, 1);
    const auto upload = uploadTexels(texels);
    Buffer target(gpu.allocator(), {texels.size() * sizeof(Texel),
                                    vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eTransferSrc, {},
                                    vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal, {}, {}});

    // Uploads record the copy and the release on the transfer queue and the acquire on the main
    // queue; both are family 0 here.
    const uint32_t family = gpu.queue().familyIndex;
    const vk::Device device = gpu.device();
    // A transient pool on the one family, so both command buffers belong to it; they stand in for
    // the transfer and main queues' buffers.
    const auto pool = device.createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eTransient, family});
    const auto buffers = device.allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, 2});
    const vk::CommandBuffer transfer = *buffers[0], main = *buffers[1];
    // Both buffers are begun before recording because the upload writes into both: copy and
    // release into transfer, acquire into main.
    for (const auto cmd : {transfer, main}) {
        cmd.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    }
    // A zero extent asks for the whole level; copyFromBuffer writes back the size it used, {4, 4,
    // 1}, which the readback copy below reuses.
    vk::Extent3D extent(0, 0, 0);
    image.copyFromBuffer(transfer, 0, extent, upload.getBuffer());
    // With equal families the hand-over records one plain barrier, into transfer, and leaves the
    // tracked state alone.
    image.transferOwnership(image.getImage(), image.properties.fullRange(), transfer, main, family, family);
    EXPECT_EQ(image.state, State::TransferDst);
    image.barrier(main, State::TransferSrc);
    target.barrier(main, BufferResourceState::TransferWrite);
    main.copyImageToBuffer(image.getImage(), vk::ImageLayout::eTransferSrcOptimal, target.getBuffer(),
                           vk::BufferImageCopy(0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, extent));
    for (const auto cmd : {transfer, main}) {
        cmd.end();
    }

    // A binary semaphore, signalled when the first batch finishes and waited on by the second,
    // orders the main commands after the transfer commands as two queues would need; one
    // SemaphoreSubmitInfo serves as both signal and wait.
    const auto uploaded = device.createSemaphoreUnique({});
    const vk::SemaphoreSubmitInfo signal(*uploaded, 0, vk::PipelineStageFlagBits2::eAllCommands);
    const vk::CommandBufferSubmitInfo first(transfer), second(main);
    const std::array submits{vk::SubmitInfo2({}, {}, first, signal), vk::SubmitInfo2({}, signal, second, {})};
    const auto fence = device.createFenceUnique({});
    gpu.queue().queue.submit2(submits, *fence);
    // Asserting here stops the test before reading a buffer the GPU may still be writing.
    ASSERT_EQ(device.waitForFences(*fence, VK_TRUE, UINT64_MAX), vk::Result::eSuccess);

    // The texels read back must equal the upload, so the hand-over must not have lost the copied
    // contents.
    EXPECT_EQ(gpu.readbackValues<Texel>(target.getBuffer(), texels.size()), texels);
}

TEST_F(ImageGpuTest, CreationResolvesMipLevelsAndSharingAndMovesReleaseOnce) {
    // Counts are compared as differences from this snapshot, so objects the fixture already holds
    // do not matter.
    const auto live = gpu.allocator().liveObjects();

    // One family listed twice: not a valid concurrent sharing, so the image is exclusive.
    auto sharedDesc = rgbaDesc(20, 10, fullMipChain, 1);
    sharedDesc.queueFamilies = {gpu.queue().familyIndex, gpu.queue().familyIndex};
    ImageWithView image(gpu.device(), gpu.allocator(), sharedDesc);
    EXPECT_TRUE(image.isValid());
    // 20x10 halves to 10, 5, 2 and 1 along the larger side: five levels in all.
    EXPECT_EQ(image.properties.mipLevels, 5u);
    // The view's range is resolved to the image's level count rather than keeping the fullMipChain
    // request.
    EXPECT_EQ(image.desc.range.levelCount, 5u);
    EXPECT_EQ(image.state, State{});
    EXPECT_TRUE(image.transientPair().isValid());
    // One ImageWithView can serve as both the image and the view of a pair.
    EXPECT_TRUE(ImageViewPair(image, image).isValid());

    // The view description is built for one level, then widened to VK_REMAINING_MIP_LEVELS, which
    // is resolved against each image's three levels: 3 from base level 0, 2 from base level 1.
    auto viewDesc = makeImageViewDesc(rgbaDesc(20, 10, 1, 1));
    viewDesc.range.levelCount = VK_REMAINING_MIP_LEVELS;
    ImageWithView every(gpu.device(), gpu.allocator(), rgbaDesc(20, 10, 3, 1), viewDesc);
    EXPECT_EQ(every.desc.range.levelCount, 3u);
    viewDesc.range.baseMipLevel = 1;
    ImageWithView partial(gpu.device(), gpu.allocator(), rgbaDesc(20, 10, 3, 1), viewDesc);
    EXPECT_EQ(partial.desc.range.levelCount, 2u);
    EXPECT_EQ(gpu.allocator().liveObjects().images, live.images + 3);

    // Replacing an image (as on resize) releases the old one exactly once.
    gpu.runCommands([&](vk::CommandBuffer cmd) { partial.barrier(cmd, State::FragmentShaderRead); });
    // Move assignment releases partial's own image and takes image's, leaving three images minus
    // one: live + 2 images and allocations.
    partial = std::move(image);
    EXPECT_EQ(partial.properties.mipLevels, 5u);
    EXPECT_EQ(partial.state, State{});
    EXPECT_FALSE(image.isValid());
    EXPECT_FALSE(image.transientPair().isValid());
    // The buffer count is unchanged because this test makes no buffer.
    EXPECT_EQ(gpu.allocator().liveObjects(), (vma::LiveObjects{live.buffers, live.images + 2, live.allocations + 2}));
}

} // namespace
