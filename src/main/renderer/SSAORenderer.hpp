#pragma once

#include "Settings.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "backend/StaticVector.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/PassContext.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>

// Where the program finds the noise that rotates and jitters the occlusion samples.
inline constexpr const char* ssaoNoisePath = "resources/images/gtao_blue_noise.png";

// The sampling block of "ssao.comp" (SsaoSampling there), an inline uniform block.
struct SsaoSamplingBlock {
    glm::mat4 projection{1.0f};
    glm::vec4 pixelToView{0.0f}; // over the pixels of the occlusion image
    float near = 0.0f;
    float radius = 0.0f;    // view units
    float depthBias = 0.0f; // view units: samples count as that much farther away
    uint32_t reserved = 0;
};
static_assert(sizeof(SsaoSamplingBlock) == 96);
static_assert(offsetof(SsaoSamplingBlock, pixelToView) == 64);
static_assert(offsetof(SsaoSamplingBlock, near) == 80);
static_assert(offsetof(SsaoSamplingBlock, radius) == 84);
static_assert(offsetof(SsaoSamplingBlock, depthBias) == 88);
static_assert(offsetof(SsaoSamplingBlock, reserved) == 92);

// The push block of "ssao_filter.comp" (SsaoFilterPush there).
struct SsaoFilterPushConstants {
    glm::vec2 direction{0.0f}; // (1, 0) across, (0, 1) down
    float near = 0.0f;
    float sharpness = 0.0f;
    float exponent = 1.0f; // applied to the visibility as it is written
};
static_assert(sizeof(SsaoFilterPushConstants) == 20);
static_assert(offsetof(SsaoFilterPushConstants, near) == 8);
static_assert(offsetof(SsaoFilterPushConstants, sharpness) == 12);
static_assert(offsetof(SsaoFilterPushConstants, exponent) == 16);

SsaoSamplingBlock makeSsaoSamplingBlock(const glm::mat4& projection, float near, vk::Extent2D occlusionExtent,
                                        float radius, float depthBias);

// One workgroup per 8 x 8 pixels of the occlusion image for the sampling, per 16 x 16 for each filter.
vk::Extent2D ssaoSamplingDispatchSize(vk::Extent2D occlusionExtent);
vk::Extent2D ssaoFilterDispatchSize(vk::Extent2D occlusionExtent);

// Horizon-based ambient occlusion from the scene depth: for every pixel of the occlusion image a few
// screen-space slices, each searched on both sides for the highest horizon within `radius`, give the
// cosine-weighted visibility of the hemisphere (1: open, 0: closed), rotated and jittered per pixel by
// a blue-noise texture. A depth-aware blur across and then down removes the noise without bleeding
// over depth edges, and the last pass raises the visibility to `exponent`.
//
// The occlusion image holds the visibility in red; in the four-channel format (bent normals) green,
// blue and alpha hold the mean unoccluded direction in view space, encoded as n * 0.5 + 0.5.
class SSAORenderer {
public:
    struct SamplerShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit SamplerShaderParamsDescriptorLayout(vk::Device device);
    };
    struct FilterShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit FilterShaderParamsDescriptorLayout(vk::Device device);
    };

    // Loads the noise at `noisePath` and uploads it on `mainQueue`, waiting until it is there; shared
    // by `sharedFamilies` when they are two or more, since the pass may run on the compute queue.
    // A missing or undecodable file is fatal, naming the file. Errors: also
    // "vk::Device::createSamplerUnique" and those of the layouts, the image and the upload.
    SSAORenderer(vk::Device device, vma::Allocator allocator, DeviceQueue mainQueue,
                 const std::filesystem::path& noisePath, const static_vector<uint32_t, 4>& sharedFamilies = {});

    struct Pipelines {
        ComputePipeline sampler;
        ComputePipeline filter;
    };
    // Compiles "ssao.comp" and "ssao_filter.comp" for the given slice and sample counts (held to
    // their panel ranges) and output format into new pipelines; the ones in use stay.
    Pipelines buildPipelines(vk::Device device, const ShaderLoader& shaderLoader, int32_t slices, int32_t samples,
                             bool bentNormals);
    void installPipelines(Pipelines&& pipelines);
    void createPipelines(vk::Device device, const ShaderLoader& shaderLoader, int32_t slices, int32_t samples,
                         bool bentNormals) {
        installPipelines(buildPipelines(device, shaderLoader, slices, samples, bentNormals));
    }

    // Takes the radius, exponent, depth bias and filter sharpness of the frame.
    void applySettings(const Settings& settings);

    // Records the sampling into `result`, the filter across into `intermediary` and down back into
    // `result`, which is left for compute-shader writes; the three images share one extent.
    void execute(const PassContext& pass, const glm::mat4& projection, float near, const ImageViewPairBase& depthCopy,
                 const ImageViewPairBase& intermediary, const ImageViewPairBase& result) const;
    // One filter dispatch from `input` into `output`.
    void filterPass(const PassContext& pass, const ImageViewPairBase& depthCopy, const ImageViewPairBase& input,
                    const ImageViewPairBase& output, const SsaoFilterPushConstants& push) const;

    float radius = 0.5f;
    float exponent = 2.0f;
    float depthBias = 0.01f;
    float filterSharpness = 50.0f;
    vk::UniqueSampler depthSampler;
    vk::UniqueSampler linearSampler;
    ImageWithView noise;
    ComputePipeline samplerPipeline;
    SamplerShaderParamsDescriptorLayout samplerLayout;
    ComputePipeline filterPipeline;
    FilterShaderParamsDescriptorLayout filterLayout;
    PanelRange sliceRange{"SSAO \"Slices\"", ssaoSliceRange};
    PanelRange sampleRange{"SSAO \"Samples\"", ssaoSampleRange};
};
