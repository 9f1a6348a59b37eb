/*
 * Records the depth prepass in three steps: it picks the culling matrix, which is either the live
 * view-projection or one frozen across frames, it optionally culls the scene's draws, and it
 * clears and fills the HDR framebuffer's depth with a position-only pipeline. It then leaves a
 * single-sample depth copy, made by a resolve attached to the rendering when the depth is
 * multisampled and by an image copy after the pass otherwise. The constructor fixes the resolve
 * mode once, createPipeline must run before execute, and applySettings sets the two switches that
 * execute reads. frozenCullingMatrix is the only state carried from frame to frame.
 * bindSceneGeometry, cullCameraDraws and drawSceneDraws take no renderer state, so any pass
 * drawing the scene can call them.
 */
#include "renderer/DepthPrepassRenderer.hpp"

#include "Settings.hpp"
#include "backend/DebugNames.hpp"
#include "backend/Logging.hpp"
#include "scene/Camera.hpp"
#include "scene/GpuData.hpp"

#include <array>
#include <atomic>
#include <vector>

namespace {

// The indirect commands in scene.drawCommandBuffer are packed back to back, so the stride is the
// command's own size of five 32-bit words, 20 bytes.
constexpr uint32_t drawCommandStride = sizeof(vk::DrawIndexedIndirectCommand);

} // namespace

// Trace: frame 1 paused stores M1 and returns it, and frame 2, still paused with the camera moved
// to M2, still returns M1. Frame 3 unpaused drops M1 and returns M3, so the next pause captures a
// fresh matrix.
glm::mat4 cullingMatrix(std::optional<glm::mat4>& frozen, bool pauseCulling, const glm::mat4& viewProjection) {
    if (!pauseCulling) {
        frozen.reset();
        return viewProjection;
    }
    if (!frozen) {
        frozen = viewProjection;
    }
    return *frozen;
}

// Masking the supported set with the single MAX bit converts to true only when the device lists
// MAX; anything else falls to SAMPLE_ZERO without a further check.
vk::ResolveModeFlagBits depthCopyResolveMode(vk::ResolveModeFlags supported) {
    return supported & vk::ResolveModeFlagBits::eMax ? vk::ResolveModeFlagBits::eMax
                                                     : vk::ResolveModeFlagBits::eSampleZero;
}

// The scene's set is always bound at set 0, and ownSets follow at 1, 2 and so on, in order.
// vertexStreams binds that many buffers from binding 0 in the fixed order of `streams`, so it must
// be 1 to 4. With 1, only positions are bound. Every stream starts at offset 0, and indices are
// read as 32-bit.
void bindSceneGeometry(vk::CommandBuffer cmd, const GraphicsPipeline& pipeline, const scene::GpuData& scene,
                       vk::ArrayProxy<const vk::DescriptorSet> ownSets, uint32_t vertexStreams) {
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.pipeline);
    std::vector<vk::DescriptorSet> sets{scene.descriptorSet};
    sets.insert(sets.end(), ownSets.begin(), ownSets.end());
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *pipeline.layout, 0, sets, {});
    cmd.bindIndexBuffer(*scene.indexBuffer, 0, vk::IndexType::eUint32);
    const std::array<vk::Buffer, 4> streams{*scene.positionBuffer, *scene.normalBuffer, *scene.tangentBuffer,
                                            *scene.texcoordBuffer};
    const std::array<vk::DeviceSize, 4> offsets{};
    cmd.bindVertexBuffers(0, vertexStreams, streams.data(), offsets.data());
}

// With culling off, no buffer is made and drawSceneDraws falls back to the scene's own draw
// commands.
std::optional<UnmanagedBuffer> cullCameraDraws(const PassContext& pass, const FrustumCuller& culler,
                                               scene::GpuData& scene, bool frustumCulling,
                                               const glm::mat4& viewProjection) {
    if (!frustumCulling) {
        return std::nullopt;
    }
    return cullForDrawing(culler, pass, scene, viewProjection, nullptr, 0.0f);
}

// Without a culled buffer, one indirect call walks all drawCount commands from offset 0 of the
// scene's command buffer.
void drawSceneDraws(vk::CommandBuffer cmd, const scene::GpuData& scene, const std::optional<UnmanagedBuffer>& culled) {
    if (culled) {
        drawCulled(cmd, *culled, scene.drawCount);
    } else {
        cmd.drawIndexedIndirect(*scene.drawCommandBuffer, 0, scene.drawCount, drawCommandStride);
    }
}

// The resolve properties are read through the properties2 chain, which carries the supported depth
// resolve modes.
DepthPrepassRenderer::DepthPrepassRenderer(vk::PhysicalDevice physicalDevice) {
    const auto properties =
        physicalDevice.getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceDepthStencilResolveProperties>();
    depthResolveMode =
        depthCopyResolveMode(properties.get<vk::PhysicalDeviceDepthStencilResolveProperties>().supportedDepthResolveModes);
    // The flag is static, so every instance shares it. exchange returns the previous value, so
    // only the first fallback logs, even when renderers are built on several threads.
    static std::atomic<bool> fallbackLogged = false;
    if (depthResolveMode != vk::ResolveModeFlagBits::eMax && !fallbackLogged.exchange(true)) {
        logging::warn("Depth resolve mode MAX is not supported; the depth copy takes sample 0 of each pixel");
    }
}

