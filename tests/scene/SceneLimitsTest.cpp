/*
 * Checks that scene::checkDeviceLimits refuses a scene whose GPU buffers would not fit the
 * device's maxStorageBufferRange, and that its fatal message names the file, the buffer, the byte
 * count and the limit. Each case starts from a one-triangle scene and grows one stream with a
 * lambda. It then sets only the storage range on default limits and runs the check. The case
 * either expects no throw or expects every listed fragment in the message.
 */
#include "scene/Gltf.hpp"
#include "scene/SceneLimits.hpp"
#include "support/FatalMessage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The sizes are set relative to this: N records of s bytes fit while N × s ≤ kRange, so each
// refusing case asks for kRange / s + 1 records.
constexpr uint32_t kRange = 1 << 20;

// One triangle drawn once with one material, no lights. (Textures were held to the device's limits
// before they were decoded: the glTF tests cover them.)
gltf::Scene smallScene() {
    gltf::Scene scene;
    scene.positions.resize(3);
    scene.normals.resize(3);
    scene.tangents.resize(3);
    scene.texcoords.resize(3);
    scene.indices = {0, 1, 2};
    scene.primitiveBoxes.resize(1);
    scene.instances.push_back({.indexCount = 3, .materialIndex = 0});
    scene.objects.push_back({.name = "node", .mesh = 0});
    scene.materials.push_back({});
    return scene;
}

TEST(SceneLimitsTest, RefusesWhatTheDeviceCannotHold) {
    struct Case {
        std::string name;
        std::function<void(gltf::Scene&)> grow;
        // Fragments matched as substrings, so the wording around them may change.
        std::vector<std::string> named; // empty: the scene fits
        // Only the last case lowers the range, to 47999, one byte under the 48000 bytes of the
        // 1000 spare lights.
        uint32_t range = kRange;
    };
    // Every added node carries mesh 0, so each gets a 64-byte instance row: 16384 rows fill
    // 1048576 bytes exactly, and 16385 need 1048640.
    const auto meshNodes = [](std::size_t count) {
        gltf::Object node;
        node.mesh = 0;
        return [=](gltf::Scene& scene) { scene.objects.resize(count, node); };
    };
    // Worked numbers: 65537 vertices × 16 = 1048592; 262145 indices × 4 = 1048580; 32769 draws ×
    // 32 = 1048608; 52429 draws × 20 = 1048580; 21846 materials × 48 = 1048608; lights 10000 point
    // + 10846 spot + 1000 spare = 21846 × 48 = 1048608.
    const Case cases[] = {
        {"the small scene", [](gltf::Scene&) {}, {}},
        {"the largest vertex offset",
         [](gltf::Scene& scene) { scene.instances.push_back({.vertexOffset = uint32_t(INT32_MAX)}); }, {}},
        {"a vertex offset beyond the signed field",
         [](gltf::Scene& scene) { scene.instances.push_back({.vertexOffset = uint32_t(INT32_MAX) + 1}); },
         {"a draw starts at vertex 2147483648, above 2147483647"}},
        // The tangents are the widest vertex stream.
        {"vertices", [](gltf::Scene& scene) { scene.positions.resize(kRange / 16 + 1); },
         {"scene_vertex_tangents needs 1048592 bytes", "maxStorageBufferRange of 1048576"}},
        {"indices", [](gltf::Scene& scene) { scene.indices.resize(kRange / 4 + 1); },
         {"scene_vertex_indices needs 1048580 bytes"}},
        {"instance rows, exactly filling the range", meshNodes(kRange / 64), {}},
        {"instance rows, one too many", meshNodes(kRange / 64 + 1), {"instances needs 1048640 bytes"}},
        {"nodes without mesh have no row",
         [](gltf::Scene& scene) { scene.objects.resize(kRange / 64 + 1, gltf::Object{}); }, {}},
        // The bounding boxes are the widest per-draw record.
        {"draws", [](gltf::Scene& scene) { scene.instances.resize(kRange / 32 + 1); },
         {"scene_bounding_boxes needs 1048608 bytes"}},
        // More draws: the commands, created before the boxes, are the first to be refused.
        {"more draws", [](gltf::Scene& scene) { scene.instances.resize(kRange / 20 + 1); },
         {"scene_draw_commands needs 1048580 bytes"}},
        {"materials", [](gltf::Scene& scene) { scene.materials.resize(kRange / 48 + 1); },
         {"scene_materials needs 1048608 bytes"}},
        // Point and spot lights count together with the spare records.
        {"lights",
         [](gltf::Scene& scene) {
             // Only the sum of point and spot lights matters here, so the split between them is
             // arbitrary.
             scene.pointLights.resize(10000);
             scene.spotLights.resize(kRange / 48 + 1 - 1000 - 10000);
         },
         {"scene_uber_lights needs 1048608 bytes"}},
        {"the spare lights alone on a small device", [](gltf::Scene&) {}, {"scene_uber_lights needs 48000 bytes"},
         47999},
    };
    // A fresh small scene per case keeps one case's growth out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gltf::Scene scene = smallScene();
        c.grow(scene);
        vk::PhysicalDeviceLimits limits;
        limits.maxStorageBufferRange = c.range;
        // Wrapped so both EXPECT_NO_THROW and fatalMessage can run the same call.
        const auto check = [&] { scene::checkDeviceLimits(scene, limits, "scenes/big.glb"); };
        if (c.named.empty()) {
            EXPECT_NO_THROW(check());
            continue;
        }
        const std::string message = test::fatalMessage(check);
        // The message must lead with the scene path passed to the check.
        EXPECT_TRUE(message.starts_with("Scene file 'scenes/big.glb': ")) << message;
        for (const auto& text : c.named) {
            EXPECT_NE(message.find(text), std::string::npos) << message;
        }
    }
}

} // namespace
