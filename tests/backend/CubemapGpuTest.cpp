// Sky cube maps on lavapipe, with validation failing any misuse: the six faces land in their layers,
// packed, and the image is left ready for the fragment shaders.
#include "backend/Buffer.hpp"
#include "backend/Cubemap.hpp"
#include "support/GpuTestContext.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Face i in a colour of its own; each value is exact in Radiance HDR and in E5B9G9R9.
constexpr std::array<std::array<float, 3>, 6> faceColors{{
    {1.0f, 0.0f, 0.0f},
    {0.0f, 1.0f, 0.0f},
    {0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 0.0f},
    {0.5f, 0.25f, 2.0f},
    {4.0f, 0.5f, 0.125f},
}};

// A fixture on the GPU test context, with a temporary directory for the face files.
class CubemapGpuTest : public test::GpuTest {
protected:
    // Every layer's texels, layer after layer, after all earlier GPU work.
    std::vector<uint32_t> readLayers(Image& image) {
        const auto& properties = image.properties;
        // Six layers of 32-bit texels; for the 4 x 4 faces below this is 4 * 4 * 6 * 4 = 384
        // bytes.
        const vk::DeviceSize size = vk::DeviceSize(properties.width) * properties.height * 6 * sizeof(uint32_t);
        const vk::BufferUsageFlags usage = vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eTransferSrc;
        // Host readback buffer; transfer destination for the copy below.
        const Buffer target(gpu.allocator(), {size, usage, {}, vma::MemoryUsage::eAuto, {}, {}, {}});
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            // The barrier moves the image to TransferSrc, so after this call the image is no
            // longer in its shader-read state.
            image.barrier(cmd, ImageResourceState::TransferSrc);
            // A single copy of mip 0 over all six layers. Row length and image height of 0 pack
            // the layers one after another in the buffer.
            cmd.copyImageToBuffer(image.getImage(), vk::ImageLayout::eTransferSrcOptimal, target.getBuffer(),
                                  vk::BufferImageCopy(0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 6}, {0, 0, 0},
                                                      {properties.width, properties.height, 1}));
        });
        // The buffer holds size / 4 words, one per texel.
        return gpu.readbackValues<uint32_t>(target.getBuffer(), size / sizeof(uint32_t));
    }

    test::TemporaryDirectory directory;
};

TEST_F(CubemapGpuTest, HoldsTheFacesInLayerOrderReadyForFragmentShaders) {
    constexpr int size = 4;
    const CubemapFacePaths paths = cubemapFacePaths(directory.path());
    for (std::size_t face = 0; face < 6; ++face) {
        std::vector<float> rgb;
        for (int texel = 0; texel < size * size; ++texel) {
            // Every texel of a face gets that face's colour.
            rgb.insert(rgb.end(), faceColors[face].begin(), faceColors[face].end());
        }
        // stbi_write_hdr returns 0 when it fails to write the file.
        ASSERT_NE(stbi_write_hdr(paths[face].c_str(), size, size, 3, rgb.data()), 0);
    }

    // The same queue is passed for both queue arguments.
    Cubemap sky(gpu.allocator(), gpu.device(), gpu.queue(), gpu.queue(), paths);

    // Checked before readLayers, which moves the image on to TransferSrc.
    EXPECT_EQ(sky.image.state, ImageResourceState::FragmentShaderRead);
    EXPECT_EQ(sky.image.properties.format, vk::Format::eE5B9G9R9UfloatPack32);
    EXPECT_EQ(sky.image.properties.width, uint32_t(size));
    EXPECT_EQ(sky.image.properties.height, uint32_t(size));
    EXPECT_EQ(sky.image.properties.mipLevels, 1u);
    EXPECT_EQ(sky.image.properties.arrayLayers, 6u);
    EXPECT_EQ(sky.view.desc.viewType, vk::ImageViewType::eCube);
    EXPECT_EQ(sky.view.desc.range.layerCount, 6u);
    EXPECT_EQ(sky.view.desc.range.levelCount, 1u);
    EXPECT_TRUE(sky.view.isValid());

    const std::vector<uint32_t> texels = readLayers(sky.image);
    for (std::size_t face = 0; face < 6; ++face) {
        const auto& c = faceColors[face];
        for (int texel = 0; texel < size * size; ++texel) {
            // Texel t of layer f sits at f * 16 + t. It must equal the CPU packing of that face's
            // colour.
            ASSERT_EQ(texels[face * size * size + texel], packSharedExponent(c[0], c[1], c[2]))
                << "layer " << face << " texel " << texel;
        }
    }
}

// The fixture checks that nothing is left behind.
TEST_F(CubemapGpuTest, AFaceOfAnotherSizeIsRefusedWithNothingLeftBehind) {
    const CubemapFacePaths paths = cubemapFacePaths(directory.path());
    for (std::size_t face = 0; face < 6; ++face) {
        // Face 4 is 8 x 8 and the other five are 4 x 4.
        const int size = face == 4 ? 8 : 4;
        const std::vector<float> rgb(size * size * 3, 1.0f);
        ASSERT_NE(stbi_write_hdr(paths[face].c_str(), size, size, 3, rgb.data()), 0);
    }
    try {
        // Construction is expected to throw; reaching the next line is a failure.
        Cubemap sky(gpu.allocator(), gpu.device(), gpu.queue(), gpu.queue(), paths);
        ADD_FAILURE() << "a face of 8 x 8 among faces of 4 x 4 was accepted";
    } catch (const std::runtime_error& error) {
        // The message must name face 4's path and its 8 x 8 size.
        EXPECT_NE(std::string(error.what()).find("Cube map face '" + paths[4] + "' is 8 x 8"), std::string::npos)
            << error.what();
    }
}

} // namespace
