// The tone-mapping pass on lavapipe: what the display bytes must do, whatever the curve. Every
// pixel is written, a uniform input stays uniform, more light never gives a darker pixel, bloom
// adds light, and each colour lands in its channel of the target's format.
#include "renderer/FinalizeRenderer.hpp"
#include "support/GpuTestContext.hpp"
#include "support/ImageTransfer.hpp"
#include "support/PassAllocators.hpp"

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr uint32_t width = 67; // not a multiple of the 8 x 8 workgroup
constexpr uint32_t height = 35;

using Texel = std::array<int, 4>; // the target's bytes in memory order
using Pattern = std::function<glm::vec3(uint32_t x, uint32_t y)>;

TonemapSettings gradedSettings() {
    TonemapSettings graded;
    graded.evMin = -8.0f;
    graded.evMax = 6.0f;
    graded.midGray = 0.5f;
    graded.offset = 0.0f;
    graded.slope = 1.1f;
    graded.power = 0.9f;
    graded.saturation = 0.3f;
    return graded;
}

const struct {
    const char* name;
    TonemapSettings settings;
} settingsCases[] = {{"defaults", TonemapSettings{}}, {"graded", gradedSettings()}};

glm::vec3 none(uint32_t, uint32_t) {
    return glm::vec3(0.0f);
}

class FinalizeRendererGpuTest : public test::GpuTest {
protected:
    FinalizeRendererGpuTest() : renderer(gpu.device()) {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        renderer.createPipeline(gpu.device(), loader);
    }

    ImageWithView makeImage(vk::Format format, vk::ImageUsageFlags usage) const {
        ImageDesc desc;
        desc.format = format;
        desc.aspect = vk::ImageAspectFlagBits::eColor;
        desc.width = width;
        desc.height = height;
        desc.usage = usage;
        return ImageWithView(gpu.device(), gpu.allocator(), desc);
    }

    ImageWithView halfImage(const Pattern& color) const {
        ImageWithView image = makeImage(vk::Format::eR16G16B16A16Sfloat, vk::ImageUsageFlagBits::eSampled);
        test::writeHalfColors(gpu, image, color);
        return image;
    }

    // The pass over an output pre-filled with a sentinel; the output's texels, row by row.
    std::vector<Texel> tonemap(const Pattern& hdrColor, const Pattern& bloomColor, const TonemapSettings& settings,
                               vk::Format format = vk::Format::eB8G8R8A8Unorm) {
        ImageWithView hdr = halfImage(hdrColor);
        ImageWithView bloom = halfImage(bloomColor);
        ImageWithView output = makeImage(format, vk::ImageUsageFlagBits::eStorage);
        test::writeImage(gpu, output, std::vector<std::byte>(width * height * 4, std::byte{0x5A}));
        Framebuffer target(vk::Extent2D(width, height));
        target.colorAttachments = {ImageViewPair(output, output)};
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            // The bloom pass leaves its result readable; the tone-mapping pass expects it so.
            bloom.barrier(cmd, ImageResourceState::ComputeSampledRead);
            renderer.execute(frame.into(cmd), hdr.transientPair(), target, bloom, settings);
        });
        EXPECT_EQ(output.state, ImageResourceState::ComputeStorageWrite);
        EXPECT_EQ(hdr.state, ImageResourceState::ComputeSampledRead);

        const auto bytes = test::readImage(gpu, output, 0, 4);
        std::vector<Texel> texels(width * height);
        for (std::size_t i = 0; i < texels.size(); ++i) {
            for (int c = 0; c < 4; ++c) {
                texels[i][c] = std::to_integer<int>(bytes[4 * i + c]);
            }
        }
        return texels;
    }

    ShaderLoader loader;
    FinalizeRenderer renderer;
};

TEST_F(FinalizeRendererGpuTest, EveryPixelIsWrittenAndAUniformInputStaysUniform) {
    const glm::vec3 inputs[] = {{0.0f, 0.0f, 0.0f}, {0.18f, 0.18f, 0.18f}, {5.0f, 5.0f, 5.0f}, {0.9f, 0.3f, 0.05f}};
    for (const auto& [name, settings] : settingsCases) {
        for (const glm::vec3& input : inputs) {
            SCOPED_TRACE(std::string(name) + ", input " + std::to_string(input.r) + " " + std::to_string(input.g) +
                         " " + std::to_string(input.b));
            const auto texels = tonemap([&](uint32_t, uint32_t) { return input; }, none, settings);
            // Opaque alpha everywhere: no texel kept the sentinel.
            EXPECT_EQ(texels[0][3], 255);
            for (std::size_t i = 0; i < texels.size(); ++i) {
                ASSERT_EQ(texels[i], texels[0]) << "texel " << i % width << "," << i / width;
            }
            if (input.r == input.g && input.g == input.b) {
                EXPECT_EQ(texels[0][0], texels[0][1]) << "grey stays grey";
                EXPECT_EQ(texels[0][1], texels[0][2]) << "grey stays grey";
            }
        }
    }
}

