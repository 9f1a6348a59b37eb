/*
 * Records the compute pass that assigns lights to 16 x 16-pixel screen tiles. The constructor
 * makes the depth sampler and the descriptor layout, and buildPipeline's result must be stored in
 * `pipeline` before execute runs. Each execute moves the depth copy into sampled reading and the
 * tile buffer into writing. It then writes a per-frame descriptor set with both, pushes the camera
 * data and dispatches one workgroup per tile. The light range factor comes from applySettings and
 * reaches the shader through the push block.
 */
#include "renderer/LightRenderer.hpp"

#include "Settings.hpp"
#include "backend/DebugNames.hpp"
#include "backend/Extent.hpp"
#include "renderer/PixelToView.hpp"
#include "scene/GpuData.hpp"

LightTilePushConstants makeLightTilePushConstants(const glm::mat4& projection, const glm::mat4& view, float near,
                                                  vk::Extent2D depthExtent, float lightRangeFactor) {
    LightTilePushConstants push;
    // The shader gets the view's inverse rather than the view itself, together with the factors
    // pixelToViewFactors computes over the depth copy's extent.
    push.inverseView = glm::inverse(view);
    push.pixelToView = pixelToViewFactors(projection, depthExtent);
    push.near = near;
    push.lightRangeFactor = lightRangeFactor;
    return push;
}

vk::Extent2D lightTileDispatchSize(vk::Extent2D depthExtent) {
    // Example: a 1920 x 1080 depth copy gives 120 x 68 groups, and the last row of tiles covers
    // only 8 pixel rows.
    return cellsCovering(depthExtent, 16);
}

LightRenderer::ShaderParamsDescriptorLayout::ShaderParamsDescriptorLayout(vk::Device device) {
    constexpr auto compute = vk::ShaderStageFlagBits::eCompute;
    // Binding 0 is the depth copy as a combined image sampler and binding 1 the tile buffer as a
    // storage buffer, both for compute only.
    create<vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eStorageBuffer>(device, {}, {0, 1, compute},
                                                                                         {1, 1, compute});
    setDebugName(device, *layout, "light_renderer_descriptor_layout");
}

LightRenderer::LightRenderer(vk::Device device) : descriptorLayout(device) {
    // Nearest filtering with only mip level 0, so the shader reads stored depth values rather than
    // blends of neighbouring ones.
    sampler = device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, vk::Filter::eNearest, vk::Filter::eNearest, vk::SamplerMipmapMode::eNearest,
        vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eRepeat,
        0.0f, VK_FALSE, 0.0f, VK_FALSE, vk::CompareOp::eNever, 0.0f, 0.0f, vk::BorderColor::eFloatTransparentBlack,
        VK_FALSE));
}

ComputePipeline LightRenderer::buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const {
    const ShaderModule shader = shaderLoader.load(device, "resources/shaders/light_tile_assign.comp");
    // Set 0 is the scene's layout and set 1 this renderer's, in the same order that execute binds
    // them.
    scene::SceneDescriptorLayout sceneLayout(device);
    setDebugName(device, *sceneLayout.layout, "scene_descriptor_layout");
    ComputePipelineConfig config;
    config.descriptorSetLayouts = {*sceneLayout.layout, *descriptorLayout.layout};
    // The push range covers the whole 96-byte LightTilePushConstants, reserved padding included.
    config.pushConstantRanges = {{vk::ShaderStageFlagBits::eCompute, 0, sizeof(LightTilePushConstants)}};
    ComputePipeline built =
        createComputePipeline(device, config, {shader.name, shader.stage, *shader.module}, SpecializationData());
    setDebugName(device, *built.pipeline, "light_tile_assign");
    return built;
}

void LightRenderer::applySettings(const Settings& settings) {
    // The factor is only stored here and takes effect in the next execute's push block.
    lightRangeFactor = settings.lightRangeFactor;
}

void LightRenderer::execute(const PassContext& pass, const scene::GpuData& scene, const glm::mat4& projection,
                            const glm::mat4& view, float near, const ImageViewPairBase& depthCopy,
                            BufferBase& lightTiles) const {
    const vk::CommandBuffer cmd = pass.cmd;
    depthCopy.image().barrier(cmd, ImageResourceState::ComputeSampledRead);
    // Every word of a tile is rewritten, so the previous frame's readers only have to be done.
    lightTiles.barrier(cmd, BufferResourceState::ComputeShaderWrite);

    // A set from the pass's per-frame allocator, written fresh on each execute rather than kept.
    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*descriptorLayout.layout);
    const vk::DescriptorImageInfo depthInfo(*sampler, depthCopy.view().getView(),
                                            ImageResourceState::ComputeSampledRead.layout);
    // VK_WHOLE_SIZE binds the buffer from offset 0 to its end.
    const vk::DescriptorBufferInfo tileInfo(lightTiles.getBuffer(), 0, VK_WHOLE_SIZE);
    pass.device.updateDescriptorSets(
        {vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eCombinedImageSampler, depthInfo),
         vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eStorageBuffer, {}, tileInfo)},
        {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, {scene.descriptorSet, set}, {});

    const auto& properties = depthCopy.image().properties;
    // The tile grid and the pixel factors follow the depth copy's size, not a render area.
    const vk::Extent2D extent(properties.width, properties.height);
    const LightTilePushConstants push = makeLightTilePushConstants(projection, view, near, extent, lightRangeFactor);
    cmd.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
    const vk::Extent2D groups = lightTileDispatchSize(extent);
    cmd.dispatch(groups.width, groups.height, 1);
}
