/*
 * Loads the city scene binary glTF from the resources tree into a tinygltf model and provides
 * helpers that read typed accessor data, find nodes by name, collect animation tracks and sample a
 * node's pose at a given time. loadCityScene reads the whole file into SceneFile::bytes and parses
 * from that memory, using an image callback that keeps images encoded; a parse failure shows up
 * only as loaded being false, with the message in error. readFloats and readIndices both go
 * through accessorData, which checks an accessor against its buffer view and buffer before handing
 * out a raw pointer and stride. samplePose builds on keysOf, which builds on animationsOf. It
 * starts from the node's static transform and replaces each part by an interpolation of its keys
 * when that track has at least two keys. Bad indices surface as std::out_of_range from at(), and
 * bad data as std::runtime_error.
 */
#pragma once
// Reading the generated city scene back with tinygltf, for the tests of its content.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <tiny_gltf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace test {

// The result is resources/<relative> beneath the directory named by the VELMORA_SOURCE_DIR macro,
// so the build has to define that macro for this header to compile.
inline std::string resourcePath(const std::string& relative) {
    return (std::filesystem::path(VELMORA_SOURCE_DIR) / "resources" / relative).string();
}

// A file that cannot be opened throws, while an empty file yields an empty vector.
inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read '" + path + "'");
    }
    // istreambuf_iterator copies the raw bytes unformatted, so no whitespace is skipped and no
    // newline is translated.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps the encoded image bytes instead of decoding them, as the program's loader does.
inline bool keepEncodedImage(tinygltf::Image* image, const int, std::string*, std::string*, int, int, const unsigned char* bytes,
                             int size, void*) {
    // Copying the bytes and setting as_is leaves width, height and component count unfilled;
    // returning true means no image can make the load fail.
    image->image.assign(bytes, bytes + size);
    image->as_is = true;
    return true;
}

// The model was parsed from bytes; loaded is the parser's result and error and warning are its
// messages, so callers must check loaded before using model.
struct SceneFile {
    std::vector<unsigned char> bytes;
    tinygltf::Model model;
    bool loaded = false;
    std::string error;
    std::string warning;
};

inline SceneFile loadCityScene() {
    SceneFile file;
    // readBytes throws when the file is missing, so a missing scene becomes an exception rather
    // than loaded being false.
    file.bytes = readBytes(resourcePath("scenes/city_scene.glb"));
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(keepEncodedImage, nullptr);
    file.loaded = loader.LoadBinaryFromMemory(&file.model, &file.error, &file.warning, file.bytes.data(),
                                              unsigned(file.bytes.size()));
    return file;
}

// Writes the distance between elements into stride and returns a pointer to the first element. An
// accessor without a buffer view has index −1, which becomes a huge size_t, so at() throws.
inline const unsigned char* accessorData(const tinygltf::Model& model, const tinygltf::Accessor& accessor, size_t& stride) {
    const tinygltf::BufferView& view = model.bufferViews.at(size_t(accessor.bufferView));
    const std::vector<unsigned char>& buffer = model.buffers.at(size_t(view.buffer)).data;
    const size_t element = size_t(tinygltf::GetComponentSizeInBytes(uint32_t(accessor.componentType)) *
                                  tinygltf::GetNumComponentsInType(uint32_t(accessor.type)));
    // A byteStride of 0 means tightly packed, so the step is one element: a float VEC3 gives 4 × 3
    // = 12 bytes.
    stride = view.byteStride == 0 ? element : view.byteStride;
    const size_t start = view.byteOffset + accessor.byteOffset;
    // The last element ends one element past its start, not one stride past it. For example, count
    // 10 with stride 12 and element 12 gives start + 9·12 + 12 = start + 120. Count 0 checks only
    // the start offset.
    const size_t end = start + (accessor.count == 0 ? 0 : (accessor.count - 1) * stride + element);
    if (end > view.byteOffset + view.byteLength || view.byteOffset + view.byteLength > buffer.size()) {
        throw std::runtime_error("accessor reaches past its buffer view");
    }
    return buffer.data() + start;
}

// Float accessors as T (float, vec2, vec3 or vec4).
template <typename T>
std::vector<T> readFloats(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& accessor = model.accessors.at(size_t(index));
    // Any T whose size equals the component count times sizeof(float) is accepted: a VEC3 gives 12
    // bytes and matches glm::vec3, while a SCALAR read as glm::vec3 throws.
    if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT ||
        size_t(tinygltf::GetNumComponentsInType(uint32_t(accessor.type))) * sizeof(float) != sizeof(T)) {
        throw std::runtime_error("accessor " + std::to_string(index) + " is not of the expected float type");
    }
    size_t stride = 0;
    const unsigned char* data = accessorData(model, accessor, stride);
    std::vector<T> values(accessor.count);
    for (size_t i = 0; i < accessor.count; ++i) {
        // Copying each element with memcpy honours an interleaved stride and does not depend on
        // the alignment of the byte buffer.
        std::memcpy(&values[i], data + i * stride, sizeof(T));
    }
    return values;
}

