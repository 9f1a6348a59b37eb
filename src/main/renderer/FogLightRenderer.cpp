/*
 * Fills the froxel light lists used by the volumetric fog. It builds push constants from the
 * camera, binds the froxel buffer at binding 0 and the light buffer at binding 1, and dispatches a
 * fixed 32 x 18 grid of workgroups. createPipeline must run before execute, and the froxels are
 * left for the fog pass to move on.
 */
#include "renderer/FogLightRenderer.hpp"

#include "backend/DebugNames.hpp"
#include "renderer/PixelToView.hpp"

// Column 3 of the inverse view is the camera's world position. Column 2, negated, is its forward
// axis, since view space looks down -Z. The pixel-to-view factors are computed for a 32 x 18
// extent, so cell coordinates take the place of pixels.
FogLightPushConstants makeFogLightPushConstants(const glm::mat4& projection, const glm::mat4& view, float near) {
    FogLightPushConstants push;
    push.invView = glm::inverse(view);
    push.cellToView = pixelToViewFactors(projection, vk::Extent2D(froxelColumns, froxelRows));
    push.cameraPosition = glm::vec3(push.invView[3]);
    push.near = near;
    push.cameraForward = -glm::vec3(push.invView[2]);
    return push;
}

// Binding 0 is the froxel buffer and binding 1 the light buffer; both are read-write storage
// buffers seen by compute only.
FogLightRenderer::ShaderParamsDescriptorLayout::ShaderParamsDescriptorLayout(vk::Device device) {
    const auto compute = vk::ShaderStageFlagBits::eCompute;
    create<vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageBuffer>(device, {}, {0, 1, compute},
                                                                                   {1, 1, compute});
    setDebugName(device, *layout, "fog_light_renderer_descriptor_layout");
}

FogLightRenderer::FogLightRenderer(vk::Device device) : descriptorLayout(device) {}

ComputePipeline FogLightRenderer::buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const {
    return loadComputePipeline(device, shaderLoader, "resources/shaders/light_froxel_assign.comp",
                               *descriptorLayout.layout, sizeof(FogLightPushConstants), "light_froxel_assign");
}

void FogLightRenderer::execute(const PassContext& pass, vk::Buffer lights, const glm::mat4& projection,
                               const glm::mat4& view, float near, BufferBase& froxels) const {
    const vk::CommandBuffer cmd = pass.cmd;
    // Every count and index is written anew; the previous frame's fog reads are done first.
    froxels.barrier(cmd, BufferResourceState::ComputeShaderWrite);

    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*descriptorLayout.layout);
    // Both buffers are bound whole, so the shader sees every light record the buffer holds.
    const vk::DescriptorBufferInfo froxelInfo(froxels.getBuffer(), 0, VK_WHOLE_SIZE);
    const vk::DescriptorBufferInfo lightInfo(lights, 0, VK_WHOLE_SIZE);
    pass.device.updateDescriptorSets(
        {vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eStorageBuffer, {}, froxelInfo),
         vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eStorageBuffer, {}, lightInfo)},
        {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, set, {});
    const FogLightPushConstants push = makeFogLightPushConstants(projection, view, near);
    cmd.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
    // 32 x 18 gives 576 workgroups, the same for any window size.
    cmd.dispatch(froxelColumns, froxelRows, 1);
}
