#pragma once
// Builds a binary glTF: one buffer holding every vertex, index, animation and image byte.

#include "assetgen/Encoders.hpp"
#include "assetgen/Mesh.hpp"

#include <glm/gtc/quaternion.hpp>
#include <tiny_gltf.h>

#include <string>
#include <vector>

namespace assetgen {

// Keyframes of one node, sampled linearly. Empty value lists are left out.
struct NodeTrack {
    std::vector<float> times;
    std::vector<glm::vec3> translations;
    std::vector<glm::quat> rotations;
};

class GltfBuilder {
public:
    GltfBuilder();

    // The image goes into the buffer; returns the index of a texture that shows it.
    int addPngTexture(const std::string& name, const Bytes& png);
    int addMaterial(tinygltf::Material material);

    struct Part {
        const MeshData* mesh;
        int material;
    };
    int addMesh(const std::string& name, const std::vector<Part>& parts);

    // Every node is a root of scene 0.
    int addNode(tinygltf::Node node);
    int addMeshNode(const std::string& name, int mesh, glm::vec3 translation);
    int addLightNode(const std::string& name, tinygltf::Light light, glm::vec3 translation, glm::quat rotation);
    int addEmptyNode(const std::string& name, glm::vec3 translation);

    void animate(int node, const NodeTrack& track);

    const tinygltf::Model& model() const { return gltf; }
    Bytes glb() const;

private:
    int addView(const void* data, size_t size, int target);
    int addAccessor(const void* data, size_t count, int componentType, int type, int target,
                    std::vector<double> min = {}, std::vector<double> max = {});

    tinygltf::Model gltf;
};

} // namespace assetgen
