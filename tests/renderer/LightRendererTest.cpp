// The light tiles' CPU side: the pixel-to-view factors against the projection, the dispatch grid,
// and which queue families share the scene's light buffer that the tiles read.
#include "renderer/LightRenderer.hpp"
#include "renderer/PixelToView.hpp"
#include "scene/Camera.hpp"
#include "scene/SceneLoader.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The pixel (x, y) - centres at whole numbers, row 0 at the top - where a view point lands.
glm::vec2 pixelOf(const glm::mat4& projection, vk::Extent2D grid, const glm::vec3& view) {
    const glm::vec4 clip = projection * glm::vec4(view, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {(ndc.x + 1.0f) * 0.5f * grid.width - 0.5f, (1.0f - ndc.y) * 0.5f * grid.height - 0.5f};
}

TEST(LightRendererTest, PixelToViewFactorsInvertTheProjection) {
    for (const vk::Extent2D grid : {vk::Extent2D{1600, 900}, vk::Extent2D{64, 48}, vk::Extent2D{1, 1}}) {
        Camera camera(glm::radians(70.0f), 0.1f, glm::vec3(0.0f), glm::vec3(0.0f));
        camera.width = float(grid.width);
        camera.height = float(grid.height);
        camera.updateProjection();
        const glm::vec4 f = pixelToViewFactors(camera.projection, grid);
        for (const glm::vec3 point : {glm::vec3(0.3f, -0.2f, -2.0f), glm::vec3(-4.0f, 1.5f, -9.0f)}) {
            const glm::vec2 pixel = pixelOf(camera.projection, grid, point);
            const float distance = -point.z;
            // x is right, and y up in view space while rows go down.
            EXPECT_NEAR((pixel.x * f.x + f.z) * distance, point.x, 1e-4f);
            EXPECT_NEAR(-(pixel.y * f.y + f.w) * distance, point.y, 1e-4f);
        }
    }
}

TEST(LightRendererTest, PushBlockCarriesTheInverseView) {
    const glm::mat4 view = glm::lookAt(glm::vec3(3.0f, 2.0f, 5.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 projection = glm::perspective(1.0f, 1.5f, 0.1f, 100.0f);
    const LightTilePushConstants push = makeLightTilePushConstants(projection, view, 0.1f, {64, 48}, 2.5f);
    const glm::mat4 product = view * push.inverseView;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, 1e-5f);
        }
    }
    EXPECT_EQ(push.pixelToView, pixelToViewFactors(projection, {64, 48}));
    EXPECT_EQ(push.near, 0.1f);
    EXPECT_EQ(push.lightRangeFactor, 2.5f);
    EXPECT_EQ(push.reserved[0], 0.0f);
    EXPECT_EQ(push.reserved[1], 0.0f);
}

TEST(LightRendererTest, OneWorkgroupPerTilePartialTilesIncluded) {
    EXPECT_EQ(lightTileDispatchSize({1600, 900}), vk::Extent2D(100, 57));
    EXPECT_EQ(lightTileDispatchSize({1920, 1080}), vk::Extent2D(120, 68));
    EXPECT_EQ(lightTileDispatchSize({16, 17}), vk::Extent2D(1, 2));
    EXPECT_EQ(lightTileDispatchSize({1, 1}), vk::Extent2D(1, 1));
}

// The light tiles may run on a compute queue of its own family: the scene's light buffer is then
// shared with it (and with the transfer family that fills it), with no hand-over.
TEST(LightRendererTest, TheSceneLightBufferIsSharedWithAComputeQueueOfAnotherFamily) {
    const vk::Queue someQueue(reinterpret_cast<VkQueue>(uintptr_t(0x1000)));
    const auto queue = [&](uint32_t family, bool exists = true) {
        return DeviceQueue{exists ? someQueue : vk::Queue(), family};
    };
    const struct {
        const char* name;
        DeviceQueue transfer, main, compute;
        std::vector<uint32_t> families;
    } cases[] = {
        {"no compute queue", queue(0), queue(0), queue(0, false), {}},
        {"compute on the main family", queue(1), queue(0), queue(0), {}},
        {"compute of its own", queue(0), queue(0), queue(1), {0, 1}},
        {"three families", queue(2), queue(0), queue(1), {0, 1, 2}},
        {"transfer on the compute family", queue(1), queue(0), queue(1), {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const scene::SceneLoader loader(vma::Allocator(), vk::Device(), vk::PhysicalDevice(), c.transfer, c.main,
                                        c.compute);
        const auto families = loader.lightBufferFamilies();
        EXPECT_EQ(std::vector<uint32_t>(families.begin(), families.end()), c.families);
    }
}

} // namespace
