// The sky pass on lavapipe, with validation on: which face a camera sees, the evening-night blend,
// exposure and tint, and that the sky fills exactly the pixels the scene left at the far plane.
#include "renderer/SkyboxRenderer.hpp"
#include "scene/Camera.hpp"
#include "support/Finite.hpp"
#include "support/ImageTransfer.hpp"
#include "support/PassAllocators.hpp"
#include "support/ScenePassTargets.hpp"
#include "support/TemporaryDirectory.hpp"

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr vk::Extent2D extent{64, 64};
constexpr float kHalfTurn = glm::pi<float>();
constexpr float kQuarterTurn = glm::half_pi<float>();

enum Face { PX, NX, PY, NY, PZ, NZ };

// One colour per face, in both skies; every value is exact in the packed format and in half floats.
using FaceColors = std::array<glm::vec3, 6>;
const FaceColors dayColors{{{1.0f, 0.0f, 0.0f},
                            {0.0f, 1.0f, 0.0f},
                            {0.0f, 0.0f, 1.0f},
                            {1.0f, 1.0f, 0.0f},
                            {0.0f, 1.0f, 1.0f},
                            {1.0f, 0.5f, 0.25f}}};
const FaceColors nightColors{{{0.0f, 0.25f, 0.5f},
                              {0.5f, 0.0f, 0.25f},
                              {0.25f, 0.5f, 0.0f},
                              {0.5f, 0.5f, 0.5f},
                              {0.25f, 0.0f, 0.0f},
                              {0.0f, 0.0f, 0.125f}}};

// Six uniform 4 x 4 faces in a directory of their own.
CubemapFacePaths writeFaces(const test::TemporaryDirectory& directory, const std::string& name,
                            const FaceColors& colors) {
    std::filesystem::create_directories(directory.path() / name);
    const CubemapFacePaths paths = cubemapFacePaths(directory.path() / name);
    for (std::size_t face = 0; face < 6; ++face) {
        std::vector<float> rgb;
        for (int texel = 0; texel < 16; ++texel) {
            rgb.insert(rgb.end(), {colors[face].r, colors[face].g, colors[face].b});
        }
        if (stbi_write_hdr(paths[face].c_str(), 4, 4, 3, rgb.data()) == 0) {
            throw std::runtime_error("cannot write " + paths[face]);
        }
    }
    return paths;
}

// Looking from `position` with (pitch, yaw, roll); with a 70 degree field of view, the picture of a
// camera looking straight at a face lies inside that face.
Camera cameraLooking(glm::vec3 angles, glm::vec3 position = glm::vec3(0.0f)) {
    Camera camera(1.2217305f, 0.01f, position, angles);
    camera.width = static_cast<float>(extent.width);
    camera.height = static_cast<float>(extent.height);
    camera.updateProjection();
    return camera;
}

void expectColor(const glm::vec4& actual, const glm::vec3& expected, const std::string& where) {
    for (int c = 0; c < 3; ++c) {
        ASSERT_NEAR(actual[c], expected[c], 2e-3f * (1.0f + expected[c])) << where << " channel " << c;
    }
    ASSERT_EQ(actual.a, 1.0f) << where;
}

class SkyboxRendererGpuTest : public test::GpuTest {
protected:
    SkyboxRendererGpuTest() {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        renderer.createPipeline(gpu.device(), loader, targets.framebuffer);
    }

    struct Sky {
        float ev = 0.0f;
        float dayNight = 0.0f;
        glm::vec3 tint{1.0f};
        float rotation = 0.0f;
    };

    // The sky over a colour of `marker` and a depth of 0 (nothing drawn) except where `depth` says.
    std::vector<glm::vec4> render(const Camera& camera, const Sky& sky, const Cubemap& day, const Cubemap& night,
                                  const std::vector<float>& depth = {}) {
        test::fillHdrColor(gpu, targets.color, marker);
        std::vector<float> texels = depth;
        texels.resize(extent.width * extent.height, 0.0f);
        test::writeImage(gpu, targets.depth, std::as_bytes(std::span(texels)));
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            renderer.execute(frame.into(cmd), targets.framebuffer, camera, day, night, sky.ev, sky.dayNight, sky.tint,
                             sky.rotation);
        });
        return test::readHdrColor(gpu, targets.color);
    }

    Cubemap loadSky(const std::string& name, const FaceColors& colors) {
        return Cubemap(gpu.allocator(), gpu.device(), gpu.queue(), gpu.queue(), writeFaces(directory, name, colors));
    }

    const glm::vec4 marker{9.0f, 7.0f, 5.0f, 1.0f}; // what the scene left
    test::TemporaryDirectory directory;
    ShaderLoader loader;
    test::HdrTargets targets{gpu, extent, vk::SampleCountFlagBits::e1};
    SkyboxRenderer renderer{gpu.device()};
};

