/*
 * Converts loaded keyframe tracks into runtime ones, provides the light-encoding helpers the light
 * records use, and assembles the Scene by moving the loader's data into it.
 */
#include "scene/Scene.hpp"

#include "scene/Gltf.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace scene {

Animation::Animation(const gltf::Animation& animation)
    : translationTimes(animation.translationTimes), rotationTimes(animation.rotationTimes),
      scaleTimes(animation.scaleTimes), translations(animation.translations), scales(animation.scales) {
    rotations.reserve(animation.rotations.size());
    for (const glm::vec4& r : animation.rotations) {
        rotations.emplace_back(r.w, r.x, r.y, r.z); // glm's constructor takes w first
    }
}

// Projects the unit vector onto the octahedron |x|+|y|+|z| = 1 and folds the lower half over the
// diagonals. It then maps [-1, 1] to [0, 1]. For example, (0, 0, -1) folds to (1, 1) and stays (1,
// 1).
glm::vec2 encodeOctahedral(const glm::vec3& direction) {
    const glm::vec3 n = glm::normalize(direction);
    const glm::vec3 e = n / (std::abs(n.x) + std::abs(n.y) + std::abs(n.z));
    const auto signOf = [](float value) { return value < 0.0f ? -1.0f : 1.0f; };
    glm::vec2 folded(e.x, e.y);
    if (e.z <= 0.0f) {
        folded = glm::vec2((1.0f - std::abs(e.y)) * signOf(e.x), (1.0f - std::abs(e.x)) * signOf(e.y));
    }
    return folded * 0.5f + 0.5f;
}

// For example, colour (1, 0.5, 0.2) with k 0.05 gives sqrt(127.95), about 11.31.
float lightRadius(const glm::vec3& color, float k) {
    const float x = 128.0f * std::max({color.r, color.g, color.b}) - k;
    return x > 0.0f ? std::sqrt(x) : 0.0f;
}

Scene::Scene(SceneData&& data, GpuData&& gpu)
    : objects(std::move(data.objects)), lights(std::move(data.lights)),
      animatedLights(std::move(data.animatedLights)), instanceAnimations(std::move(data.instanceAnimations)),
      nodeAnimations(std::move(data.nodeAnimations)), animatedNodes(std::move(data.animatedNodes)),
      gpu(std::move(gpu)) {}

} // namespace scene
