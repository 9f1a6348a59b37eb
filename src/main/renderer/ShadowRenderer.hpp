#pragma once

#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/PassContext.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

class FrustumCuller;
class ShadowCaster;

namespace scene {
struct GpuData;
}

// The push block of "shadow.vert"; column-major.
struct ShadowPushConstants {
    glm::mat4 lightViewProjection{1.0f}; // the caster's projection times view
    float extrusion = 0.0f;              // the caster's extrusion bias over its resolution
    std::array<uint32_t, 3> reserved{};
};
static_assert(sizeof(ShadowPushConstants) == 80);
static_assert(offsetof(ShadowPushConstants, extrusion) == 64);
static_assert(offsetof(ShadowPushConstants, reserved) == 68);

// For a caster's light view-projection, extrusion bias (texels) and map resolution.
ShadowPushConstants makeShadowPushConstants(const glm::mat4& lightViewProjection, float extrusionBias,
                                            uint32_t resolution);

// Half a shadow-map texel in world units for an orthographic projection: the size below which a
// draw is not culled into the map.
float shadowCullParameter(const glm::mat4& projection, uint32_t resolution);

// Draws the scene's depth as the sun sees it into one caster's shadow map: the draws culled against
// the caster's light frustum, with its rasterisation depth bias, and each vertex moved along its
// normal by the caster's extrusion bias (in texels; negative moves it inwards).
class ShadowRenderer {
public:
    ShadowRenderer() = default;

    // Builds "shadow", leaving this renderer untouched. The pipeline depends on no framebuffer.
    GraphicsPipeline buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const;
    void createPipeline(vk::Device device, const ShaderLoader& shaderLoader) {
        pipeline = buildPipeline(device, shaderLoader);
    }

    // Records one cascade, clearing its map first. `previous` is the cascade before it (null for the
    // first): draws that lie wholly inside its frustum are in its map and are not drawn again. The
    // map is left in DepthAttachmentWrite.
    void execute(const PassContext& pass, scene::GpuData& scene, const FrustumCuller& culler,
                 const ShadowCaster& caster, const ShadowCaster* previous);

    GraphicsPipeline pipeline;
};