// Grey steps from black to far above the brightest exposure, one per column.
constexpr float steps[] = {0.0f, 0.001f, 0.01f, 0.045f, 0.18f, 0.72f, 2.0f, 8.0f, 60.0f, 1000.0f};
constexpr std::size_t stepCount = std::size(steps);

glm::vec3 ladder(uint32_t x, uint32_t) {
    return glm::vec3(steps[x % stepCount]);
}

// No step of the ladder comes out darker than the step below it, in any byte.
void expectNonDecreasing(const std::vector<Texel>& texels) {
    for (std::size_t s = 1; s < stepCount; ++s) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(texels[s][c], texels[s - 1][c]) << steps[s - 1] << " to " << steps[s] << ", byte " << c;
        }
    }
}

TEST_F(FinalizeRendererGpuTest, MoreLightNeverGivesADarkerPixel) {
    for (const auto& [name, settings] : settingsCases) {
        SCOPED_TRACE(name);
        const auto texels = tonemap(ladder, none, settings);
        expectNonDecreasing(texels);
        // Across the middle of the exposure range every step shows.
        for (std::size_t s = 3; s <= 6; ++s) {
            EXPECT_GT(texels[s][1], texels[s - 1][1]) << steps[s - 1] << " to " << steps[s];
        }
    }
}

// The tone-mapping fields may hold any value, infinities and NaN included. Whatever they hold, more
// light never gives a darker pixel (a value that is not finite would show as a black step), and where
// the settings still leave an exposure range to show, the lit steps of the ladder are not one flat
// colour: an EV pair that is equal, crossed or narrow, a pivot outside the exposure range, mid grey or
// power at 0 or below.
TEST_F(FinalizeRendererGpuTest, AnyPanelValueGivesANonDecreasingCurve) {
    enum class Shows { anything, notBlack, someTones };
    const auto with = [](const std::function<void(TonemapSettings&)>& change) {
        TonemapSettings settings;
        change(settings);
        return settings;
    };
    constexpr float huge = 1e30f;
    constexpr float inf = std::numeric_limits<float>::infinity();
    const TonemapSettings defaults;
    const struct {
        const char* name;
        TonemapSettings settings;
        Shows shows;
    } cases[] = {
        {"EV Min raised to EV Max", with([&](auto& t) { t.evMin = defaults.evMax; }), Shows::someTones},
        {"EV Max lowered to EV Min", with([&](auto& t) { t.evMax = defaults.evMin; }), Shows::notBlack},
        {"EV Min and EV Max both 0", with([](auto& t) { t.evMin = t.evMax = 0.0f; }), Shows::someTones},
        {"EV Min and EV Max crossed", with([](auto& t) { t.evMin = 10.0f, t.evMax = -10.0f; }), Shows::notBlack},
        {"EV Min above the pivot", with([](auto& t) { t.evMin = -2.0f; }), Shows::someTones},
        {"EV Min 0", with([](auto& t) { t.evMin = 0.0f; }), Shows::someTones},
        {"EV Min huge", with([](auto& t) { t.evMin = huge; }), Shows::someTones},
        {"EV Min huge negative", with([](auto& t) { t.evMin = -huge; }), Shows::someTones},
        {"EV Max huge", with([](auto& t) { t.evMax = huge; }), Shows::someTones},
        {"EV Max huge negative", with([](auto& t) { t.evMax = -huge; }), Shows::notBlack},
        {"Mid Gray 0", with([](auto& t) { t.midGray = 0.0f; }), Shows::someTones},
        {"Mid Gray negative", with([](auto& t) { t.midGray = -1.0f; }), Shows::someTones},
        {"Mid Gray huge", with([](auto& t) { t.midGray = huge; }), Shows::anything},
        {"Power 0", with([](auto& t) { t.power = 0.0f; }), Shows::someTones},
        {"Power negative", with([](auto& t) { t.power = -1.0f; }), Shows::someTones},
        {"Power huge", with([](auto& t) { t.power = huge; }), Shows::someTones},
        {"Slope 0", with([](auto& t) { t.slope = 0.0f; }), Shows::anything},
        {"Slope negative", with([](auto& t) { t.slope = -1.0f; }), Shows::anything},
        {"Slope huge", with([](auto& t) { t.slope = huge; }), Shows::someTones},
        {"Offset huge", with([](auto& t) { t.offset = huge; }), Shows::notBlack},
        {"Offset huge negative", with([](auto& t) { t.offset = -huge; }), Shows::anything},
        {"Saturation negative", with([](auto& t) { t.saturation = -1.0f; }), Shows::someTones},
        {"Saturation huge", with([](auto& t) { t.saturation = huge; }), Shows::someTones},
        // A value that is not finite is held on the CPU to the bytes of a finite row above
        // (FinalizeRendererTest covers the hold), except an infinite mid grey: the largest float.
        {"Mid Gray infinite", with([](auto& t) { t.midGray = inf; }), Shows::anything},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto texels = tonemap(ladder, none, c.settings);
        expectNonDecreasing(texels);
        // Green, in the middle of the BGRA texel: the lit steps' darkest and brightest.
        const int darkest = texels[1][1];
        const int brightest = texels[stepCount - 1][1];
        if (c.shows != Shows::anything) {
            EXPECT_GT(brightest, 16) << "the ladder is not all black";
        }
        if (c.shows == Shows::someTones) {
            EXPECT_GT(brightest - darkest, 16) << "the ladder is not one flat colour";
        }
    }
}

