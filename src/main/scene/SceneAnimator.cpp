/*
 * Turns the scene's keyframe animations into transforms at a time t. sampleTrack finds the key
 * segment around t for one track and blends its two keys with lerp or slerp. It starts from, and
 * updates, an index stored in the animator's keyCache. evaluateInstances builds matrices for the
 * animated mesh objects, which the scene lists at the end of its objects. sampleNode and
 * samplePosition look a node up by name and share that node's cache entry, so each call moves the
 * other's starting key.
 */
#include "scene/SceneAnimator.hpp"

#include "scene/Scene.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <string>

namespace {

// The value of one track at t, from the cached key on. A track whose times and values differ in
// number is sampled over the keys that have both.
template <typename T, typename Interpolate>
T sampleTrack(const std::vector<float>& times, const std::vector<T>& values, uint64_t& cache, float t,
              const T& before, Interpolate interpolate) {
    const std::size_t n = std::min(times.size(), values.size());
    if (n == 0 || t < times[0]) {
        // Resetting the cache lets a clock that restarts before the first key walk forward from
        // the start again.
        cache = 0;
        return before;
    }
    // At or past the last key the value is held and the cache is left as it was.
    if (t >= times[n - 1]) {
        return values[n - 1];
    }
    // Here n >= 2 and times[0] <= t < times[n - 1]: the walk ends on a segment with
    // times[i] <= t < times[i + 1], so the segment is never empty.
    std::size_t i = std::min<std::size_t>(cache, n - 2);
    // Example with times {0, 1, 2, 3} and cache 0: t = 2.5 fails this test, the forward walk moves
    // i to 2, and u = (2.5 - 2) / (3 - 2) = 0.5. With cache 2 and t = 0.5 the backward walk stops
    // at i = 0.
    if (t < times[i + 1]) {
        while (i > 0 && t < times[i]) {
            --i;
        }
    } else {
        // The bound i < n - 1 is never what stops this walk: since t < times[n - 1], it ends at i
        // = n - 2 at the latest.
        while (i < n - 1 && t >= times[i + 1]) {
            ++i;
        }
    }
    cache = i;
    const float u = (t - times[i]) / (times[i + 1] - times[i]);
    return interpolate(values[i], values[i + 1], u);
}

glm::vec3 lerp(const glm::vec3& a, const glm::vec3& b, float u) {
    return a * (1.0f - u) + b * u;
}

glm::quat slerp(const glm::quat& a, const glm::quat& b, float u) {
    return glm::slerp(a, b, u); // the short way: b is negated when the two point apart
}

} // namespace

// The scale is the length of each of the first three columns, and dividing each column by it
// leaves the rotation part that quat_cast reads. The translation is the fourth column.
DecomposedTransform decomposeTransform(const glm::mat4& transform) {
    DecomposedTransform parts;
    parts.translation = glm::vec3(transform[3]);
    glm::mat3 rotation(transform);
    for (int c = 0; c < 3; ++c) {
        parts.scale[c] = glm::length(rotation[c]);
        rotation[c] /= parts.scale[c];
    }
    parts.rotation = glm::quat_cast(rotation);
    return parts;
}

// firstAnimatedObject counts on the scene listing its animated mesh objects last, one per instance
// animation. keyCache holds one entry per instance animation and one per node animation.
SceneAnimator::SceneAnimator(const scene::Scene& scene)
    : scene(&scene), animatedInstanceCount(scene.instanceAnimations.size()),
      firstAnimatedObject(scene.objects.size() - scene.instanceAnimations.size()),
      keyCache(scene.instanceAnimations.size() + scene.nodeAnimations.size()) {}

std::vector<glm::mat4> SceneAnimator::evaluateInstances(float t) {
    std::vector<glm::mat4> transforms;
    transforms.reserve(animatedInstanceCount);
    for (uint64_t i = 0; i < animatedInstanceCount; ++i) {
        // Before a track's first key, the instance keeps the translation and rotation of its rest
        // world matrix.
        const glm::mat4& rest = scene->objects.at(firstAnimatedObject + i).worldTransform;
        const scene::Animation& animation = scene->instanceAnimations[i];
        KeyCache& cache = keyCache[i];
        const glm::vec3 translation = sampleTrack(animation.translationTimes, animation.translations,
                                                  cache.translation, t, glm::vec3(rest[3]), lerp);
        // The rest rotation straight from the matrix: animated instances have unit scale.
        const glm::quat rotation = sampleTrack(animation.rotationTimes, animation.rotations, cache.rotation, t,
                                               glm::quat_cast(glm::mat3(rest)), slerp);
        // Translation times rotation: the rotation turns the object about its own origin, then the
        // translation places it.
        transforms.push_back(glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation));
    }
    return transforms;
}

glm::mat4 SceneAnimator::sampleNode(std::string_view name, float t) {
    const auto node = scene->animatedNodes.find(std::string(name));
    if (node == scene->animatedNodes.end()) {
        return glm::mat4(1.0f);
    }
    // The rest transform is decomposed on each call, so before each track's first key the node
    // keeps its rest translation, rotation or scale.
    const DecomposedTransform rest = decomposeTransform(scene->objects.at(node->second.objectIndex).worldTransform);
    const scene::Animation& animation = scene->nodeAnimations.at(node->second.animationIndex);
    KeyCache& cache = keyCache.at(animatedInstanceCount + node->second.animationIndex);
    const glm::vec3 translation =
        sampleTrack(animation.translationTimes, animation.translations, cache.translation, t, rest.translation, lerp);
    const glm::quat rotation =
        sampleTrack(animation.rotationTimes, animation.rotations, cache.rotation, t, rest.rotation, slerp);
    const glm::vec3 scale = sampleTrack(animation.scaleTimes, animation.scales, cache.scale, t, rest.scale, lerp);
    // Scale is applied first, then rotation, then translation.
    return glm::scale(glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation), scale);
}

glm::vec3 SceneAnimator::samplePosition(std::string_view name, float t) {
    const auto node = scene->animatedNodes.find(std::string(name));
    if (node == scene->animatedNodes.end()) {
        return glm::vec3(0.0f);
    }
    const scene::Animation& animation = scene->nodeAnimations.at(node->second.animationIndex);
    // This is the same cache entry and translation index that sampleNode uses, so mixed calls for
    // one node share where the walk starts.
    KeyCache& cache = keyCache.at(animatedInstanceCount + node->second.animationIndex);
    return sampleTrack(animation.translationTimes, animation.translations, cache.translation, t, glm::vec3(0.0f),
                       lerp);
}
