#pragma once

#include "backend/Buffer.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Image.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/PassContext.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>

struct Settings;

namespace scene {
struct GpuData;
}


// The push block of "light_tile_assign.comp" (LightTilePush there).
struct LightTilePushConstants {
    glm::mat4 inverseView{1.0f};
    glm::vec4 pixelToView{0.0f}; // over the pixels of the depth copy
    float near = 0.0f;
    float lightRangeFactor = 1.0f;
    float reserved[2] = {0.0f, 0.0f};
};
static_assert(sizeof(LightTilePushConstants) == 96);
static_assert(offsetof(LightTilePushConstants, pixelToView) == 64);
static_assert(offsetof(LightTilePushConstants, near) == 80);
static_assert(offsetof(LightTilePushConstants, lightRangeFactor) == 84);

LightTilePushConstants makeLightTilePushConstants(const glm::mat4& projection, const glm::mat4& view, float near,
                                                  vk::Extent2D depthExtent, float lightRangeFactor);

// One workgroup per 16 x 16-pixel tile, partial tiles included.
vk::Extent2D lightTileDispatchSize(vk::Extent2D depthExtent);

// Sorts the scene's lights into screen tiles of 16 x 16 pixels: each tile gets the lights whose
// sphere (the light's radius times lightRangeFactor) reaches the tile's frustum between the nearest
// and farthest surface of the scene depth in it. The scene pass lights each pixel with its tile's list.
// A tile lists its lights in ascending order and holds at most 255: a fuller tile keeps the
// lowest-numbered ones, the same every frame. (In scenes of more lights, those numbered from 8192
// on follow the others in no fixed order.)
class LightRenderer {
public:
    struct ShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit ShaderParamsDescriptorLayout(vk::Device device);
    };

    // Errors: "vk::Device::createSamplerUnique" and those of the layout's creation.
    explicit LightRenderer(vk::Device device);

    // Compiles "resources/shaders/light_tile_assign.comp" into a new pipeline; the one in use stays.
    ComputePipeline buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const;
    void createPipeline(vk::Device device, const ShaderLoader& shaderLoader) {
        pipeline = buildPipeline(device, shaderLoader);
    }

    // Takes "Light Range Factor".
    void applySettings(const Settings& settings);

    // Records the tile assignment over the depth copy's extent. The light buffer is that of the
    // scene set; the tiles are left for compute-shader writes, which the scene pass waits for.
    void execute(const PassContext& pass, const scene::GpuData& scene, const glm::mat4& projection,
                 const glm::mat4& view, float near, const ImageViewPairBase& depthCopy, BufferBase& lightTiles) const;

    float lightRangeFactor = 1.0f;
    vk::UniqueSampler sampler;
    ComputePipeline pipeline;
    ShaderParamsDescriptorLayout descriptorLayout;
};
