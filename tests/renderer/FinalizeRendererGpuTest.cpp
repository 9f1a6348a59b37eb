// The tone-mapping pass on lavapipe: known HDR and bloom values become the expected BGRA bytes.
#include "renderer/FinalizeRenderer.hpp"
#include "support/GpuTestContext.hpp"
#include "support/PassAllocators.hpp"
#include "support/ImageTransfer.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t width = 67; // not a multiple of the 8 x 8 workgroup
constexpr uint32_t height = 35;

// The display curve, written independently of the shader from its definition.
double toneMapChannel(double value, const TonemapSettings& s) {
    const double range = double(s.evMax) - s.evMin;
    const double ev = std::log2(std::max(value / s.midGray, 1e-10));
    const double x = std::clamp((ev - s.evMin) / range, 0.0, 1.0);
    const double pivot = (std::log2(0.18) - s.evMin) / range;
    const double target = std::pow(0.18, 1.0 / 2.2);
    const double scale = std::pow(pivot / (1.0 - pivot), 2.0) * (1.0 - target) / target;
    const double odds = std::pow(x / std::max(1.0 - x, 1e-6), 2.0);
    const double display = odds / (odds + scale);
    return std::pow(std::max(display * s.slope + s.offset, 0.0), double(s.power));
}

double srgbEncode(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// B, G, R, A bytes.
std::array<int, 4> expectedTexel(const glm::vec3& hdr, const TonemapSettings& s) {
    glm::dvec3 graded;
    for (int c = 0; c < 3; ++c) {
        graded[c] = toneMapChannel(std::max(double(hdr[c]), 0.0), s);
    }
    const double luma = glm::dot(graded, glm::dvec3(0.2126, 0.7152, 0.0722));
    std::array<int, 4> texel{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c) {
        const double display = std::clamp(luma + s.saturation * (graded[c] - luma), 0.0, 1.0);
        texel[2 - c] = int(std::lround(srgbEncode(std::pow(display, 2.2)) * 255.0));
    }
    return texel;
}

ImageWithView makeImage(const test::GpuTestContext& gpu, vk::Format format, vk::ImageUsageFlags usage) {
    ImageDesc desc;
    desc.format = format;
    desc.aspect = vk::ImageAspectFlagBits::eColor;
    desc.width = width;
    desc.height = height;
    desc.usage = usage;
    return ImageWithView(gpu.device(), gpu.allocator(), desc);
}

// Half-float RGBA texels, as the HDR attachments hold them; `values` gives the exact stored values.
std::vector<std::byte> halfTexels(const std::vector<glm::vec3>& colors, std::vector<glm::vec3>& values) {
    std::vector<std::byte> bytes(colors.size() * 8);
    values.clear();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const uint64_t packed = glm::packHalf4x16(glm::vec4(colors[i], 1.0f));
        std::memcpy(bytes.data() + 8 * i, &packed, 8);
        values.push_back(glm::vec3(glm::unpackHalf4x16(packed)));
    }
    return bytes;
}

class FinalizeRendererGpuTest : public test::GpuTest {};

TEST_F(FinalizeRendererGpuTest, KnownHdrValuesGiveTheExpectedSwapchainBytes) {
    const vk::Device device = gpu.device();
    ShaderLoader loader;
    loader.baseDirectory = VELMORA_SOURCE_DIR;
    FinalizeRenderer renderer(device);
    renderer.createPipeline(device, loader);

    // Dark to far over white, grey and coloured, negative and zero; bloom is added in the lower rows.
    const glm::vec3 palette[] = {{0.0f, 0.0f, 0.0f},    {0.001f, 0.001f, 0.001f}, {0.045f, 0.045f, 0.045f},
                                 {0.18f, 0.18f, 0.18f}, {0.72f, 0.72f, 0.72f},    {1.0f, 1.0f, 1.0f},
                                 {4.0f, 4.0f, 4.0f},    {60.0f, 60.0f, 60.0f},    {2.0f, 0.0f, 0.0f},
                                 {0.0f, 0.5f, 0.0f},    {0.0f, 0.0f, 3.0f},       {0.9f, 0.3f, 0.05f},
                                 {-1.0f, 0.2f, 0.4f}};
    std::vector<glm::vec3> hdrColors;
    std::vector<glm::vec3> bloomColors;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            hdrColors.push_back(palette[(x + 3 * y) % std::size(palette)]);
            bloomColors.push_back(y < height / 2 ? glm::vec3(0.0f) : glm::vec3(0.25f, 0.5f, 1.0f) * float(x % 4));
        }
    }
    std::vector<glm::vec3> hdrValues;
    std::vector<glm::vec3> bloomValues;
    constexpr auto sampledUsage = vk::ImageUsageFlagBits::eSampled;
    ImageWithView hdr = makeImage(gpu, vk::Format::eR16G16B16A16Sfloat, sampledUsage);
    ImageWithView bloom = makeImage(gpu, vk::Format::eR16G16B16A16Sfloat, sampledUsage);
    ImageWithView output = makeImage(gpu, vk::Format::eB8G8R8A8Unorm, vk::ImageUsageFlagBits::eStorage);
    test::writeImage(gpu, hdr, halfTexels(hdrColors, hdrValues));
    test::writeImage(gpu, bloom, halfTexels(bloomColors, bloomValues));
    Framebuffer target(vk::Extent2D(width, height));
    target.colorAttachments = {ImageViewPair(output, output)};

    TonemapSettings graded;
    graded.evMin = -8.0f;
    graded.evMax = 6.0f;
    graded.midGray = 0.5f;
    graded.offset = 0.0f;
    graded.slope = 1.1f;
    graded.power = 0.9f;
    graded.saturation = 0.3f;
    for (const TonemapSettings& settings : {TonemapSettings{}, graded}) {
        SCOPED_TRACE(settings.evMin);
        // A sentinel shows any texel the pass leaves out.
        test::writeImage(gpu, output, std::vector<std::byte>(width * height * 4, std::byte{0x5A}));
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            // The bloom pass leaves its result readable; the tone-mapping pass expects it so.
            bloom.barrier(cmd, ImageResourceState::ComputeSampledRead);
            renderer.execute(frame.into(cmd), hdr.transientPair(), target, bloom, settings);
        });
        EXPECT_EQ(output.state, ImageResourceState::ComputeStorageWrite);
        EXPECT_EQ(hdr.state, ImageResourceState::ComputeSampledRead);

        const auto bytes = test::readImage(gpu, output, 0, 4);
        int mismatches = 0;
        for (std::size_t i = 0; i < hdrValues.size() && mismatches < 5; ++i) {
            const auto expected = expectedTexel(hdrValues[i] + bloomValues[i], settings);
            for (int c = 0; c < 4; ++c) {
                const int actual = std::to_integer<int>(bytes[4 * i + c]);
                if (std::abs(actual - expected[c]) > 1) {
                    ADD_FAILURE() << "texel " << i % width << "," << i / width << " byte " << c << ": " << actual
                                  << " instead of " << expected[c];
                    ++mismatches;
                }
            }
        }
    }
}

} // namespace
