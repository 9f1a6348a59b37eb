// The ambient occlusion on lavapipe, over depths of known scenes: an open plane stays unoccluded, an
// inner corner darkens at its crease, the blur keeps depth edges, and the noise file must exist.
#include "renderer/RenderTargets.hpp"
#include "renderer/SSAORenderer.hpp"
#include "support/FatalMessage.hpp"
#include "support/GpuTestContext.hpp"
#include "support/ImageTransfer.hpp"
#include "support/LogCapture.hpp"
#include "support/PassAllocators.hpp"
#include "support/ScenePassTargets.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr vk::Extent2D extent{64, 64};
const std::filesystem::path noiseFile = std::filesystem::path(VELMORA_SOURCE_DIR) / ssaoNoisePath;

// The depth (reverse Z, infinite far plane) that frontCamera sees at every pixel when each ray stops at
// the given view distance (along -Z); 0 or less is the sky.
std::vector<float> depthsOf(const Camera& camera, const std::function<float(glm::vec3 direction)>& distanceAlong) {
    std::vector<float> depths(extent.width * extent.height);
    const float t = std::tan(camera.fov * 0.5f);
    for (uint32_t y = 0; y < extent.height; ++y) {
        for (uint32_t x = 0; x < extent.width; ++x) {
            const float ndcX = (x + 0.5f) / extent.width * 2.0f - 1.0f;
            const float ndcY = 1.0f - (y + 0.5f) / extent.height * 2.0f;
            const float distance = distanceAlong({ndcX * t * camera.aspect, ndcY * t, -1.0f});
            depths[y * extent.width + x] = distance > 0.0f ? camera.near / distance : 0.0f;
        }
    }
    return depths;
}

// A wall at z = 0 facing the camera (2 units away) standing on a floor at y = -0.5: their crease runs
// across the lower part of the view.
float wallOnFloor(glm::vec3 direction) {
    const float wall = 2.0f;
    const float floor = direction.y < 0.0f ? -0.5f / direction.y : 1e9f;
    return std::min(wall, floor);
}

class SSAORendererGpuTest : public test::GpuTest {
protected:
    SSAORendererGpuTest() { loader.baseDirectory = VELMORA_SOURCE_DIR; }

    ImageWithView occlusionImage(const char* name, vk::Extent2D size, bool bentNormals) {
        return createRenderTarget(gpu.device(), gpu.allocator(), name, aoFormat(bentNormals),
                                  vk::ImageAspectFlagBits::eColor, vk::SampleCountFlagBits::e1, size,
                                  vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage);
    }

    // The visibility (red, 0 to 1) and, with bent normals, the decoded bent normals, row by row.
    struct Occlusion {
        vk::Extent2D size;
        std::vector<float> visibility;
        std::vector<glm::vec3> bentNormals;

        float at(uint32_t x, uint32_t y) const { return visibility[y * size.width + x]; }
        // The mean over the pixels of the full-resolution rectangle [x0, x1) x [y0, y1).
        float mean(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
            const uint32_t scale = extent.width / size.width;
            double sum = 0.0;
            uint32_t count = 0;
            for (uint32_t y = y0 / scale; y < y1 / scale; ++y) {
                for (uint32_t x = x0 / scale; x < x1 / scale; ++x) {
                    sum += at(x, y);
                    ++count;
                }
            }
            return float(sum / count);
        }
    };

    Occlusion read(ImageWithView& image, bool bentNormals) {
        const uint32_t texelSize = bentNormals ? 4 : 1;
        const auto bytes = test::readImage(gpu, image, 0, texelSize);
        Occlusion result;
        result.size = vk::Extent2D(image.properties.width, image.properties.height);
        for (std::size_t i = 0; i < bytes.size(); i += texelSize) {
            result.visibility.push_back(float(std::to_integer<uint8_t>(bytes[i])) / 255.0f);
            if (bentNormals) {
                glm::vec3 encoded;
                for (int c = 0; c < 3; ++c) {
                    encoded[c] = float(std::to_integer<uint8_t>(bytes[i + 1 + c])) / 255.0f;
                }
                result.bentNormals.push_back(encoded * 2.0f - 1.0f);
            }
        }
        return result;
    }

