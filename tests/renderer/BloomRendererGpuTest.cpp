// The bloom chain on lavapipe: what spreads, what stays out, and how the chain is built and named.
#include "renderer/BloomRenderer.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/GpuTestContext.hpp"
#include "support/PassAllocators.hpp"
#include "support/ImageTransfer.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t width = 64;
constexpr uint32_t height = 36;

// An unsigned small float of B10G11R11: 5 exponent bits over `mantissaBits`.
float unpackUfloat(uint32_t bits, uint32_t mantissaBits) {
    const uint32_t exponent = bits >> mantissaBits;
    const float mantissa = float(bits & ((1u << mantissaBits) - 1)) / float(1u << mantissaBits);
    if (exponent == 31) {
        return mantissa == 0.0f ? INFINITY : NAN;
    }
    return exponent == 0 ? std::ldexp(mantissa, -14) : std::ldexp(1.0f + mantissa, int(exponent) - 15);
}

// Debug mode on: the chain's names and labels are part of what is checked.
class BloomRendererGpuTest : public test::DebugModeGpuTest {
protected:
    void SetUp() override {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        ImageDesc desc;
        desc.format = vk::Format::eR16G16B16A16Sfloat;
        desc.aspect = vk::ImageAspectFlagBits::eColor;
        desc.width = width;
        desc.height = height;
        desc.usage = vk::ImageUsageFlagBits::eSampled;
        hdr = ImageWithView(gpu.device(), gpu.allocator(), desc);
        // After the shared input exists: it outlives the leak check at the end.
        DebugModeGpuTest::SetUp();
    }

    void fill(const std::function<glm::vec3(uint32_t, uint32_t)>& color) {
        std::vector<std::byte> bytes(width * height * 8);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint64_t packed = glm::packHalf4x16(glm::vec4(color(x, y), 1.0f));
                std::memcpy(bytes.data() + 8 * (y * width + x), &packed, 8);
            }
        }
        test::writeImage(gpu, hdr, bytes);
    }

    // Red channel of the result, row by row.
    std::vector<float> runBloom(BloomRenderer& bloom) {
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) { bloom.execute(frame.into(cmd), hdr.transientPair()); });
        EXPECT_EQ(bloom.upMipStates[0], ImageResourceState::ComputeSampledRead);
        EXPECT_EQ(hdr.state, ImageResourceState::ComputeSampledRead);
        const auto bytes = test::readImageLevel(gpu, bloom.upImage->getImage(), bloom.upImage->properties, 0, 4,
                                                bloom.upMipStates[0]);
        std::vector<float> red;
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t packed = 0;
            std::memcpy(&packed, bytes.data() + i, 4);
            red.push_back(unpackUfloat(packed & 0x7FF, 6));
        }
        return red;
    }

    ShaderLoader loader;
    ImageWithView hdr;
};

TEST_F(BloomRendererGpuTest, ABrightTexelSpreadsAndFallsOff) {
    BloomRenderer bloom(gpu.device());
    bloom.threshold = 1.5f;
    bloom.knee = 0.25f;
    bloom.levelIntensities = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
    bloom.createPipelines(gpu.device(), loader);
    bloom.createImages(gpu.device(), gpu.allocator(), {width, height});
    fill([](uint32_t x, uint32_t y) { return x == 32 && y == 18 ? glm::vec3(100.0f) : glm::vec3(0.0f); });
    const auto red = runBloom(bloom);
    const auto at = [&](int x, int y) { return red[y * width + x]; };
    EXPECT_GT(at(32, 18), 0.0f);
    for (const int d : {1, 2, 4, 8}) {
        SCOPED_TRACE(d);
        EXPECT_GT(at(32 + d, 18), 0.0f);
        EXPECT_LT(at(32 + 2 * d, 18), at(32 + d, 18));
        // Roughly symmetric around the texel (the chain's half-texel grid shifts it by up to one).
        EXPECT_NEAR(at(32 + d, 18), at(31 - d, 18), 0.5f * at(32 + d, 18));
        EXPECT_NEAR(at(32, 18 + d), at(32, 17 - d), 0.5f * at(32, 18 + d));
    }
    for (float value : red) {
        ASSERT_TRUE(std::isfinite(value));
    }
}

