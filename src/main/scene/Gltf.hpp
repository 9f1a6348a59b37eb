#pragma once

#include "backend/PlainImageData.hpp"
#include "scene/AABB.hpp"

#include <glm/glm.hpp>
#include <tiny_gltf.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The glTF reader: flattens one binary glTF asset (buffers and images inside the file) into the
// load-time records below, which the scene model and the GPU upload consume and then drop.
namespace gltf {

constexpr uint32_t kNoIndex = 0xFFFFFFFF;

struct Mesh {
    std::string name;
    AABB bounds; // union of the boxes of its primitives
};

// One draw: one primitive of one node.
struct Instance {
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    uint32_t vertexOffset = 0;
    uint32_t objectIndex = 0;
    uint32_t boxIndex = 0;
    uint32_t materialIndex = kNoIndex; // the sort key
};

// One visited node.
struct Object {
    std::string name;
    glm::mat4 worldTransform{1.0f};
    int32_t mesh = -1;
    int32_t pointLight = -1;
    int32_t spotLight = -1;
    int32_t directionalLight = -1;
    int32_t animation = -1;
    bool animatedCamera = false;
};

struct Material {
    int32_t albedoImage = -1;
    int32_t ormImage = -1;    // R occlusion, G roughness, B metallic
    int32_t normalImage = -1; // two channels; the shaders rebuild Z
    glm::vec4 baseColorFactor{1.0f};
    float metallic = 1.0f;
    float roughness = 1.0f;
    float normalScale = 1.0f;
    float emissive = 0.0f; // largest emissive factor component times the emissive strength
};

struct PointLight {
    std::string name;
    glm::vec3 position{0.0f};
    glm::vec3 color{1.0f};
    float intensity = 0.0f; // glTF candela / 683
};

struct SpotLight {
    std::string name;
    glm::vec3 position{0.0f};
    float pitchDegrees = 0.0f;
    float yawDegrees = 0.0f;
    glm::vec3 color{1.0f};
    float intensity = 0.0f;
    float outerConeDegrees = 75.0f;
    float innerConeDegrees = 0.0f;
};

struct DirectionalLight {
    float pitch = 0.0f; // radians
    float yaw = 0.0f;
    glm::vec3 color{1.0f};
    float intensity = 0.0f;
};

// The keyframe tracks of one node; each value list has one value per time of its track.
struct Animation {
    std::vector<float> translationTimes;
    std::vector<float> rotationTimes;
    std::vector<float> scaleTimes;
    std::vector<glm::vec3> translations;
    std::vector<glm::vec4> rotations; // x, y, z, w as in glTF
    std::vector<glm::vec3> scales;
};

struct Scene {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec4> tangents;
    std::vector<glm::vec2> texcoords;
    std::vector<uint32_t> indices; // relative to the first vertex of their primitive
    std::vector<AABB> primitiveBoxes;
    std::vector<Instance> instances;
    std::vector<Material> materials;
    std::vector<Object> objects;
    std::vector<Mesh> meshes;
    // The glTF images in asset order, then the generated ORM and normal images. Only images whose
    // format a material set are textures; the others stay UNDEFINED.
    std::vector<PlainImageData<unsigned char>> images;
    std::vector<PointLight> pointLights;
    std::vector<SpotLight> spotLights;
    std::vector<DirectionalLight> directionalLights;
    std::vector<Animation> animations;
};

class Loader {
public:
    struct PrimitiveInfo {
        uint32_t firstIndex = 0;
        uint32_t indexCount = 0;
        uint32_t vertexOffset = 0;
        uint32_t materialIndex = kNoIndex;
        uint32_t boxIndex = 0;
    };

    using OrmCache = std::map<std::pair<int, int>, int>;
    using NormalCache = std::map<int, int>;
    using NodeAnimations = std::map<uint64_t, uint64_t>;