    // The whole pass over the depths, into occlusion images of half or full resolution.
    Occlusion occlusionOf(const std::vector<float>& depths, bool halfResolution, bool bentNormals,
                          int32_t slices = 4, int32_t samples = 8, float exponent = 1.0f) {
        SSAORenderer renderer(gpu.device(), gpu.allocator(), gpu.queue(), noiseFile);
        renderer.createPipelines(gpu.device(), loader, slices, samples, bentNormals);
        renderer.radius = 0.5f;
        renderer.exponent = exponent;
        renderer.depthBias = 0.0f;
        renderer.filterSharpness = 20.0f;
        ImageWithView depth = test::depthCopyHolding(gpu, extent, depths);
        const vk::Extent2D size = aoExtent(extent, halfResolution);
        ImageWithView intermediary = occlusionImage("ao_intermediary_image", size, bentNormals);
        ImageWithView result = occlusionImage("ao_result_image", size, bentNormals);
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            renderer.execute(frame.into(cmd), camera.projection, camera.near, depth.transientPair(),
                             intermediary.transientPair(), result.transientPair());
        });
        return read(result, bentNormals);
    }

    ShaderLoader loader;
    Camera camera = test::frontCamera(extent);
};

TEST_F(SSAORendererGpuTest, APlaneFacingTheCameraIsOpenAndAnInnerCornerDarkensAtItsCrease) {
    const auto plane = depthsOf(camera, [](glm::vec3) { return 2.0f; });
    const auto corner = depthsOf(camera, wallOnFloor);
    // The crease: the floor's row straight below the wall's foot; one unit above it on the wall.
    const uint32_t creaseRow = 45;  // y = -0.5 on the wall, 2 units away
    const uint32_t openWallRow = 18; // y = +0.5
    for (const bool halfResolution : {false, true}) {
        for (const bool bentNormals : {false, true}) {
            SCOPED_TRACE(std::string(halfResolution ? "half" : "full") + " resolution" +
                         (bentNormals ? ", bent normals" : ""));
            const Occlusion open = occlusionOf(plane, halfResolution, bentNormals);
            EXPECT_GT(open.mean(8, 8, 56, 56), 0.95f);
            for (uint32_t y = 8; y < 56; y += 4) {
                EXPECT_GT(open.mean(8, y, 56, y + 2), 0.9f) << "row " << y;
            }

            const Occlusion crease = occlusionOf(corner, halfResolution, bentNormals);
            const float atCrease = crease.mean(16, creaseRow - 2, 48, creaseRow + 2);
            const float onTheWall = crease.mean(16, openWallRow - 2, 48, openWallRow + 2);
            EXPECT_LT(atCrease, 0.8f);
            EXPECT_GT(onTheWall, 0.95f);
            EXPECT_LT(atCrease, onTheWall - 0.15f);

            if (bentNormals) {
                // Open surfaces bend nothing: the bent normal is the wall's own, towards the viewer.
                const uint32_t scale = halfResolution ? 2 : 1;
                const glm::vec3 bent = open.bentNormals[(32 / scale) * open.size.width + 32 / scale];
                EXPECT_NEAR(glm::length(bent), 1.0f, 0.05f);
                EXPECT_GT(bent.z, 0.95f);
                // Above the crease the open side is up, away from the floor.
                const glm::vec3 wallFoot = crease.bentNormals[((creaseRow - 3) / scale) * crease.size.width + 32 / scale];
                EXPECT_GT(wallFoot.y, 0.1f);
            }
        }
    }
}

