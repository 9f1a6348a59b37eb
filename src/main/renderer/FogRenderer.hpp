#pragma once

#include "Settings.hpp"
#include "backend/Buffer.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/PassContext.hpp"
#include "renderer/ShadowCascades.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

inline constexpr std::size_t fogCascadeCount = 5;

// One shadow cascade as "fog.comp" reads it (FogCascade).
struct FogCascadeRecord {
    glm::mat4 viewToCascadeClip{0.0f}; // camera view space to the cascade's clip space
    // The map's square in the sun basis (columns 0 and 1), relative to the camera: min x, min y,
    // max x, max y. The shader picks the first cascade whose square holds the point; an all-zero
    // record holds nothing.
    glm::vec4 rect{0.0f};
};
static_assert(sizeof(FogCascadeRecord) == 80);
static_assert(offsetof(FogCascadeRecord, rect) == 64);

using FogCascadeBlock = std::array<FogCascadeRecord, fogCascadeCount>;
static_assert(sizeof(FogCascadeBlock) == 400);

// The record of a cascade with light view V and orthographic projection P, for a camera whose
// inverse view is `invView`.
FogCascadeRecord makeFogCascadeRecord(const glm::mat4& view, const glm::mat4& projection, const glm::mat4& invView,
                                      const glm::mat3& sunBasis);

// The records of the first five casters; records of cascades the list lacks stay zero.
FogCascadeBlock makeFogCascadeBlock(const std::deque<CascadedShadowCaster>& casters, const glm::mat4& invView,
                                    const glm::mat3& sunBasis);

// The push block of "fog.comp" (FogSamplePush). Directions are in camera view space.
struct FogSamplePushConstants {
    glm::mat4 invView{1.0f};
    glm::vec4 pixelToView{0.0f}; // for the fog result's extent
    glm::vec3 sunUp{0.0f};       // sun basis column 1
    float near = 0.0f;
    glm::vec3 sunRight{0.0f}; // sun basis column 0
    float density = 0.0f;
    glm::vec3 sunRadiance{0.0f}; // colour times power
    float targetStepContribution = 0.0f;
    glm::vec3 ambientColor{0.0f};
    float cameraHeight = 0.0f; // world y
    glm::vec3 worldUp{0.0f};
    float heightFalloff = 0.0f;
    glm::vec3 fogColor{0.0f};
    int32_t samples = 0;
    glm::vec3 sunDirection{0.0f}; // toward the sun
    float g = 0.0f;
    glm::vec3 cameraPosition{0.0f};
    uint32_t frameIndex = 0;
};
static_assert(sizeof(FogSamplePushConstants) == 208);
static_assert(offsetof(FogSamplePushConstants, pixelToView) == 64);
static_assert(offsetof(FogSamplePushConstants, sunUp) == 80);
static_assert(offsetof(FogSamplePushConstants, near) == 92);
static_assert(offsetof(FogSamplePushConstants, sunRight) == 96);
static_assert(offsetof(FogSamplePushConstants, density) == 108);
static_assert(offsetof(FogSamplePushConstants, sunRadiance) == 112);
static_assert(offsetof(FogSamplePushConstants, targetStepContribution) == 124);
static_assert(offsetof(FogSamplePushConstants, ambientColor) == 128);
static_assert(offsetof(FogSamplePushConstants, cameraHeight) == 140);
static_assert(offsetof(FogSamplePushConstants, worldUp) == 144);
static_assert(offsetof(FogSamplePushConstants, heightFalloff) == 156);
static_assert(offsetof(FogSamplePushConstants, fogColor) == 160);
static_assert(offsetof(FogSamplePushConstants, samples) == 172);
static_assert(offsetof(FogSamplePushConstants, sunDirection) == 176);
static_assert(offsetof(FogSamplePushConstants, g) == 188);
static_assert(offsetof(FogSamplePushConstants, cameraPosition) == 192);
static_assert(offsetof(FogSamplePushConstants, frameIndex) == 204);

// The push block of "fog_filter.comp" (FogFilterPush).
struct FogFilterPushConstants {
    float near = 0.0f;
    float depthSharpness = 10.0f;
};
static_assert(sizeof(FogFilterPushConstants) == 8);
static_assert(offsetof(FogFilterPushConstants, depthSharpness) == 4);