TEST_F(BloomRendererGpuTest, EnergyBelowTheThresholdStaysOutAndAZeroKneeStaysFinite) {
    const struct {
        const char* name;
        float knee;
        std::array<float, 5> levels;
        glm::vec3 color;
        bool expectGlow;
    } cases[] = {
        {"below threshold - knee", 0.25f, {1, 1, 1, 1, 1}, glm::vec3(1.2f), false},
        {"no level weight", 0.25f, {0, 0, 0, 0, 0}, glm::vec3(8.0f), false},
        {"zero knee, below", 0.0f, {1, 1, 1, 1, 1}, glm::vec3(1.4f), false},
        {"zero knee, above", 0.0f, {1, 1, 1, 1, 1}, glm::vec3(3.0f), true},
    };
    BloomRenderer bloom(gpu.device());
    bloom.createPipelines(gpu.device(), loader);
    bloom.createImages(gpu.device(), gpu.allocator(), {width, height});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bloom.threshold = 1.5f;
        bloom.knee = c.knee;
        bloom.levelIntensities = c.levels;
        fill([&](uint32_t, uint32_t) { return c.color; });
        const auto red = runBloom(bloom);
        for (float value : red) {
            ASSERT_TRUE(std::isfinite(value));
            if (!c.expectGlow) {
                ASSERT_EQ(value, 0.0f);
            }
        }
        if (c.expectGlow) {
            EXPECT_GT(red[18 * width + 32], 0.0f);
        }
    }
}

TEST_F(BloomRendererGpuTest, ChainsFollowTheExtentWithNamedLevelViews) {
    std::vector<std::string> names;
    std::vector<std::string> labels;
    test::DispatcherStubs stubs;
    const auto setName = VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT;
    const auto beginLabel = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginDebugUtilsLabelEXT;
    stubs.set<&vk::DispatchLoaderDynamic::vkSetDebugUtilsObjectNameEXT>(
        [&](VkDevice device, const VkDebugUtilsObjectNameInfoEXT* info) {
            names.emplace_back(info->pObjectName);
            return setName(device, info);
        });
    stubs.set<&vk::DispatchLoaderDynamic::vkCmdBeginDebugUtilsLabelEXT>(
        [&](VkCommandBuffer cmd, const VkDebugUtilsLabelEXT* label) {
            labels.emplace_back(label->pLabelName);
            beginLabel(cmd, label);
        });

    BloomRenderer bloom(gpu.device());
    bloom.createPipelines(gpu.device(), loader);
    for (const vk::Extent2D extent : {vk::Extent2D(width, height), vk::Extent2D(8, 8)}) {
        names.clear();
        labels.clear();
        bloom.createImages(gpu.device(), gpu.allocator(), extent);
        const BloomChainExtents extents = bloomChainExtents(extent);
        const auto levels = static_cast<uint32_t>(extents.up.size());
        ASSERT_EQ(bloom.upViews.size(), levels);
        ASSERT_EQ(bloom.downViews.size(), levels);
        EXPECT_EQ(bloom.upImage->properties.mipLevels, levels);
        EXPECT_EQ(bloom.downImage->properties.width, extents.down[0].width);
        std::vector<std::string> expectedNames{"bloom_up_image"};
        for (uint32_t i = 0; i < levels; ++i) {
            expectedNames.push_back("bloom_up_image_view[" + std::to_string(i) + "]");
            EXPECT_EQ(vk::Extent2D(bloom.upViews[i].desc.width, bloom.upViews[i].desc.height), extents.up[i]);
            EXPECT_EQ(vk::Extent2D(bloom.downViews[i].desc.width, bloom.downViews[i].desc.height), extents.down[i]);
            EXPECT_EQ(bloom.upMipStates[i], ImageResourceState{});
            EXPECT_EQ(bloom.downMipStates[i], ImageResourceState{});
        }
        expectedNames.push_back("bloom_down_image");
        for (uint32_t i = 0; i < levels; ++i) {
            expectedNames.push_back("bloom_down_image_view[" + std::to_string(i) + "]");
        }
        EXPECT_EQ(names, expectedNames);
        EXPECT_EQ(&bloom.resultView(), &bloom.upViews[0]);

        ImageWithView input;
        {
            ImageDesc desc;
            desc.format = vk::Format::eR16G16B16A16Sfloat;
            desc.aspect = vk::ImageAspectFlagBits::eColor;
            desc.width = extent.width;
            desc.height = extent.height;
            desc.usage = vk::ImageUsageFlagBits::eSampled;
            input = ImageWithView(gpu.device(), gpu.allocator(), desc);
        }
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            input.barrier(cmd, ImageResourceState::TransferDst);
            cmd.clearColorImage(input.getImage(), vk::ImageLayout::eTransferDstOptimal,
                                vk::ClearColorValue(std::array<float, 4>{2, 2, 2, 1}), input.properties.fullRange());
            bloom.execute(frame.into(cmd), input.transientPair());
        });
        std::vector<std::string> expectedLabels;
        for (uint32_t i = 0; i < levels; ++i) {
            expectedLabels.push_back("Down-Pass " + std::to_string(i));
        }
        for (uint32_t i = levels; i-- > 0;) {
            expectedLabels.push_back("Up-Pass " + std::to_string(i));
        }
        EXPECT_EQ(labels, expectedLabels);
    }
}

TEST_F(BloomRendererGpuTest, NoResultBeforeTheImagesExist) {
    const BloomRenderer bloom(gpu.device());
    EXPECT_THROW(bloom.resultView(), std::out_of_range);
}

} // namespace
