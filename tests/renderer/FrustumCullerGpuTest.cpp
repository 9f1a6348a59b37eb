// GPU frustum culling on lavapipe: boxes inside, outside and across a frustum, a second frustum and
// the size parameter give exactly the expected culled list and count.
#include "renderer/CascadeFitting.hpp"
#include "renderer/FrustumCuller.hpp"
#include "scene/Camera.hpp"
#include "scene/GpuData.hpp"
#include "support/GpuTestContext.hpp"
#include "support/PassAllocators.hpp"
#include "support/ScenePassTargets.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace {

struct WorldBox {
    glm::vec3 min{std::numeric_limits<float>::max()};
    glm::vec3 max{std::numeric_limits<float>::lowest()};
};

struct Placement {
    glm::vec3 translation;
    glm::quat rotation;
    float scale;
};

// The world box around the unit cube [-1, 1]^3 of a node placed so: from its eight moved corners.
WorldBox worldBoxOf(const Placement& p) {
    const glm::mat4 model = glm::translate(glm::mat4(1.0f), p.translation) * glm::mat4_cast(p.rotation) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(p.scale));
    WorldBox box;
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec3 local(corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f, corner & 4 ? 1.0f : -1.0f);
        const glm::vec3 world(model * glm::vec4(local, 1.0f));
        box.min = glm::min(box.min, world);
        box.max = glm::max(box.max, world);
    }
    return box;
}

// Where a box lies against the six sides of a view-projection's volume (-w <= x, y, z <= w), from
// the clip coordinates of its corners: per side, the largest and the smallest inner distance.
struct Sides {
    std::array<float, 6> farthest;
    std::array<float, 6> nearest;
    bool clear = true; // no corner within rounding of a side
};

Sides sidesOf(const glm::mat4& viewProjection, const WorldBox& box) {
    Sides sides;
    sides.farthest.fill(std::numeric_limits<float>::lowest());
    sides.nearest.fill(std::numeric_limits<float>::max());
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec3 p(corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                          corner & 4 ? box.max.z : box.min.z);
        const glm::vec4 c = viewProjection * glm::vec4(p, 1.0f);
        const float values[6] = {c.w + c.x, c.w - c.x, c.w + c.y, c.w - c.y, c.w + c.z, c.w - c.z};
        for (int s = 0; s < 6; ++s) {
            sides.farthest[s] = std::max(sides.farthest[s], values[s]);
            sides.nearest[s] = std::min(sides.nearest[s], values[s]);
            sides.clear = sides.clear && std::abs(values[s]) > 0.02f * std::abs(c.w) + 0.02f;
        }
    }
    return sides;
}

// Outside when the whole box lies beyond one side.
bool meets(const Sides& sides) {
    return std::all_of(sides.farthest.begin(), sides.farthest.end(), [](float v) { return v >= 0.0f; });
}

bool whollyInside(const Sides& sides) {
    return std::all_of(sides.nearest.begin(), sides.nearest.end(), [](float v) { return v >= 0.0f; });
}

float across(const WorldBox& box) {
    return glm::length(box.max - box.min);
}

// An orthographic light view-projection as the cascades make them: radius across, 256 deep.
glm::mat4 lightViewProjection(const glm::vec3& centre, float radius) {
    glm::mat4 projection(0.0f);
    projection[0][0] = projection[1][1] = 1.0f / radius;
    projection[2][2] = 1.0f / 256.0f;
    projection[3][2] = 0.5f;
    projection[3][3] = 1.0f;
    return projection *
           computeStableLightView(glm::normalize(glm::vec3(0.3f, -1.0f, 0.2f)), 256, radius, centre);
}

struct CullCase {
    const char* name;
    glm::mat4 viewProjection;
    std::optional<glm::mat4> previous;
    float parameter;
};

// Kept: meets the frustum, not wholly inside the previous one, and not smaller than the parameter.
// Empty when the box lies too close to a side or to the size to tell.
std::optional<bool> expectedKept(const CullCase& c, const WorldBox& box) {
    const Sides sides = sidesOf(c.viewProjection, box);
    if (!sides.clear) {
        return std::nullopt;
    }
    bool kept = meets(sides);
    if (c.previous) {
        const Sides previousSides = sidesOf(*c.previous, box);
        if (!previousSides.clear) {
            return std::nullopt;
        }
        kept = kept && !whollyInside(previousSides);
    }
    if (c.parameter > 0.0f) {
        if (std::abs(across(box) - c.parameter) < 0.2f * c.parameter) {
            return std::nullopt;
        }
        kept = kept && across(box) >= c.parameter;
    }
    return kept;
}

