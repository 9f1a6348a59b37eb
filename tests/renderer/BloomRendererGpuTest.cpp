// The bloom chain on lavapipe: what spreads, what stays out, and how the chain is built and named.
#include "renderer/BloomRenderer.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/GpuTestContext.hpp"
#include "support/PassAllocators.hpp"
#include "support/ImageTransfer.hpp"

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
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
        hdr = makeHdr({width, height});
        // After the shared input exists: it outlives the leak check at the end.
        DebugModeGpuTest::SetUp();
    }

    ImageWithView makeHdr(vk::Extent2D extent) const {
        ImageDesc desc;
        desc.format = vk::Format::eR16G16B16A16Sfloat;
        desc.aspect = vk::ImageAspectFlagBits::eColor;
        desc.width = extent.width;
        desc.height = extent.height;
        desc.usage = vk::ImageUsageFlagBits::eSampled;
        return ImageWithView(gpu.device(), gpu.allocator(), desc);
    }

    void fill(const std::function<glm::vec3(uint32_t, uint32_t)>& color) { test::writeHalfColors(gpu, hdr, color); }

    // The result's packed texels, row by row.
    std::vector<uint32_t> runBloomPacked(BloomRenderer& bloom, ImageWithView& input) {
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) { bloom.execute(frame.into(cmd), input.transientPair()); });
        EXPECT_EQ(bloom.upMipStates[0], ImageResourceState::ComputeSampledRead);
        EXPECT_EQ(input.state, ImageResourceState::ComputeSampledRead);
        const auto bytes = test::readImageLevel(gpu, bloom.upImage->getImage(), bloom.upImage->properties, 0, 4,
                                                bloom.upMipStates[0]);
        std::vector<uint32_t> packed(bytes.size() / 4);
        std::memcpy(packed.data(), bytes.data(), bytes.size());
        return packed;
    }

    // Red channel of the result, row by row.
    std::vector<float> runBloom(BloomRenderer& bloom, ImageWithView& input) {
        std::vector<float> red;
        for (const uint32_t packed : runBloomPacked(bloom, input)) {
            red.push_back(unpackUfloat(packed & 0x7FF, 6));
        }
        return red;
    }
    std::vector<float> runBloom(BloomRenderer& bloom) { return runBloom(bloom, hdr); }

    // The panel's bloom settings, and the pipelines and chains for the shared input.
    void prepareDefaults(BloomRenderer& bloom) {
        bloom.threshold = 1.5f;
        bloom.knee = 0.25f;
        bloom.levelIntensities = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
        bloom.createPipelines(gpu.device(), loader);
        bloom.createImages(gpu.device(), gpu.allocator(), {width, height});
    }

    ShaderLoader loader;
    ImageWithView hdr;
};

