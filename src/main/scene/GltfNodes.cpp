#include "scene/Gltf.hpp"

#include "scene/GltfError.hpp"

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace gltf {

namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kCandelaPerIntensity = 683.0f;

// The unit direction a light on a node with this world matrix shines in: the node's -Z axis. A node
// scaled to nothing along Z has no such axis; its light keeps a light's own direction, -Z, rather
// than the NaN of normalising a zero vector. Adding +0 turns the -0 of a negated zero into +0, so
// that a light pointing straight up or down gets the yaw atan2(0, 0) = 0 and not -pi.
glm::vec3 lightDirection(const glm::mat4& worldTransform) {
    const glm::vec3 axis = -glm::vec3(worldTransform[2]);
    // Dividing by the largest component first keeps tiny and huge scales from under- or overflowing.
    const float largest = std::max({std::abs(axis.x), std::abs(axis.y), std::abs(axis.z)});
    if (!(largest > 0.0f) || !std::isfinite(largest)) {
        return glm::vec3(0.0f, 0.0f, -1.0f);
    }
    return glm::normalize(axis / largest) + glm::vec3(0.0f);
}

} // namespace

void Loader::loadNodes(const tinygltf::Model& asset, const std::vector<PrimitiveInfo>& primitives,
                       const std::vector<uint64_t>& meshPrimitiveOffsets, const NodeAnimations& nodeAnimations,
                       Scene& scene) {
    // Depth first with an explicit stack, so that a deep hierarchy cannot exhaust the call stack.
    // A node reached a second time means a cycle or a second parent: both are invalid.
    struct Pending {
        int node;
        glm::mat4 parentTransform;
    };
    std::vector<bool> visited(asset.nodes.size(), false);
    std::vector<Pending> pending;
    const auto& roots = checkedAt(asset.scenes, 0, "Scene").nodes;
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
        pending.push_back({*root, glm::mat4(1.0f)});
    }
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        const auto& node = checkedAt(asset.nodes, current.node, "Node");
        if (visited[std::size_t(current.node)]) {
            fail(Error::InvalidGltf,
                 fmt::format("Node {} is reached twice from scene 0 (a cycle or a second parent)", current.node));
        }
        visited[std::size_t(current.node)] = true;

        const glm::mat4 worldTransform = current.parentTransform * localTransform(node);
        const auto animation = nodeAnimations.find(uint64_t(current.node));
        const int32_t animationIndex = animation != nodeAnimations.end() ? int32_t(animation->second) : -1;
        loadNode(asset, node, primitives, meshPrimitiveOffsets, worldTransform, animationIndex, scene);

        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
            pending.push_back({*child, worldTransform});
        }
    }
}

void Loader::loadNode(const tinygltf::Model& asset, const tinygltf::Node& node,
                      const std::vector<PrimitiveInfo>& primitives, const std::vector<uint64_t>& meshPrimitiveOffsets,
                      const glm::mat4& worldTransform, int32_t animationIndex, Scene& scene) {
    const auto objectIndex = uint32_t(scene.objects.size());
    scene.objects.push_back(Object{
        .name = node.name,
        .worldTransform = worldTransform,
        .mesh = node.mesh >= 0 ? node.mesh : -1,
        .animation = animationIndex,
    });
    if (node.mesh < 0) {
        Object& object = scene.objects.back();
        if (nodeLightIndex(node) >= 0) {
            loadLight(asset, scene, node, worldTransform, object);
        }
        if (node.camera >= 0 && animationIndex != -1) {
            object.animatedCamera = true;
        }
        return;
    }
    const auto meshIndex = std::size_t(node.mesh);
    const std::size_t primitiveCount = checkedAt(asset.meshes, node.mesh, "Mesh").primitives.size();
    const uint64_t offset = checkedAt(meshPrimitiveOffsets, static_cast<long long>(meshIndex), "Mesh");
    for (std::size_t i = 0; i < primitiveCount; ++i) {
        const PrimitiveInfo& info = checkedAt(primitives, static_cast<long long>(offset + i), "Primitive");
        scene.instances.push_back(Instance{
            .firstIndex = info.firstIndex,
            .indexCount = info.indexCount,
            .vertexOffset = info.vertexOffset,
            .objectIndex = objectIndex,
            .boxIndex = info.boxIndex,
            .materialIndex = info.materialIndex,
        });
    }
}