// A plane 0.2 units away seen through holes of 2 x 2 pixels in a screen of occluders. At the near
// plane, 0.00001 units away, the occluders lie almost on the plane's view rays: the horizon's cosine,
// between two nearly parallel directions, rounds to either side of 1. Such occluders close the horizon
// as occluders 0.01 units away do, just off the rays, whose cosine stays below 1.
TEST_F(SSAORendererGpuTest, OccludersOnTheViewRayCloseTheHorizonAsOccludersJustOffIt) {
    camera = test::frontCamera(extent, 1e-5f);
    const auto holesIn = [&](float occluderDistance) {
        std::vector<float> depths(extent.width * extent.height);
        for (uint32_t i = 0; i < depths.size(); ++i) {
            const bool hole = i % extent.width % 4 < 2 && i / extent.width % 4 < 2;
            depths[i] = camera.near / (hole ? 0.2f : occluderDistance);
        }
        return depths;
    };
    for (const bool bentNormals : {false, true}) {
        SCOPED_TRACE(bentNormals ? "bent normals" : "visibility only");
        const Occlusion onTheRays = occlusionOf(holesIn(camera.near), false, bentNormals);
        const Occlusion offTheRays = occlusionOf(holesIn(0.01f), false, bentNormals);
        int differing = 0;
        int holes = 0;
        float holeVisibility = 0.0f;
        for (uint32_t y = 0; y < extent.height; ++y) {
            for (uint32_t x = 0; x < extent.width; ++x) {
                if (x % 4 < 2 && y % 4 < 2) {
                    ++holes;
                    holeVisibility += offTheRays.at(x, y);
                    if (std::abs(onTheRays.at(x, y) - offTheRays.at(x, y)) > 2.5f / 255.0f && ++differing <= 5) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << onTheRays.at(x, y) << " on the rays, "
                                      << offTheRays.at(x, y) << " off them";
                    }
                }
            }
        }
        EXPECT_EQ(differing, 0) << "of " << holes << " pixels of the plane";
        // An open plane keeps above 0.95 (the first test).
        EXPECT_LT(holeVisibility / float(holes), 0.8f) << "the occluders darken the plane";
    }
}

TEST_F(SSAORendererGpuTest, TheFilterKeepsADepthEdge) {
    // Occlusion 0.2 left of column 32 and 1 right of it; the depth either jumps there or is flat.
    SSAORenderer renderer(gpu.device(), gpu.allocator(), gpu.queue(), noiseFile);
    renderer.createPipelines(gpu.device(), loader, 3, 6, false);
    std::vector<std::byte> input(extent.width * extent.height);
    for (uint32_t i = 0; i < input.size(); ++i) {
        input[i] = std::byte(i % extent.width < 32 ? 51 : 255);
    }
    const auto filtered = [&](const std::vector<float>& depths) {
        ImageWithView depth = test::depthCopyHolding(gpu, extent, depths);
        ImageWithView source = occlusionImage("ao_result_image", extent, false);
        ImageWithView target = occlusionImage("ao_intermediary_image", extent, false);
        test::writeImage(gpu, source, input);
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            // The sampling step leaves the depth readable; the filter alone does not.
            depth.barrier(cmd, ImageResourceState::ComputeSampledRead);
            renderer.filterPass(frame.into(cmd), depth.transientPair(), source.transientPair(), target.transientPair(),
                                {{1.0f, 0.0f}, camera.near, 20.0f, 1.0f});
        });
        return read(target, false);
    };
    const auto edge = filtered(depthsOf(camera, [](glm::vec3 d) { return d.x < 0.0f ? 1.0f : 4.0f; }));
    const auto flat = filtered(depthsOf(camera, [](glm::vec3) { return 2.0f; }));
    for (const uint32_t y : {0u, 20u, 63u}) {
        EXPECT_NEAR(edge.at(31, y), 0.2f, 1.5f / 255.0f) << "row " << y;
        EXPECT_NEAR(edge.at(32, y), 1.0f, 1.5f / 255.0f) << "row " << y;
        EXPECT_GT(flat.at(31, y), 0.3f) << "row " << y;
        EXPECT_LT(flat.at(32, y), 0.9f) << "row " << y;
        // Far from the edge the blur of a constant is the constant.
        EXPECT_NEAR(flat.at(8, y), 0.2f, 1.5f / 255.0f) << "row " << y;
    }
}

