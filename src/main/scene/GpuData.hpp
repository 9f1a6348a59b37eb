#pragma once

#include "backend/Buffer.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The GPU-facing records of the scene set. The shaders declare the same layouts in
// shaders/include/scene.glsl and scene_graphics.glsl.
namespace scene {

// One per draw, at its draw index.
struct Section {
    uint32_t instanceIndex = 0;          // row of the draw's node in the instance buffer
    uint32_t materialIndex = 0xFFFFFFFF; // 0xFFFFFFFF: the primitive has no material
};
static_assert(sizeof(Section) == 8);
static_assert(offsetof(Section, instanceIndex) == 0);
static_assert(offsetof(Section, materialIndex) == 4);

// A draw's primitive box in its mesh's own space; w = 0.
struct GpuBoundingBox {
    glm::vec4 min{0.0f};
    glm::vec4 max{0.0f};
};
static_assert(sizeof(GpuBoundingBox) == 32);
static_assert(offsetof(GpuBoundingBox, min) == 0);
static_assert(offsetof(GpuBoundingBox, max) == 16);

// A texture element above this is no texture.
constexpr uint16_t kNoTexture = 0xFFFF;

// Texture fields are elements of the texture array (binding 3). The shaders read the two 16-bit
// fields as one word: albedo in its low half.
struct GpuMaterial {
    glm::vec4 baseColorFactor{1.0f};
    float roughness = 1.0f; // roughness before metallic
    float metallic = 1.0f;
    float normalScale = 1.0f;
    float emissive = 0.0f;
    uint16_t albedoTexture = kNoTexture;
    uint16_t normalTexture = kNoTexture;
    uint32_t ormTexture = kNoTexture; // high 16 bits 0
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
};
static_assert(sizeof(GpuMaterial) == 48);
static_assert(offsetof(GpuMaterial, baseColorFactor) == 0);
static_assert(offsetof(GpuMaterial, roughness) == 16);
static_assert(offsetof(GpuMaterial, metallic) == 20);
static_assert(offsetof(GpuMaterial, normalScale) == 24);
static_assert(offsetof(GpuMaterial, emissive) == 28);
static_assert(offsetof(GpuMaterial, albedoTexture) == 32);
static_assert(offsetof(GpuMaterial, normalTexture) == 34);
static_assert(offsetof(GpuMaterial, ormTexture) == 36);
static_assert(offsetof(GpuMaterial, reserved0) == 40);
static_assert(offsetof(GpuMaterial, reserved1) == 44);

static_assert(sizeof(vk::DrawIndexedIndirectCommand) == 20);

// Elements of the texture binding: the most textures a scene may have.
constexpr uint32_t kMaxSceneTextures = 4096;

// The six bindings of set 0, shared by every layout built for it: sections, instance transforms,
// materials, textures, lights, bounding boxes. Binding 5 does not exist.
const std::array<DescriptorBinding, 6>& sceneBindings();

// The scene's set 0.
struct SceneDescriptorLayout : DescriptorSetLayout {
    SceneDescriptorLayout() = default;
    // Built from sceneBindings().
    explicit SceneDescriptorLayout(vk::Device device);

    // Binding types: storage buffers, but combined image samplers at the texture binding.
    void create(vk::Device device, vk::DescriptorSetLayoutCreateFlags flags,
                const std::array<DescriptorBinding, 6>& bindings);
};

// The scene on the GPU, read by every pass that draws, culls or lights it. Each buffer and its
// memory are declared in this order so that the memory is freed before the buffer goes.
struct GpuData {
    GpuData() = default;
    GpuData(GpuData&&) = default;
    GpuData& operator=(GpuData&&) = delete;
    GpuData(const GpuData&) = delete;
    GpuData& operator=(const GpuData&) = delete;

    vk::UniqueSampler sampler;
    std::vector<Image> images; // the textures, at their descriptor elements
    std::vector<ImageView> imageViews;
    vma::UniqueBuffer positionBuffer;
    vma::UniqueAllocation positionAllocation;
    vma::UniqueBuffer normalBuffer;
    vma::UniqueAllocation normalAllocation;
    vma::UniqueBuffer tangentBuffer;
    vma::UniqueAllocation tangentAllocation;
    vma::UniqueBuffer texcoordBuffer;
    vma::UniqueAllocation texcoordAllocation;
    vma::UniqueBuffer indexBuffer;
    vma::UniqueAllocation indexAllocation;
    vma::UniqueBuffer sectionBuffer;
    vma::UniqueAllocation sectionAllocation;
    // One world matrix per node with a mesh: static nodes first, then the animated ones, whose rows
    // the frames rewrite.
    Buffer instanceBuffer;
    vma::UniqueBuffer boundingBoxBuffer;
    vma::UniqueAllocation boundingBoxAllocation;
    vma::UniqueBuffer materialBuffer;
    vma::UniqueAllocation materialAllocation;
    Buffer lightBuffer; // rewritten by the frames
    SceneDescriptorLayout descriptorLayout;
    vk::UniqueDescriptorPool descriptorPool;
    vk::DescriptorSet descriptorSet; // freed with the pool
    uint32_t drawCount = 0;
    vma::UniqueBuffer drawCommandBuffer;
    vma::UniqueAllocation drawCommandAllocation;
};

} // namespace scene