// The fog's medium as the settings give it.
struct FogMedium {
    int32_t samples = 0;
    float targetStepContribution = 0.0f;
    float density = 0.0f;
    float heightFalloff = 0.0f;
    float g = 0.0f;
    glm::vec3 color{0.0f};
};

FogSamplePushConstants makeFogSamplePushConstants(const glm::mat4& view, const glm::mat4& projection, float near,
                                                  vk::Extent2D resultExtent, const DirectionalLight& sun,
                                                  const glm::vec3& ambientColor, const FogMedium& medium,
                                                  uint32_t frameIndex);

// The fog result's extent for a swapchain extent: half of each side, rounded down, at least 1.
vk::Extent2D fogResultExtent(vk::Extent2D swapchainExtent);

// Volumetric height fog over the HDR colour: "fog_sample" ray-marches the fog at half resolution,
// lit by the sun through the shadow cascades, the ambient light and the froxels' lights;
// "fog_filter" brings it to full resolution with depth-aware weights and lays it over the HDR colour
// in place. A density of exactly 0 records nothing.
class FogRenderer {
public:
    struct SampleShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit SampleShaderParamsDescriptorLayout(vk::Device device);
    };
    struct FilterShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit FilterShaderParamsDescriptorLayout(vk::Device device);
    };

    // Both programs in two builds: one reads a single-sample depth attachment, the other a
    // multisampled one; execute picks the build that matches the attachment it is given.
    struct Pipelines {
        ComputePipeline sample;
        ComputePipeline filter;
        ComputePipeline multisampledSample;
        ComputePipeline multisampledFilter;
    };

    // Errors: "vk::Device::createSamplerUnique" and those of the layouts' creation.
    explicit FogRenderer(vk::Device device);

    // Compiles "resources/shaders/fog.comp" and "resources/shaders/fog_filter.comp" into new
    // pipelines; the ones in use stay.
    Pipelines buildPipelines(vk::Device device, const ShaderLoader& shaderLoader) const;
    void installPipelines(Pipelines&& pipelines);
    void createPipelines(vk::Device device, const ShaderLoader& shaderLoader) {
        installPipelines(buildPipelines(device, shaderLoader));
    }
    // A new fog result of `halfExtent` ("fog_result_image"); the one in use stays.
    static std::unique_ptr<ImageWithView> buildResultImage(vk::Device device, vma::Allocator allocator,
                                                           vk::Extent2D halfExtent);
    // The pipelines, then a result image of `halfExtent` in place of the previous one.
    void recreate(vk::Device device, const ShaderLoader& shaderLoader, vma::Allocator allocator,
                  vk::Extent2D halfExtent);

    // Takes the five fog values of the frame; the sample count held to its panel range.
    void applySettings(const Settings& settings);

    // Records the pass over the HDR colour target, which it writes as a storage image. `depth` is the
    // HDR depth attachment, multisampled or not; `froxels` the froxel light lists of this frame;
    // `blueNoise` the ambient occlusion's blue-noise texture, which stays in ComputeSampledRead and
    // jitters the steps. With fewer than five casters the missing shadow-map elements repeat the last
    // map (their records hold no point); without any caster nothing is recorded.
    void execute(const PassContext& pass, const ImageViewPairBase& depth, const ImageViewPairBase& hdrColor,
                 const DirectionalLight& sun, const glm::vec3& ambientColor, const glm::vec3& fogColor,
                 const std::deque<CascadedShadowCaster>& casters, const glm::mat4& view, const glm::mat4& projection,
                 float near, uint32_t frameIndex, vk::Buffer lights, BufferBase& froxels, vk::ImageView blueNoise);

    int32_t samples = 32;
    float targetStepContribution = 0.2f;
    float density = 0.001f;
    float heightFalloff = 0.1f;
    float g = 0.7f;
    std::unique_ptr<ImageWithView> resultImage;
    vk::UniqueSampler depthSampler;
    vk::UniqueSampler shadowSampler;
    vk::UniqueSampler linearSampler;
    ComputePipeline samplePipeline;
    ComputePipeline filterPipeline;
    ComputePipeline multisampledSamplePipeline;
    ComputePipeline multisampledFilterPipeline;
    SampleShaderParamsDescriptorLayout sampleLayout;
    FilterShaderParamsDescriptorLayout filterLayout;
    PanelRange sampleRange{"Fog \"Samples\"", fogSampleRange};
};
