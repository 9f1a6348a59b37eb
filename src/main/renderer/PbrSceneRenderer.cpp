/*
 * Records the lit scene pass into the HDR framebuffer and builds the per-frame data it reads. Free
 * functions pack settings into switch bits, the camera and sun into an inline uniform block, and
 * each shadow cascade into a record with its matrix, biases and sun-space rectangle. execute culls
 * the draws, uploads the cascade records, makes the light tiles and ambient occlusion readable,
 * and writes one descriptor set with all of these and the shadow maps. It then draws inside
 * beginHdrRendering with `pipeline`, which must hold buildPipeline's result. Depth is tested for
 * equality and not written, so the depth attachment must already hold the scene's depth.
 */
#include "renderer/PbrSceneRenderer.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Logging.hpp"
#include "renderer/DepthPrepassRenderer.hpp"
#include "renderer/HdrRendering.hpp"
#include "renderer/HoldWithin.hpp"
#include "scene/Camera.hpp"
#include "scene/GpuData.hpp"

#include <algorithm>

namespace {

vk::UniqueSampler createSampler(vk::Device device, bool compare) {
    // Linear filtering with nearest mip selection, level 0 only. With compare set, each fetch is
    // compared against the reference with greater-or-equal, and the filtered results of those
    // comparisons are returned, as the shadow maps need.
    return device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, vk::Filter::eLinear, vk::Filter::eLinear, vk::SamplerMipmapMode::eNearest,
        vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eRepeat,
        0.0f, VK_FALSE, 0.0f, compare ? VK_TRUE : VK_FALSE,
        compare ? vk::CompareOp::eGreaterOrEqual : vk::CompareOp::eNever, 0.0f, 0.0f,
        vk::BorderColor::eFloatTransparentBlack, VK_FALSE));
}

} // namespace

uint32_t pbrSwitches(const Settings& settings) {
    // Bit 0 is visualizeCascades, bit 1 whiteWorld and bit 2 lightDensity; with cascades and light
    // density on, the value is 5.
    return (settings.visualizeCascades ? 1u : 0u) | (settings.whiteWorld ? 2u : 0u) |
           (settings.lightDensity ? 4u : 0u);
}

PbrFrameConstants makePbrFrameConstants(const Camera& camera, vk::Extent2D renderArea, const DirectionalLight& sun,
                                        const glm::mat3& sunBasis, const glm::vec3& ambientColor) {
    PbrFrameConstants constants;
    constants.view = camera.view;
    constants.projection = camera.projection;
    constants.cameraPosition = camera.position;
    constants.width = static_cast<float>(renderArea.width);
    constants.height = static_cast<float>(renderArea.height);
    // The reciprocals of the render area's size are computed once here for the shaders.
    constants.invWidth = 1.0f / constants.width;
    constants.invHeight = 1.0f / constants.height;
    // The product is held in the HDR format's range, because the colour and power settings may
    // each be very large.
    constants.sunRadiance = holdInHdrRange(sun.color * sun.power);
    // The sun basis columns go in order: right, up, then the sun's direction.
    constants.sunRight = sunBasis[0];
    constants.sunUp = sunBasis[1];
    constants.sunDirection = sunBasis[2];
    constants.ambientColor = ambientColor;
    return constants;
}

glm::vec4 cascadeSunRect(const glm::mat4& view, const glm::mat4& projection, const glm::mat3& sunBasis) {
    // The eye of the view, -R^T t.
    const glm::vec3 t(view[3]);
    // The transpose is used as the inverse of the view's rotation part.
    const glm::vec3 eye = -(glm::transpose(glm::mat3(view)) * t);
    const float across = glm::dot(sunBasis[0], eye);
    const float up = glm::dot(sunBasis[1], eye);
    // For an orthographic projection, projection[0][0] is 2 / (right - left), so its reciprocal is
    // half the box's width; the height works the same way. Example: projection[0][0] = 0.01 with
    // the eye 5 units along sunRight gives across from -95 to 105.
    const float halfWidth = 1.0f / projection[0][0];
    const float halfHeight = 1.0f / projection[1][1];
    // The rect is (min across, min up, max across, max up), centred on the eye's position in the
    // sun's right/up plane.
    return {across - halfWidth, up - halfHeight, across + halfWidth, up + halfHeight};
}

PbrCascadeRecord makePbrCascadeRecord(const glm::mat4& view, const glm::mat4& projection, float sampleBias,
                                      float sampleBiasClamp, float normalBias, uint32_t resolution, float splitDepth,
                                      const glm::mat3& sunBasis) {
    PbrCascadeRecord record;
    record.viewProjection = projection * view;
    record.sampleBias = sampleBias;
    record.sampleBiasClamp = sampleBiasClamp;
    // Example: a normal bias of 1.5 on a 2048-texel map gives about 0.00073 per texel, so larger
    // maps get a smaller bias.
    record.normalBiasPerTexel = normalBias / static_cast<float>(resolution);
    record.splitDepth = splitDepth;
    record.rect = cascadeSunRect(view, projection, sunBasis);
    return record;
}

