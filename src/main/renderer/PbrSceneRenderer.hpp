#pragma once

#include "Settings.hpp"
#include "backend/Buffer.hpp"
#include "backend/DescriptorAllocator.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "backend/TransientBufferAllocator.hpp"
#include "renderer/FrustumCuller.hpp"
#include "renderer/PassContext.hpp"
#include "renderer/ShadowCascades.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

struct Camera;

namespace scene {
struct GpuData;
}

// The scene pass's frame constants, an inline uniform block (PbrFrame in
// shaders/include/pbr_scene.glsl). The reserved words are 0, the last one is 1.
struct PbrFrameConstants {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    glm::vec3 cameraPosition{0.0f};
    float reserved0 = 0.0f;
    float width = 0.0f; // render area, pixels
    float height = 0.0f;
    float invWidth = 0.0f;
    float invHeight = 0.0f;
    glm::vec3 sunRadiance{0.0f}; // colour times power
    float reserved1 = 0.0f;
    glm::vec3 sunRight{0.0f}; // the sun basis, columns 0, 1 and 2
    float reserved2 = 0.0f;
    glm::vec3 sunUp{0.0f};
    float reserved3 = 0.0f;
    glm::vec3 sunDirection{0.0f}; // toward the sun
    float reserved4 = 0.0f;
    glm::vec3 ambientColor{0.0f};
    float one = 1.0f;
};
static_assert(sizeof(PbrFrameConstants) == 240);
static_assert(offsetof(PbrFrameConstants, cameraPosition) == 128);
static_assert(offsetof(PbrFrameConstants, width) == 144);
static_assert(offsetof(PbrFrameConstants, invHeight) == 156);
static_assert(offsetof(PbrFrameConstants, sunRadiance) == 160);
static_assert(offsetof(PbrFrameConstants, sunRight) == 176);
static_assert(offsetof(PbrFrameConstants, sunUp) == 192);
static_assert(offsetof(PbrFrameConstants, sunDirection) == 208);
static_assert(offsetof(PbrFrameConstants, ambientColor) == 224);
static_assert(offsetof(PbrFrameConstants, one) == 236);

// One shadow cascade as the scene pass's shaders read it (PbrCascade in pbr_scene.glsl).
struct PbrCascadeRecord {
    glm::mat4 viewProjection{0.0f}; // projection times view
    float sampleBias = 0.0f;
    float sampleBiasClamp = 0.0f;
    float normalBiasPerTexel = 0.0f; // normal bias over the resolution
    float splitDepth = 0.0f;
    // The map's square in the sun basis (columns 0 and 1): min x, min y, max x, max y. Shaders pick
    // the first cascade whose square holds the point; an all-zero record holds nothing.
    glm::vec4 rect{0.0f};
};
static_assert(sizeof(PbrCascadeRecord) == 96);
static_assert(offsetof(PbrCascadeRecord, sampleBias) == 64);
static_assert(offsetof(PbrCascadeRecord, splitDepth) == 76);
static_assert(offsetof(PbrCascadeRecord, rect) == 80);

inline constexpr std::size_t pbrCascadeCount = 5;
using PbrCascadeBlock = std::array<PbrCascadeRecord, pbrCascadeCount>;
static_assert(sizeof(PbrCascadeBlock) == 480);

// Bit 0 visualises the cascades, bit 1 is the white world, bit 2 the light density overlay.
uint32_t pbrSwitches(const Settings& settings);

PbrFrameConstants makePbrFrameConstants(const Camera& camera, vk::Extent2D renderArea, const DirectionalLight& sun,
                                        const glm::mat3& sunBasis, const glm::vec3& ambientColor);

// The record of a cascade with light view V and orthographic projection P; the square is centred on
// the eye of V.
PbrCascadeRecord makePbrCascadeRecord(const glm::mat4& view, const glm::mat4& projection, float sampleBias,
                                      float sampleBiasClamp, float normalBias, uint32_t resolution, float splitDepth,
                                      const glm::mat3& sunBasis);

// The records of the first five casters; records of cascades the list lacks stay zero.
PbrCascadeBlock makePbrCascadeBlock(const std::deque<CascadedShadowCaster>& casters, const glm::mat3& sunBasis);

// Shades the scene's opaque geometry into the HDR framebuffer over the depth of the pre-pass, with
// the depth test EQUAL and depth writes off: glTF metallic-roughness with normal maps, the sun
// through the shadow cascades, the lights of each pixel's light tile, ambient with ambient occlusion.
class PbrSceneRenderer {
public:
    struct ShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit ShaderParamsDescriptorLayout(vk::Device device);
    };

    // Errors: "vk::Device::createSamplerUnique" and those of the layout's creation.
    explicit PbrSceneRenderer(vk::Device device);

    // Builds "pbr_scene" for the formats and sample count of the framebuffer, leaving this renderer
    // untouched.
    GraphicsPipeline buildPipeline(vk::Device device, const ShaderLoader& shaderLoader,
                                   const Framebuffer& hdrFramebuffer) const;
    void createPipeline(vk::Device device, const ShaderLoader& shaderLoader, const Framebuffer& hdrFramebuffer) {
        pipeline = buildPipeline(device, shaderLoader, hdrFramebuffer);
    }

    // Records the pass, culling the draws as the depth pre-pass does. There should be five casters:
    // with fewer, the missing shadow-map elements repeat the last map (their records hold no point);
    // without any, nothing is drawn. The cascade records go into a transient buffer.
    void execute(const PassContext& pass, const Framebuffer& hdrFramebuffer, const Camera& camera,
                 scene::GpuData& scene, const FrustumCuller& culler, const DirectionalLight& sun,
                 const std::deque<CascadedShadowCaster>& casters, const ImageViewPairBase& ambientOcclusion, BufferBase& lightTiles, const Settings& settings);

    // Takes the culling switches of the frame.
    void applySettings(const Settings& settings);

    // As in the depth pre-pass: taken from the settings every frame.
    bool pauseCulling = false;
    bool frustumCulling = true;
    ShaderParamsDescriptorLayout descriptorLayout;
    GraphicsPipeline pipeline;
    vk::UniqueSampler shadowSampler;
    vk::UniqueSampler sampler;
    std::optional<glm::mat4> frozenCullingMatrix;
};