TEST_F(FinalizeRendererGpuTest, BloomAddsLight) {
    // Left half without bloom, right half with more bloom in each lower row band.
    const auto scene = [](uint32_t, uint32_t y) { return glm::vec3(y < height / 2 ? 0.0f : 0.18f); };
    const auto bloom = [](uint32_t x, uint32_t y) {
        const float amount = x < width / 2 ? 0.0f : 0.05f * float(1 + (y % (height / 2)) / 6);
        return glm::vec3(amount);
    };
    for (const auto& [name, settings] : settingsCases) {
        SCOPED_TRACE(name);
        const auto withBloom = tonemap(scene, bloom, settings);
        const auto without = tonemap(scene, none, settings);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const Texel& lit = withBloom[y * width + x];
                const Texel& plain = without[y * width + x];
                for (int c = 0; c < 3; ++c) {
                    if (x < width / 2) {
                        ASSERT_EQ(lit[c], plain[c]) << "no bloom at " << x << "," << y;
                    } else {
                        ASSERT_GT(lit[c], plain[c]) << "bloom at " << x << "," << y << ", byte " << c;
                    }
                }
            }
        }
        // More bloom, brighter: the row bands of the right half.
        for (uint32_t y = 6; y < height / 2; y += 6) {
            EXPECT_GT(withBloom[y * width + width - 1][1], withBloom[(y - 6) * width + width - 1][1]) << "row " << y;
        }
    }
}

TEST_F(FinalizeRendererGpuTest, EachColourLandsInItsChannelOfTheTargetFormat) {
    const glm::vec3 primaries[] = {{2.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, {0.0f, 0.0f, 2.0f}};
    const auto columns = [&](uint32_t x, uint32_t) { return primaries[x % 3]; };
    const struct {
        vk::Format format;
        std::array<int, 3> byteOfChannel; // where red, green and blue are stored
    } formats[] = {{vk::Format::eB8G8R8A8Unorm, {2, 1, 0}}, {vk::Format::eR8G8B8A8Unorm, {0, 1, 2}}};
    for (const auto& f : formats) {
        SCOPED_TRACE(vk::to_string(f.format));
        const auto texels = tonemap(columns, none, TonemapSettings{}, f.format);
        for (int primary = 0; primary < 3; ++primary) {
            const Texel& texel = texels[primary];
            for (int other = 0; other < 3; ++other) {
                if (other != primary) {
                    EXPECT_GT(texel[f.byteOfChannel[primary]], texel[f.byteOfChannel[other]] + 64)
                        << "primary " << primary << " against channel " << other;
                }
            }
            EXPECT_EQ(texel[3], 255);
        }
    }
    // Without saturation every colour shows as a grey.
    TonemapSettings grey;
    grey.saturation = 0.0f;
    const auto texels = tonemap(columns, none, grey);
    for (int primary = 0; primary < 3; ++primary) {
        EXPECT_NEAR(texels[primary][0], texels[primary][1], 1) << "primary " << primary;
        EXPECT_NEAR(texels[primary][1], texels[primary][2], 1) << "primary " << primary;
    }
}

} // namespace