PbrCascadeBlock makePbrCascadeBlock(const std::deque<CascadedShadowCaster>& casters, const glm::mat3& sunBasis) {
    // The block is value-initialised, so records past the casters' count stay zero, and at most
    // pbrCascadeCount casters are read.
    PbrCascadeBlock block{};
    for (std::size_t i = 0; i < std::min(casters.size(), pbrCascadeCount); ++i) {
        const CascadedShadowCaster& c = casters[i];
        block[i] = makePbrCascadeRecord(c.view, c.projection, c.sampleBias, c.sampleBiasClamp, c.normalBias,
                                        c.resolution, c.splitDepth, sunBasis);
    }
    return block;
}

PbrSceneRenderer::ShaderParamsDescriptorLayout::ShaderParamsDescriptorLayout(vk::Device device) {
    using Stage = vk::ShaderStageFlagBits;
    const vk::ShaderStageFlags vertexFragment = Stage::eVertex | Stage::eFragment;
    // Binding 0 is an inline uniform block, whose descriptor count is its byte size,
    // sizeof(PbrFrameConstants). Binding 1 is an array of pbrCascadeCount shadow-map samplers,
    // binding 2 the cascade records, binding 3 ambient occlusion and binding 4 the light tiles.
    create<vk::DescriptorType::eInlineUniformBlock, vk::DescriptorType::eCombinedImageSampler,
           vk::DescriptorType::eUniformBuffer, vk::DescriptorType::eCombinedImageSampler,
           vk::DescriptorType::eStorageBuffer>(
        device, {}, {0, sizeof(PbrFrameConstants), vertexFragment}, {1, pbrCascadeCount, Stage::eFragment},
        {2, 1, vertexFragment}, {3, 1, Stage::eFragment}, {4, 1, Stage::eFragment});
    setDebugName(device, *layout, "pbr_scene_renderer_descriptor_layout");
}

PbrSceneRenderer::PbrSceneRenderer(vk::Device device)
    : descriptorLayout(device), shadowSampler(createSampler(device, true)), sampler(createSampler(device, false)) {}

GraphicsPipeline PbrSceneRenderer::buildPipeline(vk::Device device, const ShaderLoader& shaderLoader,
                                                 const Framebuffer& hdrFramebuffer) const {
    const ShaderModule vertex = shaderLoader.load(device, "resources/shaders/pbr.vert");
    const ShaderModule fragment = shaderLoader.load(device, "resources/shaders/pbr.frag");
    scene::SceneDescriptorLayout sceneLayout(device);
    setDebugName(device, *sceneLayout.layout, "scene_descriptor_layout");

    GraphicsPipelineConfig config;
    // Four separate streams: two of 3 floats, one of 4 floats and one of 2 floats, each attribute
    // at offset 0 of its own binding.
    config.vertexBindings = {{0, 12, vk::VertexInputRate::eVertex},
                             {1, 12, vk::VertexInputRate::eVertex},
                             {2, 16, vk::VertexInputRate::eVertex},
                             {3, 8, vk::VertexInputRate::eVertex}};
    config.vertexAttributes = {{0, 0, vk::Format::eR32G32B32Sfloat, 0},
                               {1, 1, vk::Format::eR32G32B32Sfloat, 0},
                               {2, 2, vk::Format::eR32G32B32A32Sfloat, 0},
                               {3, 3, vk::Format::eR32G32Sfloat, 0}};
    config.descriptorSetLayouts = {*sceneLayout.layout, *descriptorLayout.layout};
    // A single uint32_t for the switch bits pushed in execute, visible to all graphics stages.
    config.pushConstantRanges = {{vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(uint32_t)}};
    useFramebufferAttachments(config, hdrFramebuffer);
    config.depthTestEnable = true;
    config.depthWriteEnable = false;
    // An equal test without depth writes lets through only fragments whose depth matches what is
    // already stored, so each pixel is shaded for the surface the depth buffer holds.
    config.depthCompareOp = vk::CompareOp::eEqual;
    GraphicsPipeline built =
        createGraphicsPipeline(device, config,
                               {{vertex.name, vertex.stage, *vertex.module}, {fragment.name, fragment.stage, *fragment.module}},
                               {});
    setDebugName(device, *built.pipeline, "pbr_scene");
    return built;
}

void PbrSceneRenderer::applySettings(const Settings& settings) {
    // These are stored for execute; the switch bits and ambient colour are instead read from the
    // settings passed to execute.
    pauseCulling = settings.pauseCulling;
    frustumCulling = settings.frustumCulling;
}

