/*
 * Renders one shadow caster's depth map. The pipeline is depth-only, vertex stage only, and its
 * depth bias is set while recording. execute culls the scene against the light's view-projection,
 * then clears the caster's map and draws what survived into it. A pipeline from buildPipeline must
 * be in `pipeline` before execute, which writes each caster's viewport, scissor and biases into
 * its config and applies them. The free functions derive the push constants and the cull parameter
 * from a caster's matrices and resolution.
 */
#include "renderer/ShadowRenderer.hpp"

#include "backend/DebugNames.hpp"
#include "renderer/DepthPrepassRenderer.hpp"
#include "renderer/FrustumCuller.hpp"
#include "renderer/ShadowCascades.hpp"
#include "scene/GpuData.hpp"

#include <algorithm>
#include <optional>

// The extrusion shrinks as resolution grows: a bias of 2 on a 2048 map gives 2 / 2048, about
// 0.00098.
ShadowPushConstants makeShadowPushConstants(const glm::mat4& lightViewProjection, float extrusionBias,
                                            uint32_t resolution) {
    ShadowPushConstants push;
    push.lightViewProjection = lightViewProjection;
    push.extrusion = extrusionBias / static_cast<float>(resolution);
    return push;
}

// The larger of 1 / projection[1][1] and 1 / projection[0][0], divided by the resolution. For
// example, with [0][0] = 0.02 and [1][1] = 0.025 this is max(50, 40) / 2048, about 0.0244.
float shadowCullParameter(const glm::mat4& projection, uint32_t resolution) {
    return std::max(1.0f / projection[1][1], 1.0f / projection[0][0]) / static_cast<float>(resolution);
}

GraphicsPipeline ShadowRenderer::buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const {
    const ShaderModule shader = shaderLoader.load(device, "resources/shaders/shadow.vert");
    // This layout exists only to shape the pipeline layout and is destroyed when the function
    // returns.
    scene::SceneDescriptorLayout sceneLayout(device);
    setDebugName(device, *sceneLayout.layout, "scene_descriptor_layout");

    GraphicsPipelineConfig config;
    // Two vertex streams of three 32-bit floats each, 12 bytes apart, at bindings 0 and 1, feeding
    // locations 0 and 1.
    config.vertexBindings = {{0, 12, vk::VertexInputRate::eVertex}, {1, 12, vk::VertexInputRate::eVertex}};
    config.vertexAttributes = {{0, 0, vk::Format::eR32G32B32Sfloat, 0}, {1, 1, vk::Format::eR32G32B32Sfloat, 0}};
    config.descriptorSetLayouts = {*sceneLayout.layout};
    config.pushConstantRanges = {{vk::ShaderStageFlagBits::eVertex, 0, sizeof(ShadowPushConstants)}};
    // Matches the 16-bit depth image of every ShadowCaster; the pipeline has no colour
    // attachments.
    config.depthAttachmentFormat = vk::Format::eD16Unorm;
    config.stencilAttachmentFormat = vk::Format::eUndefined;
    config.colorAttachmentFormats.clear();
    config.colorBlendAttachments = {};
    // The biases change per cascade, so they are set while recording.
    config.depthBiasEnable = true;
    config.dynamicStates.depthBias = true;
    config.depthClampEnable = false;
    // Both sides cast: a caster's back faces count as much as its front.
    config.cullMode = vk::CullModeFlagBits::eNone;
    GraphicsPipeline built = createGraphicsPipeline(device, config, {{shader.name, shader.stage, *shader.module}}, {});
    setDebugName(device, *built.pipeline, "shadow");
    return built;
}

void ShadowRenderer::execute(const PassContext& pass, scene::GpuData& scene, const FrustumCuller& culler,
                             const ShadowCaster& caster, const ShadowCaster* previous) {
    const vk::CommandBuffer cmd = pass.cmd;
    CommandDebugLabel label(cmd, "Culling");
    const glm::mat4 lightViewProjection = caster.projection * caster.view;
    // The previous caster's matrix goes to the culler only when a previous caster is given;
    // otherwise the culler gets null.
    std::optional<glm::mat4> previousViewProjection;
    if (previous != nullptr) {
        previousViewProjection = previous->projection * previous->view;
    }
    const UnmanagedBuffer culled =
        cullForDrawing(culler, pass, scene, lightViewProjection,
                       previousViewProjection ? &*previousViewProjection : nullptr,
                       shadowCullParameter(caster.projection, caster.resolution));

    label.next("Rendering");
    const Framebuffer& framebuffer = caster.framebuffer;
    framebuffer.depthAttachment.image().barrier(cmd, ImageResourceState::DepthAttachmentReadWrite,
                                                ImageResourceState::DepthAttachmentWrite);
    RenderingParams params;
    params.enableDepthStencil = true;
    params.depthLoadOp = vk::AttachmentLoadOp::eClear;
    params.depthStoreOp = vk::AttachmentStoreOp::eStore;
    params.depthClearValue = 0.0f; // reverse Z: nothing between the map and the sun
    cmd.beginRendering(framebuffer.renderingInfo(params));
    // The shared config is rewritten for each caster before apply, which records this map's
    // viewport, scissor and depth bias.
    pipeline.config.viewports = {framebuffer.viewport(false)};
    pipeline.config.scissors = {framebuffer.renderArea};
    pipeline.config.depthBiasConstantFactor = caster.depthBiasConstant;
    pipeline.config.depthBiasClamp = caster.depthBiasClamp;
    pipeline.config.depthBiasSlopeFactor = caster.depthBiasSlope;
    pipeline.config.apply(cmd);
    // Without a valid culled buffer, rendering still begins and ends, so the map is left cleared
    // with no occluders instead of holding old depth.
    if (culled.isValid()) {
        bindSceneGeometry(cmd, pipeline, scene, {}, 2);
        const ShadowPushConstants push =
            makeShadowPushConstants(lightViewProjection, caster.extrusionBias, caster.resolution);
        cmd.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eVertex, 0, sizeof(push), &push);
        drawCulled(cmd, culled, scene.drawCount);
    }
    cmd.endRendering();
}