void Loader::loadLight(const tinygltf::Model& asset, Scene& scene, const tinygltf::Node& node,
                       const glm::mat4& worldTransform, Object& object) {
    const tinygltf::Light& light = checkedAt(asset.lights, nodeLightIndex(node), "Light");
    const glm::vec3 position(worldTransform[3]);
    const glm::vec3 direction = lightDirection(worldTransform);
    const float pitch = std::atan2(direction.y, std::sqrt(direction.x * direction.x + direction.z * direction.z));
    const float yaw = std::atan2(direction.x, direction.z);
    const glm::vec3 color = light.color.empty() ? glm::vec3(1.0f)
                                                : glm::vec3(float(light.color[0]), float(light.color[1]),
                                                            float(light.color[2]));
    const float intensity = float(light.intensity) / kCandelaPerIntensity;

    if (light.type == "directional") {
        object.directionalLight = int32_t(scene.directionalLights.size());
        scene.directionalLights.push_back({.pitch = pitch, .yaw = yaw, .color = color, .intensity = intensity});
    } else if (light.type == "spot") {
        // The parser always supplies both cone angles (glTF defaults 0 and pi/4), so the 75 degree
        // fallback for a missing outer angle never applies here.
        object.spotLight = int32_t(scene.spotLights.size());
        scene.spotLights.push_back({
            .name = object.name,
            .position = position,
            .pitchDegrees = pitch * kDegreesPerRadian,
            .yawDegrees = yaw * kDegreesPerRadian,
            .color = color,
            .intensity = intensity,
            .outerConeDegrees = float(light.spot.outerConeAngle) * kDegreesPerRadian,
            .innerConeDegrees = float(light.spot.innerConeAngle) * kDegreesPerRadian,
        });
    } else {
        object.pointLight = int32_t(scene.pointLights.size());
        scene.pointLights.push_back({.name = object.name, .position = position, .color = color, .intensity = intensity});
    }
}

glm::mat4 localTransform(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) {
        glm::mat4 matrix;
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 4; ++row) {
                matrix[column][row] = float(node.matrix[std::size_t(column * 4 + row)]);
            }
        }
        return matrix;
    }
    const glm::vec3 translation = node.translation.size() == 3
                                      ? glm::vec3(float(node.translation[0]), float(node.translation[1]),
                                                  float(node.translation[2]))
                                      : glm::vec3(0.0f);
    // glTF stores x, y, z, w; glm's constructor takes w first.
    const glm::quat rotation = node.rotation.size() == 4
                                   ? glm::quat(float(node.rotation[3]), float(node.rotation[0]),
                                               float(node.rotation[1]), float(node.rotation[2]))
                                   : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    const glm::vec3 scale = node.scale.size() == 3
                                ? glm::vec3(float(node.scale[0]), float(node.scale[1]), float(node.scale[2]))
                                : glm::vec3(1.0f);
    return glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation) * glm::scale(glm::mat4(1.0f), scale);
}

int nodeLightIndex(const tinygltf::Node& node) {
    const auto entry = node.extensions.find(std::string(kLightsExtension));
    if (entry == node.extensions.end()) {
        return -1;
    }
    const tinygltf::Value& light = entry->second.Get("light");
    return light.IsInt() ? light.GetNumberAsInt() : -1;
}

void sortInstances(std::vector<Instance>& instances) {
    std::sort(instances.begin(), instances.end(),
              [](const Instance& a, const Instance& b) { return a.materialIndex < b.materialIndex; });
}

} // namespace gltf
