#pragma once

#include "scene/Gltf.hpp"

#include <glm/glm.hpp>
#include <tiny_gltf.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// Builds small glTF assets in code. All data goes into buffer 0, which a GLB stores in its BIN
// chunk. The model is public: tests change whatever the helpers do not cover.
class GltfBuilder {
public:
    GltfBuilder();

    tinygltf::Model model;

    // Appends bytes to buffer 0 (at a 4-byte boundary) as a new buffer view.
    int addBufferView(std::span<const unsigned char> bytes, std::size_t byteStride = 0);

    // An accessor over new data; values.size() / (components of `type`) elements.
    template <typename T>
    int addAccessor(const std::vector<T>& values, int componentType, int type, bool normalized = false) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
        return addAccessorOver(addBufferView({bytes, values.size() * sizeof(T)}), componentType, type,
                               values.size() / componentsOf(type), normalized);
    }
    int addAccessorOver(int bufferView, int componentType, int type, std::size_t count, bool normalized = false);
    int addFloats(const std::vector<float>& values, int type);

    // A triangle-list primitive with u16 indices; NORMAL (0, 0, 1), TANGENT (1, 0, 0, 1) and
    // TEXCOORD_0 (x, y of the position) are made up to match the positions.
    tinygltf::Primitive trianglePrimitive(const std::vector<glm::vec3>& positions,
                                          const std::vector<uint16_t>& indices, int material = -1);
    int addMesh(std::string name, std::vector<tinygltf::Primitive> primitives);

    int addNode(std::string name, int mesh = -1, std::vector<int> children = {});
    // Makes these nodes the roots of scene 0.
    void setRoots(std::vector<int> roots);

    int addMaterial(std::string name = "material");
    // An embedded PNG image and a texture of it.
    int addPngImage(int width, int height, int channels, const std::vector<unsigned char>& pixels);
    // An embedded image of these bytes, which the MIME type claims to be.
    int addImage(std::span<const unsigned char> bytes, std::string mimeType);
    int addTexture(int image);

    int addLight(std::string type, glm::vec3 color = glm::vec3(1.0f), double intensity = 683.0);
    void attachLight(int node, int light);

    // An animation with one channel per (node, path, sampler) added by addChannel.
    int addAnimation();
    void addChannel(int animation, int node, std::string path, const std::vector<float>& times, int outputAccessor,
                    std::string interpolation = "LINEAR");

    std::vector<unsigned char> glb() const;
    void writeGlb(const std::filesystem::path& path) const;
    // Writes the GLB to a temporary file and loads it with gltf::Loader.
    gltf::Scene load() const;

    static std::size_t componentsOf(int type);
};

// One node "node" with the mesh "tri": one triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) with material 0.
GltfBuilder oneTriangle();

// A GLB file from a JSON text and BIN chunk bytes; both are padded to 4 bytes. Without bin bytes
// there is no BIN chunk.
std::vector<unsigned char> makeGlb(std::string_view json, std::span<const unsigned char> bin = {});

// The JSON text and the BIN bytes of a well-formed GLB.
struct GlbParts {
    std::string json;
    std::vector<unsigned char> bin;
};
GlbParts splitGlb(std::span<const unsigned char> glb);

void writeFile(const std::filesystem::path& path, std::span<const unsigned char> bytes);

} // namespace test