    // Images are held to `imageLimits` before they are decoded; the first form holds them to what
    // every device allows.
    Loader();
    explicit Loader(const ImageLimits& imageLimits);
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // The whole load; every bad input ends in a fatal error.
    Scene load(const std::filesystem::path& path);

    // Reads and parses the file: GLB (told by its magic) or JSON glTF. Only data inside the file is
    // read; a file that refers to external files is refused.
    tinygltf::Model parseAsset(const std::filesystem::path& path);

    // Checks what the walk follows without further checks: the required extensions, scene 0, the
    // nodes with their transforms and references, the lights. The loading steps check the rest
    // (accessors, materials, textures, images, animations) where they read it.
    void validateAsset(const tinygltf::Model& asset);

    // Decodes every image (PNG or JPEG), held to the loader's image limits at four channels, the
    // most a texture made of it has; a failure is fatal, naming `file` and the image.
    void loadImages(const tinygltf::Model& asset, const std::filesystem::path& file, Scene& scene);

    void loadMeshData(const tinygltf::Model& asset, Scene& scene, std::vector<PrimitiveInfo>& primitives,
                      std::vector<uint64_t>& meshPrimitiveOffsets);
    // Returns the vertex count in the high and the index count in the low 32 bits.
    uint64_t loadMeshPrimitive(const tinygltf::Model& asset, const tinygltf::Primitive& primitive,
                               std::string_view meshName, Scene& scene, Mesh& mesh);
    uint32_t appendMeshPrimitiveIndices(const tinygltf::Model& asset, const tinygltf::Primitive& primitive,
                                        std::string_view meshName, Scene& scene);
    // The index of the primitive's accessor for `attribute`.
    int findAttributeAccessor(const tinygltf::Primitive& primitive, std::string_view attribute,
                              std::string_view meshName);

    void loadMaterials(const tinygltf::Model& asset, Scene& scene);
    int loadMaterialAlbedoTexture(const tinygltf::Model& asset, const tinygltf::Material& material, Scene& scene);
    int loadMaterialOrmTexture(const tinygltf::Model& asset, const tinygltf::Material& material, Scene& scene,
                               OrmCache& ormCache);
    int loadMaterialNormalTexture(const tinygltf::Model& asset, const tinygltf::Material& material, Scene& scene,
                                  NormalCache& normalCache);

    void loadAnimations(const tinygltf::Model& asset, Scene& scene, NodeAnimations& nodeAnimations);
    template <typename T>
    void loadAnimationChannel(const tinygltf::Model& asset, const tinygltf::Animation& animation,
                              const tinygltf::AnimationChannel& channel, std::vector<float>& times,
                              std::vector<T>& values);

    // Walks scene 0 depth first, a node before its children, and records every node.
    void loadNodes(const tinygltf::Model& asset, const std::vector<PrimitiveInfo>& primitives,
                   const std::vector<uint64_t>& meshPrimitiveOffsets, const NodeAnimations& nodeAnimations,
                   Scene& scene);
    void loadNode(const tinygltf::Model& asset, const tinygltf::Node& node, const std::vector<PrimitiveInfo>& primitives,
                  const std::vector<uint64_t>& meshPrimitiveOffsets, const glm::mat4& worldTransform,
                  int32_t animationIndex, Scene& scene);
    void loadLight(const tinygltf::Model& asset, Scene& scene, const tinygltf::Node& node,
                   const glm::mat4& worldTransform, Object& object);

private:
    std::unique_ptr<tinygltf::TinyGLTF> parser;
    ImageLimits imageLimits;
};

// The node's own transform: its matrix when it has one, else translate(T) * rotate(R) * scale(S).
glm::mat4 localTransform(const tinygltf::Node& node);

// The one extension the reader supports besides the core format.
constexpr std::string_view kLightsExtension = "KHR_lights_punctual";

// The index of the node's KHR_lights_punctual light, -1 when it has none.
int nodeLightIndex(const tinygltf::Node& node);

// Sorts instances by material, those without one last. Not stable.
void sortInstances(std::vector<Instance>& instances);

} // namespace gltf
