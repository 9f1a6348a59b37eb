/*
 * Checks a loaded glTF scene against the device before upload. Each draw's first vertex must fit
 * the signed 32-bit vertex offset of an indexed draw command. Each scene buffer's size, computed
 * here from the element counts and types the upload uses, must not exceed maxStorageBufferRange.
 * Each failing item is reported through refuse as a fatal log that names the file.
 */
#include "scene/SceneLimits.hpp"

#include "backend/Logging.hpp"
#include "scene/Gltf.hpp"
#include "scene/GpuData.hpp"
#include "scene/Scene.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace scene {

void checkDeviceLimits(const gltf::Scene& gltfScene, const vk::PhysicalDeviceLimits& limits,
                       const std::filesystem::path& file) {
    const auto refuse = [&](const std::string& what) {
        logging::fatal(fmt::format("Scene file '{}': {}", file.string(), what), logging::StackTrace());
    };

    for (const gltf::Instance& instance : gltfScene.instances) {
        // The draw commands store vertexOffset as int32_t, so values above INT32_MAX would not
        // survive the cast in createDrawBuffers.
        if (instance.vertexOffset > uint32_t(INT32_MAX)) {
            refuse(fmt::format("a draw starts at vertex {}, above {}, the largest vertex offset of a draw command",
                               instance.vertexOffset, INT32_MAX));
        }
    }

    // The instance buffer has one row per mesh object, animated or not, so its size comes from
    // this count and not from the draws.
    const auto meshNodes = std::size_t(std::count_if(gltfScene.objects.begin(), gltfScene.objects.end(),
                                                     [](const gltf::Object& object) { return object.mesh >= 0; }));
    const std::size_t vertices = gltfScene.positions.size();
    const std::size_t draws = gltfScene.instances.size();
    // The light buffer also carries kSpareLights entries after the point and spot lights, as
    // createUberLights builds it.
    const std::size_t lights = gltfScene.pointLights.size() + gltfScene.spotLights.size() + kSpareLights;
    // The buffers of the upload, by their debug names, in the order it creates them.
    const std::pair<std::string_view, vk::DeviceSize> buffers[] = {
        {"scene_vertex_positions", vertices * sizeof(glm::vec3)},
        {"scene_vertex_normals", vertices * sizeof(glm::vec3)},
        {"scene_vertex_tangents", vertices * sizeof(glm::vec4)},
        {"scene_vertex_texcoords", vertices * sizeof(glm::vec2)},
        {"scene_vertex_indices", gltfScene.indices.size() * sizeof(uint32_t)},
        {"instances", meshNodes * sizeof(glm::mat4)},
        {"scene_draw_commands", draws * sizeof(vk::DrawIndexedIndirectCommand)},
        {"scene_sections", draws * sizeof(Section)},
        {"scene_bounding_boxes", draws * sizeof(GpuBoundingBox)},
        {"scene_materials", gltfScene.materials.size() * sizeof(GpuMaterial)},
        {"scene_uber_lights", lights * sizeof(UberLight)},
    };
    for (const auto& [name, size] : buffers) {
        if (size > limits.maxStorageBufferRange) {
            refuse(fmt::format("the buffer {} needs {} bytes, more than the device's maxStorageBufferRange of {}",
                               name, size, limits.maxStorageBufferRange));
        }
    }
}

} // namespace scene
