#pragma once

#include "scene/AABB.hpp"
#include "scene/GpuData.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace gltf {
struct Animation;
}

namespace scene {

// One visited node as the running program knows it.
struct Object {
    std::string name;
    glm::mat4 worldTransform{1.0f}; // at load time: also the rest pose
    AABB bounds;                    // the mesh's box in its own space; empty without a mesh
};

// An animated node without a mesh, looked up by name.
struct AnimatedNode {
    uint64_t objectIndex = 0;    // in objects
    uint64_t animationIndex = 0; // in nodeAnimations
};

// A light whose node is animated.
struct AnimatedLight {
    std::string name;
    uint64_t lightIndex = 0; // in lights
};

// The keyframe tracks of one node; times in seconds.
struct Animation {
    Animation() = default;
    explicit Animation(const gltf::Animation& animation);

    std::vector<float> translationTimes;
    std::vector<float> rotationTimes;
    std::vector<float> scaleTimes;
    std::vector<glm::vec3> translations;
    std::vector<glm::quat> rotations;
    std::vector<glm::vec3> scales;
};

// The light record the shaders read (scalar layout, also std430; shaders/include/uber_light.glsl).
// Default-constructed: a spare record, which lights nothing.
struct UberLight {
    glm::vec3 position{0.0f};
    float radius = 0.0f;
    glm::vec3 color{0.0f}; // colour times intensity
    float coneScale = 0.0f;
    glm::vec2 octDirection{0.0f}; // spot direction, octahedral, components in [0, 1]
    float k = 0.0f;
    float coneOffset = 1.0f; // with coneScale 0: no cone falloff
};
static_assert(sizeof(UberLight) == 48);
static_assert(offsetof(UberLight, position) == 0);
static_assert(offsetof(UberLight, radius) == 12);
static_assert(offsetof(UberLight, color) == 16);
static_assert(offsetof(UberLight, coneScale) == 28);
static_assert(offsetof(UberLight, octDirection) == 32);
static_assert(offsetof(UberLight, k) == 40);
static_assert(offsetof(UberLight, coneOffset) == 44);

// Records beyond the scene's own lights, for lights the show adds at run time.
constexpr std::size_t kSpareLights = 1000;
// The falloff constant of the scene's own lights.
constexpr float kSceneLightK = 0.05f;

// The octahedral encoding of a direction (any length but 0), components in [0, 1]. The fold of the
// lower half takes the sign of 0 as +1, as the shaders' decoder does: with sign(0) = 0 a direction
// towards -z with x or y exactly 0 would fold onto the equator.
glm::vec2 encodeOctahedral(const glm::vec3& direction);

// The distance where a light of this colour and k has faded out: sqrt(128 max(colour) - k), 0 when
// that is not positive.
float lightRadius(const glm::vec3& color, float k);

// The CPU part of the scene, as the scene loader builds it.
struct SceneData {
    // Every node except the animated ones with a mesh, in visiting order, then those, in visiting
    // order: the last instanceAnimations.size() objects are the animated instances, in the order of
    // instanceAnimations and of the last rows of the instance buffer.
    std::vector<Object> objects;
    // The point lights, then the spot lights, then kSpareLights spare records. Never reallocated.
    std::vector<UberLight> lights;
    std::vector<AnimatedLight> animatedLights;
    std::vector<Animation> instanceAnimations; // animated nodes with a mesh
    std::vector<Animation> nodeAnimations;     // animated nodes without a mesh, in visiting order
    std::unordered_map<std::string, AnimatedNode> animatedNodes;
};

// The loaded scene for the whole run: the CPU part, then its GPU data, which is destroyed first.
struct Scene {
    Scene(SceneData&& data, GpuData&& gpu);
    ~Scene() = default;

    Scene(Scene&&) = default;
    Scene& operator=(Scene&&) = delete;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    std::vector<Object> objects;
    std::vector<UberLight> lights;
    std::vector<AnimatedLight> animatedLights;
    std::vector<Animation> instanceAnimations;
    std::vector<Animation> nodeAnimations;
    std::unordered_map<std::string, AnimatedNode> animatedNodes;
    GpuData gpu;
};

} // namespace scene
