#pragma once

#include "backend/DescriptorAllocator.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "backend/TransientBufferAllocator.hpp"
#include "renderer/FrustumCuller.hpp"
#include "renderer/PassContext.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

struct Camera;
struct Settings;

namespace scene {
struct GpuData;
}

// The push block of "depth_prepass.vert"; column-major as the camera holds its matrices.
struct DepthPrepassPushConstants {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f}; // reverse Z, infinite far plane
};
static_assert(sizeof(DepthPrepassPushConstants) == 128);
static_assert(offsetof(DepthPrepassPushConstants, projection) == 64);

// The view-projection to cull with this frame. While culling is paused the matrix of the first
// paused frame is kept in `frozen`; once unpaused `frozen` is dropped and the live matrix is used.
glm::mat4 cullingMatrix(std::optional<glm::mat4>& frozen, bool pauseCulling, const glm::mat4& viewProjection);

// How the multisampled depth is resolved into the single-sample depth copy: MAX keeps the nearest
// surface of each pixel; where the device lacks it, SAMPLE_ZERO, which every device offers.
vk::ResolveModeFlagBits depthCopyResolveMode(vk::ResolveModeFlags supported);

// Lays down the scene's depth (reverse Z, cleared to 0) in the HDR framebuffer before anything is
// shaded, and leaves a single-sample copy of it for the compute passes: resolved with multisampling,
// copied without.
class DepthPrepassRenderer {
public:
    // Picks the depth resolve mode the device supports; a fallback is logged once per process.
    explicit DepthPrepassRenderer(vk::PhysicalDevice physicalDevice);

    // Builds "depth_prepass" for the depth format and sample count of the framebuffer, leaving this
    // renderer untouched.
    GraphicsPipeline buildPipeline(vk::Device device, const ShaderLoader& shaderLoader,
                                   const Framebuffer& hdrFramebuffer) const;
    void createPipeline(vk::Device device, const ShaderLoader& shaderLoader, const Framebuffer& hdrFramebuffer) {
        pipeline = buildPipeline(device, shaderLoader, hdrFramebuffer);
    }

    // Takes the culling switches of the frame.
    void applySettings(const Settings& settings);

    // Records the pass: with frustumCulling, the draws that meet the culling frustum (the camera's,
    // or while pauseCulling the one of the first paused frame); without, every draw. A scene without
    // draws still clears the depth.
    void execute(const PassContext& pass, const Framebuffer& hdrFramebuffer, const ImageViewPairBase& depthCopy,
                 const Camera& camera, scene::GpuData& scene, const FrustumCuller& culler);

    // Taken from the settings every frame.
    bool pauseCulling = false;
    bool frustumCulling = true;
    GraphicsPipeline pipeline;
    std::optional<glm::mat4> frozenCullingMatrix;
    vk::ResolveModeFlagBits depthResolveMode = vk::ResolveModeFlagBits::eMax;
};

// What the passes that draw the scene record alike: the pipeline, set 0
// (the scene's) followed by `ownSets`, the index buffer and the first `vertexStreams` vertex streams
// (positions, normals, tangents, texture coordinates).
void bindSceneGeometry(vk::CommandBuffer cmd, const GraphicsPipeline& pipeline, const scene::GpuData& scene,
                       vk::ArrayProxy<const vk::DescriptorSet> ownSets, uint32_t vertexStreams);
// The draws of a camera pass: with `frustumCulling` those culled against `viewProjection`, ready to
// be drawn; without, none (every draw is drawn).
std::optional<UnmanagedBuffer> cullCameraDraws(const PassContext& pass, const FrustumCuller& culler,
                                               scene::GpuData& scene, bool frustumCulling,
                                               const glm::mat4& viewProjection);
// The culled draws when there are any, else every draw of the scene in one indirect draw of its own
// draw commands.
void drawSceneDraws(vk::CommandBuffer cmd, const scene::GpuData& scene, const std::optional<UnmanagedBuffer>& culled);
