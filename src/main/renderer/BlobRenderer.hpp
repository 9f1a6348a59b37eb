#pragma once

#include "Settings.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/BlobSystem.hpp"
#include "renderer/PassContext.hpp"
#include "renderer/RingBuffer.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct Camera;

// The push block of "blob.comp", one per domain (Push in blob.comp).
struct BlobComputePushConstants {
    glm::vec3 aabbMin{0.0f};
    float voxelSize = 0.0f;
    glm::vec3 aabbMax{0.0f};
    float time = 0.0f; // the show clock, seconds
    glm::vec3 origin{0.0f};
    uint32_t memberOffset = 0; // member entries of all earlier domains
    uint32_t memberCount = 0;
    float isoParameter = 0.0f;
    uint32_t domainIndex = 0;
    uint32_t firstVertex = 0;
};
static_assert(sizeof(BlobComputePushConstants) == 64);
static_assert(offsetof(BlobComputePushConstants, voxelSize) == 12);
static_assert(offsetof(BlobComputePushConstants, aabbMax) == 16);
static_assert(offsetof(BlobComputePushConstants, time) == 28);
static_assert(offsetof(BlobComputePushConstants, origin) == 32);
static_assert(offsetof(BlobComputePushConstants, memberOffset) == 44);
static_assert(offsetof(BlobComputePushConstants, memberCount) == 48);
static_assert(offsetof(BlobComputePushConstants, isoParameter) == 52);
static_assert(offsetof(BlobComputePushConstants, domainIndex) == 56);
static_assert(offsetof(BlobComputePushConstants, firstVertex) == 60);

// The inline uniform block of "blob_draw" (BlobDraw in resources/shaders/include/blob_draw.glsl).
// The reserved words are 0.
struct BlobDrawBlock {
    glm::mat4 viewProjection{1.0f};
    glm::mat4 model{1.0f}; // translation by the blob system's origin
    glm::vec3 cameraPosition{0.0f};
    float reserved0 = 0.0f;
    glm::vec2 invFramebufferSize{0.0f}; // of the render area
    glm::vec2 reserved1{0.0f};
    glm::vec3 sunDirection{0.0f}; // towards the sun
    float reserved2 = 0.0f;
    glm::vec3 sunRadiance{0.0f}; // colour times power
    float reserved3 = 0.0f;
    glm::vec3 ambientColor{0.0f};
    float reserved4 = 0.0f;
};
static_assert(sizeof(BlobDrawBlock) == 208);
static_assert(offsetof(BlobDrawBlock, model) == 64);
static_assert(offsetof(BlobDrawBlock, cameraPosition) == 128);
static_assert(offsetof(BlobDrawBlock, invFramebufferSize) == 144);
static_assert(offsetof(BlobDrawBlock, reserved1) == 152);
static_assert(offsetof(BlobDrawBlock, sunDirection) == 160);
static_assert(offsetof(BlobDrawBlock, sunRadiance) == 176);
static_assert(offsetof(BlobDrawBlock, ambientColor) == 192);

// Workgroups of 4 x 4 x 4 voxels over a domain, per axis (ceil(extent / voxel) + 3) / 4 with the
// quotient in f32: 2, or 3 when rounding puts the quotient just above 8.
glm::uvec3 blobDispatchGroups(const blob::Domain& domain, float voxelSize);

// Command i: no vertices yet, one instance, starting at domain i's first vertex slot.
std::vector<vk::DrawIndirectCommand> blobDrawCommands(std::span<const blob::Domain> domains);

// The push block of every domain, in order, for the system's grid and iso value.
std::vector<BlobComputePushConstants> blobComputePushConstants(std::span<const blob::Domain> domains, float voxelSize,
                                                               const glm::vec3& origin, float isoParameter, float time);

BlobDrawBlock makeBlobDrawBlock(const Camera& camera, vk::Extent2D renderArea, const DirectionalLight& sun,
                                const glm::vec3& ambientColor, const glm::vec3& origin);

// The metaballs' surface: extracted per domain by "blob.comp" into the blob system's vertex buffer
// (executeCompute, every frame), then drawn over the scene with one indirect draw that refracts the
// stored copy of the HDR colour (executeDraw). Its descriptor sets come from its own two pools, used
// in turn: a pool is reset by the compute step two frames after its last use.
class BlobRenderer {
public:
    struct ComputeDescriptorLayout : DescriptorSetLayout {
        explicit ComputeDescriptorLayout(vk::Device device);
    };
    struct DrawDescriptorLayout : DescriptorSetLayout {
        explicit DrawDescriptorLayout(vk::Device device);
    };
    struct Pipelines {
        ComputePipeline compute;
        GraphicsPipeline draw;
    };

    // Errors: "vk::Device::createSamplerUnique", "vk::Device::createDescriptorPoolUnique" and those
    // of the layouts' creation.
    explicit BlobRenderer(vk::Device device);

    // Builds "blob_compute", then "blob_draw" for the formats and sample count of the framebuffer,
    // leaving this renderer untouched.
    Pipelines buildPipelines(vk::Device device, const ShaderLoader& shaderLoader,
                             const Framebuffer& hdrFramebuffer) const;
    void installPipelines(Pipelines&& pipelines);
    void createPipelines(vk::Device device, const ShaderLoader& shaderLoader, const Framebuffer& hdrFramebuffer) {
        installPipelines(buildPipelines(device, shaderLoader, hdrFramebuffer));
    }
    // `count` fresh pools, the first current.
    void createDescriptorPools(vk::Device device, uint64_t count);

    // Resets the next pool, writes the domains' indirect commands and extracts their triangles.
    void executeCompute(const PassContext& pass, blob::System& system, float time);
    // Draws every domain over the framebuffer, sampling the stored HDR colour behind the surface.
    void executeDraw(const PassContext& pass, const Framebuffer& hdrFramebuffer,
                     const ImageViewPairBase& storedHdrColor, const Camera& camera, const DirectionalLight& sun,
                     const glm::vec3& ambientColor, blob::System& system);

    ComputePipeline computePipeline;
    GraphicsPipeline drawPipeline;
    ComputeDescriptorLayout computeLayout;
    DrawDescriptorLayout drawLayout;
    RingBuffer<vk::UniqueDescriptorPool> descriptorPools;
    vk::UniqueSampler sampler;

private:
    vk::DescriptorSet allocateSet(vk::Device device, vk::DescriptorSetLayout layout);
};
