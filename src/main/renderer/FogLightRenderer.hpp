#pragma once

#include "backend/Buffer.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/PassContext.hpp"
#include "renderer/RenderTargets.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>

// The froxel buffer's layout (shaders/include/froxels.glsl): a fixed grid of screen cells, each cut
// into depth slices; a slice is a light count followed by up to froxelMaxLights light indices.
inline constexpr uint32_t froxelColumns = 32;
inline constexpr uint32_t froxelRows = 18;
inline constexpr uint32_t froxelCellWords = 3072;
inline constexpr uint32_t froxelSlices = 32;
inline constexpr uint32_t froxelSliceWords = froxelCellWords / froxelSlices;
inline constexpr uint32_t froxelMaxLights = froxelSliceWords - 1;
static_assert(vk::DeviceSize(froxelColumns) * froxelRows * froxelCellWords * sizeof(uint32_t) == lightFroxelBufferSize);

// The push block of "light_froxel_assign.comp".
struct FogLightPushConstants {
    glm::mat4 invView{1.0f};
    glm::vec4 cellToView{0.0f}; // pixel-to-view factors of the froxelColumns x froxelRows grid
    glm::vec3 cameraPosition{0.0f};
    float near = 0.0f;
    glm::vec3 cameraForward{0.0f};
    uint32_t reserved = 0;
};
static_assert(sizeof(FogLightPushConstants) == 112);
static_assert(offsetof(FogLightPushConstants, cellToView) == 64);
static_assert(offsetof(FogLightPushConstants, cameraPosition) == 80);
static_assert(offsetof(FogLightPushConstants, near) == 92);
static_assert(offsetof(FogLightPushConstants, cameraForward) == 96);
static_assert(offsetof(FogLightPushConstants, reserved) == 108);

FogLightPushConstants makeFogLightPushConstants(const glm::mat4& projection, const glm::mat4& view, float near);

// Lists the scene's lights per froxel for the volumetric fog: one dispatch of one workgroup per grid
// cell, whatever the window size.
class FogLightRenderer {
public:
    struct ShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit ShaderParamsDescriptorLayout(vk::Device device);
    };

    explicit FogLightRenderer(vk::Device device);

    // Compiles "resources/shaders/light_froxel_assign.comp" into a new pipeline; the one in use stays.
    ComputePipeline buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const;
    void createPipeline(vk::Device device, const ShaderLoader& shaderLoader) {
        pipeline = buildPipeline(device, shaderLoader);
    }

    // Records the pass: every light record of `lights` is considered. Leaves the froxels in
    // ComputeShaderWrite for their reader to move on.
    void execute(const PassContext& pass, vk::Buffer lights, const glm::mat4& projection, const glm::mat4& view,
                 float near, BufferBase& froxels) const;

    ComputePipeline pipeline;
    ShaderParamsDescriptorLayout descriptorLayout;
};
