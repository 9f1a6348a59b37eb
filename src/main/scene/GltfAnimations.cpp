/*
 * Turns the glTF animations of a parsed asset into the scene's animation records. loadAnimations
 * walks each animation, checks its channels' target nodes, and passes each translation, rotation
 * or scale channel to loadAnimationChannel. That function reads the sampler's key times and
 * outputs through the accessor readers, keeps only the value of each cubic-spline key, and rejects
 * any track whose times are not finite and strictly rising. Rejected channels and tracks get a
 * warning and stay empty; unknown interpolations, unknown target paths and bad node or sampler
 * indices end the load through fail. Each kept animation is recorded in nodeAnimations, keyed by
 * its node, with its position in scene.animations.
 */
#include "scene/Gltf.hpp"

#include "backend/Logging.hpp"
#include "scene/GltfAccessor.hpp"
#include "scene/GltfError.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace gltf {

namespace {

// Of these three, only CubicSpline changes how loadAnimationChannel reads a sampler's outputs.
enum class Interpolation { Linear, Step, CubicSpline };

// An empty interpolation string counts as LINEAR. Any other name that is not listed ends the load,
// because fail never returns.
Interpolation interpolationOf(const std::string& name, int samplerIndex) {
    if (name.empty() || name == "LINEAR") {
        return Interpolation::Linear;
    }
    if (name == "STEP") {
        return Interpolation::Step;
    }
    if (name == "CUBICSPLINE") {
        return Interpolation::CubicSpline;
    }
    fail(Error::InvalidGltf,
         fmt::format("Animation sampler {} has the unknown interpolation '{}'", samplerIndex, name));
}

// A track whose time and value counts differ is emptied in both vectors, so it becomes no track at
// all instead of ending the load.
template <typename T>
void checkTrack(const char* name, int node, std::vector<float>& times, std::vector<T>& values) {
    if (times.size() != values.size()) {
        logging::warn(fmt::format("Ignoring {} animation of node {} because there are {} time stamps but {} values", name,
                                  node, times.size(), values.size()));
        times.clear();
        values.clear();
    }
}

// The animation as warnings name it: its position in the asset, and its name when it has one.
std::string animationLabel(const tinygltf::Model& asset, const tinygltf::Animation& animation) {
    // The reference carries no index, so the index is found by comparing addresses. A reference
    // that is not an element of asset.animations is labelled just "animation".
    const auto found = std::find_if(asset.animations.begin(), asset.animations.end(),
                                    [&](const tinygltf::Animation& candidate) { return &candidate == &animation; });
    std::string label = found != asset.animations.end()
                            ? fmt::format("animation {}", found - asset.animations.begin())
                            : std::string("animation");
    if (!animation.name.empty()) {
        label += fmt::format(" '{}'", animation.name);
    }
    return label;
}

// Why a track cannot be sampled at these key times, empty when it can: the sampling looks for the
// segment around the clock, which needs finite times that rise from key to key.
std::string keyTimeFault(const std::vector<float>& times) {
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!std::isfinite(times[i])) {
            return fmt::format("key time {} is {}, not a finite number", i, times[i]);
        }
        // The negated comparison also refuses equal neighbours: times 0, 1, 1 fail at key 2. NaN
        // is already caught by the check above.
        if (i > 0 && !(times[i] > times[i - 1])) {
            return fmt::format("key time {} ({}) does not come after key time {} ({})", i, times[i], i - 1,
                               times[i - 1]);
        }
    }
    return {};
}

} // namespace