TEST_F(BloomRendererGpuTest, ABrightTexelSpreadsAndFallsOff) {
    BloomRenderer bloom(gpu.device());
    prepareDefaults(bloom);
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

// How a glow spreads over an image w pixels wide: its total light and its root-mean-square
// distance from a centre.
struct Spread {
    double light = 0.0;
    double radius = 0.0;
};

Spread spreadAround(const std::vector<float>& red, uint32_t w, const glm::dvec2& centre) {
    Spread spread;
    double moment = 0.0;
    for (std::size_t i = 0; i < red.size(); ++i) {
        const glm::dvec2 offset = glm::dvec2(double(i % w) + 0.5, double(i / w) + 0.5) - centre;
        spread.light += red[i];
        moment += red[i] * glm::dot(offset, offset);
    }
    spread.radius = std::sqrt(moment / spread.light);
    return spread;
}

// One weight at a time: the weight of level i scales the glow that down level i gives, whose
// texels are 2^(i+1) pixels wide, and the levels' glows add up to the mix.
TEST_F(BloomRendererGpuTest, EachLevelWeightScalesTheGlowOfItsOwnLevel) {
    // Five full levels, the coarsest still 8 x 4 texels, so no glow reaches the border.
    const vk::Extent2D extent(256, 128);
    const glm::dvec2 centre(128.0, 64.0);
    ImageWithView input = makeHdr(extent);
    test::writeHalfColors(gpu, input, [](uint32_t x, uint32_t y) {
        return (x == 127 || x == 128) && (y == 63 || y == 64) ? glm::vec3(100.0f) : glm::vec3(0.0f);
    });
    BloomRenderer bloom(gpu.device());
    bloom.threshold = 1.5f;
    bloom.knee = 0.25f;
    bloom.createPipelines(gpu.device(), loader);
    bloom.createImages(gpu.device(), gpu.allocator(), extent);
    const auto glowWith = [&](const std::array<float, 5>& levels) {
        bloom.levelIntensities = levels;
        return runBloom(bloom, input);
    };

    std::array<std::vector<float>, 5> glows;
    for (std::size_t level = 0; level < glows.size(); ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::array<float, 5> only{};
        only[level] = 1.0f;
        glows[level] = glowWith(only);
        const Spread spread = spreadAround(glows[level], extent.width, centre);
        const Spread finest = spreadAround(glows[0], extent.width, centre);
        // Every level carries about the same light; only its reach differs.
        EXPECT_NEAR(spread.light / finest.light, 1.0, 0.15);
        const double texel = double(2u << level);
        EXPECT_GT(spread.radius, 1.0 * texel);
        EXPECT_LT(spread.radius, 2.5 * texel);

        // A quarter of the weight, a quarter of the glow, pixel by pixel (apart from the chain
        // format's coarse steps far below the glow's values).
        only[level] = 0.25f;
        const auto quarter = glowWith(only);
        for (std::size_t i = 0; i < quarter.size(); ++i) {
            ASSERT_NEAR(quarter[i], 0.25f * glows[level][i], 1e-3f * glows[level][i] + 1e-5f) << "pixel " << i;
        }
    }

    const std::array<float, 5> mix{1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
    const auto mixed = glowWith(mix);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        float sum = 0.0f;
        for (std::size_t level = 0; level < glows.size(); ++level) {
            sum += mix[level] * glows[level][i];
        }
        ASSERT_NEAR(mixed[i], sum, 0.03f * sum + 1e-4f) << "pixel " << i;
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

// The threshold, the knee and the level weights as the largest float a panel field takes, either way,
// over a dim picture with one bright texel and channels at 0: every texel of the glow is finite.
TEST_F(BloomRendererGpuTest, TheLargestPanelValuesGiveAFiniteGlow) {
    constexpr float largest = std::numeric_limits<float>::max();
    const struct {
        const char* name;
        float threshold;
        float knee;
        float levels;
    } cases[] = {
        {"threshold", largest, 0.25f, 1.0f},
        {"threshold below 0", -largest, 0.25f, 1.0f},
        {"knee", 1.5f, largest, 1.0f},
        {"knee below 0", 1.5f, -largest, 1.0f},
        {"level weights", 1.5f, 0.25f, largest},
        {"level weights below 0", 1.5f, 0.25f, -largest},
    };
    BloomRenderer bloom(gpu.device());
    prepareDefaults(bloom);
    fill([](uint32_t x, uint32_t y) {
        return x == 32 && y == 18 ? glm::vec3(100.0f, 0.0f, 1.0f) : glm::vec3(0.002f, 0.001f, 0.0f);
    });
    // B10G11R11: each channel's exponent is all ones for an infinity or NaN.
    const auto finite = [](uint32_t packed) {
        return ((packed >> 6) & 0x1F) != 31 && ((packed >> 17) & 0x1F) != 31 && ((packed >> 27) & 0x1F) != 31;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bloom.threshold = c.threshold;
        bloom.knee = c.knee;
        bloom.levelIntensities.fill(c.levels);
        const auto packed = runBloomPacked(bloom, hdr);
        EXPECT_EQ(std::count_if(packed.begin(), packed.end(), [&](uint32_t p) { return !finite(p); }), 0)
            << "of " << packed.size();
    }
}

// A texel of the HDR colour that is not a number, or infinite, is left out of the filters: the result is
// that of the same picture without it, black on black and an even glow on an even bright picture.
TEST_F(BloomRendererGpuTest, ATexelThatIsNotFiniteLeavesNoTrace) {
    BloomRenderer bloom(gpu.device());
    prepareDefaults(bloom);
    const auto bad = [](uint32_t x, uint32_t y) -> std::optional<glm::vec3> {
        if (x == 20 && y == 10) {
            return glm::vec3(NAN);
        }
        if (x == 44 && y == 26) {
            return glm::vec3(INFINITY, 1.0f, 1.0f);
        }
        return std::nullopt;
    };
    for (const float background : {0.0f, 3.0f}) {
        SCOPED_TRACE(background);
        fill([&](uint32_t, uint32_t) { return glm::vec3(background); });
        const auto clean = runBloom(bloom);
        fill([&](uint32_t x, uint32_t y) { return bad(x, y).value_or(glm::vec3(background)); });
        const auto spoilt = runBloom(bloom);
        for (std::size_t i = 0; i < clean.size(); ++i) {
            ASSERT_EQ(spoilt[i], clean[i]) << "pixel " << i % width << "," << i / width;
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

        ImageWithView input = makeHdr(extent);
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