void PbrSceneRenderer::execute(const PassContext& pass, const Framebuffer& hdrFramebuffer, const Camera& camera,
                               scene::GpuData& scene, const FrustumCuller& culler, const DirectionalLight& sun,
                               const std::deque<CascadedShadowCaster>& casters,
                               const ImageViewPairBase& ambientOcclusion, BufferBase& lightTiles,
                               const Settings& settings) {
    const vk::Device device = pass.device;
    const vk::CommandBuffer cmd = pass.cmd;
    // Exactly pbrCascadeCount casters are required.
    logging::check(casters.size() == pbrCascadeCount, "Shadow cascade size doesn't match");
    CommandDebugLabel label(cmd, "Culling");
    // cullingMatrix receives frozenCullingMatrix and pauseCulling together with the live camera
    // matrix, and its result drives cullCameraDraws.
    const glm::mat4 matrix = cullingMatrix(frozenCullingMatrix, pauseCulling, camera.projection * camera.view);
    // culled may be empty, and drawSceneDraws receives it either way.
    const std::optional<UnmanagedBuffer> culled = cullCameraDraws(pass, culler, scene, frustumCulling, matrix);

    label.next("Descriptor Update");
    const glm::mat3 basis = sun.orientation();
    const PbrCascadeBlock cascadeBlock = makePbrCascadeBlock(casters, basis);
    // The cascade records go into a buffer bound as a uniform buffer at binding 2, left in the
    // graphics uniform-read state.
    const UnmanagedBuffer cascadeBuffer =
        uploadCascadeRecords(pass, cascadeBlock.data(), sizeof(cascadeBlock), BufferResourceState::GraphicsUniformRead);

    const PbrFrameConstants frameConstants =
        makePbrFrameConstants(camera, hdrFramebuffer.renderArea.extent, sun, basis, settings.ambientColor);
    // The tiles are made readable by graphics shaders before the set that describes them is used.
    lightTiles.barrier(cmd, BufferResourceState::GraphicsStorageRead);
    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*descriptorLayout.layout);
    ambientOcclusion.image().barrier(cmd, ImageResourceState::FragmentShaderRead);

    // Every image is described in the layout its barrier leaves it in.
    const vk::ImageLayout readLayout = ImageResourceState::FragmentShaderRead.layout;
    const vk::WriteDescriptorSetInlineUniformBlock inlineBlock(sizeof(frameConstants), &frameConstants);
    const vk::DescriptorBufferInfo cascadeInfo(cascadeBuffer.getBuffer(), 0, VK_WHOLE_SIZE);
    const vk::DescriptorImageInfo aoInfo(*sampler, ambientOcclusion.view().getView(), readLayout);
    const vk::DescriptorBufferInfo tileInfo(lightTiles.getBuffer(), 0, VK_WHOLE_SIZE);
    // An inline uniform block is written by byte count through the pNext structure, with no buffer
    // or image info; frameConstants is a local and lives through the update call.
    vk::WriteDescriptorSet inlineWrite(set, 0, 0, sizeof(frameConstants), vk::DescriptorType::eInlineUniformBlock);
    inlineWrite.pNext = &inlineBlock;
    device.updateDescriptorSets({inlineWrite,
                                 vk::WriteDescriptorSet(set, 2, 0, vk::DescriptorType::eUniformBuffer, {}, cascadeInfo),
                                 vk::WriteDescriptorSet(set, 3, 0, vk::DescriptorType::eCombinedImageSampler, aoInfo),
                                 vk::WriteDescriptorSet(set, 4, 0, vk::DescriptorType::eStorageBuffer, {}, tileInfo)},
                                {});

    // Binding 1's pbrCascadeCount elements are filled from the casters' shadow maps, described in
    // the fragment-read state.
    writeShadowMapDescriptors(device, cmd, set, 1, pbrCascadeCount, casters, *shadowSampler,
                              ImageResourceState::FragmentShaderRead);

    label.next("Rendering");
    // The depth is stored, so later passes in the HDR framebuffer can still use it.
    beginHdrRendering(cmd, hdrFramebuffer, pipeline.config, vk::AttachmentStoreOp::eStore);
    // Without a shadow map the set is incomplete, so nothing may be drawn with it.
    if (scene.drawCount > 0 && !casters.empty()) {
        bindSceneGeometry(cmd, pipeline, scene, set, 4);
        const uint32_t switches = pbrSwitches(settings);
        // The switch bits come from the settings passed in now, not from values stored by
        // applySettings.
        cmd.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(switches), &switches);
        drawSceneDraws(cmd, scene, culled);
    }
    // The rendering is ended even when nothing was drawn, so the attachments' load and store still
    // happen.
    cmd.endRendering();
}