// Widens u16 and u32 indices to uint32_t. The component type is tested inside the loop, so an
// unsupported type throws at the first element, but an empty accessor of any type returns an empty
// vector.
inline std::vector<uint32_t> readIndices(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& accessor = model.accessors.at(size_t(index));
    size_t stride = 0;
    const unsigned char* data = accessorData(model, accessor, stride);
    std::vector<uint32_t> values(accessor.count);
    for (size_t i = 0; i < accessor.count; ++i) {
        if (accessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            uint16_t v;
            std::memcpy(&v, data + i * stride, 2);
            values[i] = v;
        } else if (accessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
            std::memcpy(&values[i], data + i * stride, 4);
        } else {
            throw std::runtime_error("index accessor " + std::to_string(index) + " is neither u16 nor u32");
        }
    }
    return values;
}

// Linear scan that returns the first node with exactly this name, or −1; later nodes with the same
// name are never found.
inline int findNode(const tinygltf::Model& model, const std::string& name) {
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        if (model.nodes[i].name == name) {
            return int(i);
        }
    }
    return -1;
}

// Each animation is listed at most once, because the break stops at its first channel that targets
// the node; the order follows model.animations.
inline std::vector<int> animationsOf(const tinygltf::Model& model, int node) {
    std::vector<int> found;
    for (size_t a = 0; a < model.animations.size(); ++a) {
        for (const tinygltf::AnimationChannel& channel : model.animations[a].channels) {
            if (channel.target_node == node) {
                found.push_back(int(a));
                break;
            }
        }
    }
    return found;
}

// times come from the sampler input; keysOf fills only the vector that matches the requested path.
struct Keys {
    std::vector<float> times;
    std::vector<glm::vec3> translations;
    std::vector<glm::vec4> rotations; // x, y, z, w
};

// The translation and rotation tracks of a node's animation (empty when it has none).
inline Keys keysOf(const tinygltf::Model& model, int node, const std::string& path) {
    Keys keys;
    // When several animations or channels drive the same path, each later match overwrites the
    // earlier one, so the last one in animation and channel order wins. For a path other than
    // translation or rotation, times are filled but no values are.
    for (int a : animationsOf(model, node)) {
        const tinygltf::Animation& animation = model.animations[size_t(a)];
        for (const tinygltf::AnimationChannel& channel : animation.channels) {
            if (channel.target_path != path) {
                continue;
            }
            const tinygltf::AnimationSampler& sampler = animation.samplers.at(size_t(channel.sampler));
            keys.times = readFloats<float>(model, sampler.input);
            if (path == "translation") {
                keys.translations = readFloats<glm::vec3>(model, sampler.output);
            } else if (path == "rotation") {
                keys.rotations = readFloats<glm::vec4>(model, sampler.output);
            }
        }
    }
    return keys;
}

// Linear sampling of a node's translation and rotation at show time t, clamped to the keys.
struct Pose {
    glm::vec3 position;
    glm::quat rotation;
    // glTF cameras look down their local −Z, so this gives the viewing direction.
    glm::vec3 forward() const { return rotation * glm::vec3(0.0f, 0.0f, -1.0f); }
};

inline Pose samplePose(const tinygltf::Model& model, int node, float t) {
    const tinygltf::Node& n = model.nodes.at(size_t(node));
    // glm::quat's constructor takes w first, so (1, 0, 0, 0) is the identity rotation.
    Pose pose{glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};
    if (n.translation.size() == 3) {
        pose.position = glm::vec3(n.translation[0], n.translation[1], n.translation[2]);
    }
    if (n.rotation.size() == 4) {
        // glTF stores rotations as x, y, z, w, so w is moved to the front for glm.
        pose.rotation = glm::quat(float(n.rotation[3]), float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2]));
    }
    // Finds segment i and fraction u in [0, 1]. Before the first key it gives i = 0 and u = 0;
    // after the last it gives the final segment with u = 1. For times {0, 2, 6} and t = 3,
    // upper_bound points at index 2, so i = 1 and u = (3−2)/(6−2) = 0.25. times.size() − 2 needs
    // at least two keys, which the callers ensure.
    const auto segment = [t](const std::vector<float>& times, size_t& i, float& u) {
        if (t <= times.front()) {
            i = 0;
            u = 0.0f;
        } else if (t >= times.back()) {
            i = times.size() - 2;
            u = 1.0f;
        } else {
            i = size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
            u = (t - times[i]) / (times[i + 1] - times[i]);
        }
    };
    const Keys translation = keysOf(model, node, "translation");
    // A track with fewer than two keys leaves the static translation in place.
    if (translation.times.size() >= 2) {
        size_t i;
        float u;
        segment(translation.times, i, u);
        pose.position = glm::mix(translation.translations[i], translation.translations[i + 1], u);
    }
    const Keys rotation = keysOf(model, node, "rotation");
    if (rotation.times.size() >= 2) {
        size_t i;
        float u;
        segment(rotation.times, i, u);
        const glm::vec4 a = rotation.rotations[i];
        const glm::vec4 b = rotation.rotations[i + 1];
        // Both keys are rebuilt in w-first order before the spherical interpolation.
        pose.rotation = glm::slerp(glm::quat(a.w, a.x, a.y, a.z), glm::quat(b.w, b.x, b.y, b.z), u);
    }
    return pose;
}

} // namespace test