// Only a vertex stage is loaded, and depth comes from rasterisation alone. Binding 0 has a stride
// of 12 bytes, three floats, matching the single R32G32B32 position attribute at location 0. That
// is why execute binds only the first vertex stream. The sample count is taken from the depth
// image, so a pipeline built for one sample count does not fit a framebuffer with another.
GraphicsPipeline DepthPrepassRenderer::buildPipeline(vk::Device device, const ShaderLoader& shaderLoader,
                                                     const Framebuffer& hdrFramebuffer) const {
    const ShaderModule shader = shaderLoader.load(device, "resources/shaders/depth_prepass.vert");
    scene::SceneDescriptorLayout sceneLayout(device);
    setDebugName(device, *sceneLayout.layout, "scene_descriptor_layout");

    const ImageProperties& depth = hdrFramebuffer.depthAttachment.image().properties;
    GraphicsPipelineConfig config;
    config.vertexBindings = {{0, 12, vk::VertexInputRate::eVertex}};
    config.vertexAttributes = {{0, 0, vk::Format::eR32G32B32Sfloat, 0}};
    config.descriptorSetLayouts = {*sceneLayout.layout};
    config.pushConstantRanges = {{vk::ShaderStageFlagBits::eVertex, 0, sizeof(DepthPrepassPushConstants)}};
    config.depthAttachmentFormat = depth.format;
    config.stencilAttachmentFormat = vk::Format::eUndefined;
    config.rasterizationSamples = depth.samples;
    config.colorBlendAttachments = {};
    GraphicsPipeline built = createGraphicsPipeline(device, config, {{shader.name, shader.stage, *shader.module}}, {});
    setDebugName(device, *built.pipeline, "depth_prepass");
    return built;
}

void DepthPrepassRenderer::applySettings(const Settings& settings) {
    pauseCulling = settings.pauseCulling;
    frustumCulling = settings.frustumCulling;
}

void DepthPrepassRenderer::execute(const PassContext& pass, const Framebuffer& hdrFramebuffer,
                                   const ImageViewPairBase& depthCopy, const Camera& camera,
                                   scene::GpuData& scene, const FrustumCuller& culler) {
    const vk::CommandBuffer cmd = pass.cmd;
    CommandDebugLabel label(cmd, "Culling");
    // The projection is applied after the view, the same order as the push constants use in the
    // shader.
    const glm::mat4 matrix = cullingMatrix(frozenCullingMatrix, pauseCulling, camera.projection * camera.view);
    const std::optional<UnmanagedBuffer> culled = cullCameraDraws(pass, culler, scene, frustumCulling, matrix);

    label.next("Rendering");
    ImageBase& depthImage = hdrFramebuffer.depthAttachment.image();
    depthImage.barrier(cmd, ImageResourceState::DepthAttachmentReadWrite, ImageResourceState::DepthAttachmentWrite);
    // A depth image with one sample needs no resolve; it is copied after the pass instead.
    const bool multisampled = depthImage.properties.samples != vk::SampleCountFlagBits::e1;
    if (multisampled) {
        // A depth resolve writes in the colour attachment output stage.
        depthCopy.image().barrier(cmd, ImageResourceState::ColorAttachmentWrite);
    }

    RenderingParams params;
    params.enableColor = false;
    params.enableDepthStencil = true;
    params.depthLoadOp = vk::AttachmentLoadOp::eClear;
    params.depthStoreOp = vk::AttachmentStoreOp::eStore;
    params.depthClearValue = 0.0f;
    // The resolve target is written during the rendering itself, so it must already be in the
    // colour-attachment-write layout named here, which is what the earlier barrier moved it to.
    if (multisampled) {
        params.depthResolve = {depthResolveMode, depthCopy.view().getView(),
                               ImageResourceState::ColorAttachmentWrite.layout};
    }
    cmd.beginRendering(hdrFramebuffer.renderingInfo(params));
    // The viewport and scissor are taken from the framebuffer each frame, so a resized framebuffer
    // needs no pipeline rebuild. They are recorded before the draw check.
    pipeline.config.viewports = {hdrFramebuffer.viewport(true)};
    pipeline.config.scissors = {hdrFramebuffer.renderArea};
    pipeline.config.apply(cmd);
    // With no draws, nothing is bound or drawn, but beginRendering has still cleared the depth.
    if (scene.drawCount > 0) {
        bindSceneGeometry(cmd, pipeline, scene, {}, 1);
        const DepthPrepassPushConstants push{camera.view, camera.projection};
        cmd.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eVertex, 0, sizeof(push), &push);
        drawSceneDraws(cmd, scene, culled);
    }
    cmd.endRendering();

    // No barrier is recorded for the resolve, so the tracked state is widened by hand; otherwise
    // the next barrier on the depth image would not wait for the resolve's reads.
    if (multisampled) {
        // The resolve at the end of the pass reads every sample as a colour attachment read in the
        // colour attachment output stage, whatever the aspect: the next write of the attachment (the
        // scene pass, the next frame's clear) must wait for that read as well.
        depthImage.state.stage |= vk::PipelineStageFlagBits2::eColorAttachmentOutput;
        depthImage.state.access |= vk::AccessFlagBits2::eColorAttachmentRead;
    } else {
        // The copy covers only the depth aspect of mip 0 and layer 0, over the render area's
        // extent from the origin of both images, so the copy image must be at least that large.
        depthImage.barrier(cmd, ImageResourceState::TransferSrc);
        depthCopy.image().barrier(cmd, ImageResourceState::TransferDst);
        const vk::ImageSubresourceLayers layers(vk::ImageAspectFlagBits::eDepth, 0, 0, 1);
        const vk::Extent2D extent = hdrFramebuffer.renderArea.extent;
        cmd.copyImage(depthImage.getImage(), vk::ImageLayout::eTransferSrcOptimal, depthCopy.image().getImage(),
                      vk::ImageLayout::eTransferDstOptimal,
                      vk::ImageCopy(layers, {0, 0, 0}, layers, {0, 0, 0}, {extent.width, extent.height, 1}));
    }
}