class FrustumCullerGpuTest : public test::DebugModeGpuTest {
protected:
    FrustumCullerGpuTest() {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        culler.createPipeline(gpu.device(), loader);
    }

    // Node i draws one triangle spanning the unit cube's box, (i + 1) times: its index count names it.
    scene::Scene loadBoxes(const std::vector<Placement>& placements) {
        test::GltfBuilder builder;
        const int material = builder.addMaterial();
        std::vector<int> roots;
        for (std::size_t i = 0; i < placements.size(); ++i) {
            std::vector<uint16_t> indices;
            for (std::size_t k = 0; k <= i; ++k) {
                indices.insert(indices.end(), {0, 1, 2});
            }
            const int mesh = builder.addMesh(
                "box", {builder.trianglePrimitive({{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, {-1.0f, 1.0f, 1.0f}},
                                                  indices, material)});
            const int node = builder.addNode("box", mesh);
            const Placement& p = placements[i];
            builder.model.nodes[node].translation = {p.translation.x, p.translation.y, p.translation.z};
            builder.model.nodes[node].rotation = {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w};
            builder.model.nodes[node].scale = {p.scale, p.scale, p.scale};
            roots.push_back(node);
        }
        builder.setRoots(roots);
        return test::loadScene(gpu, builder);
    }

    // Runs the culling and reads back the surviving commands.
    std::vector<vk::DrawIndexedIndirectCommand> cull(scene::GpuData& scene, const CullCase& c) {
        const test::PassAllocators frame(gpu);
        return cull(frame, scene, c);
    }

    // The same with a frame's allocators; the count read is the one the indirect draw takes.
    std::vector<vk::DrawIndexedIndirectCommand> cull(const test::PassAllocators& frame, scene::GpuData& scene,
                                                     const CullCase& c) {
        UnmanagedBuffer culled;
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            culled = culler.cull(frame.into(cmd), scene, c.viewProjection, c.previous ? &*c.previous : nullptr,
                                 c.parameter);
        });
        EXPECT_EQ(culled.state, BufferResourceState::ComputeStorageReadWrite);
        const CulledDrawLayout layout = culledDrawLayout(scene.drawCount, culler.storageBufferOffsetAlignment);
        EXPECT_EQ(culled.size, layout.size);
        const uint32_t count = gpu.readbackValues<uint32_t>(culled.getBuffer(), 1, culled.size - 32).front();
        EXPECT_LE(count, scene.drawCount);
        if (count == 0) {
            return {};
        }
        return gpu.readbackValues<vk::DrawIndexedIndirectCommand>(culled.getBuffer(),
                                                                  std::min(count, scene.drawCount));
    }

    ShaderLoader loader;
    FrustumCuller culler{gpu.device(), gpu.physicalDevice()};
};