// Animations with no channels, or whose first channel has no node, are skipped with a warning, so
// scene.animations can be shorter than asset.animations. If two animations move the same node, the
// later one replaces the earlier one in nodeAnimations.
void Loader::loadAnimations(const tinygltf::Model& asset, Scene& scene, NodeAnimations& nodeAnimations) {
    for (std::size_t animationIndex = 0; animationIndex < asset.animations.size(); ++animationIndex) {
        const auto& gltfAnimation = asset.animations[animationIndex];
        if (gltfAnimation.channels.empty()) {
            logging::warn("Ignoring animation because it contains no channel");
            continue;
        }
        // The parser drops a channel whose target lacks its node, but keeps one without any target.
        const int node = gltfAnimation.channels.front().target_node;
        if (node < 0) {
            logging::warn("Ignoring animation because it is not associated with any node");
            continue;
        }
        // The first channel's node is range-checked before any channel loads; an index outside
        // asset.nodes fails with InvalidGltf.
        checkedAt(asset.nodes, node, fmt::format("Target node of animation {}:", animationIndex));

        // Every channel goes into this one record: an animation is taken to move its first
        // channel's node only.
        Animation animation;
        for (const auto& channel : gltfAnimation.channels) {
            // The first channel may lack a node and only cause a skip, but a later channel without
            // a node ends the load.
            if (channel.target_node < 0) {
                fail(Error::InvalidGltf, fmt::format("A channel of animation {} has no target node", animationIndex));
            }
            checkedAt(asset.nodes, channel.target_node, fmt::format("Target node of animation {}:", animationIndex));
            // loadAnimationChannel replaces the target vectors when it accepts a channel, so a
            // second channel on the same path overwrites the first one's track.
            if (channel.target_path == "translation") {
                loadAnimationChannel(asset, gltfAnimation, channel, animation.translationTimes, animation.translations);
            } else if (channel.target_path == "rotation") {
                loadAnimationChannel(asset, gltfAnimation, channel, animation.rotationTimes, animation.rotations);
            } else if (channel.target_path == "scale") {
                loadAnimationChannel(asset, gltfAnimation, channel, animation.scaleTimes, animation.scales);
            } else if (channel.target_path == "weights") {
                // Weight channels are logged only at debug level and leave the record unchanged.
                logging::debug(fmt::format("Ignoring unsupported weight animation channel of node {}", node));
            } else {
                fail(Error::InvalidGltf, fmt::format("A channel of animation {} has the unknown target path '{}'",
                                                     animationIndex, channel.target_path));
            }
        }
        checkTrack("translation", node, animation.translationTimes, animation.translations);
        checkTrack("rotation", node, animation.rotationTimes, animation.rotations);

        // The index is taken before push_back, so size() is the position the animation is about to
        // get; with two animations already stored, the node maps to 2.
        nodeAnimations[uint64_t(node)] = scene.animations.size();
        scene.animations.push_back(std::move(animation));
    }
}

// Fills times and values from one channel, or leaves them as they were when it rejects the channel
// with a warning. The sampler index is checked against this animation's samplers, and the accessor
// indices are checked by accessorAt.
template <typename T>
void Loader::loadAnimationChannel(const tinygltf::Model& asset, const tinygltf::Animation& animation,
                                  const tinygltf::AnimationChannel& channel, std::vector<float>& times,
                                  std::vector<T>& values) {
    const auto& sampler = checkedAt(animation.samplers, channel.sampler, "Animation sampler");
    const auto& input = accessorAt(asset, sampler.input);
    // Reading non-scalar times as one float per element would make readAccessorFloats raise
    // InvalidGltf; this check turns that case into a warning.
    if (input.type != TINYGLTF_TYPE_SCALAR) {
        logging::warn(fmt::format("Ignoring animation channel of node {} because timestamps aren't scalar values",
                                  channel.target_node));
        return;
    }
    const Interpolation interpolation = interpolationOf(sampler.interpolation, channel.sampler);

    std::vector<float> keyTimes;
    appendAccessorData(keyTimes, asset, sampler.input);
    std::vector<T> outputs;
    // The output accessor must have floatComponents<T> components: 3 for vec3, 4 for vec4.
    appendAccessorData(outputs, asset, sampler.output);
    // A cubic spline stores in-tangent, value and out-tangent per key.
    const std::size_t perKey = interpolation == Interpolation::CubicSpline ? 3 : 1;
    // A cubic spline with 4 key times needs at least 12 outputs; with 11, 11 / 3 = 3 < 4, so the
    // channel is dropped. Outputs beyond the needed count are ignored.
    if (outputs.size() / perKey < keyTimes.size()) {
        logging::warn(fmt::format("Ignoring animation channel of node {} because it has {} time stamps but {} values",
                                  channel.target_node, keyTimes.size(), outputs.size()));
        return;
    }
    if (const std::string fault = keyTimeFault(keyTimes); !fault.empty()) {
        logging::warn(fmt::format("Ignoring the {} channel of {} because its {}", channel.target_path,
                                  animationLabel(asset, animation), fault));
        return;
    }
    // The target vectors are written only after every check has passed, so a rejected channel
    // never leaves a partly written track.
    times = std::move(keyTimes);
    values.clear();
    for (std::size_t i = 0; i < times.size(); ++i) {
        // For a cubic spline, 3 * i + 1 skips the in-tangent and picks the value; key 2 reads
        // outputs[7]. The tangents are discarded.
        values.push_back(perKey == 3 ? outputs[3 * i + 1] : outputs[i]);
    }
}

// These are the two explicit instantiations, for the vec3 and vec4 tracks that loadAnimations
// passes, so other translation units can link to them.
template void Loader::loadAnimationChannel<glm::vec3>(const tinygltf::Model&, const tinygltf::Animation&,
                                                      const tinygltf::AnimationChannel&, std::vector<float>&,
                                                      std::vector<glm::vec3>&);
template void Loader::loadAnimationChannel<glm::vec4>(const tinygltf::Model&, const tinygltf::Animation&,
                                                      const tinygltf::AnimationChannel&, std::vector<float>&,
                                                      std::vector<glm::vec4>&);

} // namespace gltf
