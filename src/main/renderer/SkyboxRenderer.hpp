#pragma once

#include "backend/Cubemap.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/PassContext.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

struct Camera;

// The push block of "skybox.vert" and "skybox.frag". The reserved tail is always zero.
struct SkyboxPushConstants {
    // Projection times the camera's rotation times the sky's turn about the vertical axis.
    glm::mat4 viewProjection{1.0f};
    glm::vec4 colorScale{1.0f}; // tint * 2^EV, then 2^EV
    float dayNight = 0.0f;      // 0 the evening sky, 1 the night sky
    std::array<uint32_t, 3> reserved{};
};
static_assert(sizeof(SkyboxPushConstants) == 96);
static_assert(offsetof(SkyboxPushConstants, viewProjection) == 0);
static_assert(offsetof(SkyboxPushConstants, colorScale) == 64);
static_assert(offsetof(SkyboxPushConstants, dayNight) == 80);
static_assert(offsetof(SkyboxPushConstants, reserved) == 84);

// Only the camera's rotation enters: the sky is infinitely far away, wherever the camera stands.
SkyboxPushConstants makeSkyboxPushConstants(const Camera& camera, float ev, float dayNight, const glm::vec3& tint,
                                            float rotationDegrees);

// Draws the sky behind the scene into the HDR framebuffer: a cube around the camera at depth 0,
// tested GREATER_OR_EQUAL against the scene's reverse-Z depth without writing it, so it covers
// exactly the pixels no geometry was drawn into. Blends the evening and night cube maps, then scales
// by exposure and tint. The cube maps are sampled in FragmentShaderRead, where their upload left
// them.
class SkyboxRenderer {
public:
    struct ShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit ShaderParamsDescriptorLayout(vk::Device device);
    };

    // Errors: "vk::Device::createSamplerUnique" and those of the layout's creation.
    explicit SkyboxRenderer(vk::Device device);

    // Builds "skybox" for the formats and sample count of the framebuffer, leaving this renderer
    // untouched.
    GraphicsPipeline buildPipeline(vk::Device device, const ShaderLoader& shaderLoader,
                                   const Framebuffer& hdrFramebuffer) const;
    void createPipeline(vk::Device device, const ShaderLoader& shaderLoader, const Framebuffer& hdrFramebuffer) {
        pipeline = buildPipeline(device, shaderLoader, hdrFramebuffer);
    }

    // Records the pass: 36 vertices, no vertex buffers.
    void execute(const PassContext& pass, const Framebuffer& hdrFramebuffer, const Camera& camera, const Cubemap& day,
                 const Cubemap& night, float ev, float dayNight, const glm::vec3& tint, float rotationDegrees);

    vk::UniqueSampler sampler;
    GraphicsPipeline pipeline;
    ShaderParamsDescriptorLayout descriptorLayout;
};