TEST_F(SkyboxRendererGpuTest, TheCameraSeesTheFaceItLooksAt) {
    const Cubemap day = loadSky("day", dayColors);
    const Cubemap night = loadSky("night", nightColors);
    const struct {
        const char* name;
        glm::vec3 angles; // pitch, yaw, roll
        float rotation;   // the sky's turn, degrees
        Face face;
        glm::vec3 position;
    } cases[] = {
        {"along -Z", {0.0f, 0.0f, 0.0f}, 0.0f, NZ, glm::vec3(0.0f)},
        {"along -Z from far away", {0.0f, 0.0f, 0.0f}, 0.0f, NZ, {300.0f, 40.0f, -120.0f}},
        {"turned left to -X", {0.0f, kQuarterTurn, 0.0f}, 0.0f, NX, glm::vec3(0.0f)},
        {"turned right to +X", {0.0f, -kQuarterTurn, 0.0f}, 0.0f, PX, glm::vec3(0.0f)},
        {"turned round to +Z", {0.0f, kHalfTurn, 0.0f}, 0.0f, PZ, glm::vec3(0.0f)},
        {"up", {kQuarterTurn, 0.0f, 0.0f}, 0.0f, PY, glm::vec3(0.0f)},
        {"down", {-kQuarterTurn, 0.0f, 0.0f}, 0.0f, NY, glm::vec3(0.0f)},
        {"along -Z, rolled", {0.0f, 0.0f, 0.5f}, 0.0f, NZ, glm::vec3(0.0f)},
        {"along -Z under a sky turned a quarter", {0.0f, 0.0f, 0.0f}, 90.0f, PX, glm::vec3(0.0f)},
        {"turned left under a sky turned a quarter", {0.0f, kQuarterTurn, 0.0f}, 90.0f, NZ, glm::vec3(0.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sky sky;
        sky.rotation = c.rotation;
        const auto color = render(cameraLooking(c.angles, c.position), sky, day, night);
        // The middle of the picture, well inside the face however the camera is rolled.
        for (uint32_t y = extent.height / 4; y < extent.height * 3 / 4; ++y) {
            for (uint32_t x = extent.width / 4; x < extent.width * 3 / 4; ++x) {
                expectColor(color[y * extent.width + x], dayColors[c.face],
                            std::to_string(x) + "," + std::to_string(y));
            }
        }
    }
}

TEST_F(SkyboxRendererGpuTest, BlendsEveningIntoNightThenScalesByExposureAndTint) {
    const Cubemap day = loadSky("day", dayColors);
    const Cubemap night = loadSky("night", nightColors);
    const glm::vec3 dayColor = dayColors[NZ];     // (1, 0.5, 0.25)
    const glm::vec3 nightColor = nightColors[NZ]; // (0, 0, 0.125)
    const struct {
        const char* name;
        Sky sky;
        glm::vec3 expected;
    } cases[] = {
        {"evening", {0.0f, 0.0f, glm::vec3(1.0f), 0.0f}, dayColor},
        {"halfway", {0.0f, 0.5f, glm::vec3(1.0f), 0.0f}, {0.5f, 0.25f, 0.1875f}},
        {"night", {0.0f, 1.0f, glm::vec3(1.0f), 0.0f}, nightColor},
        {"evening, EV 2", {2.0f, 0.0f, glm::vec3(1.0f), 0.0f}, 4.0f * dayColor},
        {"night, EV -1", {-1.0f, 1.0f, glm::vec3(1.0f), 0.0f}, 0.5f * nightColor},
        {"evening, tinted", {1.0f, 0.0f, {0.5f, 1.0f, 2.0f}, 0.0f}, {1.0f, 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto color = render(cameraLooking(glm::vec3(0.0f)), c.sky, day, night);
        for (const std::size_t i : {std::size_t(0), color.size() / 2 + extent.width / 2, color.size() - 1}) {
            expectColor(color[i], c.expected, "pixel " + std::to_string(i));
        }
    }
}

// A tint typed as the largest float, over a sky with a face brighter than 1 and channels at 0: the
// sky comes out as bright as the HDR colour holds, and every texel finite.
TEST_F(SkyboxRendererGpuTest, TheLargestTintGivesTheBrightestFiniteSky) {
    FaceColors bright = dayColors;
    bright[NZ] = {2.0f, 0.0f, 0.5f};
    const Cubemap day = loadSky("day", bright);
    const Cubemap night = loadSky("night", nightColors);
    constexpr float largest = std::numeric_limits<float>::max();
    for (const float dayNight : {0.0f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << "day-night " << dayNight);
        const Sky sky{1.5f, dayNight, glm::vec3(largest), 0.0f};
        const auto color = render(cameraLooking(glm::vec3(0.0f)), sky, day, night);
        EXPECT_EQ(test::nonFiniteTexels(color), 0u) << "of " << color.size();
        const glm::vec4 centre = color[color.size() / 2 + extent.width / 2];
        EXPECT_EQ(centre.r, 65504.0f) << "the largest half float";
        EXPECT_GT(centre.b, 1000.0f);
    }
}

// The scene pass loads the colour the previous frame left: wherever the depth is still at the far
// plane, the sky must overwrite it, and nowhere else.
TEST_F(SkyboxRendererGpuTest, DrawsOnlyWhereTheDepthIsClear) {
    const Cubemap day = loadSky("day", dayColors);
    const Cubemap night = loadSky("night", nightColors);
    std::vector<float> depth(extent.width * extent.height, 0.0f);
    for (uint32_t y = 0; y < extent.height; ++y) {
        for (uint32_t x = 0; x < extent.width; ++x) {
            // The left half is geometry, near and very far; a last column too.
            if (x < extent.width / 2) {
                depth[y * extent.width + x] = y % 2 == 0 ? 0.5f : 1e-6f;
            } else if (x == extent.width - 1) {
                depth[y * extent.width + x] = 1.0f;
            }
        }
    }
    const auto color = render(cameraLooking(glm::vec3(0.0f)), Sky{}, day, night, depth);
    for (uint32_t y = 0; y < extent.height; ++y) {
        for (uint32_t x = 0; x < extent.width; ++x) {
            const glm::vec4 pixel = color[y * extent.width + x];
            const std::string where = std::to_string(x) + "," + std::to_string(y);
            if (depth[y * extent.width + x] > 0.0f) {
                ASSERT_EQ(pixel, marker) << where;
            } else {
                expectColor(pixel, dayColors[NZ], where);
            }
        }
    }
}

TEST_F(SkyboxRendererGpuTest, ThePipelineFollowsTheSampleCountOfTheFramebuffer) {
    const Cubemap day = loadSky("day", dayColors);
    const Cubemap night = loadSky("night", nightColors);
    test::HdrTargets multisampled(gpu, extent, vk::SampleCountFlagBits::e4);
    renderer.createPipeline(gpu.device(), loader, multisampled.framebuffer);
    EXPECT_EQ(renderer.pipeline.config.rasterizationSamples, vk::SampleCountFlagBits::e4);
    const test::PassAllocators frame(gpu);
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        renderer.execute(frame.into(cmd), multisampled.framebuffer, cameraLooking(glm::vec3(0.0f)), day, night, 0.0f,
                         0.0f, glm::vec3(1.0f), 0.0f);
    });
    EXPECT_EQ(multisampled.color.state, ImageResourceState::ColorAttachmentReadWrite);

    renderer.createPipeline(gpu.device(), loader, targets.framebuffer);
    EXPECT_EQ(renderer.pipeline.config.rasterizationSamples, vk::SampleCountFlagBits::e1);
    const auto color = render(cameraLooking(glm::vec3(0.0f)), Sky{}, day, night);
    expectColor(color[0], dayColors[NZ], "after the rebuild");
}

// The generated skies with the values the sunset moves between: the evening sky by day, the night
// sky once the sun is 18 degrees below the horizon.
TEST_F(SkyboxRendererGpuTest, TheGeneratedEveningSkyDarkensIntoTheNight) {
    const std::filesystem::path skies = std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/skybox";
    const Cubemap eveningSky(gpu.allocator(), gpu.device(), gpu.queue(), gpu.queue(),
                             cubemapFacePaths(skies / "evening_sky"));
    const Cubemap nightSky(gpu.allocator(), gpu.device(), gpu.queue(), gpu.queue(),
                           cubemapFacePaths(skies / "night_sky"));
    // Looking a little up.
    const Camera camera = cameraLooking({0.15f, 0.0f, 0.0f});
    const auto topBrightness = [&](const Sky& sky) {
        const auto color = render(camera, sky, eveningSky, nightSky);
        double sum = 0.0;
        for (uint32_t i = 0; i < extent.width * extent.height / 4; ++i) {
            EXPECT_NE(color[i], marker) << "the sky covers every pixel";
            sum += color[i].r + color[i].g + color[i].b;
        }
        return sum / (extent.width * extent.height / 4) / 3.0;
    };
    const double evening = topBrightness({1.5f, 0.0f, glm::vec3(1.0f), 26.0f});
    const double dusk = topBrightness({-0.375f, 0.5f, glm::vec3(1.0f), 26.0f});
    const double night = topBrightness({-2.25f, 1.0f, glm::vec3(1.0f), 26.0f});
    EXPECT_GT(evening, 1.0) << "the evening sky is bright";
    EXPECT_LT(dusk, evening);
    EXPECT_LT(night, dusk);
    EXPECT_LT(night, evening / 100.0) << "the night sky is dark";
    EXPECT_GT(night, 0.0) << "but not black";
}

} // namespace
