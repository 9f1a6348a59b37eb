#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace scene {
struct Scene;
}

// A world matrix taken apart: translation, rotation and the lengths of its first three columns.
struct DecomposedTransform {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f};
};
DecomposedTransform decomposeTransform(const glm::mat4& transform);

// Samples the scene's keyframe tracks at a show time in seconds: translation and scale linearly,
// rotation by the shortest spherical path. Before a track's first key its node keeps a value of
// its own (the rest pose for whole nodes, the origin for positions); after the last key it holds
// the last value. The tracks are taken as world values, so animated nodes sit at the root.
//
// Each track remembers the key it was last found on, so a clock that moves forward a little each
// frame finds its keys at once; a jump walks the cache to the right key within the same call.
// Sampling therefore changes the animator, and it is used from one thread.
class SceneAnimator {
public:
    // The scene outlives the animator.
    explicit SceneAnimator(const scene::Scene& scene);

    // One world matrix per animated mesh object, in the order of the scene's instance animations
    // (the order of the last rows of the instance buffer). Scale is not applied.
    std::vector<glm::mat4> evaluateInstances(float t);
    // The animated world matrix of the animated node of that name; the identity for a name the
    // scene lacks.
    glm::mat4 sampleNode(std::string_view name, float t);
    // The animated translation of that node; the origin before its first key and for a name the
    // scene lacks.
    glm::vec3 samplePosition(std::string_view name, float t);

private:
    struct KeyCache {
        uint64_t translation = 0;
        uint64_t rotation = 0;
        uint64_t scale = 0;
    };

    const scene::Scene* scene;
    uint64_t animatedInstanceCount;
    uint64_t firstAnimatedObject;
    // The instance animations' entries first, then the node animations'.
    std::vector<KeyCache> keyCache;
};
