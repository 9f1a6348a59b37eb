// The light tiles on lavapipe: lights over a plane seen by the scene camera land in the tiles their
// spheres cover, with row 0 at the top; lights out of reach land nowhere; a full tile keeps
// its 255 lowest-numbered lights.
#include "renderer/LightRenderer.hpp"
#include "renderer/RenderTargets.hpp"
#include "scene/GpuData.hpp"
#include "support/GpuTestContext.hpp"
#include "support/PassAllocators.hpp"
#include "support/ScenePassTargets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr float groundDepth = 0.05f; // the plane z = 0 seen from frontCamera: near 0.1 over distance 2

struct TileList {
    uint32_t count = 0;
    std::vector<uint32_t> indices;
};

class LightRendererGpuTest : public test::GpuTest {
protected:
    LightRendererGpuTest() {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        renderer.createPipeline(gpu.device(), loader);
    }

    // The scene's light records from the first on; the other spare records stay dark. For more
    // records than the spare ones, the scene brings point lights of its own to make room.
    static scene::Scene sceneWithLights(const test::GpuTestContext& gpu, const std::vector<scene::UberLight>& lights) {
        test::GltfBuilder builder;
        std::vector<int> roots{test::addQuad(builder, 1.0f, builder.addMaterial())};
        if (lights.size() > scene::kSpareLights) {
            const int light = builder.addLight("point");
            while (roots.size() <= lights.size() - scene::kSpareLights) {
                roots.push_back(builder.addNode("lamp"));
                builder.attachLight(roots.back(), light);
            }
        }
        builder.setRoots(roots);
        scene::Scene scene = test::loadScene(gpu, builder);
        if (!lights.empty()) {
            gpu.uploadValues<scene::UberLight>(scene.gpu.lightBuffer.getBuffer(), lights);
        }
        return scene;
    }

    // Runs the pass over `depths` (row by row, the extent's size) and reads every tile back.
    std::vector<TileList> assign(vk::Extent2D extent, const std::vector<float>& depths,
                                 const std::vector<scene::UberLight>& lights, float rangeFactor = 1.0f) {
        const scene::Scene scene = sceneWithLights(gpu, lights);
        const Camera camera = test::frontCamera(extent);
        ImageWithView depthCopy = test::depthCopyHolding(gpu, extent, depths);

        BufferDesc desc;
        desc.size = lightTileBufferSize(extent);
        desc.usage = vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc |
                     vk::BufferUsageFlagBits::eTransferDst;
        desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
        Buffer tiles(gpu.allocator(), desc);
        // Garbage the pass must overwrite.
        gpu.uploadValues<uint32_t>(tiles.getBuffer(), std::vector<uint32_t>(desc.size / 4, 0xDEADBEEF));
        tiles.state = BufferResourceState::TransferWrite;

        Settings settings;
        settings.lightRangeFactor = rangeFactor;
        renderer.applySettings(settings);
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            renderer.execute(frame.into(cmd), scene.gpu, camera.projection, camera.view, camera.near,
                             depthCopy.transientPair(), tiles);
        });

        const auto words = gpu.readbackValues<uint32_t>(tiles.getBuffer(), desc.size / 4);
        std::vector<TileList> lists(desc.size / 1024);
        for (std::size_t tile = 0; tile < lists.size(); ++tile) {
            lists[tile].count = words[tile * 256];
            const uint32_t listed = std::min<uint32_t>(lists[tile].count, 255);
            lists[tile].indices.assign(words.begin() + tile * 256 + 1, words.begin() + tile * 256 + 1 + listed);
        }
        return lists;
    }

    static std::set<uint32_t> tilesHolding(const std::vector<TileList>& lists, uint32_t light) {
        std::set<uint32_t> tiles;
        for (uint32_t tile = 0; tile < lists.size(); ++tile) {
            for (const uint32_t index : lists[tile].indices) {
                if (index == light) {
                    tiles.insert(tile);
                }
            }
        }
        return tiles;
    }

    // A point light of radius `radius` on the plane where pixel (x, y) sees it.
    static scene::UberLight lightAtPixel(vk::Extent2D extent, uint32_t x, uint32_t y, float radius) {
        scene::UberLight light;
        light.position = test::pointOnGround(test::frontCamera(extent), extent, x, y);
        light.radius = radius;
        light.color = glm::vec3(5.0f);
        light.k = 1.0f;
        return light;
    }

    static scene::UberLight lightAt(glm::vec3 position, float radius) {
        scene::UberLight light;
        light.position = position;
        light.radius = radius;
        light.color = glm::vec3(5.0f);
        light.k = 1.0f;
        return light;
    }

    ShaderLoader loader;
    LightRenderer renderer{gpu.device()};
};

