// The froxel light lists on lavapipe: which froxels a light lands in, what a full froxel keeps, and
// that every list of the buffer is written each frame.
#include "renderer/FogLightRenderer.hpp"

#include "scene/Camera.hpp"
#include "scene/Scene.hpp"
#include "support/GpuTestContext.hpp"
#include "support/PassAllocators.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

struct Cell {
    uint32_t x, y;
    bool operator<(const Cell& other) const { return std::pair(y, x) < std::pair(other.y, other.x); }
};

class FogLightRendererGpuTest : public test::GpuTest {
protected:
    FogLightRendererGpuTest() {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        renderer.createPipeline(gpu.device(), loader);
        camera.width = 1600.0f;
        camera.height = 900.0f;
        camera.updateProjection();
    }

    static scene::UberLight pointLight(const glm::vec3& position, float radius) {
        scene::UberLight light;
        light.position = position;
        light.radius = radius;
        light.color = glm::vec3(1.0f);
        light.k = 0.05f;
        return light;
    }

    // Runs the pass over the records, the buffer starting out full of garbage; returns its words.
    std::vector<uint32_t> assign(const std::vector<scene::UberLight>& records) {
        Buffer lights(gpu.allocator(), {records.size() * sizeof(scene::UberLight),
                                        vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferDst,
                                        {}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal, {}, {}});
        gpu.uploadValues<scene::UberLight>(lights.getBuffer(), records);
        const std::vector<uint32_t> garbage(lightFroxelBufferSize / 4, 0xDEADBEEFu);
        gpu.uploadValues<uint32_t>(froxels.getBuffer(), garbage);
        froxels.state = BufferResourceState::TransferWrite;
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            renderer.execute(frame.into(cmd), lights.getBuffer(), camera.projection, camera.view, camera.near, froxels);
        });
        return gpu.readbackValues<uint32_t>(froxels.getBuffer(), lightFroxelBufferSize / 4);
    }

    // The light indices listed in one froxel.
    static std::vector<uint32_t> listed(const std::vector<uint32_t>& words, Cell cell, uint32_t slice) {
        const std::size_t first = (std::size_t(cell.y) * froxelColumns + cell.x) * froxelCellWords + slice * froxelSliceWords;
        const uint32_t count = words[first];
        EXPECT_LE(count, froxelMaxLights);
        return {words.begin() + first + 1, words.begin() + first + 1 + std::min(count, froxelMaxLights)};
    }

    // Where each light index is listed: the cells and the slices.
    struct Placement {
        std::set<Cell> cells;
        std::set<uint32_t> slices;
    };
    static std::vector<Placement> placements(const std::vector<uint32_t>& words, std::size_t lightCount) {
        std::vector<Placement> found(lightCount);
        for (uint32_t y = 0; y < froxelRows; ++y) {
            for (uint32_t x = 0; x < froxelColumns; ++x) {
                for (uint32_t slice = 0; slice < froxelSlices; ++slice) {
                    const auto indices = listed(words, {x, y}, slice);
                    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
                    for (const uint32_t index : indices) {
                        EXPECT_LT(index, lightCount);
                        if (index < lightCount) {
                            found[index].cells.insert({x, y});
                            found[index].slices.insert(slice);
                        }
                    }
                }
            }
        }
        return found;
    }

    // The grid cell holding a view-space point's projection.
    Cell cellOf(const glm::vec3& viewPoint) const {
        const glm::vec4 clip = camera.projection * glm::vec4(viewPoint, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return {uint32_t((ndc.x + 1.0f) * 0.5f * froxelColumns), uint32_t((1.0f - ndc.y) * 0.5f * froxelRows)};
    }

    ShaderLoader loader;
    FogLightRenderer renderer{gpu.device()};
    // At the origin looking down -Z: world and view space agree.
    Camera camera{glm::radians(60.0f), 0.1f, glm::vec3(0.0f), glm::vec3(0.0f)};
    Buffer froxels{gpu.allocator(),
                   {lightFroxelBufferSize,
                    vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc |
                        vk::BufferUsageFlagBits::eTransferDst,
                    {}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal, {}, {}}};
};

// A light in view lands in the froxels around its projection and nowhere else; lights behind the
// camera and spare records land nowhere; lights from every round of the pass keep index order.
TEST_F(FogLightRendererGpuTest, ALightInViewLandsInItsFroxelsOnly) {
    std::vector<scene::UberLight> records(2100); // spare records, as the show leaves them
    const glm::vec3 near(1.0f, 0.5f, -6.0f);
    const glm::vec3 far(1.0f * 5.0f, 0.5f * 5.0f, -30.0f); // on the same ray, five times as far
    records[3] = pointLight(near, 0.3f);
    records[1500] = pointLight(near, 0.3f);
    records[7] = pointLight(far, 0.3f);
    records[9] = pointLight({0.0f, 0.0f, 5.0f}, 2.0f); // behind the camera
    records[11] = pointLight({0.0f, 0.0f, -1000.0f}, 2.0f); // beyond every slice

    const auto words = assign(records);
    const auto found = placements(words, records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bool inView = i == 3 || i == 1500 || i == 7;
        EXPECT_EQ(found[i].cells.empty(), !inView) << "light " << i;
    }
    for (const std::size_t i : {std::size_t(3), std::size_t(1500)}) {
        SCOPED_TRACE(i);
        const Cell centre = cellOf(near);
        EXPECT_TRUE(found[i].cells.count(centre));
        // The sphere covers a small angle: only cells next to the one it projects into.
        for (const Cell& cell : found[i].cells) {
            EXPECT_LE(std::abs(int(cell.x) - int(centre.x)), 1) << cell.x << "," << cell.y;
            EXPECT_LE(std::abs(int(cell.y) - int(centre.y)), 1) << cell.x << "," << cell.y;
        }
        // A run of neighbouring slices.
        EXPECT_EQ(*found[i].slices.rbegin() - *found[i].slices.begin() + 1, found[i].slices.size());
    }
    EXPECT_EQ(found[3].cells.size(), found[1500].cells.size());
    EXPECT_EQ(listed(words, cellOf(near), *found[3].slices.begin()), (std::vector<uint32_t>{3, 1500}));
    // Farther along the same ray: the same cell, deeper slices.
    EXPECT_TRUE(found[7].cells.count(cellOf(near)));
    EXPECT_GT(*found[7].slices.begin(), *found[3].slices.rbegin());
}

// More lights than a froxel holds: it keeps the lowest-numbered ones up to its capacity and drops
// the rest, and the froxel after it stays whole.
TEST_F(FogLightRendererGpuTest, AFullFroxelKeepsItsCapacityAndDropsTheRest) {
    std::vector<scene::UberLight> records;
    for (int i = 0; i < 150; ++i) {
        records.push_back(pointLight({0.0f, 0.0f, -5.0f}, 0.4f));
    }
    const auto words = assign(records);
    std::vector<uint32_t> lowest(froxelMaxLights);
    for (uint32_t i = 0; i < froxelMaxLights; ++i) {
        lowest[i] = i;
    }
    int full = 0;
    for (uint32_t y = 0; y < froxelRows; ++y) {
        for (uint32_t x = 0; x < froxelColumns; ++x) {
            for (uint32_t slice = 0; slice < froxelSlices; ++slice) {
                const auto indices = listed(words, {x, y}, slice);
                EXPECT_TRUE(indices.empty() || indices == lowest) << x << "," << y << " slice " << slice;
                full += indices.empty() ? 0 : 1;
            }
        }
    }
    EXPECT_GT(full, 0);
}

} // namespace