TEST_F(FrustumCullerGpuTest, KeepsExactlyTheDrawsThatMeetTheFrustum) {
    Camera camera(1.0f, 0.1f, glm::vec3(0.0f, 2.0f, 15.0f), glm::vec3(-0.1f, 0.3f, 0.0f));
    camera.width = 160.0f;
    camera.height = 90.0f;
    camera.updateProjection();
    const glm::mat4 wideLight = lightViewProjection(glm::vec3(0.0f), 20.0f);
    const CullCase cases[] = {
        {"camera", camera.projection * camera.view, std::nullopt, 0.0f},
        {"cascade after a smaller one", wideLight, lightViewProjection(glm::vec3(5.0f, 0.0f, -3.0f), 7.0f), 0.0f},
        {"cascade skipping what is smaller than the parameter", wideLight, std::nullopt, 0.6f},
    };

    // Boxes of three sizes, some turned, scattered over the space all frustums cut through; only
    // those whose fate is clear in every case are kept. More than two workgroups of them.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> horizontal(-32.0f, 32.0f);
    std::uniform_real_distribution<float> vertical(-3.0f, 8.0f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float sizes[] = {0.08f, 0.6f, 2.0f};
    std::vector<Placement> placements;
    std::vector<WorldBox> boxes;
    for (int attempt = 0; attempt < 5000 && placements.size() < 150; ++attempt) {
        const glm::vec3 axis(unit(random), unit(random), unit(random));
        const bool turned = attempt % 3 == 0 && glm::length(axis) > 0.1f;
        const Placement placement{{horizontal(random), vertical(random), horizontal(random)},
                                  turned ? glm::angleAxis(unit(random) * 3.0f, glm::normalize(axis)) : glm::quat(),
                                  sizes[attempt % 3]};
        const WorldBox box = worldBoxOf(placement);
        const auto clear = [&box](const CullCase& c) { return expectedKept(c, box).has_value(); };
        if (std::all_of(std::begin(cases), std::end(cases), clear)) {
            placements.push_back(placement);
            boxes.push_back(box);
        }
    }
    ASSERT_EQ(placements.size(), 150u);

    scene::Scene scene = loadBoxes(placements);
    ASSERT_EQ(scene.gpu.drawCount, placements.size());

    for (const CullCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::size_t> expected;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (*expectedKept(c, boxes[i])) {
                expected.insert(i);
            }
        }
        // The case tells kept from culled boxes.
        EXPECT_GT(expected.size(), 10u);
        EXPECT_LT(expected.size(), boxes.size() - 10);

        const auto commands = cull(scene.gpu, c);
        std::set<std::size_t> kept;
        std::set<uint32_t> drawIndices;
        for (const auto& command : commands) {
            ASSERT_EQ(command.indexCount % 3, 0u);
            const std::size_t box = command.indexCount / 3 - 1;
            ASSERT_LT(box, boxes.size());
            EXPECT_EQ(command.instanceCount, 1u);
            EXPECT_LT(command.firstInstance, scene.gpu.drawCount);
            EXPECT_TRUE(kept.insert(box).second) << "box " << box << " twice";
            EXPECT_TRUE(drawIndices.insert(command.firstInstance).second);
        }
        EXPECT_EQ(commands.size(), expected.size());
        EXPECT_EQ(kept, expected);
    }
}

// A frame slot's transient memory serves the next frame of the slot again, where the previous culled
// buffer lay: each frame's count starts from zero, so the draw takes only this frame's survivors.
TEST_F(FrustumCullerGpuTest, EachFrameCountsOnlyItsOwnSurvivors) {
    // A row of 100 boxes along +X, 4 apart: box i spans [4i - 1, 4i + 1] across.
    std::vector<Placement> placements;
    for (int i = 0; i < 100; ++i) {
        placements.push_back({{4.0f * float(i), 0.0f, 0.0f}, glm::quat(), 1.0f});
    }
    scene::Scene scene = loadBoxes(placements);
    // A box through the first `count` boxes of the row, its side halfway between two boxes.
    const auto firstBoxes = [](int count) {
        const float right = 4.0f * float(count) - 2.0f;
        return CullCase{"", glm::ortho(right - 400.0f, right, -2.0f, 2.0f, -10.0f, 10.0f), std::nullopt, 0.0f};
    };

    test::PassAllocators frame(gpu);
    for (const int survivors : {100, 7, 0, 40, 39}) {
        SCOPED_TRACE(testing::Message() << survivors << " survivors");
        // The slot comes round again: its earlier frame is done, and its memory is handed out anew.
        frame.descriptors.reset();
        frame.transient.reset();
        std::set<std::size_t> kept;
        for (const auto& command : cull(frame, scene.gpu, firstBoxes(survivors))) {
            kept.insert(command.indexCount / 3 - 1);
        }
        std::set<std::size_t> expected;
        for (int i = 0; i < survivors; ++i) {
            expected.insert(std::size_t(i));
        }
        EXPECT_EQ(kept, expected);
    }
}

// Neither a dispatch nor a descriptor of zero bytes for a scene without draws.
TEST_F(FrustumCullerGpuTest, SceneWithoutDrawsGetsNoBuffer) {
    scene::Scene scene = test::loadScene(gpu, test::oneTriangle());
    scene.gpu.drawCount = 0;
    const test::PassAllocators frame(gpu);
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        const UnmanagedBuffer culled =
            cullForDrawing(culler, frame.into(cmd), scene.gpu, glm::mat4(1.0f), nullptr, 0.0f);
        EXPECT_FALSE(culled.isValid());
    });
}

} // namespace