TEST_F(LightRendererGpuTest, LightsLandInTheTilesTheyReach) {
    // 64 x 48: four tiles across, three down. One pixel is about 0.05 units on the plane.
    const vk::Extent2D extent{64, 48};
    const std::vector<float> plane(extent.width * extent.height, groundDepth);
    scene::UberLight dark = lightAtPixel(extent, 32, 24, 0.1f);
    dark.color = glm::vec3(0.0f);
    const struct {
        const char* name;
        scene::UberLight light;
        float rangeFactor;
        std::set<uint32_t> tiles;
    } cases[] = {
        {"top left: row 0 is the top", lightAtPixel(extent, 8, 8, 0.1f), 1.0f, {0}},
        {"bottom left", lightAtPixel(extent, 8, 40, 0.1f), 1.0f, {8}},
        {"top right", lightAtPixel(extent, 56, 8, 0.1f), 1.0f, {3}},
        {"screen centre: the two centre tiles", lightAtPixel(extent, 32, 24, 0.1f), 1.0f, {5, 6}},
        {"behind the camera", lightAt({0.0f, 0.0f, 3.0f}, 0.5f), 1.0f, {}},
        {"before the surface, out of reach", lightAt({0.0f, 0.0f, 1.0f}, 0.5f), 1.0f, {}},
        {"behind the surface, out of reach", lightAt({0.0f, 0.0f, -1.0f}, 0.5f), 1.0f, {}},
        {"behind the surface, reaching it", lightAt({0.0f, 0.0f, -0.05f}, 0.1f), 1.0f, {5, 6}},
        {"range factor 0", lightAtPixel(extent, 32, 24, 0.1f), 0.0f, {}},
        {"range factor 10 reaches every tile", lightAtPixel(extent, 32, 24, 0.1f), 10.0f,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"no colour", dark, 1.0f, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lists = assign(extent, plane, {c.light}, c.rangeFactor);
        ASSERT_EQ(lists.size(), 12u);
        EXPECT_EQ(tilesHolding(lists, 0), c.tiles);
        for (uint32_t tile = 0; tile < lists.size(); ++tile) {
            // The one light at most: the spare records (radius 0) land nowhere.
            EXPECT_EQ(lists[tile].count, c.tiles.contains(tile) ? 1u : 0u) << "tile " << tile;
        }
    }
}

TEST_F(LightRendererGpuTest, PartialTilesAtTheRightAndBottomEdges) {
    // 100 x 20: seven tiles across (the last 4 pixels wide), two down (the last 4 pixels high).
    const vk::Extent2D extent{100, 20};
    const std::vector<float> plane(extent.width * extent.height, groundDepth);
    const auto lists = assign(extent, plane, {lightAtPixel(extent, 98, 18, 0.05f), lightAtPixel(extent, 2, 2, 0.05f)});
    ASSERT_EQ(lists.size(), 14u);
    EXPECT_EQ(tilesHolding(lists, 0), std::set<uint32_t>{13});
    EXPECT_EQ(tilesHolding(lists, 1), std::set<uint32_t>{0});
}

TEST_F(LightRendererGpuTest, TilesOfSkyListNoLights) {
    const vk::Extent2D extent{64, 48};
    // The first tile column sees the sky (depth 0); the rest the plane.
    std::vector<float> depths(extent.width * extent.height, groundDepth);
    for (uint32_t y = 0; y < extent.height; ++y) {
        std::fill_n(depths.begin() + y * extent.width, 16, 0.0f);
    }
    const auto lists = assign(extent, depths, {lightAtPixel(extent, 8, 8, 0.1f), lightAtPixel(extent, 24, 8, 0.1f)});
    EXPECT_EQ(tilesHolding(lists, 0), std::set<uint32_t>{});
    EXPECT_EQ(tilesHolding(lists, 1), std::set<uint32_t>{1});
}

// More lights than a tile holds: it keeps the lowest-numbered ones, in ascending order, so a full
// tile lists the same lights every frame; lights numbered past a thousand (the spare records of the
// show's spiral follow the scene's own) are listed in order with the rest.
TEST_F(LightRendererGpuTest, AFullTileKeepsItsLowestNumberedLightsEveryFrame) {
    const vk::Extent2D extent{64, 48};
    const std::vector<float> plane(extent.width * extent.height, groundDepth);
    const struct {
        const char* name;
        uint32_t records, firstReaching, reaching; // the others are dark spare records
        uint32_t kept;
    } cases[] = {
        {"300 lights", 300, 0, 300, 255},
        {"250 lights numbered across a thousand", 1200, 900, 250, 250},
        {"300 lights numbered across a thousand", 1200, 900, 300, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<scene::UberLight> lights(c.records);
        std::fill_n(lights.begin() + c.firstReaching, c.reaching, lightAtPixel(extent, 8, 8, 0.1f));
        std::vector<uint32_t> lowest(c.kept);
        std::iota(lowest.begin(), lowest.end(), c.firstReaching);
        for (const char* frame : {"first frame", "second frame"}) {
            SCOPED_TRACE(frame);
            const auto lists = assign(extent, plane, lights);
            EXPECT_EQ(lists[0].count, c.kept);
            EXPECT_EQ(lists[0].indices, lowest);
            // The neighbours' words are theirs: no light, nothing spilled over.
            EXPECT_EQ(lists[1].count, 0u);
            EXPECT_EQ(lists[4].count, 0u);
        }
    }
}

// In a scene of thousands of lights, those numbered from 8192 on follow the lower-numbered ones in
// their tile's list, in no fixed order.
TEST_F(LightRendererGpuTest, LightsNumberedFrom8192OnFollowTheOthers) {
    const vk::Extent2D extent{64, 48};
    const std::vector<float> plane(extent.width * extent.height, groundDepth);
    const scene::UberLight reaching = lightAtPixel(extent, 8, 8, 0.1f);
    std::vector<scene::UberLight> lights(8300);
    std::fill_n(lights.begin(), 10, reaching);
    std::fill_n(lights.begin() + 8100, 200, reaching);
    std::vector<uint32_t> ordered(102);
    std::iota(ordered.begin(), ordered.begin() + 10, 0u);
    std::iota(ordered.begin() + 10, ordered.end(), 8100u);
    std::vector<uint32_t> following(108);
    std::iota(following.begin(), following.end(), 8192u);

    const auto lists = assign(extent, plane, lights);
    ASSERT_EQ(lists[0].count, 210u);
    const auto& listed = lists[0].indices;
    EXPECT_EQ(std::vector<uint32_t>(listed.begin(), listed.begin() + 102), ordered);
    std::vector<uint32_t> rest(listed.begin() + 102, listed.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, following);
}

} // namespace