// The exponent shapes the filtered visibility once: with exponent k every pixel holds the k-th power of
// what exponent 1 gives, within the rounding of the 8-bit image.
TEST_F(SSAORendererGpuTest, TheExponentRaisesTheFilteredVisibilityOnce) {
    const auto corner = depthsOf(camera, wallOnFloor);
    for (const bool halfResolution : {false, true}) {
        SCOPED_TRACE(halfResolution ? "half resolution" : "full resolution");
        const Occlusion linear = occlusionOf(corner, halfResolution, false);
        // Enough visibility in between 0 and 1 for the powers to differ by far more than the rounding.
        const auto between = std::count_if(linear.visibility.begin(), linear.visibility.end(),
                                           [](float v) { return v > 0.2f && v < 0.8f; });
        ASSERT_GT(between, 20);

        for (const float exponent : {0.0f, 0.5f, 2.0f, 3.0f}) {
            SCOPED_TRACE(testing::Message() << "exponent " << exponent);
            const Occlusion shaped = occlusionOf(corner, halfResolution, false, 4, 8, exponent);
            ASSERT_EQ(shaped.visibility.size(), linear.visibility.size());
            constexpr float halfStep = 0.5f / 255.0f;
            int mismatches = 0;
            for (std::size_t i = 0; i < linear.visibility.size(); ++i) {
                // The stored value stands for anything within half a step of it.
                const float v = linear.visibility[i];
                const float low = std::pow(std::max(v - halfStep, 0.0f), exponent) - halfStep - 1e-4f;
                const float high = std::pow(std::min(v + halfStep, 1.0f), exponent) + halfStep + 1e-4f;
                const float actual = shaped.visibility[i];
                if ((actual < low || actual > high) && ++mismatches <= 5) {
                    ADD_FAILURE() << "pixel " << i << ": " << actual << " for " << v << ", expected within [" << low
                                  << ", " << high << "]";
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// Counts typed past the panel's sliders become the pass's specialization constants: unheld, 100000
// slices of 100000 samples would be a dispatch that never ends.
TEST_F(SSAORendererGpuTest, SliceAndSampleCountsAreHeldToTheirPanelRanges) {
    const auto corner = depthsOf(camera, wallOnFloor);
    struct Case {
        int32_t slices, samples;
        int32_t heldSlices, heldSamples;
    };
    // Unheld, the last row would never end; a row before it fails first.
    for (const Case& c : {Case{17, 33, 16, 32}, Case{0, 0, 1, 1}, Case{-5, -7, 1, 1}, Case{100000, 100000, 16, 32}}) {
        SCOPED_TRACE(testing::Message() << c.slices << " slices, " << c.samples << " samples");
        ASSERT_EQ(occlusionOf(corner, true, false, c.slices, c.samples).visibility,
                  occlusionOf(corner, true, false, c.heldSlices, c.heldSamples).visibility);
    }

    SSAORenderer renderer(gpu.device(), gpu.allocator(), gpu.queue(), noiseFile);
    const test::LogCapture log;
    renderer.createPipelines(gpu.device(), loader, 40, 0, false);
    renderer.createPipelines(gpu.device(), loader, -1, 50, false);
    EXPECT_EQ(test::occurrences(log.text(), "WRN"), 2u) << log.text();
    EXPECT_NE(log.text().find("SSAO \"Slices\" 40 is outside its range 1 to 16: 16 is used"), std::string::npos);
    EXPECT_NE(log.text().find("SSAO \"Samples\" 0 is outside its range 1 to 32: 1 is used"), std::string::npos);
}

TEST_F(SSAORendererGpuTest, AMissingOrUndecodableNoiseFileIsFatalNamingIt) {
    test::TemporaryDirectory directory;
    const auto missing = directory.path() / "missing.png";
    const auto broken = directory.write("broken.png", "not a png");
    for (const auto& path : {missing, broken}) {
        SCOPED_TRACE(path.string());
        const std::string message =
            test::fatalMessage([&] { SSAORenderer(gpu.device(), gpu.allocator(), gpu.queue(), path); });
        EXPECT_TRUE(message.starts_with("Failed to load image '" + path.string() + "'")) << message;
    }
}

} // namespace
